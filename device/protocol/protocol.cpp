// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/protocol/protocol.h"

#include <charconv>

namespace korvane::protocol {

// Turns values into the text the board's commands and data lines use, and reads such text back.
// startCommand builds its fields with hexField, and parseStartCommand undoes it through parseHex.
// For a block's lines, stripTrailing and isEndLine feed isDataLine, and splitCounts cuts a line
// into counts that appendGroup would write. The functions share no state, so they can be called in
// any order.
QByteArray hexField(std::uint64_t value) {
    QByteArray digits = QByteArray::number(static_cast<qulonglong>(value), 16).toUpper();
    if (digits.size() < 4)
        digits.prepend(QByteArray(4 - digits.size(), '0'));
    return digits;
}

// The block length goes out in tenths of a second: 60 s, mask 3 and 1000 Hz give 600, 3 and 1000,
// so "<0258,0003,03E8>".
QByteArray startCommand(std::uint64_t seconds, std::uint32_t mask, std::uint64_t rateHz) {
    return "<" + hexField(seconds * 10) + "," + hexField(mask) + "," + hexField(rateHz) + ">";
}

namespace {
std::optional<std::uint64_t> parseHex(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops at the first character that is no hexadecimal digit, so "12G" would pass as
    // 0x12 without the check of `end`.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}
} // namespace

std::optional<StartRequest> parseStartCommand(std::string_view command) {
    if (command.size() < 2 || command.front() != '<' || command.back() != '>')
        return std::nullopt;
    std::string_view body = command.substr(1, command.size() - 2);
    std::uint64_t fields[3] = {};
    for (int i = 0; i < 3; ++i) {
        const auto comma = body.find(',');
        const bool last = i == 2;
        // The first two fields need a comma after them and the third must have none, so both
        // "<1,2>" and "<1,2,3,4>" are refused.
        if (last != (comma == std::string_view::npos))
            return std::nullopt;
        const auto value = parseHex(body.substr(0, comma));
        if (!value)
            return std::nullopt;
        fields[i] = *value;
        body = last ? std::string_view() : body.substr(comma + 1);
    }
    // The mask has one bit for each of the 16 channels. Fields need not have four digits: the stop
    // command "<0,0,0>" parses as three zeros.
    if (fields[1] > 0xFFFF)
        return std::nullopt;
    return StartRequest{fields[0], static_cast<std::uint32_t>(fields[1]), fields[2]};
}

std::string_view stripTrailing(std::string_view line) {
    const auto last = line.find_last_not_of(" \t\r\n\f\v");
    return last == std::string_view::npos ? std::string_view() : line.substr(0, last + 1);
}

bool isIdentification(QStringView line) {
    return line.contains(u"CTA");
}

// Matches "end" anywhere in the line; as "n" is no hexadecimal digit, a line of groups alone
// cannot match.
bool isEndLine(std::string_view line) {
    return line.find("end") != std::string_view::npos;
}

bool isDataLine(std::string_view line) {
    return stripTrailing(line).size() > 3 && !isEndLine(line);
}

void appendGroup(std::string& out, int count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += kDigits[(count >> 12) & 0xF];
    out += kDigits[(count >> 8) & 0xF];
    out += kDigits[(count >> 4) & 0xF];
    out += kDigits[count & 0xF];
}

SplitStatus splitCounts(std::string_view line, std::vector<int>& counts) {
    // The division rounds down: a line of 10 characters gives two groups and its last two
    // characters are ignored.
    const std::size_t groups = line.size() / kGroupWidth;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::optional<int> count = readGroup(line.substr(g * kGroupWidth, kGroupWidth));
        if (!count)
            return SplitStatus::NotHex;
        counts.push_back(*count);
    }
    return SplitStatus::Ok;
}

// Strict UTF-8, as a strict decoder takes it: no overlong forms, no surrogates, nothing
// above U+10FFFF, no truncated sequence.
bool isValidUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = p + bytes.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int length = 0;
        // The narrower ranges below shut out overlong forms (after E0 and F0), surrogates (after
        // ED) and values above U+10FFFF (after F4).
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0)
                low = 0xA0;
            else if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0)
                low = 0x90;
            else if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // The length is tested first, so that a sequence cut off at the end is refused before p[1]
        // is read.
        if (end - p < length || p[1] < low || p[1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if (p[k] < 0x80 || p[k] > 0xBF)
                return false;
        p += length;
    }
    return true;
}

} // namespace korvane::protocol
