// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Processing's events as the status panes show them. Pure; safe from any thread.

#include "acquisition/block_types.h"
#include "session/pane_ops.h"

#include <vector>

namespace korvane {

// Warnings highlighted after a "WARNING" line, the rest appended, in order.
PaneOps eventPanes(const std::vector<StatusEvent>& events);

} // namespace korvane
