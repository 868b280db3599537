// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: classifying and splitting one device line, and reading a start command back.
// The whole input is the line, as it came off the wire (not stripped, not checked).

#include "device/protocol/protocol.h"
#include "fuzz/fuzz_check.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace korvane;

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Strict UTF-8 decided by decoding each code point and checking its value, a different
// route from the byte-range table of protocol::isValidUtf8.
bool referenceUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int length;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (s.size() - i < static_cast<std::size_t>(length))
            return false;
        for (int k = 1; k < length; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        constexpr std::uint32_t kShortest[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kShortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

void checkStrip(std::string_view line) {
    const std::string_view stripped = protocol::stripTrailing(line);
    KORVANE_FUZZ_CHECK(stripped.data() == line.data() || stripped.empty());
    KORVANE_FUZZ_CHECK(line.substr(0, stripped.size()) == stripped);
    KORVANE_FUZZ_CHECK(stripped.empty() || !isBlank(stripped.back()));
    for (char c : line.substr(stripped.size()))
        KORVANE_FUZZ_CHECK(isBlank(c));
    KORVANE_FUZZ_CHECK(protocol::stripTrailing(stripped) == stripped);
}

void checkClassify(std::string_view line) {
    const bool end = protocol::isEndLine(line);
    KORVANE_FUZZ_CHECK(end == (line.find("end") != std::string_view::npos));
    const bool data = protocol::isDataLine(line);
    KORVANE_FUZZ_CHECK(data == (protocol::stripTrailing(line).size() > 3 && !end));
}

void checkSplit(std::string_view line) {
    const std::vector<int> before = {7, 11}; // counts already there are kept
    std::vector<int> counts = before;
    const auto status = protocol::splitCounts(line, counts);
    const std::size_t groups = line.size() / protocol::kGroupWidth;
    KORVANE_FUZZ_CHECK(counts.size() >= before.size());
    KORVANE_FUZZ_CHECK(std::equal(before.begin(), before.end(), counts.begin()));
    const std::size_t got = counts.size() - before.size();
    KORVANE_FUZZ_CHECK(got <= groups);
    if (status == protocol::SplitStatus::Ok)
        KORVANE_FUZZ_CHECK(got == groups);
    else
        KORVANE_FUZZ_CHECK(got < groups);
    // Each count is its group's as protocol::readGroup reads it; on NotHex the next group is
    // refused. std::from_chars, a reader of its own, checks readGroup, and appendGroup writes
    // each count back as the same group.
    for (std::size_t g = 0; g <= got && g < groups; ++g) {
        const std::string_view group =
            line.substr(g * protocol::kGroupWidth, protocol::kGroupWidth);
        const std::optional<int> count = protocol::readGroup(group);
        unsigned value = 0;
        const auto [ptr, ec] =
            std::from_chars(group.data(), group.data() + group.size(), value, 16);
        const bool hex = ec == std::errc() && ptr == group.data() + group.size();
        KORVANE_FUZZ_CHECK(count.has_value() == hex);
        KORVANE_FUZZ_CHECK(!count || *count == static_cast<int>(value));
        if (g < got) {
            KORVANE_FUZZ_CHECK(count && counts[before.size() + g] == *count);
            KORVANE_FUZZ_CHECK(*count >= 0 && *count <= 0xFFFF);
            std::string written;
            protocol::appendGroup(written, *count);
            KORVANE_FUZZ_CHECK(protocol::readGroup(written) == count);
        } else {
            KORVANE_FUZZ_CHECK(!count);
        }
    }
}

void checkStartCommand(std::string_view line) {
    const auto request = protocol::parseStartCommand(line);
    if (request) {
        KORVANE_FUZZ_CHECK(request->mask <= 0xFFFF);
        // Written back in the host's format, it reads as the same request.
        const QByteArray again = "<" + protocol::hexField(request->tenths) + "," +
                                 protocol::hexField(request->mask) + "," +
                                 protocol::hexField(request->rateHz) + ">";
        const auto reread = protocol::parseStartCommand(again.toStdString());
        KORVANE_FUZZ_CHECK(reread && reread->tenths == request->tenths &&
                           reread->mask == request->mask && reread->rateHz == request->rateHz);
    }
    // A command the host writes is read back by the board, whatever the numbers.
    if (line.size() >= 10) {
        std::uint64_t seconds = 0, rate = 0;
        std::uint16_t mask = 0;
        std::memcpy(&seconds, line.data(), 4);
        std::memcpy(&mask, line.data() + 4, 2);
        std::memcpy(&rate, line.data() + 6, 4);
        const QByteArray command = protocol::startCommand(seconds, mask, rate);
        const auto read = protocol::parseStartCommand(command.toStdString());
        KORVANE_FUZZ_CHECK(read && read->tenths == seconds * 10 && read->mask == mask &&
                           read->rateHz == rate);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    checkStrip(line);
    checkClassify(line);
    checkSplit(line);
    checkSplit(protocol::stripTrailing(line));
    checkStartCommand(line);

    const QByteArrayView bytes(line.data(), static_cast<qsizetype>(line.size()));
    const bool utf8 = protocol::isValidUtf8(bytes);
    KORVANE_FUZZ_CHECK(utf8 == referenceUtf8(line));
    if (utf8) {
        // Valid text decodes and encodes back to the same bytes.
        KORVANE_FUZZ_CHECK(QString::fromUtf8(bytes).toUtf8() == bytes);
        const bool id = protocol::isIdentification(QString::fromUtf8(bytes));
        KORVANE_FUZZ_CHECK(id == (line.find("CTA") != std::string_view::npos));
    }
    return 0;
}
