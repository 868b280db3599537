#pragma once
// The one owner of the serial port. Thread contract: construct on any thread, move to the
// device thread, then call its public functions only through queued invocations
// (QMetaObject::invokeMethod); it answers through signals. It never blocks its thread for
// longer than a short write flush.

#include "device/protocol/protocol.h"

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QStringList>
#include <QTimer>

#include <memory>

namespace korvane {

using BlockPtr = std::shared_ptr<const BlockLines>;

class DeviceLink : public QObject {
    Q_OBJECT
public:
    explicit DeviceLink(int readTimeoutMs = protocol::kReadTimeoutMs, QObject* parent = nullptr);
    ~DeviceLink() override;

    // Opens the port and runs the identification exchange (up to ten "<Q>" tries).
    void connectDevice(const QString& portName, int baud);
    // Ends a block in flight (stop command sent, what arrived handed over), closes the port.
    void disconnectDevice();
    // Sends the reset command, ends a block in flight, closes the port.
    void resetDevice();
    // Sends `command` and reads lines until an end line or a read time-out of silence.
    // Progress figures (20 ... 100) are reported when `reportProgress` is set.
    void startBlock(quint64 runId, const QByteArray& command, qint64 expectedLines,
                    bool reportProgress);
    // Sends the stop command; the block goes on until the board's end line or silence.
    void stopBlock();

signals:
    void portOpened();
    void openFailed(const QString& error);
    void identified(const QString& reply);
    // Texts to show, in order: the refusal and the last reply, or an error text.
    void identificationFailed(const QStringList& messages);
    void progress(quint64 runId, int percent);
    // `error` is empty for a block that ended normally or by silence.
    void blockFinished(quint64 runId, korvane::BlockPtr lines, const QString& error);
    // The port failed while connected and no block was reading; it has been closed.
    void portLost(const QString& error);
    void closed();

private:
    enum class Mode { Closed, Identifying, Idle, Block };

    void onReadyRead();
    void onSilence();
    void onPortError(QSerialPort::SerialPortError error);
    bool writeCommand(const QByteArray& command);
    void handleIdentificationReply(const QByteArray& raw);
    void failIdentification(const QStringList& messages);
    bool takeBlockLine(const QByteArray& raw);
    void finishBlock(const QString& error);
    void closePort();

    QSerialPort* port_;
    QTimer* silence_;
    Mode mode_ = Mode::Closed;
    QByteArray pending_; // bytes received after the last complete line
    int tries_ = 0;

    quint64 runId_ = 0;
    std::shared_ptr<BlockLines> lines_;
    qint64 counted_ = 0;
    double ninth_ = 0;
    int pc_ = 1;
    bool reportProgress_ = false;
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::BlockPtr)
