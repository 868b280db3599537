// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The serial protocol of the acquisition board: what the host sends and how it reads the
// lines that come back. Pure functions, no I/O; safe from any thread.

#include <QByteArray>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {
// The lines of one block as received: decoded UTF-8, trailing white space removed, in
// arrival order; the end line, when one came, is the last entry.
// They are filled on the device thread and read on a worker, handed over through Qt's
// queues, whose locks ThreadSanitizer cannot see (Qt is not instrumented). So the hand-over
// is also an order of our own that it checks: the filling thread seals the lines when the
// block ends (a release) and the reading thread opens them first (an acquire). A line
// written after the seal, or lines read that were never sealed, is then still reported.
class BlockLines : public std::vector<std::string> {
public:
    using std::vector<std::string>::vector;
    BlockLines() = default;
    BlockLines(std::vector<std::string> lines) : vector(std::move(lines)) {}
    // A copy is new lines, not yet sealed.
    BlockLines(const BlockLines& other) : vector(other) {}
    BlockLines(BlockLines&& other) noexcept : vector(std::move(other)) {}
    BlockLines& operator=(const BlockLines& other) {
        vector::operator=(other);
        return *this;
    }
    BlockLines& operator=(BlockLines&& other) noexcept {
        vector::operator=(std::move(other));
        return *this;
    }
    ~BlockLines() = default;

    // Filled: every line so far is ordered before what a thread that opens them reads.
    void seal() const { sealed_.store(true, std::memory_order_release); }
    // On the thread that reads lines another one filled, before it reads them. False when
    // they were never sealed (lines made on the reading thread itself need no seal).
    bool open() const { return sealed_.load(std::memory_order_acquire); }

private:
    mutable std::atomic<bool> sealed_{false};
};
} // namespace korvane

namespace korvane::protocol {

inline constexpr char kIdentify[] = "<Q>";
inline constexpr char kReset[] = "<X>";
inline constexpr char kStop[] = "<0,0,0>";
// Channels 1 to 16 of the board; bit n - 1 of the channel mask stands for channel n.
inline constexpr int kChannelCount = 16;
inline constexpr int kDefaultBaud = 1000000;
inline constexpr int kReadTimeoutMs = 2000;
inline constexpr int kIdentifyTries = 10;
// Counts above this are near the converter's limit and draw the clipping warning.
inline constexpr int kClipLimit = 53500;
inline constexpr int kGroupWidth = 4;

// Upper-case hexadecimal with leading zeros to at least four digits.
QByteArray hexField(std::uint64_t value);

// "<TTTT,MMMM,RRRR>": block length in tenths of a second, channel mask, rate in Hz.
QByteArray startCommand(std::uint64_t seconds, std::uint32_t mask, std::uint64_t rateHz);

struct StartRequest {
    std::uint64_t tenths = 0;
    std::uint32_t mask = 0;
    std::uint64_t rateHz = 0;
};
// Reads a start command back (the board's side); nullopt for any other text.
std::optional<StartRequest> parseStartCommand(std::string_view command);

// The text with trailing blanks, tabs, carriage returns and line feeds removed.
std::string_view stripTrailing(std::string_view line);

bool isIdentification(QStringView line);
bool isEndLine(std::string_view line);
// A line of a block that carries readings: longer than three characters once stripped,
// and not the end line.
bool isDataLine(std::string_view line);

namespace detail {
// Hexadecimal digit values, -1 for any other byte.
inline constexpr std::array<std::int8_t, 256> kHexValue = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int c = '0'; c <= '9'; ++c)
        table[c] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = static_cast<std::int8_t>(c - 'A' + 10);
    return table;
}();
} // namespace detail

// The count of one group of a data line: exactly four hexadecimal digits, either letter
// case, 0 to 0xFFFF; nullopt for any other text. The one reader of groups: inline, as it
// runs for every group of a block.
inline std::optional<int> readGroup(std::string_view group) {
    if (group.size() != static_cast<std::size_t>(kGroupWidth))
        return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(group.data());
    const int d0 = detail::kHexValue[bytes[0]];
    const int d1 = detail::kHexValue[bytes[1]];
    const int d2 = detail::kHexValue[bytes[2]];
    const int d3 = detail::kHexValue[bytes[3]];
    if ((d0 | d1 | d2 | d3) < 0)
        return std::nullopt;
    return (d0 << 12) | (d1 << 8) | (d2 << 4) | d3;
}

// Appends the group of a count, 0 to 0xFFFF: four upper-case hexadecimal digits, as the
// board writes them.
void appendGroup(std::string& out, int count);

enum class SplitStatus { Ok, NotHex };
// Appends the counts of every complete four-character group of a data line; the one to
// three characters after the last complete group are ignored. On a group that is not
// hexadecimal, returns NotHex and leaves `counts` with the groups read before it.
SplitStatus splitCounts(std::string_view line, std::vector<int>& counts);

// True when the bytes are valid UTF-8.
bool isValidUtf8(QByteArrayView bytes);

} // namespace korvane::protocol
