// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// SHA-256 of bytes fed in pieces, for the digests a run record keeps of its text files.
// OpenSSL's, or on Windows the system's (CNG): both use the processor's SHA instructions, so
// an hour-long block's files (hundreds of megabytes) are hashed in a fraction of a second as
// they are written.
// One object per thread.

#include <QString>

#include <cstddef>
#include <memory>

namespace korvane {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void addData(const char* data, std::size_t size);
    // The digest in lower-case hexadecimal; ends the hash (call once).
    QString hex();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

} // namespace korvane
