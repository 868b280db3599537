// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Block processing: the lines of one block and the run's parameters in, a BlockResult out
// (scaled rows, zero means or statistics, filtered rows, summary and text blocks, and the
// status events to show in order). Pure; safe from any thread.

#include "acquisition/block_types.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

// The filter of a sample block as the order and cut-off fields give it, the cut-off pulled
// below half the sample rate when it reaches it.
struct FilterSetup {
    bool usable = false; // order >= 1 and 0 < cut < 1
    int order = 0;
    double cut = 0.0;                        // normalised: 1 = half the sample rate
    std::optional<QString> correctedCutText; // new cut-off field text, when corrected
    std::vector<StatusEvent> events;         // the correction notice and why it is unusable
};
FilterSetup filterSetup(const QString& orderText, const QString& cutText, int sampRate);

// Every data line (longer than three characters once stripped, not the end line) takes one
// time slot; a line whose first params.channels.size() groups are not all hexadecimal is
// left out but keeps its slot. Never throws on bad data: what cannot be computed is NaN and
// reported in result.events.
BlockResult processBlock(const BlockLines& lines, const RunParams& params);
// The same, letting go of the lines once they are parsed: with no other owner, a long
// block's lines (the largest part of it) are freed before its filtering and texts.
BlockResult processBlock(std::shared_ptr<const BlockLines> lines, const RunParams& params);

// The same processing for rows that are already scaled, as a saved run gives them back:
// zero means, or the filter with params' fields, statistics, summary, text blocks and events,
// exactly as processBlock does once it has parsed its lines. raw holds one column per
// params.channels, each raw.rows() long, and its own time column (a left-out line keeps its
// gap); counts is row-major rows x channels, or empty when they are not known (a text file).
// params.cals and params.zeros are not applied. Rows that do not fit the channels are refused
// with a RowsMismatch warning.
BlockResult processRows(Table raw, std::vector<std::uint16_t> counts, const RunParams& params);

// The rows of a block while its lines still arrive (a live view's, for the plot before the
// block is processed): read and scaled exactly as processBlock reads them (the same lines
// left out with their time slots kept, count x factor, a view's time offset and never its
// zeros), without events. The lines come in hand-overs, each the lines that followed the
// last. Thread contract: a plain value, one thread at a time.
class ArrivingRows {
public:
    explicit ArrivingRows(RunParams params);
    // The rows of the next lines of the block. Empty in the synthetic mode, whose values are
    // drawn for the whole block when it is processed.
    Table take(const BlockLines& lines);
    const std::vector<int>& channels() const { return params_.channels; }

private:
    RunParams params_;
    std::size_t slots_ = 0; // the time slots of the lines taken so far
};

} // namespace korvane
