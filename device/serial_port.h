// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial port as DeviceLink drives it, on every platform: 8 data bits, no parity, one
// stop bit, no flow control. QSerialPort behind it on Linux and macOS; on Windows a backend
// of the program's own on Win32 (the Qt module is not built there).
// Lives on the device thread, like the DeviceLink that owns it.

#include <QByteArray>
#include <QObject>
#include <QString>

namespace korvane {

class SerialPort : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens `portName` ("COM3", "/dev/ttyACM0") at `baud`; false with errorString() set.
    virtual bool open(const QString& portName, int baud) = 0;
    virtual bool isOpen() const = 0;
    virtual void close() = 0;
    // Queues the bytes; the number queued, -1 on an error.
    virtual qint64 write(const QByteArray& bytes) = 0;
    // Hands what is queued to the driver without blocking; false when nothing could be.
    virtual bool flush() = 0;
    virtual qint64 bytesToWrite() const = 0;
    // Blocks up to `msecs` until what is queued has been written.
    virtual bool waitForBytesWritten(int msecs) = 0;
    virtual QByteArray readAll() = 0;
    // Drops what has arrived and not been read, in the driver too.
    virtual void clearInput() = 0;
    virtual bool setDataTerminalReady(bool set) = 0;
    virtual QString errorString() const = 0;
    virtual void clearError() = 0;

signals:
    void readyRead();
    // The port failed (not a time-out); errorString() tells how.
    void error(const QString& text);
};

// The platform's port, owned by `parent`.
SerialPort* createSerialPort(QObject* parent);

} // namespace korvane
