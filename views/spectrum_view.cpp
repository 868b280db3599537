// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/spectrum_view.h"

#include "views/plot_look.h"
#include "views/plot_navigation.h"

#include <QCheckBox>
#include <QStringList>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvane {

namespace {

constexpr double kSlope = -5.0 / 3.0;
// The bands' opacity: light enough for sixteen to overlap and leave the lines readable.
int bandAlpha(std::size_t bands) {
    return std::clamp(int(90 / std::max<std::size_t>(bands, 1)), 12, 45);
}

// The x and y ranges of empty axes: three decades of frequency, six of density.
const QCPRange kEmptyX(1.0, 1000.0);
const QCPRange kEmptyY(1e-6, 1.0);

// A log axis cannot place zero, a negative or a non-finite value; NaN leaves a gap instead.
double drawable(double v) {
    return v > 0.0 && std::isfinite(v) ? v : std::numeric_limits<double>::quiet_NaN();
}

void setLogAxis(QCPAxis* axis, const QSharedPointer<QCPAxisTickerLog>& ticker) {
    axis->setScaleType(QCPAxis::stLogarithmic);
    axis->setTicker(ticker);
    // 10 to the power, as superscripts: short labels that read at a glance.
    axis->setNumberFormat(QStringLiteral("eb"));
    axis->setNumberPrecision(0);
}

// Filling a band of tens of thousands of points costs a replot several tenths of a second
// per channel, far more than the lines; a band longer than this is drawn as its envelope.
constexpr qsizetype kBandPoints = 2048;

// The band over equal steps of log frequency, each step's lowest lower and highest upper
// bound at its first and last frequency: it covers every bin's interval, and where bins are
// sparser than the steps (the low frequencies) it keeps them as they are.
void envelope(QVector<QCPGraphData>& lower, QVector<QCPGraphData>& upper) {
    const qsizetype n = lower.size();
    if (n <= kBandPoints)
        return;
    const double first = std::log(lower.front().key);
    const double step = (std::log(lower.back().key) - first) / double(kBandPoints / 2);
    QVector<QCPGraphData> lo, hi;
    lo.reserve(kBandPoints + 2);
    hi.reserve(kBandPoints + 2);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (qsizetype i = 0; i < n;) {
        const double end = first + step * (std::floor((std::log(lower[i].key) - first) / step) + 1);
        double a = std::numeric_limits<double>::infinity(), b = -a;
        qsizetype j = i;
        for (; j < n && (j == i || std::log(lower[j].key) < end); ++j) {
            a = std::min(a, lower[j].value); // NaN, a gap, is passed over by both
            b = std::max(b, upper[j].value);
        }
        const bool any = b >= a;
        for (qsizetype k : {i, j - 1}) {
            lo.append(QCPGraphData(lower[k].key, any ? a : nan));
            hi.append(QCPGraphData(lower[k].key, any ? b : nan));
            if (j - 1 == i)
                break;
        }
        i = j;
    }
    lower = std::move(lo);
    upper = std::move(hi);
}

// One channel's points above 0 Hz, ready for its graphs.
struct ChannelCurves {
    std::size_t position = 0; // in the channel list: picks the colour
    int channel = 0;
    QVector<QCPGraphData> density, lower, upper;
};

ChannelCurves curvesOf(const analysis::Spectrum& s) {
    ChannelCurves c;
    const std::size_t n =
        std::min({s.frequency.size(), s.density.size(), s.lower.size(), s.upper.size()});
    c.density.reserve(qsizetype(n));
    c.lower.reserve(qsizetype(n));
    c.upper.reserve(qsizetype(n));
    for (std::size_t k = 0; k < n; ++k) {
        const double f = s.frequency[k];
        if (!(f > 0.0))
            continue;
        c.density.append(QCPGraphData(f, drawable(s.density[k])));
        c.lower.append(QCPGraphData(f, drawable(s.lower[k])));
        c.upper.append(QCPGraphData(f, drawable(s.upper[k])));
    }
    envelope(c.lower, c.upper);
    return c;
}

QSharedPointer<QCPGraphDataContainer> containerOf(const QVector<QCPGraphData>& points) {
    auto data = QSharedPointer<QCPGraphDataContainer>::create();
    data->set(points, true);
    return data;
}

// The graph shares the prepared points: nothing is copied on the UI thread.
QCPGraph* addGraph(QCustomPlot* plot, const QSharedPointer<QCPGraphDataContainer>& data) {
    auto* graph = new UnselectableGraph(plot->xAxis, plot->yAxis);
    graph->setData(data);
    graph->setAdaptiveSampling(true);
    return graph;
}

// The density level at the geometric middle of the frequencies, from the bins within a
// factor sqrt(2) of it (one bin alone is as noisy as the estimate).
bool slopeAnchor(const QVector<QCPGraphData>& density, double& frequency, double& level) {
    if (density.isEmpty())
        return false;
    const double lo = density.front().key, hi = density.back().key;
    frequency = std::sqrt(lo * hi);
    double logSum = 0.0;
    int count = 0;
    for (const QCPGraphData& p : density)
        if (p.key >= frequency / M_SQRT2 && p.key <= frequency * M_SQRT2 && p.value > 0.0) {
            logSum += std::log(p.value);
            ++count;
        }
    if (count == 0)
        return false;
    level = std::exp(logSum / count);
    return true;
}

} // namespace

SpectrumView::SpectrumView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("spectrumView"));
    m_plot = new QCustomPlot(this);
    m_plot->setObjectName(QStringLiteral("spectrumPlot"));
    m_plot->setMinimumSize(400, 300);
    m_plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_plot->setPlottingHint(QCP::phFastPolylines, true);
    m_plot->setNoAntialiasingOnDrag(true);
    m_plot->setAutoAddPlottableToLegend(false);
    m_plot->axisRect()->setupFullAxesBox(true);
    const auto ticker = QSharedPointer<QCPAxisTickerLog>::create();
    for (QCPAxis* axis : {m_plot->xAxis, m_plot->xAxis2, m_plot->yAxis, m_plot->yAxis2})
        setLogAxis(axis, ticker);
    m_plot->xAxis2->setTickLabels(false);
    m_plot->yAxis2->setTickLabels(false);
    // Up to sixteen entries: a column beside the axes, where no line can run under it.
    placeLegendOutside(m_plot, LegendPlace::Right);
    m_plot->legend->setVisible(false);
    setQuantity(scaledQuantity());

    m_slope = new QCPItemLine(m_plot);
    m_slope->setObjectName(QStringLiteral("slopeGuide"));
    m_slope->setPen(QPen(QColor(0x30, 0x30, 0x30), 1.5, Qt::DashLine));
    m_slope->setClipToAxisRect(true);
    m_slopeLabel = new QCPItemText(m_plot);
    m_slopeLabel->setObjectName(QStringLiteral("slopeLabel"));
    m_slopeLabel->setText(QStringLiteral("−5/3"));
    m_slopeLabel->setFont(sizedFont(font(), 11));
    m_slopeLabel->setColor(QColor(0x30, 0x30, 0x30));
    m_slopeLabel->setPositionAlignment(Qt::AlignLeft | Qt::AlignBottom);
    m_slopeLabel->setPadding(QMargins(3, 1, 3, 1));
    // Over the lines it may fall on, the label stays legible.
    m_slopeLabel->setBrush(QColor(255, 255, 255, 210));

    m_navigation = new PlotNavigation(m_plot, this);
    m_navigation->setObjectName(QStringLiteral("spectrumToolBar"));
    connect(m_navigation, &PlotNavigation::saveFailed, this, &SpectrumView::saveFailed);
    m_slopeBox = new QCheckBox(tr("−5/3 slope"), m_navigation);
    m_slopeBox->setObjectName(QStringLiteral("chkSlope"));
    m_slopeBox->setToolTip(tr("Show a line of slope −5/3, the inertial range of turbulence"));
    m_slopeBox->setChecked(true);
    m_navigation->addTool(m_slopeBox);
    connect(m_slopeBox, &QCheckBox::toggled, this, [this] {
        updateSlope();
        m_plot->replot(QCustomPlot::rpQueuedReplot);
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_plot, 1);
    layout->addWidget(m_navigation, 0);
    clear();
}

void SpectrumView::setQuantity(const Quantity& quantity) {
    setCaptions(m_plot, QStringLiteral("Frequency (Hz)"),
                QStringLiteral("PSD (%1/Hz)").arg(quantity.squared));
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

void SpectrumView::clearContent() {
    m_plot->clearGraphs();
    m_plot->legend->setVisible(false);
    setPlotNote(m_plot, QString());
    m_haveSlope = false;
}

void SpectrumView::clear() {
    clearContent();
    updateSlope();
    m_navigation->setHome(kEmptyX, kEmptyY);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

PreparedSpectra
SpectrumView::prepareSpectra(const std::vector<int>& channels,
                             const std::vector<analysis::ChannelAnalysis>& analysis) {
    PreparedSpectra out;
    const std::size_t count = std::min(channels.size(), analysis.size());
    for (std::size_t k = 0; k < count; ++k) {
        const analysis::Spectrum& s = analysis[k].spectrum;
        if (!s.undefined.empty() || s.frequency.empty()) {
            QStringList why;
            for (const analysis::Undefined& note : s.undefined)
                why << QString::fromStdString(analysis::undefinedText(note));
            out.notes << tr("No spectrum for channel %1: %2").arg(channels[k]).arg(why.join(' '));
            continue;
        }
        ChannelCurves c = curvesOf(s);
        // A constant channel's spectrum is defined, and zero throughout.
        if (std::none_of(c.density.cbegin(), c.density.cend(),
                         [](const QCPGraphData& p) { return p.value > 0.0; })) {
            out.notes << tr("No spectrum for channel %1: the density is zero at every frequency "
                            "(a constant channel), which a log axis cannot show.")
                             .arg(channels[k]);
            continue;
        }
        for (const QCPGraphData& p : c.lower)
            if (p.value > 0.0)
                out.yLo = std::min(out.yLo, p.value);
        for (const QCPGraphData& p : c.upper)
            if (p.value > 0.0)
                out.yHi = std::max(out.yHi, p.value);
        if (!c.density.isEmpty()) {
            out.xLo = std::min(out.xLo, c.density.front().key);
            out.xHi = std::max(out.xHi, c.density.back().key);
        }
        if (out.shown.empty() && slopeAnchor(c.density, out.slopeFrequency, out.slopeLevel)) {
            out.haveSlope = true;
            out.slopeFrom = std::max(c.density.front().key, out.slopeFrequency / 10.0);
            out.slopeTo = std::min(c.density.back().key, out.slopeFrequency * 10.0);
        }
        PreparedSpectra::Curves curves;
        curves.position = k;
        curves.channel = channels[k];
        curves.density = containerOf(c.density);
        curves.lower = containerOf(c.lower);
        curves.upper = containerOf(c.upper);
        out.shown.push_back(std::move(curves));
    }
    return out;
}

void SpectrumView::showSpectra(const std::vector<int>& channels,
                               const std::vector<analysis::ChannelAnalysis>& analysis) {
    showPrepared(prepareSpectra(channels, analysis));
}

void SpectrumView::showPrepared(const PreparedSpectra& spectra) {
    clearContent();
    const auto& shown = spectra.shown;
    // Every band first, so that no channel's band veils another's line.
    for (const PreparedSpectra::Curves& c : shown) {
        QColor fill = channelColour(c.position);
        fill.setAlpha(bandAlpha(shown.size()));
        QCPGraph* lower = addGraph(m_plot, c.lower);
        QCPGraph* upper = addGraph(m_plot, c.upper);
        for (QCPGraph* g : {lower, upper}) {
            g->setName(tr("Chan %1, 95 % interval").arg(c.channel));
            g->setPen(Qt::NoPen);
        }
        lower->setBrush(fill);
        lower->setChannelFillGraph(upper);
        lower->setAntialiasedFill(false);
    }
    for (const PreparedSpectra::Curves& c : shown) {
        QCPGraph* line = addGraph(m_plot, c.density);
        line->setName(tr("Chan %1").arg(c.channel));
        line->setPen(QPen(channelColour(c.position), 1.2));
        line->addToLegend();
    }
    m_plot->legend->setVisible(!shown.empty());
    setPlotNote(m_plot, spectra.notes.join('\n'));

    // The guide through the middle of the first spectrum, two decades long at most.
    m_haveSlope = spectra.haveSlope;
    if (m_haveSlope) {
        const double fMid = spectra.slopeFrequency, level = spectra.slopeLevel;
        const double from = spectra.slopeFrom, to = spectra.slopeTo;
        const auto at = [&](double f) { return level * std::pow(f / fMid, kSlope); };
        m_slope->start->setCoords(from, at(from));
        m_slope->end->setCoords(to, at(to));
        const double mid = std::sqrt(from * to);
        m_slopeLabel->position->setCoords(mid, at(mid));
    }
    updateSlope();

    const double xLo = spectra.xLo, xHi = spectra.xHi, yLo = spectra.yLo, yHi = spectra.yHi;
    const bool haveX = xHi > xLo, haveY = yHi >= yLo && yLo > 0.0;
    // A factor of 2 either way keeps the band's extremes off the frame.
    m_navigation->setHome(haveX ? QCPRange(xLo, xHi) : kEmptyX,
                          haveY ? QCPRange(yLo / 2.0, yHi * 2.0) : kEmptyY);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

bool SpectrumView::slopeShown() const {
    return m_slopeBox->isChecked();
}

void SpectrumView::setSlopeShown(bool shown) {
    m_slopeBox->setChecked(shown);
}

void SpectrumView::updateSlope() {
    const bool visible = m_haveSlope && m_slopeBox->isChecked();
    m_slope->setVisible(visible);
    m_slopeLabel->setVisible(visible);
}

bool SpectrumView::saveFigure(const QString& fileName) {
    return m_navigation->saveFigure(fileName);
}

} // namespace korvane
