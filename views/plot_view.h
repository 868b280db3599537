// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Plot tab: one QCustomPlot axis rect with a navigation tool bar (reset view, pan, box
// zoom, save figure). A widget: UI thread only, except the static prepareLines, which is pure
// and runs on any thread. Draw calls replace the content at once and queue a single replot,
// so a burst of them costs one redraw.

#include "acquisition/block_types.h"
#include "views/plot_look.h"
#include "views/plot_navigation.h"
#include "views/table_graph.h"

#include <QString>
#include <QWidget>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace korvane {

// A block's lines made ready for the plot: everything that grows with the number of rows,
// done. A plain value (no QObject), made on any thread and handed to the UI thread by move.
// It holds no points of its own beyond the first view's reduction: the graphs draw from the
// table itself.
struct PreparedLines {
    struct Line {
        qsizetype count = 0; // points of the column drawn: its rows, fewer if cut short
        Extent values;       // of its points
        // The line reduced for the first view (the whole time span on `pixels` columns);
        // empty when the line is drawn from its points as they are.
        QVector<QCPGraphData> firstView;
    };
    std::vector<Line> lines; // one per column, in column order
    // Set when the times did not come ascending: the rows sorted by time, drawn instead.
    std::shared_ptr<const Table> sortedRows;
    Extent time;          // of all rows
    Extent values;        // of all points of all lines
    bool sorted = true;   // times came ascending
    bool reduced = false; // the lines are far denser than `pixels`
    int pixels = 0;       // pixel columns the first views were reduced for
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
    // The same as drawPrepared(prepareLines(*rows, linePixels()), rows, labels). The graphs
    // share `rows`: nothing is copied.
    void drawLines(std::shared_ptr<const Table> rows, const std::vector<QString>& labels);
    // The same for rows the caller keeps changing (a live view's window): drawn from a copy.
    void drawLines(const Table& rows, const std::vector<QString>& labels);

    // The part of drawLines that grows with the rows: finds the extents, reduces each line
    // for a first view `pixels` wide (linePixels(), read on the UI thread; <= 0: no
    // reduction) and sorts a copy of the rows if their times are not ascending. Pure and
    // thread-safe; the result does not refer to `rows`.
    static PreparedLines prepareLines(const Table& rows, int pixels);
    // Shows lines prepared from `rows` as drawLines would. The lines shown before are released
    // on a pool thread, so the cost here is per line, not per point.
    void drawPrepared(PreparedLines prepared, std::shared_ptr<const Table> rows,
                      const std::vector<QString>& labels);
    // The width, in pixels, to prepare lines for: the plot's, never less than the figure's.
    int linePixels() const;
    // One point per channel: the intermittency runs along the horizontal axis, the channel
    // numbers up the vertical one.
    void drawPoints(const std::vector<int>& channels, const std::vector<double>& values);

    // Writes the figure as it is shown; the format follows the suffix (png, pdf, jpg, bmp).
    bool saveFigure(const QString& fileName);

    Mode mode() const;
    void setMode(Mode mode);

    // What the lines are: the vertical caption names it, its unit stands over the axis (scaled
    // values at first).
    void setQuantity(const Quantity& quantity);
    const Quantity& quantity() const { return m_quantity; }

    // A live view's lines: a new draw keeps the ranges the user zoomed or panned to, and a
    // note under the axes says what the lines are; off, every draw shows the whole lines.
    void setLive(bool live);
    bool isLive() const { return m_live; }
    // A live view's rows that arrived since the last draw, before their cycle is processed:
    // added after the end of each line, in its colour and out of the legend, until the next
    // draw replaces them. The view follows them unless the user zoomed or panned; with
    // `slides` (a full window, which drops as many old rows as come), its start moves with
    // them. Redrawn kLiveRedrawMs after the first rows since the last redraw, no more often.
    void appendLive(const Table& rows, bool slides);
    static constexpr int kLiveRedrawMs = 33;

    // Writes the figure `width` x `height` pixels at `dpi`, with `title` above the axes
    // (none when empty); the format follows the suffix (png, pdf, jpg, bmp).
    bool exportFigure(const QString& fileName, int width, int height, int dpi,
                      const QString& title);

public slots:
    void resetView();
    void saveFigureDialog();

signals:
    // A save from the dialog failed; the text to show the user, without a line end.
    void saveFailed(const QString& message);

private:
    // The graphs go; the tables they drew from are let go on a pool thread (an hour of
    // points takes tens of milliseconds to give back to the system).
    void clearPlot();
    void queueReplot();

    void lineCaptions();
    // Whether the shown ranges are other than the last draw's home ones.
    bool zoomed() const;

    // The ranges that show the lines drawn and the live rows after them.
    void followLive(bool slides);

    QCustomPlot* m_plot = nullptr;
    PlotNavigation* m_navigation = nullptr;
    Extent m_drawnTime, m_drawnValues;  // of the lines drawn last
    std::vector<QCPGraph*> m_liveTails; // appendLive's, one per line
    Extent m_tailTime, m_tailValues;
    QTimer* m_liveRedraw = nullptr;
    Quantity m_quantity = scaledQuantity();
    bool m_live = false;
};

} // namespace korvane
