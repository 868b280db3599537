// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/line_source.h"

#include "acquisition/text_blocks.h"

#include <algorithm>

namespace korvane {

// Serves lines by number, either cut from a stored text through its LineIndex or, for a table,
// header lines first and then rows formatted on request. rawLineMetrics measures a block, and its
// result goes to rawLines, which builds a TableLines over the same block with the same places.
// Line numbers must be below lineCount(), and an index must describe the text it comes with.
TextLines::TextLines(std::shared_ptr<const std::string> text, LineIndex index)
    : m_text(std::move(text)), m_index(std::move(index)) {}

std::string TextLines::line(std::size_t i) const {
    return m_text->substr(m_index.starts[i], m_index.lineEnd(*m_text, i) - m_index.starts[i]);
}

std::string TextLines::lines(std::size_t first, std::size_t last) const {
    return m_text->substr(m_index.starts[first], m_index.nextStart(last) - m_index.starts[first]);
}

TableLineMetrics TableLines::measure(const std::string& header, const Table& rows, int timePlaces,
                                     int valuePlaces) {
    const LineIndex head = buildLineIndex(header);
    TableLineMetrics m;
    m.cellBytes = rowCellBytes(rows, timePlaces, valuePlaces);
    // Without rows the widths come from the header alone.
    if (rows.rows() == 0)
        m.cellBytes.clear();
    // The header may hold more columns than the rows; the zeros let the loop below index each
    // header column.
    if (head.cellBytes.size() > m.cellBytes.size())
        m.cellBytes.resize(head.cellBytes.size(), 0);
    for (std::size_t k = 0; k < head.cellBytes.size(); ++k)
        m.cellBytes[k] = std::max(m.cellBytes[k], head.cellBytes[k]);
    // Every row ends at the last column's tab: the longest header line, or the last row (the
    // most digits of time).
    m.longestLine = head.longestLine;
    if (rows.rows() > 0) {
        const std::size_t lastRow = rows.rows() - 1;
        const std::string longest = rowLine(rows, lastRow, timePlaces, valuePlaces);
        const std::size_t headBytes =
            head.lineCount() > 0
                ? head.lineEnd(header, head.longestLine) - head.starts[head.longestLine]
                : 0;
        if (longest.size() >= headBytes)
            m.longestLine = head.lineCount() + lastRow;
    }
    return m;
}

// The index is built from the member, so m_header must stay declared before m_headerIndex. A null
// table becomes an empty one, which lets the other methods dereference m_rows unchecked.
TableLines::TableLines(std::string header, std::shared_ptr<const Table> rows, int timePlaces,
                       int valuePlaces, TableLineMetrics metrics)
    : m_header(std::move(header)), m_headerIndex(buildLineIndex(m_header)),
      m_rows(rows ? std::move(rows) : std::make_shared<const Table>()), m_timePlaces(timePlaces),
      m_valuePlaces(valuePlaces), m_metrics(std::move(metrics)) {}

std::size_t TableLines::lineCount() const {
    return m_headerIndex.lineCount() + m_rows->rows();
}

std::string TableLines::line(std::size_t i) const {
    const std::size_t head = m_headerIndex.lineCount();
    if (i < head)
        return m_header.substr(m_headerIndex.starts[i],
                               m_headerIndex.lineEnd(m_header, i) - m_headerIndex.starts[i]);
    return rowLine(*m_rows, i - head, m_timePlaces, m_valuePlaces);
}

std::string TableLines::lines(std::size_t first, std::size_t last) const {
    std::string out;
    for (std::size_t i = first; i <= last; ++i) {
        out += line(i);
        out += '\n';
    }
    return out;
}

TableLineMetrics rawLineMetrics(const BlockResult& block) {
    const LinePlaces places = rawPlaces(block.decimal);
    return TableLines::measure(block.textHeader, block.raw, places.time, places.value);
}

std::shared_ptr<const TableLines> rawLines(const std::shared_ptr<const BlockResult>& block,
                                           TableLineMetrics metrics) {
    const LinePlaces places = rawPlaces(block->decimal);
    // This pointer refers to the block's table but shares ownership of the whole block, so no rows
    // are copied and the block lives as long as the lines.
    return std::make_shared<const TableLines>(block->textHeader,
                                              std::shared_ptr<const Table>(block, &block->raw),
                                              places.time, places.value, std::move(metrics));
}

} // namespace korvane
