#include "device/device_link.h"

#include <QThread>

#include <type_traits>
#include <utility>

namespace korvane {

DeviceLink::DeviceLink(int readTimeoutMs, QObject* parent)
    : QObject(parent), port_(new QSerialPort(this)), silence_(new QTimer(this)) {
    qRegisterMetaType<korvane::BlockPtr>();
    qRegisterMetaType<korvane::BlockEnding>();
    qRegisterMetaType<korvane::journal::JournalPtr>();
    clock_.start();
    silence_->setSingleShot(true);
    silence_->setInterval(readTimeoutMs);
    QObject::connect(silence_, &QTimer::timeout, this, [this] { run(protocol_.silenceExpired()); });
    QObject::connect(port_, &QSerialPort::readyRead, this, &DeviceLink::onReadyRead);
    QObject::connect(port_, &QSerialPort::errorOccurred, this, &DeviceLink::onPortError);
}

DeviceLink::~DeviceLink() {
    if (port_->isOpen())
        port_->close();
}

void DeviceLink::connectDevice(const QString& portName, int baud) {
    Q_ASSERT(QThread::currentThread() == thread());
    if (port_->isOpen())
        port_->close();
    port_->clearError();
    port_->setPortName(portName);
    port_->setBaudRate(baud);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!port_->open(QIODevice::ReadWrite)) {
        const QString error = port_->errorString();
        port_->clearError();
        run(protocol_.openFailed(error));
        return;
    }
    // Boards with a native USB port answer only once DTR is up; RTS stays as the platform
    // sets it. A pseudo-terminal has no modem lines, which is no reason to give up the port.
    settingDtr_ = true;
    if (!port_->setDataTerminalReady(true))
        port_->clearError();
    settingDtr_ = false;
    run(protocol_.portOpened());
}

void DeviceLink::disconnectDevice() {
    Q_ASSERT(QThread::currentThread() == thread());
    run(protocol_.disconnect());
}

void DeviceLink::resetDevice() {
    Q_ASSERT(QThread::currentThread() == thread());
    run(protocol_.reset());
}

void DeviceLink::startBlock(quint64 runId, const QByteArray& command, qint64 expectedLines,
                            bool reportProgress, const JournalStart& journal) {
    Q_ASSERT(QThread::currentThread() == thread());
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
    run(protocol_.startBlock(runId, command, expectedLines, reportProgress));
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
    emit journalClosed(ending.runId, closed);
}

void DeviceLink::stopBlock() {
    Q_ASSERT(QThread::currentThread() == thread());
    run(protocol_.stopBlock());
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
                    port_->clear(QSerialPort::Input);
                } else if constexpr (std::is_same_v<A, link::ArmSilence>) {
                    silence_->start();
                } else if constexpr (std::is_same_v<A, link::CancelSilence>) {
                    silence_->stop();
                } else if constexpr (std::is_same_v<A, link::ClosePort>) {
                    if (port_->isOpen())
                        port_->close();
                    port_->clearError();
                } else if constexpr (std::is_same_v<A, link::PortOpened>) {
                    emit portOpened();
                } else if constexpr (std::is_same_v<A, link::OpenFailed>) {
                    emit openFailed(a.error);
                } else if constexpr (std::is_same_v<A, link::Identified>) {
                    emit identified(a.reply);
                } else if constexpr (std::is_same_v<A, link::IdentificationFailed>) {
                    emit identificationFailed(a.messages);
                } else if constexpr (std::is_same_v<A, link::Progress>) {
                    emit progress(a.runId, a.percent);
                } else if constexpr (std::is_same_v<A, link::Received>) {
                    emit received(a.runId, a.dataLines);
                } else if constexpr (std::is_same_v<A, link::BlockEnded>) {
                    closeJournal(a.ending);
                    emit blockFinished(a.ending);
                } else if constexpr (std::is_same_v<A, link::PortLost>) {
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
}

void DeviceLink::onPortError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || settingDtr_)
        return;
    const QString text = port_->errorString();
    if (running_) {
        if (!failure_)
            failure_ = text;
        return;
    }
    run(protocol_.portError(text));
}

} // namespace korvane
