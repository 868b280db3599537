// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record_file_driver.h"

#include <QString>

#include <algorithm>
#include <cstdint>

#include <cerrno>
#include <cstring>
#include <limits>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvane::record_driver {

namespace {

// The library's part first: it hands this back as the H5FD_t it made.
struct RecordFile {
    H5FD_t pub{};
    int fd = -1;
    haddr_t eoa = 0;
    haddr_t eof = 0;
    bool writes = true;         // false once a write was refused or the file abandoned
    bool quiet = false;         // a refused write is not an error: the file is closing
    QString* refused = nullptr; // where the first refused write's reason goes
};

RecordFile* self(H5FD_t* file) {
    return reinterpret_cast<RecordFile*>(file);
}
const RecordFile* self(const H5FD_t* file) {
    return reinterpret_cast<const RecordFile*>(file);
}

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Worded as the library's own drivers word it, so that the writer reads the system's reason
// out of the error stack the same way.
void pushError(const char* what, int error) {
    H5Epush2(H5E_DEFAULT, __FILE__, "record_driver", __LINE__, H5E_ERR_CLS, H5E_VFL, H5E_WRITEERROR,
             "%s, errno = %d, error message = '%s'", what, error, std::strerror(error));
}

#ifdef Q_OS_WIN
using Offset = __int64;
// One file, one thread (the library's mutex): a seek and a write stand for pwrite.
long long writeAt(int fd, const char* data, std::size_t size, Offset at) {
    if (::_lseeki64(fd, at, SEEK_SET) < 0)
        return -1;
    return ::_write(fd, data, unsigned(std::min<std::size_t>(size, 1u << 30)));
}
long long readAt(int fd, char* data, std::size_t size, Offset at) {
    if (::_lseeki64(fd, at, SEEK_SET) < 0)
        return -1;
    return ::_read(fd, data, unsigned(std::min<std::size_t>(size, 1u << 30)));
}
// As the library's own sec2 driver sets a length on Windows.
int resize(int fd, Offset size) {
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    LARGE_INTEGER at;
    at.QuadPart = size;
    if (handle == INVALID_HANDLE_VALUE || !::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN) ||
        !::SetEndOfFile(handle)) {
        errno = EIO;
        return -1;
    }
    return 0;
}
// The writer hands the library UTF-8 names on Windows, as its own drivers take them.
int openFd(const char* name, int flags) {
    return ::_wopen(QString::fromUtf8(name).toStdWString().c_str(), flags | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
}
Offset sizeOf(int fd) {
    struct _stati64 st {};
    return ::_fstati64(fd, &st) == 0 ? Offset(st.st_size) : -1;
}
int closeFd(int fd) {
    return ::_close(fd);
}
#else
using Offset = off_t;
long long writeAt(int fd, const char* data, std::size_t size, Offset at) {
    return ::pwrite(fd, data, std::min<std::size_t>(size, std::size_t(1) << 30), at);
}
long long readAt(int fd, char* data, std::size_t size, Offset at) {
    return ::pread(fd, data, std::min<std::size_t>(size, std::size_t(1) << 30), at);
}
int resize(int fd, Offset size) {
    return ::ftruncate(fd, size);
}
int openFd(const char* name, int flags) {
    return ::open(name, flags | O_CLOEXEC, 0666);
}
Offset sizeOf(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? st.st_size : -1;
}
int closeFd(int fd) {
    return ::close(fd);
}
#endif

// The first refusal is kept and the file takes no more writes: the record is lost, and the
// closes that follow (of its datasets, of the file) must not fail on what they would write.
herr_t refuse(RecordFile* file, const char* what, int error) {
    if (file->writes && file->refused && file->refused->isEmpty())
        *file->refused = systemReason(error);
    file->writes = false;
    if (file->quiet)
        return 0;
    pushError(what, error);
    return -1;
}

H5FD_t* openFile(const char* name, unsigned flags, hid_t, haddr_t) {
    int mode = (flags & H5F_ACC_RDWR) ? O_RDWR : O_RDONLY;
    if (flags & H5F_ACC_TRUNC)
        mode |= O_TRUNC;
    if (flags & H5F_ACC_CREAT)
        mode |= O_CREAT;
    if (flags & H5F_ACC_EXCL)
        mode |= O_EXCL;
    const int fd = openFd(name, mode);
    if (fd < 0) {
        pushError("unable to open the file", errno);
        return nullptr;
    }
    const Offset size = sizeOf(fd);
    if (size < 0) {
        pushError("unable to read the size of the file", errno);
        closeFd(fd);
        return nullptr;
    }
    auto* file = new RecordFile;
    file->fd = fd;
    file->eof = haddr_t(size);
    return &file->pub;
}

// Never fails: a failed close is what leaves the library's identifier dangling. The bytes
// were synced before (sync), and a file abandoned is removed.
herr_t closeFile(H5FD_t* h) {
    RecordFile* file = self(h);
    if (file->fd >= 0)
        closeFd(file->fd);
    delete file;
    return 0;
}

herr_t query(const H5FD_t*, unsigned long* flags) {
    // As the library's sec2 and core drivers: the same layout as a record made in memory.
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE |
             H5FD_FEAT_AGGREGATE_SMALLDATA;
    return 0;
}

haddr_t getEoa(const H5FD_t* h, H5FD_mem_t) {
    return self(h)->eoa;
}

herr_t setEoa(H5FD_t* h, H5FD_mem_t, haddr_t addr) {
    self(h)->eoa = addr;
    return 0;
}

haddr_t getEof(const H5FD_t* h, H5FD_mem_t) {
    return self(h)->eof;
}

herr_t getHandle(H5FD_t* h, hid_t, void** handle) {
    *handle = h;
    return 0;
}

herr_t readFile(H5FD_t* h, H5FD_mem_t, hid_t, haddr_t addr, std::size_t size, void* buffer) {
    RecordFile* file = self(h);
    char* out = static_cast<char*>(buffer);
    while (size > 0) {
        const long long got = readAt(file->fd, out, size, Offset(addr));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            pushError("unable to read the file", errno);
            return -1;
        }
        if (got == 0) { // past the end: what was never written reads as zeros
            std::memset(out, 0, size);
            break;
        }
        out += got;
        addr += haddr_t(got);
        size -= std::size_t(got);
    }
    return 0;
}

herr_t writeFile(H5FD_t* h, H5FD_mem_t, hid_t, haddr_t addr, std::size_t size, const void* buffer) {
    RecordFile* file = self(h);
    if (!file->writes)
        return 0;
    const char* in = static_cast<const char*>(buffer);
    const haddr_t end = addr + size;
    while (size > 0) {
        const long long put = writeAt(file->fd, in, size, Offset(addr));
        if (put < 0 && errno == EINTR)
            continue;
        // A write the disk takes only in part returns short; the next one gives the reason.
        if (put <= 0)
            return refuse(file, "unable to write the file", put < 0 ? errno : ENOSPC);
        in += put;
        addr += haddr_t(put);
        size -= std::size_t(put);
    }
    if (end > file->eof)
        file->eof = end;
    return 0;
}

herr_t truncateFile(H5FD_t* h, hid_t, hbool_t) {
    RecordFile* file = self(h);
    if (file->eoa == file->eof)
        return 0;
    if (file->writes && resize(file->fd, Offset(file->eoa)) != 0)
        return refuse(file, "unable to set the file's length", errno);
    file->eof = file->eoa;
    return 0;
}

H5FD_class_t makeClass() {
    H5FD_class_t c{};
    c.name = "korvane_record";
    c.maxaddr = haddr_t(std::numeric_limits<std::int64_t>::max());
    c.fc_degree = H5F_CLOSE_WEAK;
    c.open = openFile;
    c.close = closeFile;
    c.query = query;
    c.get_eoa = getEoa;
    c.set_eoa = setEoa;
    c.get_eof = getEof;
    c.get_handle = getHandle;
    c.read = readFile;
    c.write = writeFile;
    c.truncate = truncateFile;
    const H5FD_mem_t map[] = H5FD_FLMAP_DICHOTOMY;
    std::copy(std::begin(map), std::end(map), std::begin(c.fl_map));
    return c;
}

RecordFile* fileOf(hid_t file) {
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file, H5P_DEFAULT, &handle) < 0 || !handle)
        return nullptr;
    return static_cast<RecordFile*>(handle);
}

} // namespace

hid_t fileAccess() {
    static const H5FD_class_t cls = makeClass();
    // Registered again after the library was closed (its identifiers are gone then).
    static hid_t driver = H5I_INVALID_HID;
    if (driver < 0 || H5Iis_valid(driver) <= 0)
        driver = H5FDregister(&cls);
    if (driver < 0)
        return H5I_INVALID_HID;
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    if (access < 0)
        return access;
    if (H5Pset_driver(access, driver, nullptr) < 0 ||
        H5Pset_fclose_degree(access, H5F_CLOSE_STRONG) < 0) {
        H5Pclose(access);
        return H5I_INVALID_HID;
    }
    return access;
}

void watch(hid_t file, QString* refused) {
    if (RecordFile* f = fileOf(file))
        f->refused = refused;
}

void closing(hid_t file) {
    if (RecordFile* f = fileOf(file))
        f->quiet = true;
}

void abandon(hid_t file) {
    if (RecordFile* f = fileOf(file)) {
        f->writes = false;
        f->quiet = true;
    }
}

} // namespace korvane::record_driver
