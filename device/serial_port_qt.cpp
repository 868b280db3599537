// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port on QSerialPort (Linux, macOS).
#include "device/serial_port.h"

#include <QSerialPort>

namespace korvane {
namespace {

// Carries out the SerialPort interface by passing each call to one QSerialPort. Incoming data and
// faults travel the other way, as that port's signals re-emitted through the base class's
// readyRead and error.
class QtSerialPort final : public SerialPort {
public:
    // The inner port is a child of this object, so Qt deletes it along with its owner and no
    // destructor is needed.
    explicit QtSerialPort(QObject* parent) : SerialPort(parent), port_(new QSerialPort(this)) {
        connect(port_, &QSerialPort::readyRead, this, &SerialPort::readyRead);
        connect(port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
            // A time-out only means that a wait ran out, and NoError is no fault; passing either
            // on would look like a failed port.
            if (e != QSerialPort::NoError && e != QSerialPort::TimeoutError)
                emit error(port_->errorString());
        });
    }

    bool open(const QString& portName, int baud) override {
        // QSerialPort keeps settings made while it is closed and applies them as it opens.
        port_->setPortName(portName);
        port_->setBaudRate(baud);
        port_->setDataBits(QSerialPort::Data8);
        port_->setParity(QSerialPort::NoParity);
        port_->setStopBits(QSerialPort::OneStop);
        port_->setFlowControl(QSerialPort::NoFlowControl);
        return port_->open(QIODevice::ReadWrite);
    }
    bool isOpen() const override { return port_->isOpen(); }
    void close() override { port_->close(); }
    qint64 write(const QByteArray& bytes) override { return port_->write(bytes); }
    bool flush() override { return port_->flush(); }
    qint64 bytesToWrite() const override { return port_->bytesToWrite(); }
    bool waitForBytesWritten(int msecs) override { return port_->waitForBytesWritten(msecs); }
    QByteArray readAll() override { return port_->readAll(); }
    void clearInput() override { port_->clear(QSerialPort::Input); }
    bool setDataTerminalReady(bool set) override { return port_->setDataTerminalReady(set); }
    QString errorString() const override { return port_->errorString(); }
    void clearError() override { port_->clearError(); }

private:
    QSerialPort* port_;
};

} // namespace

// With a null parent nothing owns the port, and the caller has to delete it.
SerialPort* createSerialPort(QObject* parent) {
    return new QtSerialPort(parent);
}

} // namespace korvane
