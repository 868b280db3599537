// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/prepare_block.h"

#include "acquisition/live_window.h"
#include "session/velocity_run.h"

namespace korvane {

// Builds the processed block in the order its parts depend on each other: a view's joined window
// first, because the analysis reads it, then the velocities, and last the display data, whose
// preparer is handed the finished analysis, or null for a zero or empty block.
ProcessedBlock prepareBlock(std::shared_ptr<const BlockResult> result, const BlockRecipe& r) {
    ProcessedBlock processed;
    processed.result = result;
    processed.sampleRate = double(r.params.sampRate);
    processed.viewCount = r.viewCount;
    const Table* analysed = &result->raw;
    if (r.view && result->hasData) {
        processed.liveWindow = std::make_shared<const Table>(
            updateLiveWindow(r.window ? *r.window : Table(), result->raw, r.viewCount));
        // The raw pointer stays valid because processed shares ownership of the window;
        // result->raw keeps just this cycle's rows.
        analysed = processed.liveWindow.get();
    }
    if (!result->isZero && result->hasData)
        processed.analysis = std::make_shared<const BlockAnalysis>(
            analysis::analyseBlock(analysed->columns, r.params.sampRate, r.options));
    addVelocity(processed, r.velocitySetup, withLowpassCut(r.options, r.params, *result), r.params);
    if (r.prepare)
        processed.display = r.prepare(*result, processed.analysis.get());
    return processed;
}

} // namespace korvane
