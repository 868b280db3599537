// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Faults of the disk made for one test (Linux): a tmpfs mounted on a folder, which may be
// small (a full disk) or remounted read-only, and a limit on the size of files written.
// Not possible without the right to mount; ok() says so and error() why.

#include <QString>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <sys/resource.h>

namespace korvane::testing {

class TmpfsMount {
public:
    TmpfsMount(const QString& path, unsigned long flags, const char* options) : path_(path) {
        ok_ = ::mount("tmpfs", qPrintable(path), "tmpfs", flags, options) == 0;
        if (!ok_)
            error_ = QString::fromLocal8Bit(std::strerror(errno));
    }
    ~TmpfsMount() {
        if (ok_)
            ::umount2(qPrintable(path_), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    bool ok() const { return ok_; }
    QString error() const { return error_; }
    bool remountReadOnly() {
        return ::mount("tmpfs", qPrintable(path_), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    QString path_;
    bool ok_ = false;
    QString error_;
};

// Writes past `bytes` fail with EFBIG (the signal that would end the process is ignored)
// while the limit is in force.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

} // namespace korvane::testing
