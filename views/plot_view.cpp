// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/plot_view.h"

#include "acquisition/parallel.h"

#include "views/line_sampling.h"
#include "views/plot_look.h"

#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

namespace {

constexpr int kMinWidth = 500; // a 5 x 4 inch figure at 100 dpi
constexpr int kMinHeight = 400;

// A line reduced for one view of the data: valid while the graph shows the same points
// over the same key range on no more than `pixels` pixel columns (a finer reduction draws
// the same picture).
struct SampledLine {
    const QCPGraphData* data = nullptr;
    qsizetype count = 0;
    double lower = 0.0, upper = 0.0;
    int pixels = 0;
    QVector<QCPGraphData> points;
};

int keyPixels(const QCPAxis* keyAxis) {
    return keyAxis->orientation() == Qt::Horizontal ? keyAxis->axisRect()->width()
                                                    : keyAxis->axisRect()->height();
}

// Unselectable, as every result plot's graphs. The adaptive sampling keeps QCustomPlot's rule
// (reduce only at two or more points per pixel) with a cheaper reduction: an hour of sixteen
// channels is 23 million points, and QCustomPlot's own per-point branches cost several times more
// than a min/max sweep. The reduction for the first view is made while the points are copied in, so
// the first replot of a block does not read them all again.
class InertGraph : public UnselectableGraph {
public:
    using UnselectableGraph::UnselectableGraph;
    void setSampled(SampledLine sampled) { m_sampled = std::move(sampled); }

protected:
    void getOptimizedLineData(QVector<QCPGraphData>* lineData,
                              const QCPGraphDataContainer::const_iterator& begin,
                              const QCPGraphDataContainer::const_iterator& end) const override {
        QCPAxis* keyAxis = mKeyAxis.data();
        if (!lineData || !keyAxis || !mAdaptiveSampling || begin == end ||
            keyAxis->scaleType() != QCPAxis::stLinear) {
            QCPGraph::getOptimizedLineData(lineData, begin, end);
            return;
        }
        const int pixels = keyPixels(keyAxis);
        const auto count = end - begin;
        if (pixels <= 0 || count < 2 * qsizetype(pixels) + 2) {
            QCPGraph::getOptimizedLineData(lineData, begin, end);
            return;
        }
        const QCPGraphData* first = &*begin;
        const QCPRange range = keyAxis->range();
        const SampledLine& s = m_sampled;
        if (s.data == first && s.count == count && s.lower == range.lower &&
            s.upper == range.upper && s.pixels >= pixels && s.pixels <= 2 * pixels) {
            *lineData = s.points;
            return;
        }
        sampleLine(first, first + count, range.lower, range.size() / pixels, *lineData);
    }

private:
    SampledLine m_sampled;
};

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

// Copying one channel into its point storage, with its value extent and, when asked, the
// reduced line of the first view. Runs on a pool thread; touches no QObject.
struct ChannelFill {
    const double* time = nullptr;
    const double* values = nullptr;
    qsizetype count = 0;
    bool sorted = true;
    bool reduce = false;
    double lower = 0.0, upper = 0.0;
    int pixels = 0;
    PreparedLines::Line* line = nullptr;
    Extent extent;
};

// Below this many points the pool's start-up costs more than it saves.
constexpr std::size_t kParallelPoints = 200'000;

void fillChannel(ChannelFill& f) {
    QVector<QCPGraphData>& points = f.line->storage;
    if (f.count > points.capacity() || f.count < points.capacity() / 2) {
        // Fresh, with room for a live window that grows by a row per cycle; an hour's
        // storage is not kept for a minute's block.
        points = QVector<QCPGraphData>();
        points.reserve(f.count + f.count / 8);
    }
    // Storage that a graph somewhere still shares is copied here first (implicit sharing),
    // so a shown line is never overwritten.
    points.resize(f.count);
    QCPGraphData* out = points.data();
    const double* time = f.time;
    const double* values = f.values;
    if (f.reduce) {
        const double step = (f.upper - f.lower) / f.pixels;
        sampleColumns(
            f.count, [time](qsizetype i) { return time[i]; },
            [values](qsizetype i) { return values[i]; }, f.lower, step, f.line->firstView,
            [&](qsizetype i) {
                out[i].key = time[i];
                out[i].value = values[i];
            });
        // The reduction keeps each column's extremes, so its points bound the whole line.
        for (const QCPGraphData& p : f.line->firstView)
            f.extent.add(p.value);
    } else {
        f.line->firstView = QVector<QCPGraphData>();
        for (qsizetype i = 0; i < f.count; ++i) {
            out[i].key = time[i];
            out[i].value = values[i];
            f.extent.add(values[i]);
        }
        // The container's own sort would detach from `storage`; sorting the storage first
        // keeps one copy of the points.
        if (!f.sorted)
            std::sort(points.begin(), points.end(), qcpLessThanSortKey<QCPGraphData>);
    }
    f.line->data = QSharedPointer<QCPGraphDataContainer>::create();
    f.line->data->set(points, true);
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

    m_navigation = new PlotNavigation(m_plot, this);
    m_navigation->setObjectName(QStringLiteral("plotToolBar"));
    connect(m_navigation, &PlotNavigation::saveFailed, this, &PlotView::saveFailed);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_plot, 1);
    layout->addWidget(m_navigation, 0);

    // Until the first draw the axes read as the line plot's, the usual first view.
    setCaptions(m_plot, QStringLiteral("Time (s)"), QStringLiteral("Scaled value"));
    drawEmpty();
}

PlotView::Mode PlotView::mode() const {
    return m_navigation->mode();
}

void PlotView::setMode(Mode mode) {
    m_navigation->setMode(mode);
}

void PlotView::clearPlot(Release release) {
    if (release == Release::OnPool && (m_plot->graphCount() > 0 || !m_storage.empty())) {
        // Holding every reference while the graphs go, then dropping them on the pool.
        std::vector<QSharedPointer<QCPGraphDataContainer>> held;
        for (int i = 0; i < m_plot->graphCount(); ++i)
            held.push_back(m_plot->graph(i)->data());
        m_plot->clearGraphs();
        (void)QtConcurrent::run(workerPool(),
                                [held = std::move(held), storage = std::move(m_storage)]() mutable {
                                    held.clear();
                                    storage.clear();
                                });
        m_storage.clear();
    } else {
        m_plot->clearGraphs();
    }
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
    clearPlot(Release::OnPool);
    m_navigation->setHome(QCPRange(0.0, 1.0), QCPRange(0.0, 1.0));
    queueReplot();
}

int PlotView::linePixels() const {
    return std::max(m_plot->width(), kMinWidth);
}

void PlotView::drawLines(const Table& rows, const std::vector<QString>& labels) {
    // The graphs go first, so the storage they shared is ours alone again and is rewritten
    // without a copy.
    clearPlot(Release::Here);
    drawPrepared(prepareLines(rows, linePixels(), std::move(m_storage)), labels);
}

PreparedLines PlotView::prepareLines(const Table& rows, int pixels) {
    return prepareLines(rows, pixels, {});
}

PreparedLines PlotView::prepareLines(const Table& rows, int pixels,
                                     std::vector<QVector<QCPGraphData>> reuse) {
    PreparedLines out;
    const std::size_t n = rows.rows();
    // Times come ascending from processing and the live window; checking is cheap next to
    // the copy and keeps QCustomPlot's binary searches valid if they ever do not.
    out.sorted = std::is_sorted(rows.time.begin(), rows.time.end());
    if (n > 0) {
        out.time.add(rows.time.front());
        out.time.add(rows.time.back());
        if (!out.sorted)
            for (double t : rows.time)
                out.time.add(t);
    }
    // The first view shows the whole time span; reduce for it as the points go in.
    const double lower = out.time.valid() ? out.time.lo : 0.0;
    const double upper = out.time.valid() ? out.time.hi : 0.0;
    out.pixels = std::max(pixels, 0);
    out.reduced = out.sorted && upper > lower && pixels > 0 && n >= 2 * std::size_t(pixels) + 2;

    const std::size_t channels = rows.columns.size();
    reuse.resize(channels);
    out.lines.resize(channels);
    std::vector<ChannelFill> fills(channels);
    for (std::size_t k = 0; k < channels; ++k) {
        ChannelFill& f = fills[k];
        f.time = rows.time.data();
        f.values = rows.columns[k].data();
        f.count = static_cast<qsizetype>(std::min(n, rows.columns[k].size()));
        f.sorted = out.sorted;
        f.reduce = out.reduced && f.count == qsizetype(n);
        f.lower = lower;
        f.upper = upper;
        f.pixels = out.pixels;
        f.line = &out.lines[k];
        f.line->storage = std::move(reuse[k]);
    }
    reuse.clear();
    // Channels are independent: copy them on all cores, the calling thread taking its share.
    if (n * channels >= kParallelPoints)
        QtConcurrent::blockingMap(workerPool(), fills, fillChannel);
    else
        std::for_each(fills.begin(), fills.end(), fillChannel);
    for (const ChannelFill& f : fills)
        out.values.add(f.extent);
    return out;
}

void PlotView::drawPrepared(PreparedLines prepared, const std::vector<QString>& labels) {
    clearPlot(Release::OnPool);
    setCaptions(m_plot, QStringLiteral("Time (s)"), QStringLiteral("Scaled value"));

    for (std::size_t k = 0; k < prepared.lines.size(); ++k) {
        PreparedLines::Line& line = prepared.lines[k];
        if (!line.data)
            line.data = QSharedPointer<QCPGraphDataContainer>::create();
        auto* graph = new InertGraph(m_plot->xAxis, m_plot->yAxis);
        graph->setData(line.data);
        graph->setName(k < labels.size() ? labels[k] : QString());
        graph->setPen(QPen(channelColour(k), 1.0));
        graph->setLineStyle(QCPGraph::lsLine);
        graph->setAdaptiveSampling(true);
        // A line with several points per pixel is a band of vertical strokes; smoothing
        // them costs most of a replot and shows nothing a plain stroke does not.
        graph->setAntialiased(!prepared.reduced);
        const QCPGraphDataContainer& data = *line.data;
        if (prepared.reduced && !line.firstView.isEmpty() && !data.isEmpty()) {
            SampledLine sampled;
            sampled.data = &*data.constBegin();
            sampled.count = data.size();
            sampled.lower = prepared.time.lo;
            sampled.upper = prepared.time.hi;
            sampled.pixels = prepared.pixels;
            sampled.points = std::move(line.firstView);
            graph->setSampled(std::move(sampled));
        }
        m_storage.push_back(std::move(line.storage));
    }
    m_plot->legend->setFont(sizedFont(font(), 8));
    m_plot->legend->setVisible(m_plot->graphCount() > 0);

    const Extent& time = prepared.time;
    const QCPRange x =
        time.valid() && time.hi > time.lo ? QCPRange(time.lo, time.hi) : paddedRange(time, 0.0);
    const QCPRange y = paddedRange(prepared.values, 0.05);
    m_navigation->setHome(x, y);
    queueReplot();
}

void PlotView::drawPoints(const std::vector<int>& channels, const std::vector<double>& values) {
    clearPlot(Release::OnPool);
    setCaptions(m_plot, QStringLiteral("Intermittency"), QStringLiteral("Channel"));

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
    auto* graph = new InertGraph(m_plot->yAxis, m_plot->xAxis);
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
