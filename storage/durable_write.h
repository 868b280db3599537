// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way the program puts a file on the disk: written in full under a name of its own
// beside the target, checked, synced, renamed into place and the folder synced, so that the
// target is only ever the old file or the whole new one. Touches only the paths it is given;
// safe from any thread.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>
#include <functional>
#include <string_view>

namespace korvane::storage {

enum class Existing {
    Replace, // a file at the target is replaced (the settings, a calibration)
    Keep,    // never over a file, not even one that appears meanwhile (the result files)
};

// What the content is written through: every byte counted, so that the size on the disk can
// be checked against it (a write the disk takes only in part is caught there).
class FileSink {
public:
    explicit FileSink(QFileDevice& file) : file_(file) {}
    // Writes all of the bytes, resuming a short write; false with the file's error when the
    // disk refuses the rest (no space, file too large).
    bool write(const char* data, std::size_t size);
    bool write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    qint64 written() const { return written_; }

private:
    QFileDevice& file_;
    qint64 written_ = 0;
};

struct WriteOutcome {
    enum class Status { Written, Failed, Skipped };
    Status status = Status::Failed;
    QString reason; // when Failed: why, in the system's words (no final full stop)
    bool ok() const { return status == Status::Written; }
};

// Writes `path` with what `fill` writes to the sink (false: it failed). `mayCommit`, when
// given, is asked once, after the write whether it failed or not, before anything is put in
// place: false leaves the target as it was and gives Skipped. The folder must exist.
WriteOutcome writeDurably(const QString& path, Existing existing,
                          const std::function<bool(FileSink&)>& fill,
                          const std::function<bool()>& mayCommit = {});
// The same for bytes at hand: empty on success, else the reason.
QString writeDurably(const QString& path, Existing existing, const QByteArray& bytes);

// Puts a complete file in place under `path` unless a file is there already (then false and
// `error` says so; `staged` is left to the caller). Atomic where the system can: a file that
// appears meanwhile is never replaced.
bool renameNoReplace(const QString& staged, const QString& path, QString* error);

// Asks the disk to keep the folder's entries (a rename into it); nothing on Windows, whose
// renames are written through.
void syncFolder(const QString& folder);

} // namespace korvane::storage
