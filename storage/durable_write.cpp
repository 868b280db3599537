// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/durable_write.h"

#include <QChar>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#if defined(Q_OS_WIN)
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korvane::storage {

namespace {

// Asks the disk to keep what was written to the open file; the data is what matters.
bool syncHandle(int handle) {
#if defined(Q_OS_WIN)
    return handle >= 0 && _commit(handle) == 0;
#elif defined(Q_OS_MACOS)
    return handle >= 0 && ::fsync(handle) == 0;
#else
    return handle >= 0 && ::fdatasync(handle) == 0;
#endif
}

// Over the file at `path`; on Windows written through, so the rename is on the disk on return.
bool renameReplacing(const QString& staged, const QString& path) {
#if defined(Q_OS_WIN)
    return MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(staged).utf16()),
                       reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(path).constData()) ==
           0;
#endif
}

// The file a link at `path` leads to, so that replacing it keeps the link (as QSaveFile does).
QString linkTarget(const QString& path) {
    QFileInfo info(path);
    for (int depth = 0; depth < 128 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    return info.isSymLink() ? path : info.filePath();
}

// A short name of its own beside the target (valid whatever the target's length), hidden.
QString stagedName(const QString& target) {
    return QFileInfo(target).dir().filePath(
        QStringLiteral(".korvane-%1.part")
            .arg(QRandomGenerator::global()->generate(), 8, 16, QChar(u'0')));
}

} // namespace

bool FileSink::write(const char* data, std::size_t size) {
    while (size > 0) {
        const qint64 n = file_.write(data, static_cast<qint64>(size));
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        written_ += n;
    }
    return true;
}

WriteOutcome writeDurably(const QString& path, Existing existing,
                          const std::function<bool(FileSink&)>& fill,
                          const std::function<bool()>& mayCommit) {
    using Status = WriteOutcome::Status;
    const QString target = existing == Existing::Replace ? linkTarget(path) : path;
    const auto skipped = [&] { return mayCommit && !mayCommit(); };
    const QFileInfo old(target);
    if (existing == Existing::Replace && old.exists() && !old.isWritable()) {
        if (skipped())
            return {Status::Skipped, {}};
        return {Status::Failed, QStringLiteral("Existing file %1 is not writable").arg(target)};
    }
    // The content goes to a file of QSaveFile's own (an unnamed one on Linux, so a program
    // killed while it writes leaves nothing behind), named only once it is complete and synced.
    // Unbuffered: a write the disk refuses fails at once, with the system's reason.
    const QString staged = stagedName(target);
    QSaveFile file(staged);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        const QString reason = file.errorString();
        if (skipped())
            return {Status::Skipped, {}};
        return {Status::Failed, reason};
    }
    FileSink sink(file);
    // The size on the disk must be what was handed over: a write that fails while a buffer is
    // flushed (a full disk) would otherwise put a torn file in place.
    bool written = fill(sink) && file.flush() && file.size() == sink.written();
    QString reason;
    if (!written)
        reason = file.error() != QFileDevice::NoError
                     ? file.errorString()
                     : QStringLiteral("the disk took only part of the data");
    else if (!syncHandle(file.handle())) {
        written = false;
        reason = qt_error_string(errno);
    }
    if (skipped()) {
        file.cancelWriting();
        return {Status::Skipped, {}};
    }
    if (!written) {
        file.cancelWriting();
        return {Status::Failed, reason};
    }
    if (!file.commit())
        return {Status::Failed, file.errorString()};
    const auto discard = [&] { QFile::remove(staged); };
    // Replacing keeps the old file's permissions; a new file gets the usual ones.
    if (existing == Existing::Replace && old.isFile())
        QFile::setPermissions(staged, old.permissions());
    if (existing == Existing::Keep) {
        if (!renameNoReplace(staged, target, &reason)) {
            discard();
            return {Status::Failed, reason};
        }
    } else if (!renameReplacing(staged, target)) {
        reason = qt_error_string(-1);
        discard();
        return {Status::Failed, reason};
    }
    syncFolder(QFileInfo(target).absolutePath());
    return {Status::Written, {}};
}

QString writeDurably(const QString& path, Existing existing, const QByteArray& bytes) {
    return writeDurably(path, existing,
                        [&](FileSink& sink) {
                            return sink.write(bytes.constData(), std::size_t(bytes.size()));
                        })
        .reason;
}

bool renameNoReplace(const QString& staged, const QString& path, QString* error) {
    // QFile::rename never replaces an existing target; on Linux it renames with
    // RENAME_NOREPLACE (or links), so a file that appears meanwhile is not replaced either.
    QFile file(staged);
    if (file.rename(path))
        return true;
    // A folder in the way is named with the system's words for it.
    if (error)
        *error = QFileInfo(path).isDir()   ? QString::fromLocal8Bit(std::strerror(EISDIR))
                 : QFileInfo::exists(path) ? QStringLiteral("a file of that name exists already")
                                           : file.errorString();
    return false;
}

void syncFolder([[maybe_unused]] const QString& folder) {
#if !defined(Q_OS_WIN)
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#endif
}

} // namespace korvane::storage
