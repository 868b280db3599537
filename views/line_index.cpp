// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/line_index.h"

#include <algorithm>
#include <cstring>

namespace korvane {

std::size_t LineIndex::lineEnd(std::string_view text, std::size_t i) const {
    std::size_t end = nextStart(i);
    const std::size_t begin = starts[i];
    if (end > begin && text[end - 1] == '\n')
        --end;
    if (end > begin && text[end - 1] == '\r')
        --end;
    return end;
}

LineIndex buildLineIndex(std::string_view text) {
    LineIndex index;
    index.textSize = text.size();
    if (text.empty())
        return index;
    // Data lines are about a hundred bytes; reserving for that avoids most regrowth.
    index.starts.reserve(text.size() / 96 + 16);
    const char* const base = text.data();
    const char* const end = base + text.size();
    const char* p = base;
    std::size_t longestBytes = 0;
    std::size_t shapeBytes = 0;         // the last line that was split into cells
    std::vector<std::size_t> shapeTabs; // and its tabs' offsets from its start
    while (p < end) {
        index.starts.push_back(static_cast<std::size_t>(p - base));
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        const char* next = nl ? static_cast<const char*>(nl) + 1 : end;
        const auto bytes = static_cast<std::size_t>(next - p);
        // Rows of a block mostly repeat the shape of the row before (the same length, tabs at
        // the same places), and then their cells are no wider: only other lines are split.
        const bool sameShape =
            bytes == shapeBytes && std::all_of(shapeTabs.begin(), shapeTabs.end(),
                                               [p](std::size_t at) { return p[at] == '\t'; });
        if (!sameShape) {
            shapeBytes = bytes;
            shapeTabs.clear();
            std::size_t column = 0;
            for (const char* cell = p; cell < next; ++column) {
                const void* tab = std::memchr(cell, '\t', static_cast<std::size_t>(next - cell));
                if (!tab)
                    break;
                const auto cellSize =
                    static_cast<std::size_t>(static_cast<const char*>(tab) - cell);
                shapeTabs.push_back(static_cast<std::size_t>(static_cast<const char*>(tab) - p));
                if (column == index.cellBytes.size())
                    index.cellBytes.push_back(cellSize);
                else if (cellSize > index.cellBytes[column])
                    index.cellBytes[column] = cellSize;
                cell = static_cast<const char*>(tab) + 1;
            }
        }
        if (bytes > longestBytes) {
            longestBytes = bytes;
            index.longestLine = index.starts.size() - 1;
        }
        p = next;
    }
    return index;
}

} // namespace korvane
