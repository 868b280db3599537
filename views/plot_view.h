// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Plot tab: one QCustomPlot axis rect with a navigation tool bar (reset view, pan, box
// zoom, save figure). A widget: UI thread only, except the static prepareLines, which is pure
// and runs on any thread. Draw calls replace the content at once and queue a single replot,
// so a burst of them costs one redraw.

#include "acquisition/block_types.h"
#include "views/plot_navigation.h"

#include <QString>
#include <QWidget>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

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

// A block's lines made ready for the plot: everything that grows with the number of rows,
// done. A plain value (no QObject), made on any thread and handed to the UI thread by move.
// Copies share the point storage; nothing writes storage that is shared.
struct PreparedLines {
    struct Line {
        // The graph's points, sorted by time; null is drawn as an empty line.
        QSharedPointer<QCPGraphDataContainer> data;
        // The same storage as data's, so that once the graph is gone the view can rewrite it in
        // place for the next block of a similar size.
        QVector<QCPGraphData> storage;
        // The line reduced for the first view (the whole time span on `pixels` columns);
        // empty when the line is drawn from its points as they are.
        QVector<QCPGraphData> firstView;
    };
    std::vector<Line> lines; // one per column, in column order
    Extent time;             // of all rows
    Extent values;           // of all points of all lines
    bool sorted = true;      // times came ascending
    bool reduced = false;    // the lines are far denser than `pixels`
    int pixels = 0;          // pixel columns the first views were reduced for
};

class PlotView : public QWidget {
    Q_OBJECT
public:
    using Mode = PlotNavigation::Mode;

    explicit PlotView(QWidget* parent = nullptr);
    ~PlotView() override;

    QCustomPlot* customPlot() const { return m_plot; }

    // Empty axes; the axis captions stay as they were.
    void drawEmpty();
    // One line per column through (time, value), named by labels[k], legend in the upper left.
    // The same as drawPrepared(prepareLines(rows, linePixels()), labels), reusing the shown
    // lines' storage where the sizes fit.
    void drawLines(const Table& rows, const std::vector<QString>& labels);

    // The part of drawLines that grows with the rows: copies the points into graph storage,
    // sorts them if the times are not ascending, finds the extents and reduces each line for
    // a first view `pixels` wide (linePixels(), read on the UI thread; <= 0: no reduction).
    // Pure and thread-safe; the result does not refer to `rows`.
    static PreparedLines prepareLines(const Table& rows, int pixels);
    // Shows prepared lines as drawLines would. Hands the storage to the graphs without a copy;
    // the lines shown before are released on a pool thread, so the cost here is per line, not
    // per point.
    void drawPrepared(PreparedLines prepared, const std::vector<QString>& labels);
    // The width, in pixels, to prepare lines for: the plot's, never less than the figure's.
    int linePixels() const;
    // One point per channel: the intermittency runs along the horizontal axis, the channel
    // numbers up the vertical one.
    void drawPoints(const std::vector<int>& channels, const std::vector<double>& values);

    // Writes the figure as it is shown; the format follows the suffix (png, pdf, jpg, bmp).
    bool saveFigure(const QString& fileName);

    Mode mode() const;
    void setMode(Mode mode);

public slots:
    void resetView();
    void saveFigureDialog();

signals:
    // A save from the dialog failed; the text to show the user, without a line end.
    void saveFailed(const QString& message);

private:
    // Here: the graphs are deleted at once and the view keeps their storage for reuse.
    // OnPool: the storage goes too, freed on a pool thread (an hour of points takes tens of
    // milliseconds to give back to the system).
    enum class Release { Here, OnPool };
    void clearPlot(Release release);
    static PreparedLines prepareLines(const Table& rows, int pixels,
                                      std::vector<QVector<QCPGraphData>> reuse);
    void queueReplot();

    // The shown line graphs' point storage, so that the next drawLines of a similar size
    // writes it in place instead of allocating and faulting in again.
    std::vector<QVector<QCPGraphData>> m_storage;

    QCustomPlot* m_plot = nullptr;
    PlotNavigation* m_navigation = nullptr;
};

} // namespace korvane
