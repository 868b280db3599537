// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/table_graph.h"

#include "views/line_sampling.h"

namespace korvane {

namespace {

// Feeds a plot line from a shared table, holding only the points the current view needs. Each draw
// compares the key axis's range and pixel length with the view the held points were made for, and
// rebuilds them through pointsFor when they no longer fit. Range queries answer from the table and
// the given extent, because the held points may cover only part of the column.
int keyPixels(const QCPAxis* keyAxis) {
    return keyAxis->orientation() == Qt::Horizontal ? keyAxis->axisRect()->width()
                                                    : keyAxis->axisRect()->height();
}

} // namespace

TableGraph::TableGraph(QCPAxis* keyAxis, QCPAxis* valueAxis, std::shared_ptr<const Table> rows,
                       std::size_t column, qsizetype count, Extent values)
    : UnselectableGraph(keyAxis, valueAxis), m_rows(std::move(rows)), m_column(column),
      m_count(count), m_values(values) {}

void TableGraph::setViewData(const QVector<QCPGraphData>& points, LineView view) {
    m_made = view;
    // Lets draw replace these points once the view moves on.
    m_whole = false;
    // True says the points are already sorted by key, so the container skips sorting.
    mDataContainer->set(points, true);
}

void TableGraph::holdAllPoints() {
    const double* time = m_rows->time.data();
    const double* values = m_rows->columns[m_column].data();
    QVector<QCPGraphData> points(m_count);
    for (qsizetype i = 0; i < m_count; ++i)
        points[i] = QCPGraphData(time[i], values[i]);
    m_whole = true;
    mDataContainer->set(points, true);
}

void TableGraph::pointsFor(const double* time, const double* values, qsizetype count, LineView view,
                           QVector<QCPGraphData>& out) {
    // One point beyond each edge, so the line runs on to the border of the axes.
    qsizetype first = std::lower_bound(time, time + count, view.lower) - time;
    qsizetype last = std::upper_bound(time, time + count, view.upper) - time;
    // With times 0 to 4 and a view of 1.5 to 2.5, the searches give 2 and 3; widening makes them 1
    // and 4, so points 1, 2 and 3 are kept. The clamps hold at the table's ends.
    first = std::max<qsizetype>(0, first - 1);
    last = std::min(count, last + 1);
    const qsizetype span = std::max<qsizetype>(0, last - first);
    const double* t = time + first;
    const double* v = values + first;
    // At 800 pixels the reduction starts at 1602 points: two a column plus the two beyond the
    // edges. A span of 1601 is copied as it is.
    if (view.pixels > 0 && view.upper > view.lower && span >= 2 * qsizetype(view.pixels) + 2) {
        sampleColumns(
            span, [t](qsizetype i) { return t[i]; }, [v](qsizetype i) { return v[i]; }, view.lower,
            (view.upper - view.lower) / view.pixels, out, [](qsizetype) {});
        return;
    }
    out.resize(span);
    for (qsizetype i = 0; i < span; ++i)
        out[i] = QCPGraphData(t[i], v[i]);
}

void TableGraph::draw(QCPPainter* painter) {
    const QCPAxis* keyAxis = mKeyAxis.data();
    if (keyAxis && !m_whole && m_count > 0) {
        const QCPRange range = keyAxis->range();
        const int pixels = keyPixels(keyAxis);
        // A finer reduction than the columns need draws the same picture; a coarser one, or
        // another span, is made again from the table.
        const bool fits = m_made.lower == range.lower && m_made.upper == range.upper &&
                          m_made.pixels >= pixels && m_made.pixels <= 2 * pixels;
        // Points made for 800 columns serve widths from 400 to 800 while the range is unchanged. A
        // default m_made has 0 pixels, so the first draw with a visible width builds the points.
        if (!fits && pixels > 0) {
            m_made = {range.lower, range.upper, pixels};
            QVector<QCPGraphData> points;
            pointsFor(m_rows->time.data(), m_rows->columns[m_column].data(), m_count, m_made,
                      points);
            mDataContainer->set(points, true);
        }
    }
    UnselectableGraph::draw(painter);
}

QCPRange TableGraph::getKeyRange(bool& foundRange, QCP::SignDomain inSignDomain) const {
    // A range limited to one sign is left to the base class.
    if (inSignDomain != QCP::sdBoth || m_count == 0)
        return UnselectableGraph::getKeyRange(foundRange, inSignDomain);
    foundRange = true;
    return QCPRange(m_rows->time.front(), m_rows->time[std::size_t(m_count) - 1]);
}

QCPRange TableGraph::getValueRange(bool& foundRange, QCP::SignDomain inSignDomain,
                                   const QCPRange& inKeyRange) const {
    // A default QCPRange means no key restriction; only then does the whole column's extent apply.
    if (inSignDomain != QCP::sdBoth || inKeyRange != QCPRange() || !m_values.valid())
        return UnselectableGraph::getValueRange(foundRange, inSignDomain, inKeyRange);
    foundRange = true;
    return QCPRange(m_values.lo, m_values.hi);
}

} // namespace korvane
