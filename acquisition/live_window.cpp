// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/live_window.h"

#include <algorithm>

namespace korvane {

namespace {

void dropFront(std::vector<double>& v, std::size_t count) {
    // The clamp keeps the erase within the vector: a count above its size empties it.
    v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(count, v.size())));
}

void append(std::vector<double>& to, const std::vector<double>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

} // namespace

Table updateLiveWindow(Table window, const Table& cycle, int viewCount) {
    // The loops below index both tables by one column number, so the counts must match.
    if (window.columns.size() != cycle.columns.size())
        return cycle;
    const std::size_t n = cycle.rows();
    // With n = 0, n - 1 would wrap round and empty the window. At n = 20, 100 rows lose 19 and
    // gain 20, making 101.
    if (liveWindowSlides(viewCount) && n > 1) {
        dropFront(window.time, n - 1);
        for (auto& column : window.columns)
            dropFront(column, n - 1);
    }
    append(window.time, cycle.time);
    for (std::size_t k = 0; k < cycle.columns.size(); ++k)
        append(window.columns[k], cycle.columns[k]);
    return window;
}

} // namespace korvane
