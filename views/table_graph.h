// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A line of the Plot tab drawn straight from a column of a block's table, which it shares
// rather than copies: an hour of sixteen channels is 23 million points. Its QCustomPlot data
// hold only what the current view shows: every point of the visible span when they are few
// enough, else the span reduced per pixel column (first, lowest, highest and last point), so
// a zoom shows the points themselves and the whole view draws the same picture as all of
// them. UI thread only.

#include "acquisition/block_types.h"
#include "views/plot_look.h"

#include <QVector>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace korvane {

// The smallest and largest of a set of numbers; empty (not valid) until a finite one is added.
struct Extent {
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    // NaN fails both comparisons and so never widens the extent.
    void add(double v) {
        if (v < lo)
            lo = v;
        if (v > hi)
            hi = v;
    }
    void add(const Extent& o) {
        lo = std::min(lo, o.lo);
        hi = std::max(hi, o.hi);
    }
    bool valid() const { return std::isfinite(lo) && std::isfinite(hi); }
};

// What the graph's data were made for: the key range and the pixel columns over it.
struct LineView {
    double lower = 0.0, upper = 0.0;
    int pixels = 0;
};

class TableGraph : public UnselectableGraph {
public:
    // Column `column` of `rows` (times ascending), its first `count` points, whose values
    // span `values`.
    TableGraph(QCPAxis* keyAxis, QCPAxis* valueAxis, std::shared_ptr<const Table> rows,
               std::size_t column, qsizetype count, Extent values);

    // Data already made for a view (the first one, prepared off the UI thread): kept until
    // the view changes.
    void setViewData(const QVector<QCPGraphData>& points, LineView view);
    // Every point of the column, for a line short enough that no view needs fewer.
    void holdAllPoints();
    const std::shared_ptr<const Table>& rows() const { return m_rows; }

    // The whole column's, not only the points held for the view.
    QCPRange getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain) const override;
    QCPRange getValueRange(bool& foundRange, QCP::SignDomain inSignDomain,
                           const QCPRange& inKeyRange) const override;

    // The points (and their reduction) for `view`: every point between the last one before
    // `view.lower` and the first one after `view.upper`, or their reduction per pixel
    // column when there are at least two a column. Pure.
    static void pointsFor(const double* time, const double* values, qsizetype count, LineView view,
                          QVector<QCPGraphData>& out);

protected:
    void draw(QCPPainter* painter) override;

private:
    std::shared_ptr<const Table> m_rows;
    std::size_t m_column = 0;
    qsizetype m_count = 0;
    Extent m_values;
    LineView m_made;      // the view the data were made for
    bool m_whole = false; // the data hold every point: no view needs others
};

} // namespace korvane
