// SPDX-License-Identifier: GPL-3.0-or-later
// The result views (plot, summary table, raw data pane) and the live view.
#include "acquisition/free_on_pool.h"
#include "acquisition/live_window.h"
#include "acquisition/number_format.h"
#include "app/acquisition_window.h"
#include "app/hotwire_page.h"
#include "app/placement.h"
#include "views/plot_view.h"
#include "views/raw_data_view.h"
#include "views/spectrum_view.h"
#include "views/statistics_view.h"
#include "views/summary_table.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>

#include <algorithm>
#include <optional>

namespace korvane {

void AcquisitionWindow::buildResultViews(Placer* plotPlacer) {
    plotView_ = new PlotView(plotPage_);
    plotView_->setObjectName("plotArea");
    plotPlacer->place(plotView_, Place::rel(0.01, 0.1, 0.98, 0.8).relWidth().relHeight());
    QObject::connect(plotView_, &PlotView::saveFailed, this,
                     [this](const QString& message) { status(message + "\n"); });

    auto* summaryPlacer = new Placer(summaryPage_);
    tree = new SummaryTable(summaryPage_);
    summaryPlacer->place(tree, Place::rel(0.05, 0.05, 600, 500));

    auto* rawPlacer = new Placer(rawPage_);
    txtData = new RawDataView(rawPage_);
    // The pane's own scroll bars stand where the separate ones would.
    rawPlacer->place(txtData, Place::rel(0.01, 0.1, 0.952, 0.862).relWidth().relHeight());

    // Spectrum and statistics follow every block and every cycle of a live view.
    spectrumView_ = new SpectrumView(spectrumPage_);
    auto* spectrumPlacer = new Placer(spectrumPage_);
    spectrumPlacer->place(spectrumView_,
                          Place::rel(0.01, 0.045, 0.98, 0.945).relWidth().relHeight());
    statisticsView_ = new StatisticsView(statisticsPage_);
    auto* statisticsPlacer = new Placer(statisticsPage_);
    statisticsPlacer->place(statisticsView_,
                            Place::rel(0.01, 0.045, 0.98, 0.945).relWidth().relHeight());
    lblSpectrumQuantity = new QLabel(spectrumPage_);
    lblSpectrumQuantity->setObjectName("lblSpectrumQuantity");
    spectrumPlacer->place(lblSpectrumQuantity,
                          Place::rel(0.01, 0.005, 0.98, 0.035).relWidth().relHeight());
    lblStatisticsQuantity = new QLabel(statisticsPage_);
    lblStatisticsQuantity->setObjectName("lblStatisticsQuantity");
    statisticsPlacer->place(lblStatisticsQuantity,
                            Place::rel(0.01, 0.005, 0.98, 0.035).relWidth().relHeight());
    hotwirePage_ = new HotwirePage(
        *session_, [this] { return runRequest(entAcqTime); }, hotwireTab_);
    (new Placer(hotwireTab_))
        ->place(hotwirePage_, Place::rel(0.0, 0.0, 1.0, 1.0).relWidth().relHeight());
    const auto failed = [this](const QString& message) { status(message + "\n"); };
    QObject::connect(spectrumView_, &SpectrumView::saveFailed, this, failed);
    QObject::connect(statisticsView_, &StatisticsView::saveFailed, this, failed);
}

QString AcquisitionWindow::plotType() const {
    const QAbstractButton* checked = plotGroup_->checkedButton();
    return checked ? checked->property("value").toString() : QString();
}

void AcquisitionWindow::plot() {
    plotCycle(false);
}

namespace {
// What the views need of a block beside the result, made on the worker.
struct WindowDisplay : DisplayData {
    LineIndex rawIndex;                         // of the raw text, when the block has one
    std::optional<TableLineMetrics> rawMetrics; // of its rows as lines, when it has none
    std::optional<PreparedLines> lines;         // plot data of the plot type chosen at the start
    bool filteredLines = false;                 // lines are of the filtered rows
    std::optional<PreparedSpectra> spectra;     // the Spectrum tab's curves
};
} // namespace

// The plot type and width are taken now, when the run starts; a timed block's plot data are
// prepared on the worker for them. A live view's small window is drawn directly.
DisplayPreparer AcquisitionWindow::displayPreparer() const {
    const QString type = plotType();
    const bool filtered = type == "filt";
    const bool prepare = type != "int";
    const int pixels = plotView_->linePixels();
    return [filtered, prepare, pixels](const BlockResult& result, const BlockAnalysis* analysis) {
        auto display = std::make_shared<WindowDisplay>();
        display->filteredLines = filtered;
        if (result.isZero)
            return std::shared_ptr<DisplayData>(display);
        if (result.textsLeft)
            display->rawMetrics = rawLineMetrics(result);
        else
            display->rawIndex = buildLineIndex(result.rawStr);
        if (prepare && !result.viewing && (!filtered || result.filtered))
            display->lines = PlotView::prepareLines(filtered ? result.filt : result.raw, pixels);
        if (analysis)
            display->spectra = SpectrumView::prepareSpectra(result.actualChans, *analysis);
        return std::shared_ptr<DisplayData>(display);
    };
}

// `prepared`: plot data made on the worker, used when they are of the rows this draw needs.
void AcquisitionWindow::plotCycle(bool newCycle, DisplayData* prepared) {
    updateTreeview();
    const QString type = plotType();
    if (type == "int") {
        // Before any block: empty axes with the intermittency plot's captions.
        if (lastSample_)
            plotView_->drawPoints(lastSample_->actualChans, lastSample_->intermittency);
        else
            plotView_->drawPoints({}, {});
        return;
    }
    const bool filtered = type == "filt";
    const std::shared_ptr<const BlockResult>& owner = filtered ? lastSample_ : lastBlock_;
    const BlockResult* source = owner.get();
    if (!source || (filtered && !source->filtered)) {
        plotView_->drawEmpty();
        return;
    }
    const Table& rows = filtered ? source->filt : source->raw;
    // A live view plots its moving window; any other block is drawn as it is, uncopied.
    const bool live = isViewing() || (source->viewing && source == lastSample_.get());
    if (live && (newCycle || viewVals_.rows() == 0))
        viewVals_ = updateLiveWindow(std::move(viewVals_), rows, session_->viewCount());
    else if (!live)
        viewVals_ = Table();
    std::vector<QString> labels;
    for (std::size_t k = 0; k < source->actualChans.size(); ++k) {
        QString label = QString("Chan %1").arg(source->actualChans[k]);
        if (filtered && k < source->intermittency.size())
            label += " Int = " + short3Text(source->intermittency[k]);
        labels.push_back(label);
    }
    auto* display = dynamic_cast<WindowDisplay*>(prepared);
    // The plot shares the block's table; the live window changes with every cycle.
    const std::shared_ptr<const Table> shared(owner, &rows);
    if (!live && display && display->lines && display->filteredLines == filtered)
        plotView_->drawPrepared(std::move(*display->lines), shared, labels);
    else if (live)
        plotView_->drawLines(viewVals_, labels);
    else
        plotView_->drawLines(shared, labels);
}

void AcquisitionWindow::updateTreeview() {
    tree->clearRows();
    if (lastBlock_ && lastBlock_->raw.rows() > 1 && lastSample_)
        tree->setRows(lastSample_->summaryVals);
}

void AcquisitionWindow::radPlotChange() {
    viewVals_ = Table();
    session_->restartViewWindow();
    plotView_->drawEmpty();
    plot();
    writeConfig(QStringLiteral("plottype"), plotType());
}

void AcquisitionWindow::showBlock(const ProcessedBlock& block) {
    const std::shared_ptr<const BlockResult>& result = block.result;
    // The blocks shown until now, kept until every view has let go of them and then freed
    // on the pool: an hour's block is hundreds of megabytes, too many to free here.
    std::vector<std::shared_ptr<const BlockResult>> shown{lastBlock_, lastSample_};
    const auto release = qScopeGuard([&shown] {
        if (shown[0] || shown[1])
            freeOnPool(std::move(shown));
    });
    lastBlock_ = result;
    if (result->isZero)
        return;
    lastSample_ = result;
    auto* display = dynamic_cast<WindowDisplay*>(block.display.get());
    // The pane shares the result's text, or its rows, instead of copying them.
    if (result->textsLeft) {
        txtData->setLines(rawLines(result, display && display->rawMetrics
                                               ? std::move(*display->rawMetrics)
                                               : rawLineMetrics(*result)));
    } else {
        txtData->setText(std::shared_ptr<const std::string>(result, &result->rawStr),
                         display ? std::move(display->rawIndex) : buildLineIndex(result->rawStr));
    }
    plotCycle(result->viewing, display);
    hotwirePage_->showBlock(block);
    if (block.analysis) {
        QStringList velocity;
        for (int c : block.velocityShown)
            velocity << QString::number(c);
        const QString quantity =
            velocity.isEmpty() ? QString("Every channel in volts (no hot-wire calibration in use).")
                               : QString("Velocity in m/s on channel(s) %1 (hot-wire calibration); "
                                         "the others in volts.")
                                     .arg(velocity.join(", "));
        lblSpectrumQuantity->setText(quantity);
        lblStatisticsQuantity->setText(quantity);
        const BlockAnalysis& shown = block.shownAnalysis ? *block.shownAnalysis : *block.analysis;
        // The curves were made on the worker from the same analysis.
        if (display && display->spectra)
            spectrumView_->showPrepared(*display->spectra);
        else
            spectrumView_->showSpectra(result->actualChans, shown);
        statisticsView_->showStatistics(result->actualChans, shown, block.sampleRate);
    } else {
        spectrumView_->clear();
        statisticsView_->clear();
    }
}

Answer AcquisitionWindow::acqView() {
    if (session_->phase() == Phase::Viewing)
        return session_->stopView();
    viewVals_ = Table();
    return session_->startView(runRequest(nullptr));
}

} // namespace korvane
