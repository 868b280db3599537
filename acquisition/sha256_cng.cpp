// SPDX-License-Identifier: GPL-3.0-or-later
// SHA-256 from Windows' CNG (bcrypt.dll), which uses the processor's SHA instructions too.
#include "acquisition/sha256_backend.h"

#include <windows.h>

#include <bcrypt.h>

#include <new>

namespace korvane {
namespace {
BCRYPT_HASH_HANDLE hash(void* handle) {
    return static_cast<BCRYPT_HASH_HANDLE>(handle);
}

// The algorithm, opened once for the program's life; hashes of it may be made on any thread.
BCRYPT_ALG_HANDLE sha256Algorithm() {
    static const BCRYPT_ALG_HANDLE algorithm = [] {
        BCRYPT_ALG_HANDLE a = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            a = nullptr;
        return a;
    }();
    return algorithm;
}
} // namespace

Sha256::Context::Context() {
    BCRYPT_HASH_HANDLE h = nullptr;
    const BCRYPT_ALG_HANDLE algorithm = sha256Algorithm();
    if (algorithm == nullptr ||
        !BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &h, nullptr, 0, nullptr, 0, 0)))
        throw std::bad_alloc();
    handle = h;
}

Sha256::Context::~Context() {
    BCryptDestroyHash(hash(handle));
}

void Sha256::Context::add(const char* data, std::size_t size) {
    // CNG takes at most 4 GiB a call.
    while (size > 0) {
        const ULONG piece = size > 0x40000000u ? 0x40000000u : ULONG(size);
        BCryptHashData(hash(handle), reinterpret_cast<PUCHAR>(const_cast<char*>(data)), piece, 0);
        data += piece;
        size -= piece;
    }
}

void Sha256::Context::finish(unsigned char (&digest)[kSha256Bytes]) {
    BCryptFinishHash(hash(handle), digest, kSha256Bytes, 0);
}

} // namespace korvane
