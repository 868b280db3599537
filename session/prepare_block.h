// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one recipe that makes a block's result ready to show, for an acquired block, a live
// view's cycle and an opened run alike: its analysis, its velocities and the views' data.
// Pure; runs on a worker.

#include "acquisition/block_types.h"
#include "analysis/block_analysis.h"
#include "hotwire/velocity.h"
#include "session/run_request.h"
#include "session/session_values.h"

#include <memory>

namespace korvane {

struct BlockRecipe {
    RunParams params;
    analysis::AnalysisOptions options;
    hotwire::VelocitySetup velocitySetup; // none: the block stays in volts
    DisplayPreparer prepare;              // the views' data, if any
    // A live view's cycle: the moving window it joins (its spectrum and statistics are the
    // window's) and the cycle's number.
    bool view = false;
    std::shared_ptr<const Table> window;
    int viewCount = 0;
};

ProcessedBlock prepareBlock(std::shared_ptr<const BlockResult> result, const BlockRecipe& recipe);

} // namespace korvane
