#pragma once
// Block processing: the lines of one block and the run's parameters in, a BlockResult out
// (scaled rows, zero means or statistics, filtered rows, summary and text blocks, and the
// status events to show in order). Pure; safe from any thread.

#include "acquisition/block_types.h"

#include <QString>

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

} // namespace korvane
