// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The moving window of rows a live view plots. Pure function on plain values; no state.

#include "acquisition/block_types.h"

namespace korvane {

// Adds one live-view cycle to the plotted window and returns the new window. While
// viewCount <= 5 the cycles accumulate; from then on the oldest n - 1 rows go before the n
// new rows are appended (n = cycle.rows()), so the window grows by one row per cycle.
// A window whose column count differs from the cycle's (a change of channels or plot type
// that was not followed by a reset) is restarted from the cycle.
Table updateLiveWindow(Table window, const Table& cycle, int viewCount);
// Whether the cycle of `viewCount` drops old rows from the window (as many as it brings,
// less one): the window is full.
inline bool liveWindowSlides(int viewCount) {
    return viewCount > 5;
}

} // namespace korvane
