// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hash behind Sha256: OpenSSL's libcrypto (sha256_openssl.cpp), or on Windows the
// system's CNG (sha256_cng.cpp), so that no OpenSSL is shipped there.

#include "acquisition/sha256.h"

#include <cstddef>

namespace korvane {

inline constexpr int kSha256Bytes = 32;

struct Sha256::Context {
    Context(); // throws std::bad_alloc when the hash cannot be made
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    void add(const char* data, std::size_t size);
    void finish(unsigned char (&digest)[kSha256Bytes]);

    void* handle = nullptr; // the library's hash object
};

} // namespace korvane
