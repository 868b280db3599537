// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the raw data pane shows, line by line: a text block with its line index, or a block's
// table whose rows are made into lines only as they are drawn or copied (an hour of rows is
// 150 MB as text). Both are immutable once made: build on any thread, share with the pane.

#include "acquisition/block_types.h"
#include "views/line_index.h"

#include <memory>
#include <string>
#include <vector>

namespace korvane {

class LineSource {
public:
    virtual ~LineSource() = default;
    virtual std::size_t lineCount() const = 0;
    // Line i without its line end.
    virtual std::string line(std::size_t i) const = 0;
    // Lines first..last, each with its line end.
    virtual std::string lines(std::size_t first, std::size_t last) const = 0;
    // A line of the most bytes, or nearly: a first guess of the pane's width.
    virtual std::size_t longestLine() const = 0;
    // The most bytes of a cell in each column (see LineIndex::cellBytes).
    virtual const std::vector<std::size_t>& cellBytes() const = 0;
};

// A text block, shared, with its index.
class TextLines : public LineSource {
public:
    TextLines(std::shared_ptr<const std::string> text, LineIndex index);
    const std::shared_ptr<const std::string>& text() const { return m_text; }
    std::size_t lineCount() const override { return m_index.lineCount(); }
    std::string line(std::size_t i) const override;
    std::string lines(std::size_t first, std::size_t last) const override;
    std::size_t longestLine() const override { return m_index.longestLine; }
    const std::vector<std::size_t>& cellBytes() const override { return m_index.cellBytes; }

private:
    std::shared_ptr<const std::string> m_text;
    LineIndex m_index;
};

// The widths a table's lines take, measured once (a pass over every value): made on a worker
// and handed to the pane with the table.
struct TableLineMetrics {
    std::vector<std::size_t> cellBytes;
    std::size_t longestLine = 0;
};

// The header's lines (a comment, the column names), then one line per row of the table, the
// time with timePlaces and the values with valuePlaces, exactly as the text block has them.
class TableLines : public LineSource {
public:
    static TableLineMetrics measure(const std::string& header, const Table& rows, int timePlaces,
                                    int valuePlaces);
    TableLines(std::string header, std::shared_ptr<const Table> rows, int timePlaces,
               int valuePlaces, TableLineMetrics metrics);
    std::size_t lineCount() const override;
    std::string line(std::size_t i) const override;
    std::string lines(std::size_t first, std::size_t last) const override;
    std::size_t longestLine() const override { return m_metrics.longestLine; }
    const std::vector<std::size_t>& cellBytes() const override { return m_metrics.cellBytes; }

private:
    std::string m_header;
    LineIndex m_headerIndex;
    std::shared_ptr<const Table> m_rows;
    int m_timePlaces = 0, m_valuePlaces = 0;
    TableLineMetrics m_metrics;
};

// A block's raw rows as the lines of its raw text block (the pane of a block whose texts
// were left to its files): the metrics on any thread, the lines sharing the block's table.
TableLineMetrics rawLineMetrics(const BlockResult& block);
std::shared_ptr<const TableLines> rawLines(const std::shared_ptr<const BlockResult>& block,
                                           TableLineMetrics metrics);

} // namespace korvane
