// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The control socket's wire format: JSON lines. A request {"id": …, "cmd": …, "args": {…}}
// is read into a checked Request or an error for the reply; replies and events are written
// as single lines. Pure; safe from any thread.

#include "analysis/convergence.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvane::automation {

// The longest request line taken, its line feed excluded.
inline constexpr qsizetype kMaxLineBytes = 64 * 1024;

enum class Command {
    Status,
    Ports,
    Connect,
    Disconnect,
    Reset,
    Get,
    Set,
    AcquireZeros,
    AcquireSample,
    StartView,
    StopView,
    Stop,
    LastResult,
    Subscribe,
    Unsubscribe,
    // The hot-wire calibration's commands come last (the reader relies on it).
    CalibrationPoint,
    CalibrationPoints,
    CalibrationClear,
    CalibrationSave,
    CalibrationList,
    CalibrationUse,
    CalibrationAir,
};

// The command names as a client writes them, in the order of Command.
const QStringList& commandNames();

struct Request {
    QJsonValue id; // echoed in the reply; null when the request had none
    Command command = Command::Status;
    QString port;                          // connect: the port to open; empty: the chosen one
    QStringList keys;                      // get: the fields asked for; empty: all of them
    QList<QPair<QString, QString>> fields; // set: field and text, in the request's order
    bool wait = false;                     // acquire_*: reply when the run has ended
    QJsonObject args; // the calibration commands: their arguments, of the types checked
    // acquire_sample with "converge": blocks until the quantity's mean has converged.
    std::optional<analysis::ConvergenceAsk> converge;
};

struct ReadResult {
    std::optional<Request> request;
    QJsonValue id; // the id, as far as it could be read, for the error reply
    QString error; // set when there is no request
};

// One line, without its line feed (a trailing carriage return is ignored).
ReadResult readRequest(QByteArrayView line);

// Cuts a byte stream into lines of at most kMaxLineBytes. Once a line runs over, the rest
// of it up to its line feed is dropped and overflowed() tells the caller so, once.
class LineSplitter {
public:
    void append(QByteArrayView bytes);
    // The next complete line, without its line feed; nothing while none is complete.
    std::optional<QByteArray> next();
    bool takeOverflow() { return std::exchange(overflow_, false); }
    qsizetype buffered() const { return buffer_.size() - start_; }

private:
    QByteArray buffer_;
    qsizetype start_ = 0;
    bool skipping_ = false; // inside an overlong line
    bool overflow_ = false;
};

QByteArray replyLine(const QJsonValue& id, const QJsonValue& result);
QByteArray errorLine(const QJsonValue& id, const QString& error);
QByteArray eventLine(const QString& name, QJsonObject data);

} // namespace korvane::automation
