// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace korvane {

namespace {

constexpr double kPow10[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                             1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17};
constexpr int kFastMaxPlaces = 17;
// Below 2^52 the scaled value's integer part and fraction are both exact in a double.
constexpr double kFastLimit = 0x1p52;

constexpr std::uint64_t kPow10Int[] = {1ull,
                                       10ull,
                                       100ull,
                                       1000ull,
                                       10000ull,
                                       100000ull,
                                       1000000ull,
                                       10000000ull,
                                       100000000ull,
                                       1000000000ull,
                                       10000000000ull,
                                       100000000000ull,
                                       1000000000000ull,
                                       10000000000000ull,
                                       100000000000000ull,
                                       1000000000000000ull,
                                       10000000000000000ull,
                                       100000000000000000ull,
                                       1000000000000000000ull};

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233"
    "34353637383940414243444546474849505152535455565758596061626364656667"
    "6869707172737475767778798081828384858687888990919293949596979899";

inline int decimalDigits(std::uint64_t n) {
    int digits = 1;
    while (digits < 19 && n >= kPow10Int[digits])
        ++digits;
    return digits;
}

// Writes n / 10^places with the point before the last `places` digits, at least one digit
// before the point, straight into dest from its end backwards. Measured values fit in 32
// bits, whose arithmetic is cheaper; UInt is std::uint32_t or std::uint64_t.
template <typename UInt> char* writeScaled(char* dest, UInt n, int places, bool negative) {
    const int digits = decimalDigits(n);
    const int total = digits > places ? digits : places + 1;
    char* const end = dest + (negative ? 1 : 0) + total + (places > 0 ? 1 : 0);
    char* q = end;
    int k = places;
    for (; k >= 2; k -= 2) {
        q -= 2;
        std::memcpy(q, kDigitPairs + 2 * (n % 100), 2);
        n /= 100;
    }
    if (k == 1) {
        *--q = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    if (places > 0)
        *--q = '.';
    while (n >= 100) {
        q -= 2;
        std::memcpy(q, kDigitPairs + 2 * (n % 100), 2);
        n /= 100;
    }
    if (n >= 10) {
        q -= 2;
        std::memcpy(q, kDigitPairs + 2 * n, 2);
    } else {
        *--q = static_cast<char>('0' + n);
    }
    if (negative)
        *--q = '-';
    return end;
}

char* writeNonFinite(char* dest, double x) {
    const std::string_view text = std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf";
    return std::copy(text.begin(), text.end(), dest);
}

// The rounded scaled value of x when the fast path decides it: round(|x| * 10^places) and
// the sign. Empty for NaN, infinities, values too large for it and near-ties, which the
// exact conversion decides.
struct FastFixed {
    std::uint64_t n;
    bool negative;
};
inline std::optional<FastFixed> fastFixed(double x, int places) {
    if (places > kFastMaxPlaces)
        return std::nullopt;
    const double s = std::fabs(x) * kPow10[places];
    if (!(s < kFastLimit)) // NaN and infinities too
        return std::nullopt;
    // s < 2^52: the signed conversion is exact and a single instruction.
    auto n = static_cast<std::uint64_t>(static_cast<std::int64_t>(s));
    const double frac = s - static_cast<double>(n);
    // s lies within half an ulp (<= s * 2^-53) of the exact scaled value; at more than
    // twice that from a tie both round to the same integer.
    if (!(std::fabs(frac - 0.5) > s * 0x1p-52))
        return std::nullopt;
    n += frac > 0.5 ? 1 : 0;
    return FastFixed{n, std::signbit(x)};
}

// The exact conversion, for what the fast path leaves.
char* writeFixedSlow(char* dest, double x, int places) {
    if (!std::isfinite(x))
        return writeNonFinite(dest, x);
    // Longest fixed text: sign, 309 integer digits, point, the places.
    return std::to_chars(dest, dest + fixedMaxLength(places), x, std::chars_format::fixed, places)
        .ptr;
}

} // namespace

char* writeFixed(char* dest, double x, int places) {
    if (places < 0)
        places = 0;
    if (const std::optional<FastFixed> fast = fastFixed(x, places)) {
        if (fast->n <= 0xFFFFFFFFu)
            return writeScaled(dest, static_cast<std::uint32_t>(fast->n), places, fast->negative);
        return writeScaled(dest, fast->n, places, fast->negative);
    }
    return writeFixedSlow(dest, x, places);
}

void appendFixed(std::string& out, double x, int places) {
    const std::size_t room = fixedMaxLength(places);
    char local[fixedMaxLength(0) + 64];
    std::string heap;
    char* buf = local;
    if (room > sizeof local) {
        heap.resize(room);
        buf = heap.data();
    }
    const char* const end = writeFixed(buf, x, places);
    out.append(buf, static_cast<std::size_t>(end - buf));
}

std::string formatFixed(double x, int places) {
    std::string out;
    appendFixed(out, x, places);
    return out;
}

QString fixedText(double x, int places) {
    return QString::fromStdString(formatFixed(x, places));
}

void appendShort3(std::string& out, double x) {
    if (!std::isfinite(x)) {
        char text[8];
        out.append(text, writeNonFinite(text, x));
        return;
    }
    // Three significant digits in scientific form give the rounded value's exponent.
    char sci[40];
    const auto sciEnd = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific, 2);
    const std::string_view sciText(sci, static_cast<std::size_t>(sciEnd.ptr - sci));
    const auto ePos = sciText.find('e');
    int exponent = 0;
    const char* expBegin = sci + ePos + 2; // past "e" and the sign
    std::from_chars(expBegin, sciEnd.ptr, exponent);
    if (sci[ePos + 1] == '-')
        exponent = -exponent;

    if (exponent >= -4 && exponent < 2) {
        char fixed[40];
        const auto fixedEnd =
            std::to_chars(fixed, fixed + sizeof fixed, x, std::chars_format::fixed, 2 - exponent);
        std::string_view text(fixed, static_cast<std::size_t>(fixedEnd.ptr - fixed));
        // At least one place is always written (2 - exponent >= 1); keep one digit.
        while (text.back() == '0' && text[text.size() - 2] != '.')
            text.remove_suffix(1);
        out += text;
        return;
    }
    std::string_view mantissa = sciText.substr(0, ePos);
    while (mantissa.back() == '0')
        mantissa.remove_suffix(1);
    if (mantissa.back() == '.')
        mantissa.remove_suffix(1);
    out += mantissa;
    out += sciText.substr(ePos);
}

std::string formatShort3(double x) {
    std::string out;
    appendShort3(out, x);
    return out;
}

QString short3Text(double x) {
    return QString::fromStdString(formatShort3(x));
}

} // namespace korvane
