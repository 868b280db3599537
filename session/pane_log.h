// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The panes' record beyond a run: every message, line by line with its date and time,
// appended to a per-user log file (the panes themselves are emptied at every run start).
// A new file each day, and another of the same day past a size. PaneLogLines is pure; the
// PaneLog writes on a thread of its own, so that its owner never waits on the disk.
// Thread contract: PaneLog is used from its owner's thread; `onError` is called on the
// writer thread.

#include "session/pane_ops.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace korvane {

// Turns pane operations into whole lines as the panes show them: a figure rewrites the end
// of the line it ends, a clear ends a line begun. Plain value type.
class PaneLogLines {
public:
    // The lines completed by `ops`, each "yyyy-MM-dd HH:mm:ss.zzz  text", stamped with the
    // time its first characters came.
    QStringList add(const PaneOps& ops, const QDateTime& now);

private:
    QString partial_; // the line begun, not yet ended by "\n"
    QDateTime started_;
};

class PaneLog {
public:
    static constexpr qint64 kMaxFileBytes = qint64(8) << 20;

    // The per-user folder beside the block journals.
    static QString defaultDir();
    // The file of a day: "korvane-yyyy-MM-dd.log", then "korvane-yyyy-MM-dd.2.log", ...
    static QString fileName(const QDate& day, int part);

    explicit PaneLog(QString dir = defaultDir(), std::function<void(const QString&)> onError = {});
    ~PaneLog(); // writes what was added, then ends its thread
    PaneLog(const PaneLog&) = delete;
    PaneLog& operator=(const PaneLog&) = delete;

    const QString& dir() const { return dir_; }
    // Returns at once; the lines are written on the writer thread, in order.
    void add(const PaneOps& ops);
    // Waits until every line added so far is on the disk (or failed).
    void flush();

private:
    void run();
    void write(const QStringList& lines);

    const QString dir_;
    const std::function<void(const QString&)> onError_;
    PaneLogLines lines_; // owner's thread

    std::mutex mutex_;
    std::condition_variable wake_, written_;
    QStringList queue_;
    quint64 added_ = 0, done_ = 0;
    bool stop_ = false;
    bool failed_ = false; // writer thread: the error was told once
    std::thread thread_;
};

} // namespace korvane
