// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/sha256_backend.h"

#include <openssl/evp.h>

#include <new>

namespace korvane {
namespace {
// The shared header holds the handle as void* and so needs no OpenSSL type; the cast back is made
// here.
EVP_MD_CTX* md(void* handle) {
    return static_cast<EVP_MD_CTX*>(handle);
}
} // namespace

Sha256::Context::Context() : handle(EVP_MD_CTX_new()) {
    // The null test must come first, so that no digest is set up on a missing context.
    if (handle == nullptr || EVP_DigestInit_ex(md(handle), EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::Context::~Context() {
    EVP_MD_CTX_free(md(handle));
}

void Sha256::Context::add(const char* data, std::size_t size) {
    EVP_DigestUpdate(md(handle), data, size);
}

// Finalises the context, which then takes no more data; `length` only receives the size, already
// fixed by the array.
void Sha256::Context::finish(unsigned char (&digest)[kSha256Bytes]) {
    unsigned int length = 0;
    EVP_DigestFinal_ex(md(handle), digest, &length);
}

} // namespace korvane
