// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/plot_view.h"

#include "acquisition/free_on_pool.h"

#include "views/plot_look.h"

#include <QFileInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

namespace {

constexpr int kMinWidth = 500; // a 5 x 4 inch figure at 100 dpi
constexpr int kMinHeight = 400;

// The data's extent with `margin` of its span on each side; flat or missing data still get
// a visible range.
QCPRange paddedRange(const Extent& b, double margin) {
    if (!b.valid())
        return QCPRange(0.0, 1.0);
    const double span = b.hi - b.lo;
    if (span <= 0.0)
        return QCPRange(b.lo - 0.5, b.hi + 0.5);
    return QCPRange(b.lo - margin * span, b.hi + margin * span);
}

// One column's extent and, when asked, its reduction for the first view. Runs on a pool
// thread; touches no QObject.
struct LineFill {
    const double* time = nullptr;
    const double* values = nullptr;
    qsizetype count = 0;
    bool reduce = false;
    LineView view;
    PreparedLines::Line* line = nullptr;
    Extent extent;
};

// Below this many points the pool's start-up costs more than it saves.
constexpr std::size_t kParallelPoints = 200'000;

void fillLine(LineFill& f) {
    f.line->count = f.count;
    if (f.reduce) {
        TableGraph::pointsFor(f.time, f.values, f.count, f.view, f.line->firstView);
        // The reduction keeps each column's extremes, so its points bound the whole line.
        for (const QCPGraphData& p : f.line->firstView)
            f.extent.add(p.value);
    } else {
        for (qsizetype i = 0; i < f.count; ++i)
            f.extent.add(f.values[i]);
    }
}

// The rows in time order (a stable sort: rows of equal times keep theirs).
std::shared_ptr<const Table> sortedByTime(const Table& rows) {
    std::vector<std::size_t> order(rows.time.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return rows.time[a] < rows.time[b]; });
    auto sorted = std::make_shared<Table>();
    sorted->time.reserve(order.size());
    for (std::size_t i : order)
        sorted->time.push_back(rows.time[i]);
    sorted->columns.resize(rows.columns.size());
    for (std::size_t k = 0; k < rows.columns.size(); ++k) {
        // A column cut short has no value at the times of the rows it lacks: NaN, a gap.
        const std::vector<double>& column = rows.columns[k];
        std::vector<double>& out = sorted->columns[k];
        out.reserve(order.size());
        for (std::size_t i : order)
            out.push_back(i < column.size() ? column[i] : std::numeric_limits<double>::quiet_NaN());
    }
    return sorted;
}

} // namespace

PlotView::~PlotView() = default;

PlotView::PlotView(QWidget* parent) : QWidget(parent) {
    m_plot = new QCustomPlot(this);
    m_plot->setObjectName(QStringLiteral("plot"));
    m_plot->setMinimumSize(kMinWidth, kMinHeight);
    m_plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_plot->setPlottingHint(QCP::phFastPolylines, true);
    m_plot->setNoAntialiasingOnDrag(true);
    m_plot->setAutoAddPlottableToLegend(true);
    // A closed frame: the top and right axes mirror the bottom and left ones, unlabelled.
    m_plot->axisRect()->setupFullAxesBox(true);

    // Beside the axes at their top, not inside them: sixteen entries over the upper left
    // corner would hide the start of every curve.
    placeLegendOutside(m_plot, LegendPlace::Right);
    m_plot->legend->setVisible(false);

    m_liveRedraw = new QTimer(this);
    m_liveRedraw->setSingleShot(true);
    connect(m_liveRedraw, &QTimer::timeout, this, &PlotView::queueReplot);

    m_navigation = new PlotNavigation(m_plot, this);
    m_navigation->setObjectName(QStringLiteral("plotToolBar"));
    connect(m_navigation, &PlotNavigation::saveFailed, this, &PlotView::saveFailed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_plot, 1);
    layout->addWidget(m_navigation, 0);

    // Until the first draw the axes read as the line plot's, the usual first view.
    lineCaptions();
    drawEmpty();
}

PlotView::Mode PlotView::mode() const {
    return m_navigation->mode();
}

void PlotView::setMode(Mode mode) {
    m_navigation->setMode(mode);
}

void PlotView::clearPlot() {
    if (m_plot->graphCount() > 0) {
        // The tables go on the pool when the graphs held the last of them.
        std::vector<std::shared_ptr<const Table>> held;
        for (int i = 0; i < m_plot->graphCount(); ++i)
            if (const auto* line = dynamic_cast<const TableGraph*>(m_plot->graph(i)))
                held.push_back(line->rows());
        m_plot->clearGraphs();
        if (!held.empty())
            freeOnPool(std::move(held));
    }
    m_liveTails.clear();
    m_tailTime = m_tailValues = m_drawnTime = m_drawnValues = Extent{};
    m_liveRedraw->stop();
    m_plot->legend->setVisible(false);
    const auto xTicker = QSharedPointer<QCPAxisTicker>::create();
    const auto yTicker = QSharedPointer<QCPAxisTicker>::create();
    m_plot->xAxis->setTicker(xTicker);
    m_plot->xAxis2->setTicker(xTicker);
    m_plot->yAxis->setTicker(yTicker);
    m_plot->yAxis2->setTicker(yTicker);
}

void PlotView::queueReplot() {
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void PlotView::drawEmpty() {
    clearPlot();
    m_navigation->setHome(QCPRange(0.0, 1.0), QCPRange(0.0, 1.0));
    queueReplot();
}

int PlotView::linePixels() const {
    return std::max(m_plot->width(), kMinWidth);
}

void PlotView::drawLines(std::shared_ptr<const Table> rows, const std::vector<QString>& labels) {
    PreparedLines prepared = prepareLines(*rows, linePixels());
    drawPrepared(std::move(prepared), std::move(rows), labels);
}

void PlotView::drawLines(const Table& rows, const std::vector<QString>& labels) {
    drawLines(std::make_shared<const Table>(rows), labels);
}

PreparedLines PlotView::prepareLines(const Table& given, int pixels) {
    PreparedLines out;
    // Times come ascending from processing and the live window; checking is cheap next to
    // the reduction and keeps the graphs' binary searches valid if they ever do not.
    out.sorted = std::is_sorted(given.time.begin(), given.time.end());
    if (!out.sorted)
        out.sortedRows = sortedByTime(given);
    const Table& rows = out.sortedRows ? *out.sortedRows : given;
    const std::size_t n = rows.rows();
    if (n > 0) {
        out.time.add(rows.time.front());
        out.time.add(rows.time.back());
    }
    // The first view shows the whole time span; reduce for it here, off the UI thread.
    const double lower = out.time.valid() ? out.time.lo : 0.0;
    const double upper = out.time.valid() ? out.time.hi : 0.0;
    out.pixels = std::max(pixels, 0);
    out.reduced = upper > lower && pixels > 0 && n >= 2 * std::size_t(pixels) + 2;

    const std::size_t channels = rows.columns.size();
    out.lines.resize(channels);
    std::vector<LineFill> fills(channels);
    for (std::size_t k = 0; k < channels; ++k) {
        LineFill& f = fills[k];
        f.time = rows.time.data();
        f.values = rows.columns[k].data();
        f.count = static_cast<qsizetype>(std::min(n, rows.columns[k].size()));
        f.reduce = out.reduced;
        f.view = {lower, upper, out.pixels};
        f.line = &out.lines[k];
    }
    // Channels are independent: on all cores, the calling thread taking its share.
    if (n * channels >= kParallelPoints)
        parallelFor(fills.size(), [&fills](std::size_t k) { fillLine(fills[k]); });
    else
        std::for_each(fills.begin(), fills.end(), fillLine);
    for (const LineFill& f : fills) {
        f.line->values = f.extent;
        out.values.add(f.extent);
    }
    return out;
}

void PlotView::drawPrepared(PreparedLines prepared, std::shared_ptr<const Table> rows,
                            const std::vector<QString>& labels) {
    // A live view keeps the user's zoom from cycle to cycle.
    const bool keepRanges = m_live && zoomed();
    clearPlot();
    lineCaptions();
    if (prepared.sortedRows)
        rows = std::move(prepared.sortedRows);
    if (!rows)
        rows = std::make_shared<const Table>();

    const LineView first{prepared.time.lo, prepared.time.hi, prepared.pixels};
    for (std::size_t k = 0; k < prepared.lines.size(); ++k) {
        PreparedLines::Line& line = prepared.lines[k];
        // Lines prepared from other rows than these are not drawn past the rows there are.
        const qsizetype count = k < rows->columns.size()
                                    ? std::min({line.count, qsizetype(rows->rows()),
                                                qsizetype(rows->columns[k].size())})
                                    : 0;
        auto* graph = new TableGraph(m_plot->xAxis, m_plot->yAxis, rows, k, count, line.values);
        graph->setName(k < labels.size() ? labels[k] : QString());
        graph->setPen(QPen(channelColour(k), 1.0));
        graph->setLineStyle(QCPGraph::lsLine);
        graph->setAdaptiveSampling(true);
        // A line with several points per pixel is a band of vertical strokes; smoothing
        // them costs most of a replot and shows nothing a plain stroke does not.
        graph->setAntialiased(!prepared.reduced);
        if (prepared.reduced && count == line.count)
            graph->setViewData(line.firstView, first);
        else if (count > 0)
            graph->holdAllPoints();
    }
    m_plot->legend->setFont(sizedFont(font(), 8));
    m_plot->legend->setVisible(m_plot->graphCount() > 0);

    m_drawnTime = prepared.time;
    m_drawnValues = prepared.values;
    const Extent& time = prepared.time;
    const QCPRange x =
        time.valid() && time.hi > time.lo ? QCPRange(time.lo, time.hi) : paddedRange(time, 0.0);
    const QCPRange y = paddedRange(prepared.values, 0.05);
    m_navigation->setHome(x, y, !keepRanges);
    queueReplot();
}

void PlotView::appendLive(const Table& rows, bool slides) {
    const std::size_t n = rows.rows();
    if (!m_live || n == 0)
        return;
    if (m_liveTails.empty()) {
        for (int i = 0; i < m_plot->graphCount(); ++i) {
            const QCPGraph* line = m_plot->graph(i);
            if (!dynamic_cast<const TableGraph*>(line))
                continue;
            auto* tail = new UnselectableGraph(m_plot->xAxis, m_plot->yAxis);
            tail->removeFromLegend();
            tail->setName(line->name());
            tail->setPen(line->pen());
            tail->setLineStyle(QCPGraph::lsLine);
            m_liveTails.push_back(tail);
        }
    }
    const QVector<double> keys(rows.time.begin(), rows.time.end());
    for (std::size_t k = 0; k < m_liveTails.size() && k < rows.columns.size(); ++k) {
        const std::vector<double>& column = rows.columns[k];
        if (column.size() < n)
            continue;
        for (std::size_t i = 0; i < n; ++i)
            m_tailValues.add(column[i]);
        m_liveTails[k]->addData(
            keys, QVector<double>(column.begin(), column.begin() + qsizetype(n)), true);
    }
    m_tailTime.add(rows.time.front());
    m_tailTime.add(rows.time.back());
    followLive(slides);
    if (!m_liveRedraw->isActive())
        m_liveRedraw->start(kLiveRedrawMs);
}

void PlotView::followLive(bool slides) {
    // A full window loses at its end as many rows as came; it starts that much later.
    double lo = m_drawnTime.valid() ? m_drawnTime.lo : m_tailTime.lo;
    if (slides && m_drawnTime.valid())
        lo += m_tailTime.hi - m_tailTime.lo;
    const double hi = std::max(m_tailTime.hi, m_drawnTime.valid() ? m_drawnTime.hi : lo);
    Extent values = m_drawnValues;
    values.add(m_tailValues);
    const QCPRange x = hi > lo ? QCPRange(lo, hi) : paddedRange(m_tailTime, 0.0);
    m_navigation->setHome(x, paddedRange(values, 0.05), !zoomed());
}

bool PlotView::zoomed() const {
    return m_plot->xAxis->range() != m_navigation->homeX() ||
           m_plot->yAxis->range() != m_navigation->homeY();
}

void PlotView::setQuantity(const Quantity& quantity) {
    if (m_quantity == quantity)
        return;
    m_quantity = quantity;
    if (m_plot->xAxis->label() == QLatin1String("Time (s)"))
        lineCaptions();
    queueReplot();
}

// The vertical caption is the quantity's name alone ("Scaled value"); its unit stands over
// the axis.
void PlotView::lineCaptions() {
    setCaptions(m_plot, QStringLiteral("Time (s)"), m_quantity.name);
    setVerticalUnit(m_plot, m_quantity.unit);
}

void PlotView::setLive(bool live) {
    if (m_live == live)
        return;
    m_live = live;
    // The board's values as they come: a zero run's offsets are not taken off them.
    setPlotNote(m_plot, live ? tr("Live view: values without zeros subtracted.") : QString());
    queueReplot();
}

bool PlotView::exportFigure(const QString& fileName, int width, int height, int dpi,
                            const QString& title) {
    QCPTextElement* heading = nullptr;
    if (!title.isEmpty()) {
        m_plot->plotLayout()->insertRow(0);
        heading = new QCPTextElement(m_plot, title, sizedFont(font(), 12));
        heading->setObjectName(QStringLiteral("figureTitle"));
        m_plot->plotLayout()->addElement(0, 0, heading);
        m_plot->plotLayout()->setRowStretchFactor(0, 0.001);
    }
    const bool ok = PlotNavigation::writeFigure(m_plot, fileName, width, height, dpi);
    if (heading) {
        m_plot->plotLayout()->remove(heading);
        m_plot->plotLayout()->simplify();
        queueReplot();
    }
    return ok;
}

void PlotView::drawPoints(const std::vector<int>& channels, const std::vector<double>& values) {
    clearPlot();
    setCaptions(m_plot, QStringLiteral("Intermittency"), QStringLiteral("Channel"));
    setVerticalUnit(m_plot, QString());

    // Channels are the graph's keys on the vertical axis, so each point sits on its
    // channel's row and the intermittency reads off horizontally.
    const std::size_t count = std::min(channels.size(), values.size());
    QVector<QCPGraphData> points(static_cast<qsizetype>(count));
    Extent channelBounds, valueBounds;
    for (std::size_t i = 0; i < count; ++i) {
        points[qsizetype(i)] = QCPGraphData(double(channels[i]), values[i]);
        channelBounds.add(double(channels[i]));
        valueBounds.add(values[i]);
    }
    auto container = QSharedPointer<QCPGraphDataContainer>::create();
    container->set(points, std::is_sorted(channels.begin(), channels.begin() + count));
    auto* graph = new UnselectableGraph(m_plot->yAxis, m_plot->xAxis);
    graph->setData(container);
    graph->setName(QStringLiteral("Intermittency"));
    graph->setLineStyle(QCPGraph::lsNone);
    graph->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, channelColour(0), 7));
    m_plot->legend->setVisible(false);

    auto channelTicker = QSharedPointer<QCPAxisTickerFixed>::create();
    channelTicker->setTickStep(1.0);
    channelTicker->setScaleStrategy(QCPAxisTickerFixed::ssMultiples);
    m_plot->yAxis->setTicker(channelTicker);
    m_plot->yAxis2->setTicker(channelTicker);

    const QCPRange x = paddedRange(valueBounds, 0.05);
    const QCPRange y = channelBounds.valid()
                           ? QCPRange(channelBounds.lo - 0.5, channelBounds.hi + 0.5)
                           : QCPRange(0.0, 1.0);
    m_navigation->setHome(x, y);
    queueReplot();
}

void PlotView::resetView() {
    m_navigation->resetView();
}

bool PlotView::saveFigure(const QString& fileName) {
    return m_navigation->saveFigure(fileName);
}

void PlotView::saveFigureDialog() {
    m_navigation->saveFigureDialog();
}

} // namespace korvane
