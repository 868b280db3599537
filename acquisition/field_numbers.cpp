// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/field_numbers.h"

#include <QChar>
#include <QList>

#include <charconv>
#include <climits>
#include <limits>
#include <string>
#include <string_view>

namespace korvane {

namespace {

// The characters Python strips as white space: Qt's separators plus U+001C to U+001F.
bool isPythonSpace(char32_t c) {
    return QChar::isSpace(c) || (c >= 0x1C && c <= 0x1F);
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Reads digits with single underscores between them from text[i...] into `clean`.
// Returns the number of digits read.
int readDigits(std::string_view text, std::size_t& i, std::string& clean) {
    int count = 0;
    while (i < text.size()) {
        if (isAsciiDigit(text[i])) {
            clean += text[i++];
            ++count;
        } else if (text[i] == '_' && count > 0 && i + 1 < text.size() &&
                   isAsciiDigit(text[i + 1])) {
            // An underscore is dropped only between two digits: "1_000" reads as 1000, while
            // "1__0" stops at the first underscore and parseReal then rejects the rest.
            ++i;
        } else {
            break;
        }
    }
    return count;
}

// A value out of double range: infinite when its leading digit stands above 10^308.
double outOfRange(std::string_view intDigits, std::string_view fracDigits, long long exponent,
                  bool negative) {
    long long magnitude = 0;
    const auto lead = intDigits.find_first_not_of('0');
    if (lead != std::string_view::npos) {
        // Decimal exponent of the leading nonzero digit: "12e400" gives 2 - 1 + 400 = 401.
        magnitude = static_cast<long long>(intDigits.size() - lead) - 1 + exponent;
    } else {
        const auto fracLead = fracDigits.find_first_not_of('0');
        // Same exponent for a pure fraction: "0.001e-400" gives -2 - 1 - 400 = -403.
        magnitude = -static_cast<long long>(fracLead) - 1 + exponent;
    }
    // The caller comes here only once the conversion has reported a range error, so the sign of
    // the magnitude is enough to tell too large from too small.
    const double value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -value : value;
}

} // namespace

// Trims the text, maps its digits to ASCII, answers the infinity and NaN words directly, then
// rebuilds the number in `clean` for from_chars. Infinite and NaN results are returned as values,
// so a caller that needs a finite number has to test for it.
std::optional<double> parseReal(QStringView text) {
    // Full code points, so that a digit stored as two UTF-16 units is tested as one character.
    const QList<uint> points = text.toUcs4();
    qsizetype first = 0;
    qsizetype last = points.size();
    while (first < last && isPythonSpace(points[first]))
        ++first;
    while (last > first && isPythonSpace(points[last - 1]))
        --last;

    std::string ascii;
    ascii.reserve(static_cast<std::size_t>(last - first));
    for (qsizetype k = first; k < last; ++k) {
        const char32_t c = points[k];
        if (c < 0x80)
            ascii += static_cast<char>(c);
        else if (QChar::isDigit(c))
            ascii += static_cast<char>('0' + QChar::digitValue(c));
        else
            return std::nullopt;
    }

    std::string_view body = ascii;
    bool negative = false;
    // One sign at most is taken off; a second one, as in "+-5", is left in the body and fails for
    // want of digits.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }

    std::string lower(body);
    for (char& c : lower)
        c = asciiLower(c);
    if (lower == "inf" || lower == "infinity") {
        const double inf = std::numeric_limits<double>::infinity();
        return negative ? -inf : inf;
    }
    if (lower == "nan") {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        return negative ? -nan : nan;
    }

    // Mantissa and exponent, underscores removed, in from_chars' grammar.
    std::string clean;
    // from_chars takes a leading minus but no leading plus, so only the minus is put back.
    if (negative)
        clean += '-';
    std::size_t i = 0;
    const std::size_t intStart = clean.size();
    const int intCount = readDigits(body, i, clean);
    const std::string intDigits = clean.substr(intStart);
    std::string fracDigits;
    int fracCount = 0;
    if (i < body.size() && body[i] == '.') {
        clean += body[i++];
        const std::size_t fracStart = clean.size();
        fracCount = readDigits(body, i, clean);
        fracDigits = clean.substr(fracStart);
    }
    // Digits on one side of the point are enough: "5." and ".5" pass, "." does not.
    if (intCount + fracCount == 0)
        return std::nullopt;
    long long exponent = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        clean += 'e';
        ++i;
        bool expNegative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
            expNegative = body[i] == '-';
            clean += body[i++];
        }
        const std::size_t expStart = clean.size();
        if (readDigits(body, i, clean) == 0)
            return std::nullopt;
        // The cap keeps a very long exponent from overflowing; only outOfRange uses this number,
        // and there its rough size suffices.
        for (std::size_t k = expStart; k < clean.size() && exponent < 1'000'000'000; ++k)
            exponent = exponent * 10 + (clean[k] - '0');
        if (expNegative)
            exponent = -exponent;
    }
    // Anything left over, such as the unit in "1.5 Hz", makes the whole text invalid.
    if (i != body.size())
        return std::nullopt;

    double value = 0.0;
    const auto res = std::from_chars(clean.data(), clean.data() + clean.size(), value,
                                     std::chars_format::general);
    // On a range error from_chars leaves value untouched, so the result is worked out from the
    // digits instead.
    if (res.ec == std::errc::result_out_of_range)
        return outOfRange(intDigits, fracDigits, exponent, negative);
    if (res.ec != std::errc() || res.ptr != clean.data() + clean.size())
        return std::nullopt;
    return value;
}

// Accepts digits alone, of any script: a sign, space, point or underscore fails the text.
std::optional<int> parseWholeNumber(QStringView text) {
    if (text.isEmpty())
        return std::nullopt;
    long long value = 0;
    for (const char32_t c : text.toUcs4()) {
        if (!QChar::isDigit(c))
            return std::nullopt;
        value = value * 10 + QChar::digitValue(c);
        // Tested after each digit, so value never grows far enough to overflow long long, however
        // long the text; leading zeros do no harm.
        if (value > INT_MAX)
            return std::nullopt;
    }
    return static_cast<int>(value);
}

} // namespace korvane
