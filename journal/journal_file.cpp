// SPDX-License-Identifier: GPL-3.0-or-later
#include "journal/journal_file.h"

#include "storage/user_folders.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <chrono>

#if defined(Q_OS_WIN)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace korvane::journal {

namespace {

// Keeps a block's raw bytes on disk until its files are saved, with a lock file held beside them.
// A JournalWriter creates and locks the file, appends on the caller's thread while a second thread
// syncs, and close() moves path and lock into a JournalFile. After a crash, readJournal takes that
// lock again and returns the header, any save mark and the data. The suffixes stack (x.journal,
// x.journal.lock, x.journal.saving, x.journal.saving.part), and removeStaleFiles works back from
// them to the journal's name.
const QString kSuffix = QStringLiteral(".journal");

// Asks the disk to keep what was written to the open file.
bool syncHandle(int handle) {
    if (handle < 0)
        return false;
#if defined(Q_OS_WIN)
    return _commit(handle) == 0;
#elif defined(Q_OS_MACOS)
    return ::fsync(handle) == 0;
#else
    return ::fdatasync(handle) == 0;
#endif
}

QString lockPath(const QString& path) {
    return path + QStringLiteral(".lock");
}

const QString kMarkSuffix = QStringLiteral(".saving");
const QString kPartSuffix = QStringLiteral(".part");
// Written by markSaving and parsed by readJournal; a change leaves marks already on disk
// unreadable.
constexpr char kTimeForm[] = "HH:mm:ss.zzz";

QString markPath(const QString& path) {
    return path + kMarkSuffix;
}

} // namespace

QString defaultDir() {
    return storage::perUserPath(storage::PerUser::Data, QStringLiteral("journal"));
}

// A file that is already gone counts as removed. On failure the lock stays held, so the journal is
// still owned and the call can be repeated.
bool JournalFile::remove(QString* error) {
    if (removed_)
        return true;
    QFile file(path_);
    if (file.exists() && !file.remove()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    QFile::remove(markPath(path_)); // a mark left without its journal is removed at start
    removed_ = true;
    lock_.reset(); // unlocking removes the lock file
    return true;
}

bool JournalFile::markSaving(const QTime& time, const QString& runText, QString* error) {
    // Written beside it, synced, then renamed over the mark: a mark is whole or absent.
    const QString mark = markPath(path_);
    const QString part = mark + kPartSuffix;
    QFile file(part);
    const QByteArray text =
        time.toString(QLatin1StringView(kTimeForm)).toLatin1() + '\n' + runText.toUtf8() + '\n';
    // This file is buffered, so flush must hand the text to the kernel before the sync can reach
    // it.
    const bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                    file.write(text) == text.size() && file.flush() && syncHandle(file.handle());
    file.close();
    // QFile::rename does not replace an existing file, so the old mark has to go first.
    QFile::remove(mark);
    if (!ok || !QFile::rename(part, mark)) {
        if (error)
            *error = file.errorString();
        QFile::remove(part);
        return false;
    }
    return true;
}

// A sync thread still joinable at destruction would end the program, so close() joins it. The
// JournalFile it returns is dropped here, which frees the lock and leaves the journal on disk.
JournalWriter::~JournalWriter() {
    if (file_.isOpen())
        close();
}

bool JournalWriter::open(const QString& dir, const QString& stem, QByteArrayView header,
                         QString* error) {
    Q_ASSERT(!file_.isOpen());
    failed_ = false;
    error_.clear();
    auto fail = [&](const QString& reason) {
        error_ = reason;
        if (error)
            *error = reason;
        if (file_.isOpen())
            file_.close();
        if (!path_.isEmpty())
            QFile::remove(path_);
        lock_.reset();
        path_.clear();
        failed_ = true;
        return false;
    };
    if (!QDir().mkpath(dir))
        return fail(QStringLiteral("cannot make the folder %1").arg(QDir::toNativeSeparators(dir)));
    // The process id and a counter keep two instances, and two blocks of one, apart.
    static std::atomic<unsigned> counter{0};
    const QString base = QStringLiteral("%1/%2-%3-%4")
                             .arg(dir, stem)
                             .arg(QCoreApplication::applicationPid())
                             .arg(counter.fetch_add(1));
    auto lock = std::make_unique<QLockFile>(lockPath(base + kSuffix));
    lock->setStaleLockTime(0); // only a lock whose process is gone is stale
    if (!lock->tryLock(0))
        return fail(QStringLiteral("cannot lock %1").arg(QDir::toNativeSeparators(base)));
    lock_ = std::move(lock);
    path_ = base + kSuffix;
    file_.setFileName(path_);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
        return fail(file_.errorString());
    QByteArray head = QByteArray(kMagic) + '\n';
    // readJournal ends the header at the first line feed after the magic line; one inside it would
    // push the rest into the data.
    head += QByteArray(header.data(), header.size()) + '\n';
    if (file_.write(head) != head.size() || !syncHandle(file_.handle()))
        return fail(file_.errorString());
    lastByte_ = '\n';
    // The thread gets the bare descriptor and does not touch the QFile. The flags need no mutex
    // here, as no sync thread runs yet.
    handle_ = file_.handle();
    stopping_ = false;
    dirty_ = false;
    syncer_ = std::thread([this] { syncLoop(); });
    return true;
}

bool JournalWriter::append(QByteArrayView bytes) {
    if (!file_.isOpen() || failed_)
        return false;
    if (bytes.isEmpty())
        return true;
    if (file_.write(bytes.data(), bytes.size()) != bytes.size()) {
        error_ = file_.errorString();
        failed_ = true;
        return false;
    }
    lastByte_ = bytes.back();
    {
        // Set after the write, so the sync that clears the flag covers these bytes. The thread is
        // not woken: it looks once per interval.
        std::lock_guard guard(mutex_);
        dirty_ = true;
    }
    return true;
}

// After open() the last byte counts as a line feed, so a journal without data gets none, and a
// second call adds nothing.
void JournalWriter::endLastLine() {
    if (lastByte_ != '\n')
        append("\n");
}

void JournalWriter::syncLoop() {
    std::unique_lock guard(mutex_);
    while (!stopping_) {
        wake_.wait_for(guard, std::chrono::milliseconds(kSyncIntervalMs),
                       [this] { return stopping_; });
        if (dirty_) {
            // Cleared before the sync: bytes appended while it runs set the flag again and get the
            // next round. The mutex is free meanwhile, so append() does not wait on it for the
            // disk.
            dirty_ = false;
            guard.unlock();
            syncHandle(handle_); // a failure shows at the next write or the close
            guard.lock();
        }
    }
}

void JournalWriter::stopSync() {
    if (!syncer_.joinable())
        return;
    {
        // Changed under the mutex, or the thread could test the flag, miss the notice and sleep
        // out its interval.
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    syncer_.join();
}

JournalPtr JournalWriter::close() {
    // The thread must be gone before the descriptor closes, since the system may give its number
    // to another file.
    stopSync();
    if (!file_.isOpen())
        return nullptr;
    if (!syncHandle(file_.handle()) && error_.isEmpty())
        error_ = file_.errorString();
    file_.close();
    // path_ is emptied so that a failing later open() cannot delete this journal, and the lock
    // moves without being released in between.
    auto journal = std::make_shared<JournalFile>(std::exchange(path_, QString()), std::move(lock_));
    return journal;
}

QStringList listJournals(const QString& dir) {
    QStringList out;
    const QDir folder(dir);
    for (const QString& name :
         folder.entryList({QStringLiteral("*") + kSuffix}, QDir::Files, QDir::Name))
        out << folder.filePath(name);
    return out;
}

void removeStaleFiles(const QString& dir) {
    const QDir folder(dir);
    for (const QString& name :
         folder.entryList({QStringLiteral("*") + kSuffix + kMarkSuffix,
                           QStringLiteral("*") + kSuffix + kMarkSuffix + kPartSuffix},
                          QDir::Files | QDir::Hidden)) {
        // For "a-1-0.journal.saving.part" the suffix is found at 5 and is 8 long, so the first 13
        // characters give "a-1-0.journal".
        const QString journal = folder.filePath(name.left(name.indexOf(kSuffix) + kSuffix.size()));
        if (name.endsWith(kPartSuffix) || !QFileInfo::exists(journal)) {
            // Not while another instance owns the journal and may be writing its mark.
            QLockFile lock(lockPath(journal));
            lock.setStaleLockTime(0);
            if (lock.tryLock(0))
                QFile::remove(folder.filePath(name));
        }
    }
}

JournalContents readJournal(const QString& path) {
    JournalContents out;
    out.path = path;
    // Each early return below drops this lock with its scope; only a whole read passes it on in
    // out.file.
    auto lock = std::make_unique<QLockFile>(lockPath(path));
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() == QLockFile::LockFailedError) {
            out.inUse = true;
            return out;
        }
        out.error = QStringLiteral("its lock cannot be taken");
        return out;
    }
    // Only a journal of the program's own: a regular file, not a link (to /dev/zero, a FIFO),
    // read no further than its size when opened.
    if (const QFileInfo info(path); info.isSymLink() || !info.isFile()) {
        out.error = QStringLiteral("it is not a regular file");
        return out;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = file.errorString();
        return out;
    }
    out.lastWritten = QFileInfo(file).lastModified();
    const QByteArray all = file.read(file.size());
    if (file.error() != QFileDevice::NoError) {
        out.error = file.errorString();
        return out;
    }
    const qsizetype magicEnd = all.indexOf('\n');
    if (magicEnd < 0 || all.first(magicEnd) != kMagic) {
        out.error = QStringLiteral("it does not start with \"%1\"").arg(kMagic);
        return out;
    }
    const qsizetype headerEnd = all.indexOf('\n', magicEnd + 1);
    if (headerEnd < 0) {
        out.error = QStringLiteral("its header line is incomplete");
        return out;
    }
    // With the magic line's feed at 17 and a 5-byte header, headerEnd is 23: the header is bytes
    // 18 to 22 and the data starts at 24, empty when nothing follows.
    out.header = all.mid(magicEnd + 1, headerEnd - magicEnd - 1);
    if (QFile mark(markPath(path)); QFileInfo(mark).isFile() && !QFileInfo(mark).isSymLink() &&
                                    mark.open(QIODevice::ReadOnly)) {
        // The time, then the run number (a mark of an older program has only the time).
        const QList<QByteArray> lines = mark.read(4096).split('\n');
        out.savingAt = QTime::fromString(QString::fromLatin1(lines.value(0)).trimmed(),
                                         QLatin1StringView(kTimeForm));
        if (out.savingAt.isValid())
            out.savingRun = QString::fromUtf8(lines.value(1));
    }
    out.data = all.mid(headerEnd + 1);
    out.file = std::make_shared<JournalFile>(path, std::move(lock));
    return out;
}

} // namespace korvane::journal
