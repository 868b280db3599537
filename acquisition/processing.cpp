// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/processing.h"

#include "acquisition/dsp/butterworth.h"
#include "acquisition/dsp/filtfilt.h"
#include "acquisition/dsp/statistics.h"
#include "acquisition/field_numbers.h"
#include "acquisition/memory_reuse.h"
#include "acquisition/number_format.h"
#include "acquisition/parallel.h"
#include "acquisition/text_blocks.h"
#include "device/protocol/protocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>

namespace korvane {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Code = StatusEvent::Code;

StatusEvent message(Code code, std::vector<long long> counts = {}) {
    StatusEvent event;
    event.code = code;
    event.counts = std::move(counts);
    return event;
}

StatusEvent warning(Code code, std::vector<long long> counts = {}) {
    StatusEvent event = message(code, std::move(counts));
    event.kind = StatusEvent::Kind::Warning;
    return event;
}

StatusEvent channelMessage(Code code, int channel, std::vector<long long> counts = {}) {
    StatusEvent event = message(code, std::move(counts));
    event.channel = channel;
    return event;
}

StatusEvent textMessage(Code code, const QString& text, std::vector<long long> counts = {}) {
    StatusEvent event = message(code, std::move(counts));
    event.texts.push_back(text);
    return event;
}

long long asCount(std::size_t n) {
    return static_cast<long long>(n);
}

// Synthetic counts of the debug mode. The same sequence on every platform: the C++ standard
// fixes mt19937's output, and the mapping to 0..500 is our own rejection sampling.
class SyntheticCounts {
public:
    SyntheticCounts() : engine_(2) {}
    int next(std::size_t line, std::size_t group) {
        const int base = 1000 * static_cast<int>(group);
        return line % 10 == 0 ? base + uniform0to500() : base;
    }

private:
    int uniform0to500() {
        constexpr std::uint32_t kSpan = 501;
        constexpr std::uint32_t kLimit = 0xFFFFFFFFu - (0xFFFFFFFFu % kSpan + 1) % kSpan;
        std::uint32_t u;
        do {
            u = static_cast<std::uint32_t>(engine_());
        } while (u > kLimit);
        return static_cast<int>(u % kSpan);
    }
    std::mt19937 engine_;
};

enum class LineRead { Ok, NotHex, TooShort };

// The counts of the first `channels` groups of a data line (the line format of
// protocol::splitCounts); TooShort when the line has fewer complete groups, NotHex when one
// of them is not hexadecimal. Groups past the run's channels are not looked at.
LineRead readCounts(std::string_view line, std::size_t channels, int* counts) {
    if (line.size() / protocol::kGroupWidth < channels)
        return LineRead::TooShort;
    for (std::size_t g = 0; g < channels; ++g) {
        const std::optional<int> count =
            protocol::readGroup(line.substr(g * protocol::kGroupWidth, protocol::kGroupWidth));
        if (!count)
            return LineRead::NotHex;
        counts[g] = *count;
    }
    return LineRead::Ok;
}

// Per-channel figures of a block that has no usable rows, or of channels that could not be
// analysed: undefined, never made up.
void fillUndefinedStatistics(BlockResult& result, std::size_t channels) {
    result.averages.assign(channels, kNaN);
    result.mins.assign(channels, kNaN);
    result.maxes.assign(channels, kNaN);
    result.stdevs.assign(channels, kNaN);
    result.intermittency.assign(channels, kNaN);
}

void buildSummary(BlockResult& result) {
    result.summaryVals = summaryRows(result.actualChans, result.averages, result.mins, result.maxes,
                                     result.stdevs, result.intermittency);
    result.summaryStr = summaryBlock(result.actualChans, result.averages, result.mins, result.maxes,
                                     result.stdevs, result.intermittency);
}

bool allFinite(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

// The data lines left out of a block, and why.
struct SkippedLines {
    std::size_t count = 0, notHex = 0, tooShort = 0;
    std::size_t passedOver = 0;     // lines of three characters or fewer: not samples at all
    std::vector<std::size_t> first; // line numbers, at most StatusEvent::kMaxLines
};

// The clip of a block: the first count over the ADC limit, where it was.
struct Clip {
    int count = 0, channel = 0;
    std::size_t line = 0; // from 1; 0: none
};

// What one stretch of lines holds, read on its own thread: its good rows' counts, the time
// slot of each within the stretch, what was left out and its first clip.
struct LineStretch {
    std::size_t dataLines = 0;  // bad ones included: each takes a time slot
    std::size_t passedOver = 0; // short lines, which take none
    std::vector<std::uint32_t> rowSlots;
    std::vector<std::uint16_t> counts; // row-major
    SkippedLines skipped;
    Clip clip;
};

constexpr std::size_t kLinesPerStretch = 8192;

void noteSkipped(SkippedLines& skipped, LineRead read, std::size_t lineNumber) {
    ++skipped.count;
    ++(read == LineRead::NotHex ? skipped.notHex : skipped.tooShort);
    if (skipped.first.size() < StatusEvent::kMaxLines)
        skipped.first.push_back(lineNumber);
}

// Reads lines [begin, end). With `synthetic`, the counts are drawn from it instead (the
// synthetic mode), which takes the whole block in one stretch, in the order of its lines.
void readStretch(const BlockLines& lines, std::size_t begin, std::size_t end,
                 const RunParams& params, LineStretch& stretch, SyntheticCounts* synthetic) {
    const std::size_t nch = params.channels.size();
    std::vector<int> counts(nch);
    stretch.rowSlots.reserve(end - begin);
    stretch.counts.reserve((end - begin) * nch);
    for (std::size_t n = begin; n < end; ++n) {
        const std::string& line = lines[n];
        if (!protocol::isDataLine(line)) {
            if (!protocol::isEndLine(line))
                ++stretch.passedOver;
            continue;
        }
        const std::size_t slot = stretch.dataLines++;
        // Groups past the run's channels are ignored, whatever they hold; a line that does
        // not carry every channel as hexadecimal is left out.
        const LineRead read = readCounts(protocol::stripTrailing(line), nch, counts.data());
        if (read != LineRead::Ok) {
            noteSkipped(stretch.skipped, read, n + 1);
            continue;
        }
        stretch.rowSlots.push_back(static_cast<std::uint32_t>(slot));
        for (std::size_t r = 0; r < nch; ++r) {
            // Four hexadecimal digits, or a synthetic count below 16 x 1000 + 500.
            const int v = synthetic ? synthetic->next(slot, r) : counts[r];
            stretch.counts.push_back(static_cast<std::uint16_t>(v));
            if (v > protocol::kClipLimit && stretch.clip.line == 0)
                stretch.clip = {v, params.channels[r], n + 1};
        }
    }
}

// Whether a block's zeros come off its values: never a zero block's or a view's.
bool subtracts(const RunParams& params) {
    return params.subtractZeros && !params.isZero && !params.viewing;
}

// A live view's rows run on from the cycles before.
double timeOffset(const RunParams& params) {
    return params.viewing ? params.viewCount : 0.0;
}

// Row j of a stretch as a scaled row i of `raw` (slot i of the block): its time and each
// channel's count x factor, less the zero when subtracting.
void placeRow(const LineStretch& stretch, std::size_t j, std::size_t slot, std::size_t i,
              const RunParams& params, bool subtract, double offset, Table& raw) {
    const std::size_t nch = params.channels.size();
    raw.time[i] = static_cast<double>(slot) / params.sampRate + offset;
    const std::uint16_t* counts = stretch.counts.data() + j * nch;
    for (std::size_t r = 0; r < nch; ++r) {
        double value = counts[r] * params.cals[r];
        if (subtract)
            value -= params.zeros[r];
        raw.columns[r][i] = value;
    }
}

// Parses the data lines into scaled rows: stretches of lines read in parallel, then put
// together in their order, so the result is that of one pass over the lines.
SkippedLines parseRows(const BlockLines& lines, const RunParams& params, BlockResult& result) {
    const std::size_t nch = params.channels.size();
    const bool subtract = subtracts(params);
    const double offset = timeOffset(params);

    std::vector<LineStretch> stretches;
    if (params.debug == 1) {
        SyntheticCounts synthetic;
        stretches.resize(1);
        readStretch(lines, 0, lines.size(), params, stretches[0], &synthetic);
    } else {
        stretches.resize(
            std::max<std::size_t>(1, (lines.size() + kLinesPerStretch - 1) / kLinesPerStretch));
        parallelFor(stretches.size(), [&](std::size_t k) {
            const std::size_t begin = k * kLinesPerStretch;
            readStretch(lines, begin, std::min(lines.size(), begin + kLinesPerStretch), params,
                        stretches[k], nullptr);
        });
    }

    // Where each stretch's slots and rows begin, and what was left out, in line order.
    std::vector<std::size_t> firstSlot(stretches.size()), firstRow(stretches.size());
    std::size_t dataLines = 0, rows = 0;
    SkippedLines skipped;
    Clip clip;
    for (std::size_t k = 0; k < stretches.size(); ++k) {
        const LineStretch& stretch = stretches[k];
        firstSlot[k] = dataLines;
        firstRow[k] = rows;
        dataLines += stretch.dataLines;
        rows += stretch.rowSlots.size();
        skipped.count += stretch.skipped.count;
        skipped.notHex += stretch.skipped.notHex;
        skipped.tooShort += stretch.skipped.tooShort;
        skipped.passedOver += stretch.passedOver;
        for (const std::size_t n : stretch.skipped.first)
            if (skipped.first.size() < StatusEvent::kMaxLines)
                skipped.first.push_back(n);
        if (clip.line == 0)
            clip = stretch.clip;
    }
    if (clip.line != 0) {
        StatusEvent event = warning(Code::CountOverLimit, {clip.count});
        event.channel = clip.channel;
        event.lines = {clip.line};
        result.events.push_back(std::move(event));
    }

    Table& raw = result.raw;
    raw.time.resize(rows);
    raw.columns.assign(nch, std::vector<double>(rows));
    result.counts.resize(rows * nch);
    parallelFor(stretches.size(), [&](std::size_t k) {
        LineStretch& stretch = stretches[k];
        const std::size_t row0 = firstRow[k];
        for (std::size_t j = 0; j < stretch.rowSlots.size(); ++j)
            placeRow(stretch, j, firstSlot[k] + stretch.rowSlots[j], row0 + j, params, subtract,
                     offset, raw);
        std::copy(stretch.counts.begin(), stretch.counts.end(),
                  result.counts.begin() + static_cast<std::ptrdiff_t>(row0 * nch));
        stretch = LineStretch{}; // its memory goes back as soon as it is placed
    });
    return skipped;
}

StatusEvent skippedEvent(const SkippedLines& skipped, std::size_t channels) {
    StatusEvent event =
        message(Code::LinesSkipped, {asCount(skipped.count), asCount(channels),
                                     asCount(skipped.notHex), asCount(skipped.tooShort)});
    event.lines = skipped.first;
    return event;
}

// Filters every column; false (with a message) when the block cannot be filtered.
bool filterColumns(const FilterSetup& setup, const RunParams& params, BlockResult& result) {
    if (!setup.usable)
        return false;
    const std::size_t rows = result.raw.rows();
    // A Butterworth filter of order N has N + 1 coefficients on each side, and the zero-phase
    // run extends each end by three times that many samples.
    const std::size_t needed = 3 * (static_cast<std::size_t>(setup.order) + 1);
    if (rows <= needed) {
        result.events.push_back(
            message(Code::TooFewRowsToFilter, {asCount(rows), setup.order, asCount(needed)}));
        return false;
    }
    const auto design =
        dsp::butter(setup.order, setup.cut,
                    params.lowpass ? dsp::FilterType::Lowpass : dsp::FilterType::Highpass);
    if (!design) {
        result.events.push_back(message(Code::FilterNotDesigned, {setup.order}));
        return false;
    }
    const std::size_t nch = result.raw.columns.size();
    std::vector<std::optional<std::vector<double>>> columns(nch);
    parallelFor(nch, [&](std::size_t c) {
        columns[c] = dsp::filtfilt(*design, result.raw.columns[c]);
        if (columns[c] && !allFinite(*columns[c]))
            columns[c].reset();
    });
    Table filt;
    filt.columns.reserve(nch);
    for (std::size_t c = 0; c < nch; ++c) {
        if (!columns[c]) {
            result.events.push_back(
                channelMessage(Code::FilterNotFinite, params.channels[c], {setup.order}));
            return false;
        }
        filt.columns.push_back(std::move(*columns[c]));
    }
    filt.time = result.raw.time;
    result.filt = std::move(filt);
    return true;
}

void computeStatistics(BlockResult& result) {
    const auto& columns = result.raw.columns;
    const std::size_t nch = columns.size();
    result.averages.resize(nch);
    result.mins.resize(nch);
    result.maxes.resize(nch);
    result.stdevs.resize(nch);
    parallelFor(nch, [&](std::size_t c) {
        const auto& x = columns[c];
        const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
        result.mins[c] = *lo;
        result.maxes[c] = *hi;
        result.averages[c] = dsp::mean(x);
        result.stdevs[c] = dsp::sampleStdev(x);
    });
}

void computeIntermittency(BlockResult& result) {
    const std::size_t nch = result.raw.columns.size();
    result.intermittency.assign(nch, kNaN);
    if (!result.filtered)
        return;
    parallelFor(nch, [&](std::size_t c) {
        // A constant channel stays constant through the filter; its flatness is 0/0, and
        // the rounding noise of the filter must not turn that into a figure.
        const double value =
            result.mins[c] == result.maxes[c] ? kNaN : dsp::intermittency(result.filt.columns[c]);
        result.intermittency[c] = std::isfinite(value) ? value : kNaN;
    });
    for (std::size_t c = 0; c < nch; ++c)
        if (std::isnan(result.intermittency[c]))
            result.events.push_back(channelMessage(Code::ConstantChannel, result.actualChans[c]));
}

void processZeroBlock(BlockResult& result, const RunParams& params) {
    if (!result.hasData)
        return;
    for (const auto& column : result.raw.columns) {
        const double mean = dsp::mean(column);
        result.zeros.push_back(mean);
        result.zeroTexts.push_back(fixedText(mean, params.decimal));
    }
}

void processSampleBlock(BlockResult& result, const RunParams& params) {
    const std::size_t nch = params.channels.size();
    const std::string header = blockHeader(params.comment, params.channels);
    if (!result.hasData) {
        fillUndefinedStatistics(result, nch);
        result.rawStr = header;
        buildSummary(result);
        return;
    }

    const FilterSetup setup = filterSetup(params.orderText, params.cutText, params.sampRate);
    result.correctedCutText = setup.correctedCutText;
    result.events.insert(result.events.end(), setup.events.begin(), setup.events.end());

    computeStatistics(result);
    if (result.raw.rows() == 1 && nch > 0) {
        result.events.push_back(message(Code::OneRow));
    }
    result.filtered = filterColumns(setup, params, result);
    computeIntermittency(result);
    buildSummary(result);

    result.textHeader = header;
    result.decimal = params.decimal;
    result.textsLeft = !params.blockTexts;
    if (result.textsLeft)
        return;
    result.rawStr = rawBlock(header, result.raw, params.decimal);
    if (result.filtered)
        result.filtStr = filteredBlock(header, result.filt, params.decimal);
}

BlockResult emptyResult(const RunParams& params) {
    BlockResult result;
    result.isZero = params.isZero;
    result.viewing = params.viewing;
    result.actualChans = params.channels;
    return result;
}

std::optional<StatusEvent> rateRefusal(const RunParams& params) {
    if (params.sampRate <= 0)
        return warning(Code::SampleRateInvalid, {params.sampRate});
    return std::nullopt;
}

// A block that cannot be processed: no rows, and for a sample block undefined figures and
// the bare header, so that the panes still show the channels.
void refuse(BlockResult& result, const RunParams& params, StatusEvent refusal) {
    const std::size_t nch = params.channels.size();
    result.events.push_back(std::move(refusal));
    result.raw.columns.assign(nch, {});
    if (!params.isZero) {
        fillUndefinedStatistics(result, nch);
        result.rawStr = blockHeader(params.comment, params.channels);
        buildSummary(result);
    }
}

// Everything after the rows are in result.raw (and their counts in result.counts): the
// same for rows parsed from the board's lines and rows read back from a saved run.
void processParsed(BlockResult& result, const RunParams& params, const SkippedLines& skipped) {
    result.hasData = result.raw.rows() > 0;
    // The warning empties the panes, so it comes before the note on left-out lines.
    if (!result.hasData)
        result.events.push_back(warning(params.isZero ? Code::NoZeroRows : Code::NoDataRows));
    if (skipped.count > 0)
        result.events.push_back(skippedEvent(skipped, params.channels.size()));
    if (skipped.passedOver > 0)
        result.events.push_back(
            message(Code::ShortLinesPassedOver, {asCount(skipped.passedOver), params.sampRate}));

    if (params.isZero)
        processZeroBlock(result, params);
    else
        processSampleBlock(result, params);
}

} // namespace

FilterSetup filterSetup(const QString& orderText, const QString& cutText, int sampRate) {
    FilterSetup setup;
    const std::optional<int> order = parseWholeNumber(orderText);
    const std::optional<int> cutoff = parseWholeNumber(cutText);
    bool usable = true;
    if (!order) {
        setup.events.push_back(textMessage(Code::OrderNotWhole, orderText));
        usable = false;
    } else if (*order == 0) {
        setup.events.push_back(message(Code::OrderZero));
        usable = false;
    }
    if (!cutoff) {
        setup.events.push_back(textMessage(Code::CutNotWhole, cutText));
        return setup;
    }
    if (*cutoff == 0) {
        setup.events.push_back(message(Code::CutZero));
        return setup;
    }
    const double half = sampRate / 2.0;
    double cut = *cutoff / half;
    if (cut >= 1.0) {
        setup.correctedCutText = QString::number(static_cast<long long>(std::floor(half)) - 1);
        setup.events.push_back(
            textMessage(Code::CutCorrected, *setup.correctedCutText, {*cutoff, sampRate}));
        cut = (half - 1.0) / half;
        if (!(cut > 0.0)) {
            setup.events.push_back(message(Code::NoCutBelowHalf, {sampRate}));
            return setup;
        }
    }
    setup.order = order.value_or(0);
    setup.cut = cut;
    setup.usable = usable;
    return setup;
}

namespace {

// owner, when given, holds the lines and is let go once they are parsed.
BlockResult processLines(const BlockLines& lines, const RunParams& params,
                         std::shared_ptr<const BlockLines>* owner) {
    lines.open(); // they may have been filled on the device thread
    BlockResult result = emptyResult(params);
    const std::size_t nch = params.channels.size();
    const bool subtract = subtracts(params);
    std::optional<StatusEvent> refusal = rateRefusal(params);
    if (!refusal && params.cals.size() < nch)
        refusal = warning(Code::CalsMismatch, {asCount(params.cals.size()), asCount(nch)});
    else if (!refusal && subtract && params.zeros.size() < nch)
        refusal = warning(Code::ZerosMismatch, {asCount(params.zeros.size()), asCount(nch)});
    if (refusal) {
        refuse(result, params, std::move(*refusal));
        return result;
    }
    const SkippedLines skipped = parseRows(lines, params, result);
    if (owner) {
        // `lines` is not used from here on; the last owner frees them.
        const std::size_t freed =
            owner->use_count() > 1 || lines.empty()
                ? 0
                : lines.size() * (sizeof(std::string) + lines.front().capacity());
        owner->reset();
        releaseFreedPieces(freed);
    }
    processParsed(result, params, skipped);
    return result;
}

} // namespace

BlockResult processBlock(const BlockLines& lines, const RunParams& params) {
    return processLines(lines, params, nullptr);
}

BlockResult processBlock(std::shared_ptr<const BlockLines> lines, const RunParams& params) {
    const BlockLines& held = *lines;
    return processLines(held, params, &lines);
}

ArrivingRows::ArrivingRows(RunParams params) : params_(std::move(params)) {}

Table ArrivingRows::take(const BlockLines& lines) {
    Table rows;
    const std::size_t nch = params_.channels.size();
    rows.columns.resize(nch);
    const bool subtract = subtracts(params_);
    // The synthetic values are drawn for the whole block at once; what processing would
    // refuse shows nothing.
    if (params_.debug == 1 || rateRefusal(params_) || params_.cals.size() < nch ||
        (subtract && params_.zeros.size() < nch))
        return rows;
    LineStretch stretch;
    readStretch(lines, 0, lines.size(), params_, stretch, nullptr);
    const std::size_t n = stretch.rowSlots.size();
    rows.time.resize(n);
    for (auto& column : rows.columns)
        column.resize(n);
    for (std::size_t j = 0; j < n; ++j)
        placeRow(stretch, j, slots_ + stretch.rowSlots[j], j, params_, subtract,
                 timeOffset(params_), rows);
    slots_ += stretch.dataLines;
    return rows;
}

BlockResult processRows(Table raw, std::vector<std::uint16_t> counts, const RunParams& params) {
    BlockResult result = emptyResult(params);
    const std::size_t nch = params.channels.size();
    const std::size_t rows = raw.rows();
    std::optional<StatusEvent> refusal = rateRefusal(params);
    const bool columnsFit =
        raw.columns.size() == nch &&
        std::all_of(raw.columns.begin(), raw.columns.end(),
                    [rows](const std::vector<double>& column) { return column.size() == rows; });
    if (!refusal && (!columnsFit || (!counts.empty() && counts.size() != rows * nch)))
        refusal = warning(Code::RowsMismatch, {asCount(raw.columns.size()), asCount(nch)});
    if (refusal) {
        refuse(result, params, std::move(*refusal));
        return result;
    }
    result.raw = std::move(raw);
    result.counts = std::move(counts);
    processParsed(result, params, SkippedLines{});
    return result;
}

} // namespace korvane
