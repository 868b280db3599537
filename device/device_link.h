// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one owner of the serial port. Thread contract: construct on any thread, move to the
// device thread, then call its public functions only there, through queued invocations
// (QMetaObject::invokeMethod); it answers through signals. It never blocks its thread for
// longer than a short write flush.

#include "device/port_list.h"
#include "device/protocol/link_protocol.h"
#include "device/reconnect_watch.h"
#include "device/serial_port.h"
#include "journal/journal_file.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <mutex>
#include <optional>

namespace korvane {

// Where a block's bytes are journaled as they arrive; an empty folder: not at all.
struct JournalStart {
    QString dir;
    QString stem;      // the start of the journal's file name
    QByteArray header; // one line: the run's request
};

// Carries out what protocol::LinkProtocol asks for on a real port and a real timer.
class DeviceLink : public QObject {
    Q_OBJECT
public:
    explicit DeviceLink(int readTimeoutMs = protocol::kReadTimeoutMs, QObject* parent = nullptr);
    ~DeviceLink() override;

    // Where the ports are listed (by default the system's list): to know the connected
    // board's USB identity, and to find it again once lost. Callable from any thread: the
    // session sets it from its own while this thread may be listing.
    void setPortEnumerator(korvane::PortEnumerator ports);
    // Opens the port and runs the identification exchange (up to ten "<Q>" tries).
    void connectDevice(const QString& portName, int baud);
    // Ends a block in flight (stop command sent, what arrived handed over), closes the port.
    // Also ends a watch for a lost board.
    void disconnectDevice();
    // After portLost: lists the ports every `pollMs` and tries one that may be the lost
    // board, until it answers as before (`identification`, or the same USB identity) and is
    // connected again (reconnected), or disconnectDevice. One port is tried at a time.
    void watchForBoard(const QString& identification, int baud, int pollMs);
    // Sends the reset command, ends a block in flight, closes the port.
    void resetDevice();
    // Sends `command` and reads lines until an end line or a read time-out of silence.
    // Progress figures (20 ... 100) are reported when `reportProgress` is set.
    // With a journal folder, every byte of the block goes to a new journal there as it
    // arrives; the journal is closed (not removed) when the block ends. With `liveRows` (a
    // live view's), copies of the block's new lines are handed over as they arrive
    // (linesArrived) at most every kLinesEveryMs.
    void startBlock(quint64 runId, const QByteArray& command, qint64 expectedLines,
                    bool reportProgress, const korvane::JournalStart& journal = {},
                    bool liveLines = false);
    // About 30 hand-overs a second: as often as a plot is worth redrawing.
    static constexpr int kLinesEveryMs = 33;
    // Sends the stop command; the block goes on until the board's end line or silence.
    void stopBlock();

signals:
    void portOpened();
    void openFailed(const QString& error);
    void identified(const QString& reply);
    // Texts to show, in order: the refusal and the last reply, or an error text.
    void identificationFailed(const QStringList& messages);
    void progress(quint64 runId, int percent);
    // The data lines of the block so far, a few times a second while progress is reported.
    void received(quint64 runId, qint64 dataLines);
    // A block started with liveLines: a copy of the lines that came since the last time,
    // sealed (open them before reading). Never after the block's blockFinished.
    void linesArrived(quint64 runId, const korvane::BlockPtr& lines);
    // The ending's `error` is empty for a block that ended normally or by silence.
    void blockFinished(const korvane::BlockEnding& ending);
    // The port failed while connected (after the block in flight, if any, has been handed
    // over); it has been closed.
    void portLost(const QString& error);
    // The lost board is connected again, at the port of `entryText` (as the selector shows
    // it); `reply` is its identification.
    void reconnected(const QString& entryText, const QString& reply);
    // A port tried while waiting answered as another board; it is not tried again while it
    // stays listed. `answer` and `expected`: identifications, or USB identities (byUsb).
    void notReconnecting(const QString& port, const QString& answer, const QString& expected,
                         bool byUsb);
    // The block's journal could not be opened or written: a crash would lose the block.
    void journalProblem(quint64 runId, const QString& error);
    // The block's journal, closed, just before blockFinished; null when there was none.
    void journalClosed(quint64 runId, const korvane::journal::JournalPtr& journal);

private:
    void run(protocol::LinkActions actions);
    void write(const QByteArray& bytes, bool drain);
    void onReadyRead();
    void onPortError(const QString& text);
    void closeJournal(const BlockEnding& ending);
    bool openPort(const QString& portName, int baud);
    void pollPorts();
    void probeAnswered(const QString& reply, bool identified);
    void stopWatching();
    void handOverLines();

    SerialPort* port_;
    QTimer* silence_;
    int readTimeoutMs_;
    QElapsedTimer clock_;
    protocol::LinkProtocol protocol_;
    std::unique_ptr<journal::JournalWriter> journal_;
    quint64 journalRun_ = 0;
    bool running_ = false;
    bool settingDtr_ = false;
    bool arriving_ = false;      // the block in flight's lines are handed over as they come
    std::size_t handedOver_ = 0; // of its lines, so far
    quint64 arrivingRun_ = 0;
    QTimer* linesTick_;
    std::optional<QString> failure_; // a port error met while actions were carried out

    QList<PortEntry> listPorts(); // through the enumerator set last
    std::mutex portsMutex_;       // guards ports_ (a std::mutex, so ThreadSanitizer sees it)
    PortEnumerator ports_ = systemPorts;
    PortEntry connected_;                // the port of the last connect, as listed then
    std::optional<ReconnectWatch> lost_; // taken when the port was lost
    QTimer* watchTimer_;
    bool watching_ = false;
    QString expected_; // the lost board's identification
    int watchBaud_ = 0;
    std::optional<ReconnectWatch::Candidate> probe_; // the port being tried
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::BlockPtr)
Q_DECLARE_METATYPE(korvane::BlockEnding)
Q_DECLARE_METATYPE(korvane::journal::JournalPtr)
