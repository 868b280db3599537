// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The tab-separated text blocks of a processed block: header, raw block, filtered block and
// summary block, as UTF-8. Every entry of a line, the last included, is followed by a tab.
// Pure; safe from any thread.

#include "acquisition/block_types.h"

#include <QString>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// A comment is one line of text (the files hold it as their first line) of at most this
// many characters: enough for any note, and a pane or a file header never huge.
inline constexpr qsizetype kMaxCommentLength = 4096;
// Why a comment cannot go into the files ("it holds a line break", "it has 5000
// characters, more than 4096"); empty when it can.
QString commentProblem(QStringView comment);

// comment + "\n", then "Time\t" and "Chan_<n>\t" per channel, then "\n".
std::string blockHeader(const QString& comment, const std::vector<int>& channels);

// Appends one line per row: the time with timePlaces, each value with valuePlaces.
void appendRowLines(std::string& out, const Table& rows, int timePlaces, int valuePlaces);
// Row i's line, without its line end, as appendRowLines writes it.
std::string rowLine(const Table& rows, std::size_t i, int timePlaces, int valuePlaces);
// The most bytes a cell of each column takes over all rows (the time first, then one per
// value column), as appendRowLines writes them.
std::vector<std::size_t> rowCellBytes(const Table& rows, int timePlaces, int valuePlaces);

// The same lines handed to `sink` piece by piece, in order, without the whole text ever held;
// false from the sink stops (and is returned).
bool streamRowLines(const Table& rows, int timePlaces, int valuePlaces,
                    const std::function<bool(std::string_view)>& sink);

// The places of a block's lines: the raw block's time has one more than its values.
struct LinePlaces {
    int time = 0, value = 0;
};
constexpr LinePlaces rawPlaces(int decimal) {
    return {decimal + 1, decimal};
}
constexpr LinePlaces filteredPlaces(int decimal) {
    return {decimal, decimal};
}

// header + rows, the time with decimal + 1 places, values with decimal places.
std::string rawBlock(const std::string& header, const Table& raw, int decimal);
// header + rows, time and values with decimal places.
std::string filteredBlock(const std::string& header, const Table& filt, int decimal);

// The spectrum file: comment + "\n", "Frequency\t" and "Chan_<n>\t" per channel, then
// one line per frequency with each channel's density. Numbers in the shortest form that
// reads back to the same double ("nan" for a channel without a spectrum); densities[k]
// belongs to channels[k] and is empty or as long as frequency.
std::string spectrumBlock(const QString& comment, const std::vector<int>& channels,
                          const std::vector<double>& frequency,
                          const std::vector<const std::vector<double>*>& densities);

// Six lines: "Channels", "Average", "Min", "Max", "StDev", "Intermittency", each followed by
// one entry per channel (channel numbers as whole numbers, the rest in short3 form).
std::string summaryBlock(const std::vector<int>& channels, const std::vector<double>& averages,
                         const std::vector<double>& mins, const std::vector<double>& maxes,
                         const std::vector<double>& stdevs,
                         const std::vector<double>& intermittency);

// One row of six texts per channel: number, then the short3 forms as in summaryBlock.
std::vector<SummaryRow>
summaryRows(const std::vector<int>& channels, const std::vector<double>& averages,
            const std::vector<double>& mins, const std::vector<double>& maxes,
            const std::vector<double>& stdevs, const std::vector<double>& intermittency);

} // namespace korvane
