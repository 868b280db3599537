// SPDX-License-Identifier: GPL-3.0-or-later
// The result views (plot, summary table, raw data pane) and the live view.
#include "acquisition/free_on_pool.h"
#include "acquisition/live_window.h"
#include "acquisition/number_format.h"
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"
#include "app/hotwire_page.h"
#include "views/plot_view.h"
#include "views/raw_data_view.h"
#include "views/spectrum_view.h"
#include "views/statistics_view.h"
#include "views/summary_table.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <tuple>

namespace korvane {

namespace {
// A page's one view, filling it under an optional line that says what it shows.
QVBoxLayout* pageColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(2);
    return column;
}
} // namespace

void AcquisitionWindow::buildResultViews(QVBoxLayout* plotColumn) {
    plotView_ = new PlotView(plotPage_);
    plotView_->setObjectName("plotArea");
    plotColumn->addWidget(plotView_, 1);
    QObject::connect(plotView_, &PlotView::saveFailed, this,
                     [this](const QString& message) { status(message + "\n"); });

    tree = new SummaryTable(summaryPage_);
    pageColumn(summaryPage_)->addWidget(tree);

    txtData = new RawDataView(rawPage_);
    pageColumn(rawPage_)->addWidget(txtData);

    // Spectrum and statistics follow every block and every cycle of a live view.
    spectrumView_ = new SpectrumView(spectrumPage_);
    statisticsView_ = new StatisticsView(statisticsPage_);
    lblSpectrumQuantity = new QLabel(spectrumPage_);
    lblSpectrumQuantity->setObjectName("lblSpectrumQuantity");
    lblStatisticsQuantity = new QLabel(statisticsPage_);
    lblStatisticsQuantity->setObjectName("lblStatisticsQuantity");
    for (auto [page, label, view] : {std::tuple<QWidget*, QLabel*, QWidget*>{
                                         spectrumPage_, lblSpectrumQuantity, spectrumView_},
                                     {statisticsPage_, lblStatisticsQuantity, statisticsView_}}) {
        label->setWordWrap(true);
        QVBoxLayout* column = pageColumn(page);
        column->addWidget(label, 0);
        column->addWidget(view, 1);
    }
    hotwirePage_ = new HotwirePage(
        *session_, [this] { return runRequest(RunKind::Sample); }, hotwireTab_);
    pageColumn(hotwireTab_)->addWidget(hotwirePage_);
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

bool AcquisitionWindow::velocityChosen() const {
    return cmbQuantity->isEnabled() && cmbQuantity->currentData().toString() == "velocity";
}

// Offered while a channel has a calibration in use, or the run shown has velocities; chosen
// by itself when a first calibration is put to use, as a hot-wire user wants U(t).
void AcquisitionWindow::offerQuantities() {
    const bool inUse = !session_->velocitySetup().empty();
    const bool offered = inUse || (lastVelocity_ && lastVelocity_->hasData());
    const bool wasOffered = cmbQuantity->isEnabled();
    lblQuantity->setVisible(offered);
    cmbQuantity->setVisible(offered);
    cmbQuantity->setEnabled(offered);
    if (offered && !wasOffered && inUse) {
        const QSignalBlocker quiet(cmbQuantity);
        cmbQuantity->setCurrentIndex(cmbQuantity->findData("velocity"));
    }
}

void AcquisitionWindow::quantityChanged() {
    plot();
    showAnalysis(nullptr);
}

// `prepared`: plot data made on the worker, used when they are of the rows this draw needs.
void AcquisitionWindow::plotCycle(bool newCycle, DisplayData* prepared) {
    updateTreeview();
    const QString type = plotType();
    if (type == "int") {
        // Before any block: empty axes with the intermittency plot's captions.
        plotView_->setLive(false);
        if (lastSample_)
            plotView_->drawPoints(lastSample_->actualChans, lastSample_->intermittency);
        else
            plotView_->drawPoints({}, {});
        return;
    }
    const bool filtered = type == "filt";
    const bool velocity = velocityChosen();
    plotView_->setQuantity(velocity ? velocityQuantity() : scaledQuantity());
    const std::shared_ptr<const BlockResult>& owner = filtered ? lastSample_ : lastBlock_;
    const BlockResult* source = owner.get();
    // The velocities belong to the last sample block or cycle; a zero block has none.
    std::shared_ptr<const Table> velocityRows;
    if (velocity && lastVelocity_ && source == lastSample_.get())
        velocityRows = filtered
                           ? lastVelocityFiltered_
                           : std::shared_ptr<const Table>(lastVelocity_, &lastVelocity_->velocity);
    const bool live = isViewing() || (source && source->viewing && source == lastSample_.get());
    plotView_->setLive(live);
    if (!source || (filtered && !source->filtered) || (velocity && !velocityRows)) {
        plotView_->drawEmpty();
        return;
    }
    const Table& rows = velocity ? *velocityRows : filtered ? source->filt : source->raw;
    // A live view plots its moving window; any other block is drawn as it is, uncopied.
    if (live && (newCycle || viewVals_.rows() == 0))
        viewVals_ = updateLiveWindow(std::move(viewVals_), rows, session_->viewCount());
    else if (!live)
        viewVals_ = Table();
    const std::vector<int>& channels = velocity ? lastVelocity_->channels : source->actualChans;
    std::vector<QString> labels;
    for (std::size_t k = 0; k < channels.size(); ++k) {
        QString label = QString("Chan %1").arg(channels[k]);
        if (filtered && !velocity && k < source->intermittency.size())
            label += " Int = " + short3Text(source->intermittency[k]);
        labels.push_back(label);
    }
    auto* display = dynamic_cast<WindowDisplay*>(prepared);
    // The plot shares the block's table; the live window changes with every cycle.
    const std::shared_ptr<const Table> shared =
        velocity ? velocityRows : std::shared_ptr<const Table>(owner, &rows);
    if (!live && !velocity && display && display->lines && display->filteredLines == filtered)
        plotView_->drawPrepared(std::move(*display->lines), shared, labels);
    else if (live)
        plotView_->drawLines(viewVals_, labels);
    else
        plotView_->drawLines(shared, labels);
}

// Only the scaled values are drawn as they come: the filter needs the whole block, and the
// velocities and intermittency its processing.
void AcquisitionWindow::showArrivedRows(const std::shared_ptr<const ArrivedRows>& arrived) {
    const QString type = plotType();
    if (!isViewing() || type == "filt" || type == "int" || velocityChosen())
        return;
    if (!plotView_->isLive()) {
        // The view's first rows: its window, empty as yet, replaces the block shown before.
        std::vector<QString> labels;
        for (int channel : arrived->channels)
            labels.push_back(QString("Chan %1").arg(channel));
        plotView_->setQuantity(scaledQuantity());
        plotView_->setLive(true);
        Table empty;
        empty.columns.resize(arrived->channels.size());
        plotView_->drawLines(viewVals_.rows() > 0 ? viewVals_ : empty, labels);
    }
    plotView_->appendLive(arrived->rows, liveWindowSlides(session_->viewCount()));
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
    std::vector<std::shared_ptr<const void>> shown{lastBlock_,    lastSample_,
                                                   lastVelocity_, lastVelocityFiltered_,
                                                   lastAnalysis_, lastVelocityAnalysis_};
    const auto release = qScopeGuard([&shown] {
        if (std::any_of(shown.begin(), shown.end(), [](const auto& p) { return p != nullptr; }))
            freeOnPool(std::move(shown));
    });
    lastBlock_ = result;
    if (result->isZero)
        return;
    lastSample_ = result;
    // A block just acquired has no file until it is saved; an opened run keeps its name.
    const bool opened = block.runText.isEmpty() && block.linesExpected == 0;
    if (!opened) {
        runFileName_.clear();
        runComment_ = entComment->text();
    }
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
    lastAnalysis_ = block.analysis;
    lastSampleRate_ = block.sampleRate;
    const bool hasVelocity = block.velocity && block.velocity->hasData();
    lastVelocity_ = hasVelocity ? block.velocity : nullptr;
    lastVelocityAnalysis_ = hasVelocity ? block.velocityAnalysis : nullptr;
    lastVelocityFiltered_ = hasVelocity ? block.velocityFiltered : nullptr;
    offerQuantities();
    plotCycle(result->viewing, display);
    hotwirePage_->showBlock(block);
    showAnalysis(display);
}

// The spectrum and statistics of the last block: of the scaled values of every channel, or
// of the velocities of the calibrated ones, as the quantity choice says.
void AcquisitionWindow::showAnalysis(DisplayData* prepared) {
    if (!lastSample_ || !lastAnalysis_) {
        spectrumView_->clear();
        statisticsView_->clear();
        return;
    }
    const bool velocity = velocityChosen() && lastVelocity_ && lastVelocityAnalysis_;
    const Quantity quantity = velocity ? velocityQuantity() : scaledQuantity();
    spectrumView_->setQuantity(quantity);
    statisticsView_->setQuantity(quantity);
    QString text = "Every channel in volts (no hot-wire calibration in use).";
    if (velocity) {
        QStringList numbers;
        for (int c : lastVelocity_->channels)
            numbers << QString::number(c);
        text = QString("Velocity in m/s on channel(s) %1 (hot-wire calibration); the other "
                       "channels in volts under the quantity \"Scaled value\" on the Plot tab.")
                   .arg(numbers.join(", "));
    } else if (cmbQuantity->isEnabled()) {
        text = "Every channel in volts; choose the velocity quantity on the Plot tab for the "
               "channels with a hot-wire calibration.";
    }
    lblSpectrumQuantity->setText(text);
    lblStatisticsQuantity->setText(text);
    const std::vector<int>& channels =
        velocity ? lastVelocity_->channels : lastSample_->actualChans;
    const BlockAnalysis& shown = velocity ? *lastVelocityAnalysis_ : *lastAnalysis_;
    // The voltages' curves were made on the worker from the same analysis.
    auto* display = dynamic_cast<WindowDisplay*>(prepared);
    if (!velocity && display && display->spectra)
        spectrumView_->showPrepared(*display->spectra);
    else
        spectrumView_->showSpectra(channels, shown);
    statisticsView_->showStatistics(channels, shown, lastSampleRate_);
}

Answer AcquisitionWindow::acqView() {
    if (session_->phase() == Phase::Viewing)
        return session_->stopView();
    viewVals_ = Table();
    return session_->startView(runRequest(RunKind::None));
}

} // namespace korvane
