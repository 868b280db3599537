#include "acquisition/processing.h"

#include "acquisition/dsp/butterworth.h"
#include "acquisition/dsp/filtfilt.h"
#include "acquisition/dsp/statistics.h"
#include "acquisition/field_numbers.h"
#include "acquisition/number_format.h"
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

StatusEvent message(const QString& text) {
    return {StatusEvent::Kind::Message, text};
}

StatusEvent warning(const QString& text) {
    return {StatusEvent::Kind::Warning, text};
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

// Hexadecimal digit values, -1 for any other byte.
constexpr std::array<std::int8_t, 256> kHexValue = [] {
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

// The counts of the first `channels` groups of a data line (the line format of
// protocol::splitCounts); false when the line has fewer complete groups or one of them is
// not hexadecimal. Groups past the run's channels are not looked at. A table lookup per
// character: this runs for every character of a block.
bool readCounts(std::string_view line, std::size_t channels, int* counts) {
    if (line.size() / protocol::kGroupWidth < channels)
        return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(line.data());
    for (std::size_t g = 0; g < channels; ++g, bytes += protocol::kGroupWidth) {
        const int d0 = kHexValue[bytes[0]];
        const int d1 = kHexValue[bytes[1]];
        const int d2 = kHexValue[bytes[2]];
        const int d3 = kHexValue[bytes[3]];
        if ((d0 | d1 | d2 | d3) < 0)
            return false;
        counts[g] = (d0 << 12) | (d1 << 8) | (d2 << 4) | d3;
    }
    return true;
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

// Parses the data lines into scaled rows. Returns the number of data lines left out.
std::size_t parseRows(const BlockLines& lines, const RunParams& params, BlockResult& result) {
    const std::size_t nch = params.channels.size();
    const bool subtract = params.subtractZeros && !params.isZero && !params.viewing;
    const double offset = params.viewing ? params.viewCount : 0.0;
    Table& raw = result.raw;
    raw.columns.assign(nch, {});
    raw.time.reserve(lines.size());
    for (auto& column : raw.columns)
        column.reserve(lines.size());

    SyntheticCounts synthetic;
    std::vector<int> counts(nch);
    bool clipped = false;
    std::size_t index = 0; // data lines so far, bad ones included: the time slot
    std::size_t skipped = 0;
    for (const std::string& line : lines) {
        if (!protocol::isDataLine(line))
            continue;
        const std::size_t i = index++;
        // Groups past the run's channels are ignored, whatever they hold; a line that does
        // not carry every channel as hexadecimal is left out.
        if (!readCounts(protocol::stripTrailing(line), nch, counts.data())) {
            ++skipped;
            continue;
        }
        raw.time.push_back(static_cast<double>(i) / params.sampRate + offset);
        for (std::size_t r = 0; r < nch; ++r) {
            const int v = params.debug == 1 ? synthetic.next(i, r) : counts[r];
            if (v > protocol::kClipLimit && !clipped) {
                result.events.push_back(
                    warning(QStringLiteral("Some values exceeded the maximum limit of the ADC "
                                           "in that run.\nReduce the offset or gain.\n")));
                clipped = true;
            }
            double value = v * params.cals[r];
            if (subtract)
                value -= params.zeros[r];
            raw.columns[r].push_back(value);
        }
    }
    return skipped;
}

QString skippedMessage(std::size_t skipped, std::size_t channels) {
    return QStringLiteral("%1 data line(s) of this block could not be read (a value that is not "
                          "hexadecimal, or fewer than %2 values) and were left out; the times "
                          "of the other lines are unaffected.\n")
        .arg(skipped)
        .arg(channels);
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
            message(QStringLiteral("The block has %1 row(s); a filter of order %2 needs more "
                                   "than %3 - the block was not filtered.\n")
                        .arg(rows)
                        .arg(setup.order)
                        .arg(needed)));
        return false;
    }
    const auto design =
        dsp::butter(setup.order, setup.cut,
                    params.lowpass ? dsp::FilterType::Lowpass : dsp::FilterType::Highpass);
    if (!design) {
        result.events.push_back(
            message(QStringLiteral("A filter of order %1 could not be designed - the block was not "
                                   "filtered.\n")
                        .arg(setup.order)));
        return false;
    }
    Table filt;
    filt.time = result.raw.time;
    filt.columns.reserve(result.raw.columns.size());
    for (std::size_t c = 0; c < result.raw.columns.size(); ++c) {
        auto column = dsp::filtfilt(*design, result.raw.columns[c]);
        if (!column || !allFinite(*column)) {
            result.events.push_back(message(
                QStringLiteral("Filtering channel %1 with order %2 did not give usable values - "
                               "the block was not filtered.\n")
                    .arg(params.channels[c])
                    .arg(setup.order)));
            return false;
        }
        filt.columns.push_back(std::move(*column));
    }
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
    for (std::size_t c = 0; c < nch; ++c) {
        const auto& x = columns[c];
        const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
        result.mins[c] = *lo;
        result.maxes[c] = *hi;
        result.averages[c] = dsp::mean(x);
        result.stdevs[c] = dsp::sampleStdev(x);
    }
}

void computeIntermittency(BlockResult& result) {
    const std::size_t nch = result.raw.columns.size();
    result.intermittency.assign(nch, kNaN);
    if (!result.filtered)
        return;
    for (std::size_t c = 0; c < nch; ++c) {
        // A constant channel stays constant through the filter; its flatness is 0/0, and
        // the rounding noise of the filter must not turn that into a figure.
        const double value =
            result.mins[c] == result.maxes[c] ? kNaN : dsp::intermittency(result.filt.columns[c]);
        result.intermittency[c] = value;
        if (!std::isfinite(value)) {
            result.intermittency[c] = kNaN;
            result.events.push_back(
                message(QStringLiteral("Channel %1 does not vary after filtering: its "
                                       "intermittency is undefined (nan).\n")
                            .arg(result.actualChans[c])));
        }
    }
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
        result.events.push_back(message(QStringLiteral(
            "Only one data row arrived: the standard deviation is undefined (nan).\n")));
    }
    result.filtered = filterColumns(setup, params, result);
    computeIntermittency(result);
    buildSummary(result);

    result.rawStr = rawBlock(header, result.raw, params.decimal);
    if (result.filtered)
        result.filtStr = filteredBlock(header, result.filt, params.decimal);
}

} // namespace

FilterSetup filterSetup(const QString& orderText, const QString& cutText, int sampRate) {
    FilterSetup setup;
    const std::optional<int> order = parseWholeNumber(orderText);
    const std::optional<int> cutoff = parseWholeNumber(cutText);
    bool usable = true;
    if (!order) {
        setup.events.push_back(message(
            QStringLiteral("The filter order \"%1\" is not a whole number - the block was not "
                           "filtered.\n")
                .arg(orderText)));
        usable = false;
    } else if (*order == 0) {
        setup.events.push_back(message(
            QStringLiteral("A filter order of 0 is not possible - the block was not filtered.\n")));
        usable = false;
    }
    if (!cutoff) {
        setup.events.push_back(message(
            QStringLiteral("The filter cut-off \"%1\" is not a whole number - the block was not "
                           "filtered.\n")
                .arg(cutText)));
        return setup;
    }
    if (*cutoff == 0) {
        setup.events.push_back(message(QStringLiteral(
            "A filter cut-off of 0 Hz is not possible - the block was not filtered.\n")));
        return setup;
    }
    const double half = sampRate / 2.0;
    double cut = *cutoff / half;
    if (cut >= 1.0) {
        setup.events.push_back(
            message(QStringLiteral("Cutoff frequency set to below half of sample frequency!\n")));
        setup.correctedCutText = QString::number(static_cast<long long>(std::floor(half)) - 1);
        cut = (half - 1.0) / half;
        if (!(cut > 0.0)) {
            setup.events.push_back(message(
                QStringLiteral("At %1 Hz no cut-off below half the sample rate is possible - the "
                               "block was not filtered.\n")
                    .arg(sampRate)));
            return setup;
        }
    }
    setup.order = order.value_or(0);
    setup.cut = cut;
    setup.usable = usable;
    return setup;
}

BlockResult processBlock(const BlockLines& lines, const RunParams& params) {
    BlockResult result;
    result.isZero = params.isZero;
    result.viewing = params.viewing;
    result.actualChans = params.channels;
    const std::size_t nch = params.channels.size();

    const bool subtract = params.subtractZeros && !params.isZero && !params.viewing;
    QString refusal;
    if (params.sampRate <= 0)
        refusal = QStringLiteral("The sample rate is %1 Hz - the block cannot be processed.\n")
                      .arg(params.sampRate);
    else if (params.cals.size() < nch)
        refusal = QStringLiteral("The calibration factors do not match the channels of this run "
                                 "- the block cannot be processed.\n");
    else if (subtract && params.zeros.size() < nch)
        refusal = QStringLiteral("The zero values do not match the channels of this run - the "
                                 "block cannot be processed.\n");
    if (!refusal.isEmpty()) {
        result.events.push_back(warning(refusal));
        result.raw.columns.assign(nch, {});
        if (!params.isZero) {
            fillUndefinedStatistics(result, nch);
            result.rawStr = blockHeader(params.comment, params.channels);
            buildSummary(result);
        }
        return result;
    }

    const std::size_t skipped = parseRows(lines, params, result);
    result.hasData = result.raw.rows() > 0;
    // The warning empties the panes, so it comes before the note on left-out lines.
    if (!result.hasData) {
        result.events.push_back(warning(
            params.isZero ? QStringLiteral("No data lines arrived in this zero run - the zero "
                                           "values were not changed.\n")
                          : QStringLiteral("No data lines arrived in this block - there is "
                                           "nothing to show or save.\n")));
    }
    if (skipped > 0)
        result.events.push_back(message(skippedMessage(skipped, nch)));

    if (params.isZero)
        processZeroBlock(result, params);
    else
        processSampleBlock(result, params);
    return result;
}

} // namespace korvane
