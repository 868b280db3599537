// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Line starts of a text block, built once so the raw data pane reaches any line in constant
// time. Pure function and plain value: build it on any thread and hand it over by move.

#include <cstddef>
#include <string_view>
#include <vector>

namespace korvane {

// A line ends at '\n' (which belongs to it); a final '\n' closes the last line rather than
// opening an empty one, so "a\nb\n" and "a\nb" both hold two lines and "" holds none.
struct LineIndex {
    std::vector<std::size_t> starts; // offset of each line's first byte, ascending
    std::size_t textSize = 0;        // size of the text the index describes
    std::size_t longestLine = 0;     // line with the most bytes: a first guess of the width
    // The most bytes of a cell in each column, over the lines that hold a tab; a cell is the
    // text before a tab (the rest of a line after its last tab is no column). Lines without
    // a tab (a comment, a caption) stand outside the columns.
    std::vector<std::size_t> cellBytes;

    std::size_t lineCount() const { return starts.size(); }
    // Byte range of line i without its line end ("\n" or "\r\n").
    std::size_t lineEnd(std::string_view text, std::size_t i) const;
    // Offset of the byte after line i's '\n' (the next line's start, or the text's end).
    std::size_t nextStart(std::size_t i) const {
        return i + 1 < starts.size() ? starts[i + 1] : textSize;
    }
};

LineIndex buildLineIndex(std::string_view text);

} // namespace korvane
