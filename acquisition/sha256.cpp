// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/sha256.h"

#include <openssl/evp.h>

#include <new>

namespace korvane {

struct Sha256::Context {
    EVP_MD_CTX* md = nullptr;
    ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    context_->md = EVP_MD_CTX_new();
    if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::addData(const char* data, std::size_t size) {
    EVP_DigestUpdate(context_->md, data, size);
}

QString Sha256::hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->md, digest, &length);
    static constexpr char kHex[] = "0123456789abcdef";
    QString text;
    text.reserve(static_cast<qsizetype>(2 * length));
    for (unsigned int i = 0; i < length; ++i) {
        text += QLatin1Char(kHex[digest[i] >> 4]);
        text += QLatin1Char(kHex[digest[i] & 0xF]);
    }
    return text;
}

} // namespace korvane
