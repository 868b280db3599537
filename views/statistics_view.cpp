// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/statistics_view.h"

#include "analysis/intensity_text.h"
#include "views/plot_look.h"
#include "views/plot_navigation.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

using analysis::Figure;
using analysis::TurbulenceStatistics;

// The unit a row's figures are in.
enum class Unit { None, OfQuantity, Percent };

// One row of the statistics table, the same for each channel. The member pointer lets fillTable
// read any figure with s.*value, so adding a plain figure needs only a new entry in kRows. An
// entry that leaves out the unit gets None and its label stands alone.
struct Row {
    const char* label;
    Figure figure; // whose notes say why the value is undefined
    double TurbulenceStatistics::*value;
    Unit unit = Unit::None;
};

// The order here is the order on screen: fillTable and setRowNames both use the position in this
// array as the table row. Skewness and Flatness share one figure, as do the three rows on the
// integral time scale, so such rows give the same reasons when undefined.
constexpr Row kRows[] = {
    {"Mean", Figure::Mean, &TurbulenceStatistics::mean, Unit::OfQuantity},
    {"StDev", Figure::StandardDeviation, &TurbulenceStatistics::stdev, Unit::OfQuantity},
    {"Turbulence intensity", Figure::TurbulenceIntensity, &TurbulenceStatistics::intensity,
     Unit::Percent},
    {"Skewness", Figure::Moments, &TurbulenceStatistics::skewness},
    {"Flatness", Figure::Moments, &TurbulenceStatistics::flatness},
    {"Integral time scale (s)", Figure::IntegralTimeScale,
     &TurbulenceStatistics::integralTimeScale},
    {"Taylor microscale (s)", Figure::TaylorMicroscale, &TurbulenceStatistics::taylorMicroscale},
    {"Independent samples", Figure::IntegralTimeScale, &TurbulenceStatistics::independentSamples},
    {"Std. error of mean", Figure::IntegralTimeScale, &TurbulenceStatistics::standardErrorOfMean,
     Unit::OfQuantity},
};
// Also the table row where the scales begin: with these nine rows, kScaleRows[0] is drawn in row
// 9.
constexpr int kRowCount = int(std::size(kRows));

// Every reason given for one figure (of the statistics or the scales), one sentence a line.
template <class Figures> QString reasons(const Figures& s, Figure figure) {
    // Stays empty when no note matches the figure, so the result is an empty string rather than a
    // placeholder.
    QStringList out;
    for (const analysis::Undefined& note : s.undefined)
        if (note.figure == figure)
            out << QString::fromStdString(analysis::undefinedText(note));
    return out.join('\n');
}

// Below them, where a channel is a velocity, its scales under Taylor's hypothesis.
using analysis::TurbulenceScales;
// Like Row, but read from a channel's optional scales, and without a unit field because the label
// already contains the unit.
struct ScaleRow {
    const char* label;
    Figure figure;
    double TurbulenceScales::*value; // null: the fitted range, as text
};

// The fit and its range are two rows with one figure. They therefore get the same tool tip,
// whether that is the basis of the fit or the reason there is none.
constexpr ScaleRow kScaleRows[] = {
    {"Integral length (m)", Figure::IntegralLength, &TurbulenceScales::integralLength},
    {"Taylor microscale (m)", Figure::TaylorLength, &TurbulenceScales::taylorLength},
    {"ε, 15ν⟨(∂u/∂x)²⟩ (m²/s³)", Figure::DissipationIsotropic,
     &TurbulenceScales::dissipationIsotropic},
    {"ε, k^-5/3 fit (m²/s³)", Figure::DissipationSpectral, &TurbulenceScales::dissipationSpectral},
    {"k^-5/3 fit range (rad/m)", Figure::DissipationSpectral, nullptr},
    {"Kolmogorov η (m)", Figure::KolmogorovScales, &TurbulenceScales::kolmogorovLength},
    {"Kolmogorov τη (s)", Figure::KolmogorovScales, &TurbulenceScales::kolmogorovTime},
    {"Kolmogorov vη (m/s)", Figure::KolmogorovScales, &TurbulenceScales::kolmogorovVelocity},
    {"Reλ", Figure::TaylorReynolds, &TurbulenceScales::taylorReynolds},
    {"ν of air (m²/s)", Figure::Viscosity, &TurbulenceScales::kinematicViscosity},
};
constexpr int kScaleRowCount = int(std::size(kScaleRows));

// What a defined scale rests on, for its cell's tool tip.
QString scaleNote(const TurbulenceScales& s, const ScaleRow& row) {
    switch (row.figure) {
    case Figure::DissipationIsotropic:
        return s.derivativeFiltered ? QStringLiteral("∂u/∂t of the low-pass filtered velocity")
                                    : QStringLiteral("∂u/∂t of the unfiltered velocity");
    case Figure::DissipationSpectral:
        // The range is optional and is dereferenced below, so a missing one has to leave here.
        if (!s.inertialRange)
            return {};
        return QString("C ε^(2/3) k^(-5/3), C = %1, fitted over %2 to %3 Hz (%4 bands, slope %5)")
            .arg(analysis::kKolmogorovConstant)
            .arg(s.inertialRange->lowHz, 0, 'g', 4)
            .arg(s.inertialRange->highHz, 0, 'g', 4)
            .arg(s.inertialRange->bands)
            .arg(s.inertialRange->slope, 0, 'f', 2);
    case Figure::Viscosity:
        return QString("Sutherland's law, air at %1 °C and %2 Pa%3")
            .arg(s.temperatureC, 0, 'f', 2)
            .arg(s.pressurePa, 0, 'f', 0)
            .arg(s.pressureAssumed ? QStringLiteral(" (standard atmosphere, assumed)") : QString());
    default:
        return {};
    }
}

// Makes a new cell that has no owner yet; fillTable hands it to the table, which then owns it. The
// flag `defined` picks the tool tip: what the value rests on, or why there is none.
QTableWidgetItem* scaleItem(const TurbulenceScales& s, const ScaleRow& row) {
    QString text;
    bool defined = true;
    if (row.value) {
        const double v = s.*row.value;
        // Six significant digits, so 0.000123456789 reads 0.000123457. A NaN is written as "nan"
        // and explained by the tool tip.
        text = QString::number(v, 'g', 6);
        defined = std::isfinite(v);
    } else if (s.inertialRange) {
        text = QString("%1–%2")
                   .arg(s.inertialRange->lowWavenumber, 0, 'g', 4)
                   .arg(s.inertialRange->highWavenumber, 0, 'g', 4);
    } else {
        text = QStringLiteral("none");
        defined = false;
    }
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    item->setToolTip(defined ? scaleNote(s, row) : reasons(s, row.figure));
    return item;
}

// Widens a range by a share of its own width at each end: -0.2 to 1.0 with margin 0.05 spans 1.2,
// so it becomes -0.26 to 1.06. When hi is not above lo there is no width to scale, and a range one
// unit wide around lo is used: 3 to 3 gives 2.5 to 3.5.
QCPRange padded(double lo, double hi, double margin) {
    if (!(hi > lo))
        return QCPRange(lo - 0.5, lo + 0.5);
    return QCPRange(lo - margin * (hi - lo), hi + margin * (hi - lo));
}

// A small plot of the tab, its legend in a row above the axes, its navigation bar under it.
QCustomPlot* makePlot(QWidget* parent, const char* name, PlotNavigation*& navigation,
                      const char* barName) {
    auto* plot = new QCustomPlot(parent);
    plot->setObjectName(QLatin1String(name));
    plot->setMinimumSize(250, 180);
    plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Each graph enters the legend when it is created, so addGraph has no legend step. The legend
    // itself stays hidden until a draw function has a curve to name.
    plot->setAutoAddPlottableToLegend(true);
    plot->axisRect()->setupFullAxesBox(true);
    placeLegendOutside(plot, LegendPlace::Above, 9);
    plot->legend->setVisible(false);
    // Handed back through the reference parameter, so the caller's member is set by the time
    // makePlot returns.
    navigation = new PlotNavigation(plot, parent);
    navigation->setObjectName(QLatin1String(barName));
    return plot;
}

QCPGraph* addGraph(QCustomPlot* plot, const QVector<QCPGraphData>& points, const QString& name,
                   const QPen& pen) {
    // The constructor registers the graph with the plot, which owns it. The returned pointer is
    // good only until emptyPlot clears the graphs.
    auto* graph = new UnselectableGraph(plot->xAxis, plot->yAxis);
    // `true` says the points are already sorted, and the container skips its own sort. Callers
    // must pass keys in ascending order, or lookups and drawing go wrong.
    graph->data()->set(points, true);
    graph->setName(name);
    graph->setPen(pen);
    return graph;
}

// Takes away graphs, legend and note, and resets the home view to 0 to 1 on both axes. Items are
// not graphs and survive this, which is why drawChannel hides the zero line itself.
void emptyPlot(QCustomPlot* plot, PlotNavigation* navigation) {
    plot->clearGraphs();
    plot->legend->setVisible(false);
    setPlotNote(plot, QString());
    navigation->setHome(QCPRange(0.0, 1.0), QCPRange(0.0, 1.0));
}

} // namespace

StatisticsView::StatisticsView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statisticsView"));

    m_table = new QTableWidget(kRowCount, 0, this);
    m_table->setObjectName(QStringLiteral("tblStatistics"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::ContiguousSelection);
    // Every cell as wide and tall as its text: nothing elided, many channels scroll sideways.
    m_table->setTextElideMode(Qt::ElideNone);
    m_table->setWordWrap(false);
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->horizontalHeader()->setTextElideMode(Qt::ElideNone);
    m_table->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reaches setRowNames and fitTableHeight, which use only the table, so it can run before the
    // channel box and the plots exist.
    setQuantity(scaledQuantity());
    // Many channels: the side scroll bar comes and goes with the width.
    connect(
        m_table->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
        [this] { fitTableHeight(); }, Qt::QueuedConnection);

    m_channelBox = new QComboBox(this);
    m_channelBox->setObjectName(QStringLiteral("cmbStatChannel"));
    m_channelBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* channelLabel = new QLabel(tr("Channel"), this);
    channelLabel->setBuddy(m_channelBox);

    m_pdf = makePlot(this, "pdfPlot", m_pdfNavigation, "pdfToolBar");
    m_acf = makePlot(this, "acfPlot", m_acfNavigation, "acfToolBar");
    // Owned by the plot. A straight item runs on without end through its two points, so (0, 0) and
    // (1, 0) give a level line at ρ = 0 across any zoom.
    m_zeroLine = new QCPItemStraightLine(m_acf);
    m_zeroLine->setPen(QPen(QColor(0x90, 0x90, 0x90), 1.0, Qt::DotLine));
    m_zeroLine->point1->setCoords(0.0, 0.0);
    m_zeroLine->point2->setCoords(1.0, 0.0);
    for (PlotNavigation* navigation : {m_pdfNavigation, m_acfNavigation})
        connect(navigation, &PlotNavigation::saveFailed, this, &StatisticsView::saveFailed);

    auto* chooser = new QHBoxLayout;
    chooser->addWidget(channelLabel);
    chooser->addWidget(m_channelBox);
    chooser->addStretch(1);
    auto* plots = new QHBoxLayout;
    for (auto [plot, navigation] : {std::pair{m_pdf, m_pdfNavigation}, {m_acf, m_acfNavigation}}) {
        auto* column = new QVBoxLayout;
        column->setSpacing(0);
        column->addWidget(plot, 1);
        column->addWidget(navigation, 0);
        plots->addLayout(column, 1);
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_table, 0);
    layout->addLayout(chooser, 0);
    layout->addLayout(plots, 1);

    // Serves the user's choice of a channel. Code that refills the box blocks its signals and
    // calls drawChannel itself, so each refill draws once.
    connect(m_channelBox, &QComboBox::currentIndexChanged, this, &StatisticsView::drawChannel);
    clear();
}

// Only the row names change at once; the plots' captions take the unit from m_quantity at the next
// drawChannel.
void StatisticsView::setQuantity(const Quantity& quantity) {
    m_quantity = quantity;
    setRowNames();
}

void StatisticsView::setRowNames() {
    QStringList rowNames;
    for (const Row& row : kRows) {
        QString name = tr(row.label);
        if (row.unit == Unit::OfQuantity)
            name += QStringLiteral(" (%1)").arg(m_quantity.unit);
        else if (row.unit == Unit::Percent)
            name += QStringLiteral(" (%)");
        rowNames << name;
    }
    // Follows the table's present row count, so the count must be set before this runs. With 9
    // rows the loop does nothing; with 19 it adds all ten scale labels.
    for (int r = kRowCount; r < m_table->rowCount(); ++r)
        rowNames << tr(kScaleRows[r - kRowCount].label);
    m_table->setVerticalHeaderLabels(rowNames);
    fitTableHeight();
}

// Every statistics row and a scroll bar for many channels, no taller: the plots take the
// rest, and the scales of a velocity scroll below the statistics rather than push them away.
void StatisticsView::fitTableHeight() {
    // Applies the style and font first; sizes measured before that could be those of another font.
    m_table->ensurePolished();
    QHeaderView* rows = m_table->verticalHeader();
    // At most 14 rows: a table of 9 shows them all, one of 19 shows five scales and scrolls to the
    // rest.
    const int shown = std::min(m_table->rowCount(), kRowCount + 5);
    m_table->resizeRowsToContents();
    int height = 0;
    for (int r = 0; r < shown; ++r)
        height += rows->sectionSize(r);
    // Room for the side scroll bar only while it shows: else a part of the next row would
    // show in its place.
    const QScrollBar* side = m_table->horizontalScrollBar();
    const int bar = side->maximum() > 0 ? side->sizeHint().height() : 0;
    // Adds up what surrounds the rows as well. For example, 9 rows of 24 px, a 24 px heading, no
    // scroll bar and a 1 px frame make 216 + 24 + 0 + 2 = 242 px.
    m_table->setFixedHeight(height + m_table->horizontalHeader()->sizeHint().height() + bar +
                            2 * m_table->frameWidth());
}

void StatisticsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Both change the height of a row of text, and the table's fixed height would not follow by
    // itself.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        fitTableHeight();
}

void StatisticsView::clear() {
    m_channels.clear();
    m_statistics.clear();
    m_scales.clear();
    m_table->setColumnCount(0);
    {
        const QSignalBlocker block(m_channelBox);
        m_channelBox->clear();
    }
    // No position matches -1, so both plots are left as empty axes with their captions.
    drawChannel(-1);
}

// Gives the channel's number, not its position in the list; -1 when nothing is chosen.
int StatisticsView::shownChannel() const {
    const int index = m_channelBox->currentIndex();
    return index >= 0 && index < int(m_channels.size()) ? m_channels[std::size_t(index)] : -1;
}

void StatisticsView::showStatistics(const std::vector<int>& channels,
                                    const std::vector<analysis::ChannelAnalysis>& analysis,
                                    double sampleRate) {
    // Must be read before m_channels is replaced, since afterwards the box's old index would point
    // into the new list.
    const int before = shownChannel();
    // Entries without a partner are dropped: three channels with two analyses give two columns.
    // The three member vectors thus have equal length, which fillTable and the draw functions rely
    // on when they index them by one position.
    const std::size_t count = std::min(channels.size(), analysis.size());
    m_channels.assign(channels.begin(), channels.begin() + std::ptrdiff_t(count));
    m_statistics.clear();
    m_statistics.reserve(count);
    m_scales.clear();
    for (std::size_t k = 0; k < count; ++k) {
        m_statistics.push_back(analysis[k].statistics);
        m_scales.push_back(analysis[k].scales);
    }
    m_sampleRate = sampleRate;
    fillTable();

    // Keeps the user's channel across blocks: if channel 3 was shown and the new list is 1, 3, 5,
    // the index becomes 1. If the channel is gone, the first one is taken.
    int index = 0;
    {
        // Clearing and filling the box changes its index several times, and each change would
        // otherwise redraw both plots.
        const QSignalBlocker block(m_channelBox);
        m_channelBox->clear();
        for (std::size_t k = 0; k < count; ++k) {
            m_channelBox->addItem(tr("Chan %1").arg(m_channels[k]));
            if (m_channels[k] == before)
                index = int(k);
        }
        m_channelBox->setCurrentIndex(count > 0 ? index : -1);
    }
    drawChannel(m_channelBox->currentIndex());
}

void StatisticsView::fillTable() {
    // Deletes the old cells, so a channel without scales does not keep those of the channel that
    // had its column before.
    m_table->clearContents();
    const bool scales =
        std::any_of(m_scales.begin(), m_scales.end(), [](const auto& s) { return s.has_value(); });
    // The scale rows exist when at least one channel has scales. The names are rebuilt after the
    // count changes because setRowNames reads it.
    if (m_table->rowCount() != kRowCount + (scales ? kScaleRowCount : 0)) {
        m_table->setRowCount(kRowCount + (scales ? kScaleRowCount : 0));
        setRowNames();
    }
    m_table->setColumnCount(int(m_channels.size()));
    QStringList headings;
    for (int channel : m_channels)
        headings << tr("Chan %1").arg(channel);
    m_table->setHorizontalHeaderLabels(headings);
    for (int c = 0; c < int(m_channels.size()); ++c) {
        const TurbulenceStatistics& s = m_statistics[std::size_t(c)];
        for (int r = 0; r < kRowCount; ++r) {
            const double v = s.*kRows[r].value;
            auto* item = new QTableWidgetItem(QString::number(v, 'g', 6));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // This row replaces the plain number set above with the text from intensityPercent,
            // and takes its tool tip from there too.
            if (kRows[r].unit == Unit::Percent) {
                const analysis::IntensityText ti = analysis::intensityPercent(s);
                item->setText(QString::fromStdString(ti.text));
                item->setToolTip(QString::fromStdString(ti.reason));
            } else if (!std::isfinite(v)) {
                item->setToolTip(reasons(s, kRows[r].figure));
            }
            m_table->setItem(r, c, item);
        }
        // A channel without scales leaves its cells in these rows empty while its neighbours fill
        // theirs.
        if (const auto& scale = m_scales[std::size_t(c)])
            for (int r = 0; r < kScaleRowCount; ++r)
                m_table->setItem(kRowCount + r, c, scaleItem(*scale, kScaleRows[r]));
    }
    fitTableHeight();
}

// Draws both plots from scratch for a position in the channel list. Emptying them first means that
// an index out of range, or a curve that cannot be drawn, leaves nothing of the previous channel.
void StatisticsView::drawChannel(int index) {
    emptyPlot(m_pdf, m_pdfNavigation);
    emptyPlot(m_acf, m_acfNavigation);
    // The same test sets the step in drawAutocorrelation; the two must agree, or the caption would
    // name a unit the lags are not in.
    const bool haveRate = m_sampleRate > 0.0 && std::isfinite(m_sampleRate);
    const int small = 12;
    setCaptions(m_pdf, m_quantity.caption(),
                tr("Probability density (%1)").arg(m_quantity.reciprocal), small, small);
    setCaptions(m_acf, haveRate ? tr("Lag τ (s)") : tr("Lag (samples)"), tr("Autocorrelation ρ"),
                small, small);
    m_zeroLine->setVisible(false);
    if (index >= 0 && index < int(m_statistics.size())) {
        drawDensity(std::size_t(index));
        drawAutocorrelation(std::size_t(index));
    }
    m_pdf->replot(QCustomPlot::rpQueuedReplot);
    m_acf->replot(QCustomPlot::rpQueuedReplot);
}

void StatisticsView::drawDensity(std::size_t position) {
    const int channel = m_channels[position];
    const TurbulenceStatistics& s = m_statistics[position];
    const analysis::Histogram& h = s.histogram;
    const std::size_t bins = h.density.size();
    // Bins need one edge more than their number, four bins five edges, because the loop below
    // reads edges[bins].
    if (bins == 0 || h.edges.size() != bins + 1) {
        setPlotNote(m_pdf, tr("No probability density for channel %1: %2")
                               .arg(channel)
                               .arg(reasons(s, Figure::Histogram)));
        return;
    }
    // Steps from edge to edge; the last bin's value once more closes it at the right edge.
    QVector<QCPGraphData> steps;
    steps.reserve(qsizetype(bins + 1));
    double top = 0.0;
    // Densities 0.2 and 0.5 over edges 0, 1, 2 give the points (0, 0.2), (1, 0.5), (2, 0.5). With
    // lsStepLeft each value holds until the next key, so both bins get their full width.
    for (std::size_t i = 0; i <= bins; ++i) {
        const double d = h.density[std::min(i, bins - 1)];
        steps.append(QCPGraphData(h.edges[i], d));
        top = std::max(top, d);
    }
    QColor colour = channelColour(position);
    QCPGraph* histogram = addGraph(m_pdf, steps, tr("Chan %1").arg(channel), QPen(colour, 1.2));
    histogram->setLineStyle(QCPGraph::lsStepLeft);
    // Lowered only after the outline's pen was made from the same colour, so the outline stays
    // opaque and just the fill is faint.
    colour.setAlpha(50);
    histogram->setBrush(colour);

    // The curve has one value per bin centre, and equal sizes keep centres[i] in range. Without it
    // the histogram still stands and the note gives the reason.
    if (s.gaussian.size() == h.centres.size() && !s.gaussian.empty()) {
        QVector<QCPGraphData> curve;
        curve.reserve(qsizetype(s.gaussian.size()));
        for (std::size_t i = 0; i < s.gaussian.size(); ++i) {
            curve.append(QCPGraphData(h.centres[i], s.gaussian[i]));
            top = std::max(top, s.gaussian[i]);
        }
        addGraph(m_pdf, curve, tr("Gaussian"), QPen(QColor(0x20, 0x20, 0x20), 1.5));
    } else {
        setPlotNote(m_pdf, reasons(s, Figure::Gaussian));
    }
    m_pdf->legend->setVisible(true);
    // Edges 0 to 10 give a view from -0.2 to 10.2, and a peak of 0.5 a top of 0.54. A peak of zero
    // would leave an axis without height, so 1 is used.
    m_pdfNavigation->setHome(padded(h.edges.front(), h.edges.back(), 0.02),
                             QCPRange(0.0, top > 0.0 ? top * 1.08 : 1.0));
}

void StatisticsView::drawAutocorrelation(std::size_t position) {
    const int channel = m_channels[position];
    const TurbulenceStatistics& s = m_statistics[position];
    const std::vector<double>& rho = s.autocorrelation;
    if (rho.empty()) {
        setPlotNote(m_acf, tr("No autocorrelation for channel %1: %2")
                               .arg(channel)
                               .arg(reasons(s, Figure::Autocorrelation)));
        return;
    }
    // Lag k is drawn at k times this: at 1000 Hz, k = 5 falls at 0.005 s; without a usable rate it
    // falls at 5 samples.
    const double step =
        m_sampleRate > 0.0 && std::isfinite(m_sampleRate) ? 1.0 / m_sampleRate : 1.0;
    QVector<QCPGraphData> points;
    points.reserve(qsizetype(rho.size()));
    // Starting from 0 and 1 keeps both levels in view whatever the curve does; only finite values
    // widen the range, as a NaN or infinity would spoil it.
    double lo = 0.0, hi = 1.0;
    for (std::size_t k = 0; k < rho.size(); ++k) {
        points.append(QCPGraphData(double(k) * step, rho[k]));
        if (std::isfinite(rho[k])) {
            lo = std::min(lo, rho[k]);
            hi = std::max(hi, rho[k]);
        }
    }
    addGraph(m_acf, points, tr("Chan %1").arg(channel), QPen(channelColour(position), 1.2));
    m_acf->legend->setVisible(true);
    m_zeroLine->setVisible(true);
    // There is at least one point, as an empty curve returned earlier. A single point has lag 0
    // and no width, hence the fallback to 0 to 1.
    const double last = points.back().key;
    m_acfNavigation->setHome(last > 0.0 ? QCPRange(0.0, last) : QCPRange(0.0, 1.0),
                             padded(lo, hi, 0.05));
}

} // namespace korvane
