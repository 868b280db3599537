// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: processing one block from arbitrary device lines and run parameters.
// Input layout: a 12-byte head that sets the run parameters, the filter order, cut-off and
// comment texts (lengths in the head), then the block, split into lines at '\n'.
//   0 channel count (1..16)     1-2 channel mask (which channels, ascending)
//   3-4 sample rate (0..65535)  5 decimal places (0..6)
//   6 flags: zero run, view cycle, subtract zeros, low-pass, debug, odd calibrations,
//     odd zeros, calibrations or zeros missing
//   7 view offset (s)  8 order text length (0..7)  9 cut-off text length (0..7)
//   10 comment length (0..31)  11 sample time (s)

#include "acquisition/processing.h"
#include "acquisition/status_text.h"
#include "device/protocol/protocol.h"
#include "fuzz/fuzz_check.h"

#include <QString>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

using namespace korvane;

namespace {

// Matches the bytes taken one by one in the entry point: 1 + 2 + 2 + 1 + 1 + 1 + 1 + 1 + 1 + 1 =
// 12. A field added to the head must raise this too.
constexpr std::size_t kHead = 12;

// A forward cursor over the fuzzer's buffer. It copies nothing, so views it hands out last only as
// long as that buffer.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}
    // Gives 0 once the input is used up, so callers need no length check of their own.
    std::uint8_t byte() { return left_ ? (--left_, *p_++) : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::string_view text(std::size_t n) {
        // Clamped to what is left: asking for 7 bytes with 3 remaining gives 3, and later calls
        // give an empty view.
        n = std::min(n, left_);
        std::string_view s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return s;
    }
    std::string_view rest() { return text(left_); }

private:
    const std::uint8_t* p_;
    std::size_t left_;
};

// Gives exactly count distinct channels for any mask, as long as count is at most kChannelCount:
// set bits are taken first, then clear bits fill the gap. Count 3 with mask 0x0012 picks 2 and 5,
// adds 1, and returns 1, 2, 5.
std::vector<int> pickChannels(int count, std::uint16_t mask) {
    std::vector<int> channels;
    for (int n = 1; n <= protocol::kChannelCount && static_cast<int>(channels.size()) < count; ++n)
        if (mask & (1u << (n - 1)))
            channels.push_back(n);
    for (int n = 1; n <= protocol::kChannelCount && static_cast<int>(channels.size()) < count; ++n)
        if (!(mask & (1u << (n - 1))))
            channels.push_back(n);
    // The filling loop can append lower numbers after higher ones, so the order has to be
    // restored.
    std::sort(channels.begin(), channels.end());
    return channels;
}

// Factors a real run may carry, and some no run should, which must still not crash.
double oddValue(std::size_t k) {
    constexpr double kValues[] = {0.0,
                                  -0.000157,
                                  1e300,
                                  -1e-300,
                                  std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::denorm_min(),
                                  12345.678};
    // The modulo lets callers pass any index; with eight values, 9 gives the second one.
    return kValues[k % std::size(kValues)];
}

// Latin-1 turns each byte into one character, so arbitrary bytes keep their count and none is
// rejected.
QString fieldText(std::string_view bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// NaN differs from itself, and an infinite factor times a count of 0 gives NaN, so two NaNs must
// count as agreement. Other values are compared exactly, without a tolerance.
bool sameNumber(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// Counts line feeds, so an unterminated last line is not counted and fails the checks that use
// this.
std::size_t countLines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// What processBlock must have made of the lines, computed the slow way with splitCounts.
void checkRows(const BlockLines& lines, const RunParams& params, const BlockResult& result) {
    // Call this only for parameters that were not refused: it divides by sampRate and indexes
    // cals, and zeros when subtracting, up to nch.
    const std::size_t nch = params.channels.size();
    const bool subtract = params.subtractZeros && !params.isZero && !params.viewing;
    const double offset = params.viewing ? params.viewCount : 0.0;
    // slot counts data lines and row counts the kept ones. A skipped line still uses up its sample
    // time: at rate 100, three data lines with a bad second one give rows at 0.00 and 0.02.
    std::size_t slot = 0, row = 0;
    for (const std::string& line : lines) {
        if (!protocol::isDataLine(line))
            continue;
        const std::size_t i = slot++;
        // Only the first four characters per channel matter: a longer line is cut to that width, a
        // shorter one is skipped below.
        const std::string_view head = protocol::stripTrailing(line).substr(0, nch * 4);
        std::vector<int> counts;
        if (head.size() < nch * 4 ||
            protocol::splitCounts(head, counts) != protocol::SplitStatus::Ok)
            continue;
        KORVANE_FUZZ_CHECK(counts.size() == nch);
        // Must come before the indexing below, which would otherwise read past the end when the
        // result has too few rows.
        KORVANE_FUZZ_CHECK(row < result.raw.rows());
        KORVANE_FUZZ_CHECK(result.raw.time[row] ==
                           static_cast<double>(i) / params.sampRate + offset);
        // With debug at 1 the values are not compared, but row times and the row count still are.
        if (params.debug != 1) {
            for (std::size_t c = 0; c < nch; ++c) {
                // A count of 100 in the second column with the plain factors gives 100 * 0.000314
                // = 0.0314, less the zero 0.25 when subtracting: -0.2186.
                double expected = counts[c] * params.cals[c];
                if (subtract)
                    expected -= params.zeros[c];
                KORVANE_FUZZ_CHECK(sameNumber(result.raw.columns[c][row], expected));
            }
        }
        ++row;
    }
    // Catches surplus rows; missing ones already failed inside the loop.
    KORVANE_FUZZ_CHECK(row == result.raw.rows());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHead)
        return 0;
    // The reads below must stay in the order of the input layout, since each one moves the cursor.
    Reader in(data, size);
    RunParams params;
    const int count = 1 + in.byte() % protocol::kChannelCount;
    params.channels = pickChannels(count, in.word());
    params.sampRate = in.word();
    params.decimal = in.byte() % 7;
    const std::uint8_t flags = in.byte();
    params.isZero = flags & 0x01;
    params.viewing = flags & 0x02;
    params.subtractZeros = flags & 0x04;
    params.lowpass = flags & 0x08;
    params.debug = (flags & 0x10) ? 1 : 0;
    params.viewCount = in.byte();
    const std::size_t orderLength = in.byte() % 8;
    const std::size_t cutLength = in.byte() % 8;
    const std::size_t commentLength = in.byte() % 32;
    params.sampTime = in.byte();

    const std::size_t nch = params.channels.size();
    for (std::size_t c = 0; c < nch; ++c) {
        // The plain factors differ between neighbouring channels (0.000157, 0.000314, 0.000471,
        // then again), so swapped columns show up. In the odd case the flags shift the starting
        // point in the table.
        params.cals.push_back((flags & 0x20) ? oddValue(c + flags) : 0.000157 * (1 + c % 3));
        params.zeros.push_back((flags & 0x40) ? oddValue(c * 3 + flags) : 0.25 * c);
    }
    if (flags & 0x80) { // parameters that do not match the channels: refused, not read past
        // A zero run needs no zeros, so there the calibrations are cut instead. At least one
        // channel is always picked, so pop_back has an element to remove.
        if (flags & 0x01)
            params.cals.pop_back();
        else
            params.zeros.resize(nch / 2);
    }
    params.orderText = fieldText(in.text(orderLength));
    params.cutText = fieldText(in.text(cutLength));
    QString comment = QString::fromUtf8(in.text(commentLength));
    comment.remove(u'\n').remove(u'\r'); // the comment field holds one line
    params.comment = comment;

    BlockLines lines;
    std::string_view block = in.rest();
    // Empty lines in the middle are kept, but a final line feed adds none: "a\n\nb\n" gives "a",
    // "" and "b".
    while (!block.empty()) {
        const auto end = block.find('\n');
        lines.emplace_back(block.substr(0, end));
        block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    }

    const BlockResult result = processBlock(lines, params);

    KORVANE_FUZZ_CHECK(result.isZero == params.isZero && result.viewing == params.viewing);
    KORVANE_FUZZ_CHECK(result.actualChans == params.channels);
    KORVANE_FUZZ_CHECK(result.raw.columns.size() == nch);
    // checkRows indexes each column by row number and relies on these equal lengths.
    for (const auto& column : result.raw.columns)
        KORVANE_FUZZ_CHECK(column.size() == result.raw.rows());
    KORVANE_FUZZ_CHECK(result.hasData == (result.raw.rows() > 0));
    KORVANE_FUZZ_CHECK(std::is_sorted(result.raw.time.begin(), result.raw.time.end()));
    // Short zeros matter only when they would be subtracted. With four channels, flags 0x84 leave
    // two zeros and are refused; 0x86 adds viewing, and the block must be processed.
    const bool refused =
        params.sampRate <= 0 || params.cals.size() < nch ||
        (params.subtractZeros && !params.isZero && !params.viewing && params.zeros.size() < nch);
    if (refused)
        KORVANE_FUZZ_CHECK(!result.hasData);
    else
        checkRows(lines, params, result);
    if (!result.hasData) // the panes say why nothing came
        KORVANE_FUZZ_CHECK(std::any_of(result.events.begin(), result.events.end(), [](auto& e) {
            return e.kind == StatusEvent::Kind::Warning;
        }));

    // Every event renders (the renderer is fuzzed with what processing really reports), and
    // its line numbers and channel point into this block and run.
    const auto skippedEvent = std::find_if(result.events.begin(), result.events.end(), [](auto& e) {
        return e.code == StatusEvent::Code::LinesSkipped;
    });
    for (const StatusEvent& event : result.events) {
        KORVANE_FUZZ_CHECK(statusText(event).endsWith(u'\n'));
        KORVANE_FUZZ_CHECK(event.lines.size() <= StatusEvent::kMaxLines);
        KORVANE_FUZZ_CHECK(std::is_sorted(event.lines.begin(), event.lines.end()));
        // Line numbers count from 1 over all lines of the block, and the range is tested before
        // the lookup.
        for (const std::size_t line : event.lines)
            KORVANE_FUZZ_CHECK(line >= 1 && line <= lines.size() &&
                               protocol::isDataLine(lines[line - 1]));
        // Channel 0 is exempt, as channels start at 1.
        if (event.channel != 0)
            KORVANE_FUZZ_CHECK(std::find(params.channels.begin(), params.channels.end(),
                                         event.channel) != params.channels.end());
    }
    if (!refused) {
        const auto dataLines = static_cast<long long>(std::count_if(
            lines.begin(), lines.end(), [](auto& l) { return protocol::isDataLine(l); }));
        // checkRows has already shown that rows do not exceed data lines, so this is not negative.
        // Ten data lines and eight rows leave 2, which counts[2] and counts[3] must share between
        // them.
        const auto left = dataLines - static_cast<long long>(result.raw.rows());
        if (left == 0) {
            KORVANE_FUZZ_CHECK(skippedEvent == result.events.end());
        } else {
            KORVANE_FUZZ_CHECK(skippedEvent != result.events.end());
            const auto& counts = skippedEvent->counts;
            KORVANE_FUZZ_CHECK(counts.size() == 4 && counts[0] == left &&
                               counts[1] == static_cast<long long>(nch) &&
                               counts[2] + counts[3] == left);
            // The listed line numbers stop at kMaxLines, while counts[0] still holds the full
            // number.
            KORVANE_FUZZ_CHECK(skippedEvent->lines.size() ==
                               std::min<std::size_t>(left, StatusEvent::kMaxLines));
        }
    }

    const std::size_t headerLines = 2;
    if (params.isZero) {
        KORVANE_FUZZ_CHECK(result.zeros.size() == (result.hasData ? nch : 0));
        KORVANE_FUZZ_CHECK(result.zeroTexts.size() == result.zeros.size());
        KORVANE_FUZZ_CHECK(!result.filtered && result.rawStr.empty());
    } else {
        // These sizes hold even for a refused or empty block, so readers can index by channel
        // without looking at hasData.
        for (const auto* v :
             {&result.averages, &result.mins, &result.maxes, &result.stdevs, &result.intermittency})
            KORVANE_FUZZ_CHECK(v->size() == nch);
        KORVANE_FUZZ_CHECK(result.summaryVals.size() == nch);
        KORVANE_FUZZ_CHECK(countLines(result.summaryStr) == 6);
        KORVANE_FUZZ_CHECK(countLines(result.rawStr) == headerLines + result.raw.rows());
        // Once filtered is set, the output must be finite throughout, even when the odd
        // calibrations put infinities or NaN into the raw columns.
        if (result.filtered) {
            KORVANE_FUZZ_CHECK(result.filt.time == result.raw.time);
            KORVANE_FUZZ_CHECK(result.filt.columns.size() == nch);
            for (const auto& column : result.filt.columns) {
                KORVANE_FUZZ_CHECK(column.size() == result.raw.rows());
                KORVANE_FUZZ_CHECK(std::all_of(column.begin(), column.end(),
                                               [](double v) { return std::isfinite(v); }));
            }
            KORVANE_FUZZ_CHECK(countLines(result.filtStr) == headerLines + result.raw.rows());
        } else {
            KORVANE_FUZZ_CHECK(result.filt.rows() == 0 && result.filtStr.empty());
        }
        for (const std::string* text : {&result.rawStr, &result.filtStr, &result.summaryStr})
            KORVANE_FUZZ_CHECK(
                protocol::isValidUtf8(QByteArrayView(text->data(), qsizetype(text->size()))));
    }
    return 0;
}
