// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/device_link.h"

#include <QThread>

#include <type_traits>
#include <utility>

namespace korvane {

DeviceLink::DeviceLink(int readTimeoutMs, QObject* parent)
    : QObject(parent), port_(createSerialPort(this)), silence_(new QTimer(this)),
      readTimeoutMs_(readTimeoutMs), linesTick_(new QTimer(this)), watchTimer_(new QTimer(this)) {
    qRegisterMetaType<korvane::BlockPtr>();
    qRegisterMetaType<korvane::BlockEnding>();
    qRegisterMetaType<korvane::journal::JournalPtr>();
    clock_.start();
    silence_->setSingleShot(true);
    QObject::connect(silence_, &QTimer::timeout, this, [this] { run(protocol_.silenceExpired()); });
    QObject::connect(port_, &SerialPort::readyRead, this, &DeviceLink::onReadyRead);
    QObject::connect(port_, &SerialPort::error, this, &DeviceLink::onPortError);
    QObject::connect(watchTimer_, &QTimer::timeout, this, &DeviceLink::pollPorts);
    linesTick_->setSingleShot(true);
    QObject::connect(linesTick_, &QTimer::timeout, this, &DeviceLink::handOverLines);
}

DeviceLink::~DeviceLink() {
    if (port_->isOpen())
        port_->close();
}

void DeviceLink::setPortEnumerator(PortEnumerator ports) {
    const std::lock_guard<std::mutex> lock(portsMutex_);
    ports_ = ports ? std::move(ports) : PortEnumerator(systemPorts);
}

QList<PortEntry> DeviceLink::listPorts() {
    PortEnumerator ports;
    {
        const std::lock_guard<std::mutex> lock(portsMutex_);
        ports = ports_;
    }
    return ports();
}

void DeviceLink::connectDevice(const QString& portName, int baud) {
    Q_ASSERT(QThread::currentThread() == thread());
    stopWatching();
    if (!openPort(portName, baud))
        return;
    // What the system tells of the board now, to know it again should it be lost.
    const QString name = canonicalPortName(portName);
    connected_ = PortEntry{portName, {}};
    for (const PortEntry& port : listPorts())
        if (canonicalPortName(port.name) == name)
            connected_ = port;
    run(protocol_.portOpened());
}

bool DeviceLink::openPort(const QString& portName, int baud) {
    if (port_->isOpen())
        port_->close();
    port_->clearError();
    if (!port_->open(portName, baud)) {
        const QString error = port_->errorString();
        port_->clearError();
        run(protocol_.openFailed(error));
        return false;
    }
    // Boards with a native USB port answer only once DTR is up; RTS stays as the platform
    // sets it. A pseudo-terminal has no modem lines, which is no reason to give up the port.
    settingDtr_ = true;
    if (!port_->setDataTerminalReady(true))
        port_->clearError();
    settingDtr_ = false;
    return true;
}

void DeviceLink::watchForBoard(const QString& identification, int baud, int pollMs) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (!lost_)
        return; // nothing was lost since the last connect
    expected_ = identification.trimmed();
    watchBaud_ = baud;
    watching_ = true;
    watchTimer_->start(pollMs);
    pollPorts(); // it may be back already
}

void DeviceLink::stopWatching() {
    watching_ = false;
    watchTimer_->stop();
    probe_.reset();
}

void DeviceLink::pollPorts() {
    if (!watching_ || probe_ || !lost_)
        return; // one port at a time: the last one is still answering
    const ReconnectWatch::Poll poll = lost_->poll(listPorts());
    const QString expectedUsb = usbIdentityText(lost_->lost());
    for (const PortEntry& other : poll.otherUsb)
        emit notReconnecting(other.name, usbIdentityText(other), expectedUsb, true);
    if (!poll.tryPort)
        return;
    probe_ = poll.tryPort;
    if (openPort(probe_->port.name, watchBaud_))
        run(protocol_.portOpened());
}

// The end of one port's identification while waiting for the lost board.
void DeviceLink::probeAnswered(const QString& reply, bool identified) {
    const ReconnectWatch::Candidate tried = *std::exchange(probe_, std::nullopt);
    const QString answer = reply.trimmed();
    if (identified && (tried.sameUsb || answer == expected_)) {
        stopWatching();
        lost_.reset();
        connected_ = tried.port;
        emit reconnected(portEntryText(tried.port), reply);
        return;
    }
    lost_->refuse(tried.port.name);
    if (identified)
        run(protocol_.disconnect()); // another board: leave it as it was found
    emit notReconnecting(tried.port.name, answer, expected_, false);
}

void DeviceLink::disconnectDevice() {
    Q_ASSERT(QThread::currentThread() == thread());
    stopWatching();
    lost_.reset();
    run(protocol_.disconnect());
}

void DeviceLink::resetDevice() {
    Q_ASSERT(QThread::currentThread() == thread());
    run(protocol_.reset());
}

void DeviceLink::startBlock(quint64 runId, const QByteArray& command, qint64 expectedLines,
                            bool reportProgress, const JournalStart& journal, bool liveLines) {
    Q_ASSERT(QThread::currentThread() == thread());
    linesTick_->stop();
    arriving_ = liveLines && protocol_.state() == protocol::LinkProtocol::State::Idle;
    handedOver_ = 0;
    arrivingRun_ = runId;
    // Only a block the protocol will take gets a journal; a refused one ends at once.
    if (!journal.dir.isEmpty() && protocol_.state() == protocol::LinkProtocol::State::Idle) {
        journal_ = std::make_unique<journal::JournalWriter>();
        journalRun_ = runId;
        QString error;
        if (!journal_->open(journal.dir, journal.stem, journal.header, &error)) {
            journal_.reset();
            emit journalProblem(runId, error);
        }
    }
    run(protocol_.startBlock(runId, command, expectedLines, reportProgress, clock_.elapsed()));
}

void DeviceLink::closeJournal(const BlockEnding& ending) {
    if (!journal_ || ending.runId != journalRun_)
        return;
    if (ending.reason == BlockEndReason::Silence)
        journal_->endLastLine();
    const bool failedBefore = !journal_->error().isEmpty();
    journal::JournalPtr closed = journal_->close();
    if (!failedBefore && !journal_->error().isEmpty())
        emit journalProblem(ending.runId, journal_->error());
    journal_.reset();
    if (closed)
        closed->seal();
    emit journalClosed(ending.runId, closed);
}

void DeviceLink::stopBlock() {
    Q_ASSERT(QThread::currentThread() == thread());
    run(protocol_.stopBlock(clock_.elapsed()));
}

void DeviceLink::run(protocol::LinkActions actions) {
    namespace link = protocol::link;
    const bool outer = std::exchange(running_, true);
    for (protocol::LinkAction& action : actions) {
        std::visit(
            [this](auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, link::Write>) {
                    write(a.bytes, a.drain);
                } else if constexpr (std::is_same_v<A, link::ClearInput>) {
                    port_->clearInput();
                } else if constexpr (std::is_same_v<A, link::ArmSilence>) {
                    silence_->start(a.ms > 0 ? a.ms : readTimeoutMs_);
                } else if constexpr (std::is_same_v<A, link::CancelSilence>) {
                    silence_->stop();
                } else if constexpr (std::is_same_v<A, link::ClosePort>) {
                    if (port_->isOpen())
                        port_->close();
                    port_->clearError();
                } else if constexpr (std::is_same_v<A, link::PortOpened>) {
                    if (!probe_) // a port tried while waiting stays out of the panes
                        emit portOpened();
                } else if constexpr (std::is_same_v<A, link::OpenFailed>) {
                    if (probe_)
                        probe_.reset(); // not there (yet): tried again at the next listing
                    else
                        emit openFailed(a.error);
                } else if constexpr (std::is_same_v<A, link::Identified>) {
                    if (probe_)
                        probeAnswered(a.reply, true);
                    else
                        emit identified(a.reply);
                } else if constexpr (std::is_same_v<A, link::IdentificationFailed>) {
                    if (probe_)
                        probeAnswered(a.messages.isEmpty() ? QString() : a.messages.last(), false);
                    else
                        emit identificationFailed(a.messages);
                } else if constexpr (std::is_same_v<A, link::Progress>) {
                    emit progress(a.runId, a.percent);
                } else if constexpr (std::is_same_v<A, link::Received>) {
                    emit received(a.runId, a.dataLines);
                } else if constexpr (std::is_same_v<A, link::BlockEnded>) {
                    // The cycle's processed block shows its rows from here on.
                    arriving_ = false;
                    linesTick_->stop();
                    closeJournal(a.ending);
                    emit blockFinished(a.ending);
                } else if constexpr (std::is_same_v<A, link::PortLost>) {
                    // The other ports are listed now, while the lost one may still be there.
                    lost_.emplace(connected_, listPorts());
                    emit portLost(a.error);
                } else {
                    // The owner asked for the close; nothing more to tell it.
                    static_assert(std::is_same_v<A, link::Closed>);
                }
            },
            action);
    }
    running_ = outer;
    // The protocol hears of a failure only after the list it came from is done, so no input
    // arrives in the middle of another.
    if (!outer && failure_)
        run(protocol_.portError(*std::exchange(failure_, std::nullopt)));
}

void DeviceLink::write(const QByteArray& bytes, bool drain) {
    bool ok = port_->write(bytes) == bytes.size() && port_->flush();
    // flush() reports false while the write is still queued.
    if (!ok && port_->isOpen() && port_->bytesToWrite() > 0)
        ok = true;
    if (!ok) {
        if (!failure_)
            failure_ = port_->errorString();
        return;
    }
    if (drain)
        port_->waitForBytesWritten(200);
}

void DeviceLink::onReadyRead() {
    const QByteArray bytes = port_->readAll();
    // The bytes reach the journal before the protocol sees them, so a crash while they are
    // handled loses none of them.
    if (journal_ && protocol_.state() == protocol::LinkProtocol::State::Block &&
        journal_->error().isEmpty() && !journal_->append(bytes))
        emit journalProblem(journalRun_, journal_->error());
    run(protocol_.bytesReceived(bytes, clock_.elapsed()));
    if (arriving_ && !linesTick_->isActive())
        linesTick_->start(kLinesEveryMs);
}

// Copied here, where the lines are filled, before the block's end seals them.
void DeviceLink::handOverLines() {
    const BlockLines* lines = protocol_.blockLines();
    if (!arriving_ || !lines || lines->size() <= handedOver_)
        return;
    auto fresh = std::make_shared<const BlockLines>(
        std::vector<std::string>(lines->begin() + std::ptrdiff_t(handedOver_), lines->end()));
    handedOver_ = lines->size();
    fresh->seal();
    emit linesArrived(arrivingRun_, fresh);
}

void DeviceLink::onPortError(const QString& text) {
    if (settingDtr_)
        return;
    if (running_) {
        if (!failure_)
            failure_ = text;
        return;
    }
    run(protocol_.portError(text));
}

} // namespace korvane
