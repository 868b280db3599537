// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/sha256.h"

#include "acquisition/sha256_backend.h"

namespace korvane {

Sha256::Sha256() : context_(std::make_unique<Context>()) {}

// Defaulted here, where Context is a complete type, because unique_ptr must see its destructor to
// delete it.
Sha256::~Sha256() = default;

void Sha256::addData(const char* data, std::size_t size) {
    context_->add(data, size);
}

QString Sha256::hex() {
    unsigned char digest[kSha256Bytes];
    context_->finish(digest);
    static constexpr char kHex[] = "0123456789abcdef";
    QString text;
    text.reserve(2 * kSha256Bytes);
    for (unsigned char byte : digest) {
        // The high half goes first: byte 0xA7 becomes "a7", so 32 bytes make 64 characters.
        text += QLatin1Char(kHex[byte >> 4]);
        text += QLatin1Char(kHex[byte & 0xF]);
    }
    return text;
}

} // namespace korvane
