// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The journal of one block: a file in the program's per-user data folder that holds a header
// (the run's request, as the session wrote it) and then every byte the board sent, as it
// arrived. It is written on the device thread and synced to the disk at least once a second
// by a thread of its own; it is removed once the block's files are saved. A journal left
// behind (a crash, a save that failed) is read back at the next start.
// Thread contract: a JournalWriter is used by one thread at a time (its sync thread is its
// own business); a JournalFile may be handed between threads, one at a time; the free
// functions are safe from any thread.

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <QLockFile>
#include <QString>
#include <QStringList>
#include <QTime>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace korvane::journal {

// "<data folder>/Korvane/journal": the folder named by APPDATA when it is set (as for the
// settings file), otherwise the platform's per-user data folder (~/.local/share on Linux).
QString defaultDir();

// The journal's first line; the header line follows, then the board's bytes.
inline constexpr char kMagic[] = "Korvane journal 1";
// How often the sync thread asks the disk to keep what was written.
inline constexpr int kSyncIntervalMs = 1000;

// A journal on disk and the lock that keeps other instances of the program from recovering
// it while this one still owns it. The lock is given up when the object goes.
class JournalFile {
public:
    JournalFile(QString path, std::unique_ptr<QLockFile> lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}
    const QString& path() const { return path_; }
    // Deletes the file (and its save mark), then gives up the lock; false with the reason
    // when the file stays.
    bool remove(QString* error = nullptr);
    // Marks, on the disk before the block's files are written, the names they take (the time
    // of day and the run number chosen): a start after a crash then completes that save under
    // the same names rather than saving the block again under new ones. False with the reason
    // when the mark is not kept.
    bool markSaving(const QTime& time, const QString& runText, QString* error = nullptr);
    bool removed() const { return removed_; }

    // A journal closed on the device thread reaches the session's through Qt's queue, whose
    // lock ThreadSanitizer cannot see (Qt is not instrumented); so the hand-over is also an
    // order of our own that it checks: the closing thread seals the journal before handing
    // it over (a release), the taking thread opens it first (an acquire).
    void seal() const { handedOver_.store(true, std::memory_order_release); }
    bool open() const { return handedOver_.load(std::memory_order_acquire); }

private:
    QString path_;
    std::unique_ptr<QLockFile> lock_;
    bool removed_ = false;
    mutable std::atomic<bool> handedOver_{false};
};
using JournalPtr = std::shared_ptr<JournalFile>;

class JournalWriter {
public:
    JournalWriter() = default;
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Creates `dir` when missing and a new journal in it whose name starts with `stem`,
    // writes the magic line and `header` (one line, no line feed in it) and syncs them.
    // False with the reason when any of it fails; nothing is left behind then.
    bool open(const QString& dir, const QString& stem, QByteArrayView header, QString* error);
    bool isOpen() const { return file_.isOpen(); }
    // Hands the bytes to the kernel at once (no buffer of our own, so a crash of the program
    // loses nothing written). After a failure the journal stops taking bytes; the first
    // failure's reason is kept.
    bool append(QByteArrayView bytes);
    // Ends a last line that has no line feed: the link took it as a line when the board fell
    // silent, and a reader drops a line without one (it may be torn).
    void endLastLine();
    // Syncs and closes; the file stays on disk until its JournalFile removes it.
    JournalPtr close();
    const QString& error() const { return error_; }
    const QString& path() const { return path_; }

private:
    void syncLoop();
    void stopSync();

    QFile file_;
    QString path_;
    QString error_;
    std::unique_ptr<QLockFile> lock_;
    int handle_ = -1; // the file's descriptor, for the sync thread
    char lastByte_ = '\n';
    bool failed_ = false;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool dirty_ = false, stopping_ = false;
    std::thread syncer_;
};

// A journal read back: its header line and the bytes after it.
struct JournalContents {
    QString path;
    QByteArray header;
    QByteArray data;
    QDateTime lastWritten; // the file's modification time
    QTime savingAt;        // the time its save had taken (markSaving); null when none began
    QString savingRun;     // the run number it had taken; empty from an older program's mark
    JournalPtr file;       // holds the lock while the journal is recovered
    QString error;         // why it cannot be read; the file is kept then
    bool inUse = false;    // another running instance owns it: leave it alone
};

// The journals in `dir`, oldest name first.
QStringList listJournals(const QString& dir);
// Removes what a killed program of ours left in `dir` beside the journals: save marks being
// written, and marks whose journal is gone.
void removeStaleFiles(const QString& dir);
// Takes the journal's lock (a lock left by a program that is gone is taken over) and reads
// it whole.
JournalContents readJournal(const QString& path);

} // namespace korvane::journal
