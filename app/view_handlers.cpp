// The result views (plot, summary table, raw data pane) and the live view.
#include "acquisition/number_format.h"
#include "app/acquisition_window.h"
#include "app/placement.h"
#include "views/live_window.h"
#include "views/plot_view.h"
#include "views/raw_data_view.h"
#include "views/summary_table.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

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
}

QString AcquisitionWindow::plotType() const {
    const QAbstractButton* checked = plotGroup_->checkedButton();
    return checked ? checked->property("value").toString() : QString();
}

void AcquisitionWindow::plot() {
    plotCycle(false);
}

// `prepared`: plot data made on the worker, used when they are of the rows this draw needs.
void AcquisitionWindow::plotCycle(bool newCycle, std::optional<PreparedLines> prepared,
                                  bool preparedFiltered) {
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
    const BlockResult* source = filtered ? lastSample_.get() : lastBlock_.get();
    if (!source || (filtered && !source->filtered)) {
        plotView_->drawEmpty();
        return;
    }
    const Table& rows = filtered ? source->filt : source->raw;
    // A live view plots its moving window; any other block is drawn as it is, uncopied.
    const bool live = viewing_ || (source->viewing && source == lastSample_.get());
    if (live && (newCycle || viewVals_.rows() == 0))
        viewVals_ = updateLiveWindow(std::move(viewVals_), rows, viewCount_);
    else if (!live)
        viewVals_ = Table();
    std::vector<QString> labels;
    for (std::size_t k = 0; k < source->actualChans.size(); ++k) {
        QString label = QString("Chan %1").arg(source->actualChans[k]);
        if (filtered && k < source->intermittency.size())
            label += " Int = " + short3Text(source->intermittency[k]);
        labels.push_back(label);
    }
    if (!live && prepared && preparedFiltered == filtered)
        plotView_->drawPrepared(std::move(*prepared), labels);
    else
        plotView_->drawLines(live ? viewVals_ : rows, labels);
}

void AcquisitionWindow::updateTreeview() {
    tree->clearRows();
    if (lastBlock_ && lastBlock_->raw.rows() > 1 && lastSample_)
        tree->setRows(lastSample_->summaryVals);
}

void AcquisitionWindow::radPlotChange() {
    viewVals_ = Table();
    viewCount_ = 0;
    plotView_->drawEmpty();
    plot();
    writeConfig(QStringLiteral("plottype"), plotType());
}

void AcquisitionWindow::showResult(std::shared_ptr<const BlockResult> result,
                                   ProcessedBlock processed) {
    // The pane shares the result's text instead of copying it.
    txtData->setText(std::shared_ptr<const std::string>(result, &result->rawStr),
                     std::move(processed.rawIndex));
    plotCycle(result->viewing, std::move(processed.lines), processed.filteredLines);
}

void AcquisitionWindow::acqView() {
    if (viewing_) {
        btnView->setText("View raw data");
        setLook(btnView, Look::Ready);
        btnView->setEnabled(true);
        setButtons(false);
        endView();
        return;
    }
    if (run_)
        return;
    setButtons(true);
    statusClear();
    viewCount_ = 0;
    viewVals_ = Table();
    if (!readRunFields(StartField::View) || !checkRateLimit() || !getCals()) {
        refuseStart();
        return;
    }
    btnView->setText("Stop view");
    setLook(btnView, Look::Busy);
    btnView->setEnabled(true);
    for (QPushButton* button : {btnAcq, btnZero, btnStop}) {
        button->setEnabled(false);
        setLook(button, Look::Off);
    }
    for (QCheckBox* box : chkChan)
        box->setEnabled(false);
    viewing_ = true;
    viewData();
}

// Leaves the live view; a cycle still being read or processed completes as a view cycle
// and the run buttons come back when it has.
void AcquisitionWindow::endView() {
    if (!viewing_)
        return;
    viewing_ = false;
    for (QCheckBox* box : chkChan)
        box->setEnabled(true);
    if (run_ && run_->params.viewing) {
        restoreAfterCycle_ = true;
        btnView->setEnabled(false);
        return;
    }
    restoreRunButtonsAfterView();
}

void AcquisitionWindow::restoreRunButtonsAfterView() {
    restoreAfterCycle_ = false;
    btnView->setText("View raw data");
    if (!connected_)
        return;
    btnView->setEnabled(true);
    setLook(btnView, Look::Ready);
    btnAcq->setText("Acquire sample");
    btnZero->setText("Acquire zeros");
    setTextColour(btnAcq, Qt::black);
    setTextColour(btnZero, Qt::black);
    if (chkSubZeros->isChecked()) {
        btnZero->setEnabled(true);
        setLook(btnZero, Look::Ready);
        btnAcq->setEnabled(gotZeros_);
        setLook(btnAcq, gotZeros_ ? Look::Ready : Look::Off);
    } else {
        btnAcq->setEnabled(true);
        setLook(btnAcq, Look::Ready);
        btnZero->setEnabled(false);
        setLook(btnZero, Look::Off);
    }
}

void AcquisitionWindow::viewData() {
    if (!viewing_ || run_)
        return;
    startRun(false, true);
}

} // namespace korvane
