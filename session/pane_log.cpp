// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/pane_log.h"

#include "storage/user_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace korvane {

// Turns pane operations into stamped lines and appends them to the day's log file on a separate
// thread. The owner's add() builds whole lines, queues them under mutex_ and wakes run(), which
// takes the whole queue and writes it with the lock released. added_ and done_ count the calls
// that queued lines, so that flush() can tell when the writer has caught up. A line not yet ended
// stays in partial_, and neither flush() nor the destructor writes it.
QStringList PaneLogLines::add(const PaneOps& ops, const QDateTime& now) {
    QStringList done;
    // Lines the panes show empty are no record of anything.
    const auto end = [&] {
        if (!partial_.isEmpty())
            done << started_.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
                        QStringLiteral("  ") + partial_;
        partial_.clear();
    };
    for (const PaneOp& op : ops) {
        if (op.kind == PaneOp::Kind::Clear) {
            end();
            continue;
        }
        if (op.kind == PaneOp::Kind::Figure) {
            // The figure replaces as many characters as it has: "ab  0" pending and the figure "
            // 12" give "ab 12". The cap lets a figure longer than the pending text replace all of
            // it.
            partial_.chop(std::min<qsizetype>(op.text.size(), partial_.size()));
            partial_ += op.text;
            continue;
        }
        const QStringList pieces = op.text.split(u'\n');
        // A "\n" lies before every piece but the first. With nothing pending, "a\n\nb" completes
        // "a", drops the empty line and leaves "b" pending.
        for (qsizetype k = 0; k < pieces.size(); ++k) {
            if (k > 0)
                end();
            if (!pieces[k].isEmpty()) {
                if (partial_.isEmpty())
                    started_ = now;
                partial_ += pieces[k];
            }
        }
    }
    return done;
}

QString PaneLog::defaultDir() {
    return storage::perUserPath(storage::PerUser::Data, QStringLiteral("log"));
}

QString PaneLog::fileName(const QDate& day, int part) {
    const QString date = day.toString(QStringLiteral("yyyy-MM-dd"));
    return part <= 1 ? QStringLiteral("korvane-%1.log").arg(date)
                     : QStringLiteral("korvane-%1.%2.log").arg(date).arg(part);
}

// thread_ is declared last in the class, so the members run() uses exist before the thread starts.
PaneLog::PaneLog(QString dir, std::function<void(const QString&)> onError)
    : dir_(std::move(dir)), onError_(std::move(onError)), thread_([this] { run(); }) {}

PaneLog::~PaneLog() {
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex, or run() could miss it between testing its condition and going to
        // sleep.
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void PaneLog::add(const PaneOps& ops) {
    QStringList lines = lines_.add(ops, QDateTime::currentDateTime());
    if (lines.isEmpty())
        return;
    {
        const std::lock_guard lock(mutex_);
        queue_ += std::move(lines);
        ++added_;
    }
    wake_.notify_one();
}

void PaneLog::flush() {
    std::unique_lock lock(mutex_);
    const quint64 target = added_;
    written_.wait(lock, [&] { return done_ >= target; });
}

void PaneLog::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !queue_.isEmpty(); });
        if (queue_.isEmpty() && stop_)
            return;
        // Queue and count are taken under one lock, so batch covers exactly the calls whose lines
        // are in hand; three calls made during one write become one batch.
        const QStringList lines = std::exchange(queue_, {});
        const quint64 batch = added_;
        lock.unlock();
        write(lines);
        lock.lock();
        // Advanced after a failed write too, or flush() would wait forever.
        done_ = batch;
        written_.notify_all();
    }
}

void PaneLog::write(const QStringList& lines) {
    // The day of the lines' first stamp names the file; a full file is followed by the next.
    const QDate day = QDate::fromString(lines.constFirst().left(10), QStringLiteral("yyyy-MM-dd"));
    QString error;
    if (!QDir().mkpath(dir_)) {
        error = QStringLiteral("the folder cannot be made");
    } else {
        int part = 1;
        QString path = QDir(dir_).filePath(fileName(day, part));
        // A missing file has size 0 and ends the search. The size is tested before appending, so a
        // file can pass the limit by its last batch, which is not split.
        while (QFileInfo(path).size() >= kMaxFileBytes)
            path = QDir(dir_).filePath(fileName(day, ++part));
        QFile file(path);
        const QByteArray bytes = (lines.join(u'\n') + u'\n').toUtf8();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append) ||
            file.write(bytes) != bytes.size() || !file.flush())
            error = file.errorString();
    }
    // The exchange is reached only with an error: the first one sets failed_ and is told, later
    // ones stay silent.
    if (error.isEmpty() || std::exchange(failed_, true) || !onError_)
        return;
    onError_(QStringLiteral("The log file in %1 cannot be written (%2) - the messages are "
                            "kept in the panes only.\n")
                 .arg(QDir::toNativeSeparators(dir_), error));
}

} // namespace korvane
