#include "device/device_link.h"

#include <algorithm>

namespace korvane {

namespace {
bool isAscii(const QByteArray& bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
const char kNotUtf8[] = "The device sent bytes that are not valid UTF-8";
} // namespace

DeviceLink::DeviceLink(int readTimeoutMs, QObject* parent)
    : QObject(parent), port_(new QSerialPort(this)), silence_(new QTimer(this)) {
    qRegisterMetaType<korvane::BlockPtr>();
    silence_->setSingleShot(true);
    silence_->setInterval(readTimeoutMs);
    QObject::connect(silence_, &QTimer::timeout, this, &DeviceLink::onSilence);
    QObject::connect(port_, &QSerialPort::readyRead, this, &DeviceLink::onReadyRead);
    QObject::connect(port_, &QSerialPort::errorOccurred, this, &DeviceLink::onPortError);
}

DeviceLink::~DeviceLink() {
    if (port_->isOpen())
        port_->close();
}

void DeviceLink::connectDevice(const QString& portName, int baud) {
    closePort();
    port_->setPortName(portName);
    port_->setBaudRate(baud);
    port_->setDataBits(QSerialPort::Data8);
    port_->setParity(QSerialPort::NoParity);
    port_->setStopBits(QSerialPort::OneStop);
    port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!port_->open(QIODevice::ReadWrite)) {
        const QString error = port_->errorString();
        port_->clearError();
        emit openFailed(error);
        return;
    }
    emit portOpened();
    mode_ = Mode::Identifying;
    pending_.clear();
    tries_ = 1;
    if (writeCommand(protocol::kIdentify))
        silence_->start();
}

void DeviceLink::disconnectDevice() {
    if (mode_ == Mode::Block) {
        writeCommand(protocol::kStop);
        port_->waitForBytesWritten(200);
        finishBlock(QString());
    }
    closePort();
    emit closed();
}

void DeviceLink::resetDevice() {
    if (mode_ == Mode::Closed)
        return;
    writeCommand(protocol::kReset);
    port_->waitForBytesWritten(200);
    if (mode_ == Mode::Block)
        finishBlock(QString());
    closePort();
    emit closed();
}

void DeviceLink::startBlock(quint64 runId, const QByteArray& command, qint64 expectedLines,
                            bool reportProgress) {
    runId_ = runId;
    lines_ = std::make_shared<BlockLines>();
    counted_ = 0;
    ninth_ = static_cast<double>(expectedLines) / 9.0;
    pc_ = 1;
    reportProgress_ = reportProgress;
    if (mode_ != Mode::Idle) {
        finishBlock("The device is not connected");
        return;
    }
    port_->clear(QSerialPort::Input);
    pending_.clear();
    mode_ = Mode::Block;
    if (!writeCommand(command))
        return;
    silence_->start();
}

void DeviceLink::stopBlock() {
    if (mode_ == Mode::Block || mode_ == Mode::Idle)
        writeCommand(protocol::kStop);
}

bool DeviceLink::writeCommand(const QByteArray& command) {
    if (port_->write(command) == command.size() && port_->flush())
        return true;
    if (port_->isOpen() && port_->bytesToWrite() > 0)
        return true; // queued; flush() reports false when the write is still pending
    onPortError(port_->error() == QSerialPort::NoError ? QSerialPort::WriteError : port_->error());
    return false;
}

void DeviceLink::onReadyRead() {
    if (mode_ == Mode::Closed || mode_ == Mode::Idle) {
        port_->readAll(); // nothing is waiting for these bytes
        return;
    }
    pending_.append(port_->readAll());
    silence_->start();
    qsizetype start = 0;
    while (mode_ == Mode::Identifying || mode_ == Mode::Block) {
        const qsizetype newline = pending_.indexOf('\n', start);
        if (newline < 0)
            break;
        const QByteArray raw = pending_.mid(start, newline + 1 - start);
        start = newline + 1;
        if (mode_ == Mode::Identifying) {
            handleIdentificationReply(raw);
        } else if (!takeBlockLine(raw)) {
            break;
        }
    }
    if (mode_ == Mode::Identifying || mode_ == Mode::Block)
        pending_.remove(0, start);
    else
        pending_.clear();
}

void DeviceLink::onSilence() {
    // The read returns whatever arrived; an empty read means the device went quiet.
    const QByteArray rest = pending_;
    pending_.clear();
    if (mode_ == Mode::Identifying) {
        handleIdentificationReply(rest);
    } else if (mode_ == Mode::Block) {
        if (!rest.isEmpty() && !takeBlockLine(rest))
            return;
        if (mode_ == Mode::Block)
            finishBlock(QString());
    }
}

void DeviceLink::handleIdentificationReply(const QByteArray& raw) {
    if (!isAscii(raw) && !protocol::isValidUtf8(raw)) {
        failIdentification({QString(kNotUtf8) + "\n"});
        return;
    }
    const QString reply = QString::fromUtf8(raw);
    if (protocol::isIdentification(reply)) {
        silence_->stop();
        mode_ = Mode::Idle;
        emit identified(reply);
        return;
    }
    if (tries_ >= protocol::kIdentifyTries) {
        failIdentification({"Unrecognised device - connection closed\n", reply});
        return;
    }
    ++tries_;
    if (writeCommand(protocol::kIdentify))
        silence_->start();
}

void DeviceLink::failIdentification(const QStringList& messages) {
    closePort();
    emit identificationFailed(messages);
}

bool DeviceLink::takeBlockLine(const QByteArray& raw) {
    if (!isAscii(raw) && !protocol::isValidUtf8(raw)) {
        // The board is stopped too: left running, its lines would land in the next block.
        writeCommand(protocol::kStop);
        finishBlock(kNotUtf8);
        return false;
    }
    const std::string_view text = protocol::stripTrailing(std::string_view(raw.data(), raw.size()));
    lines_->emplace_back(text);
    if (protocol::isEndLine(text)) {
        finishBlock(QString());
        return false;
    }
    ++counted_;
    if (reportProgress_ && pc_ < 10 && counted_ >= ninth_ * pc_) {
        ++pc_;
        emit progress(runId_, pc_ * 10);
    }
    return true;
}

void DeviceLink::finishBlock(const QString& error) {
    silence_->stop();
    pending_.clear();
    mode_ = port_->isOpen() ? Mode::Idle : Mode::Closed;
    BlockPtr lines = std::move(lines_);
    lines_.reset();
    emit blockFinished(runId_, lines ? lines : std::make_shared<const BlockLines>(), error);
}

void DeviceLink::onPortError(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    const QString text = port_->errorString();
    const Mode mode = mode_;
    if (mode == Mode::Closed)
        return;
    closePort();
    if (mode == Mode::Block) {
        finishBlock(text); // hands over what arrived before the failure
        emit portLost(text);
    } else if (mode == Mode::Identifying) {
        emit identificationFailed({text + "\n"});
    } else {
        emit portLost(text);
    }
}

void DeviceLink::closePort() {
    silence_->stop();
    pending_.clear();
    if (port_->isOpen())
        port_->close();
    port_->clearError();
    if (mode_ != Mode::Block)
        mode_ = Mode::Closed;
}

} // namespace korvane
