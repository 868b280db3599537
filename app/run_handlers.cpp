// Channels, the calibration table and timed runs: starting, progress, stopping, and
// applying a processed block.
#include "acquisition/calibration.h"
#include "acquisition/field_numbers.h"
#include "acquisition/processing.h"
#include "acquisition/status_text.h"
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"
#include "app/custom_text.h"
#include "settings/settings_keys.h"
#include "views/plot_view.h"

#include <QCheckBox>
#include <QFutureWatcher>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace korvane {

ChannelTicks AcquisitionWindow::ticks() const {
    ChannelTicks ticks{};
    for (int n = 0; n < kChannelCount; ++n)
        ticks[n] = chkChan[n]->isChecked();
    return ticks;
}

void AcquisitionWindow::chkChanChange(int n, bool ticked) {
    writeConfig(settings::keys::channel(n), ticked ? "1" : "0");
    gotZeros_ = false;
    entZero[n - 1]->setCheckedText("0");
    if (entCal[n - 1]->text().isEmpty())
        entCal[n - 1]->setCheckedText("1");
    status(maxRateMessage(channelMask(ticks()).count));
    if (chkSubZeros->isChecked()) {
        btnAcq->setEnabled(false);
        setLook(btnAcq, Look::Off);
        if (suppressWarning_ == 0) {
            status("Channels changed - acquire zeros before sampling\n");
            suppressWarning_ = 1;
        }
    }
}

namespace {
std::array<QString, kChannelCount> fieldTexts(const std::array<CheckedLineEdit*, 16>& fields) {
    std::array<QString, kChannelCount> texts;
    for (int n = 0; n < kChannelCount; ++n)
        texts[n] = fields[n]->text();
    return texts;
}
} // namespace

// Reads the ticked channels' factors or zeros; the first that is not a number is reported.
bool AcquisitionWindow::readCalibration(CalibrationField kind, std::vector<double>& values) {
    const auto& fields = kind == CalibrationField::Factor ? entCal : entZero;
    const CalibrationList list = readCalibrationList(fieldTexts(fields), ticks(), kind);
    values = list.values;
    if (list.ok())
        return true;
    statusClear();
    status("WARNING\n", true);
    status(list.message);
    return false;
}

bool AcquisitionWindow::getCals() {
    return readCalibration(CalibrationField::Factor, cals_);
}

bool AcquisitionWindow::getZeros() {
    return readCalibration(CalibrationField::Zero, zeros_);
}

void AcquisitionWindow::setZeros(const std::vector<int>& channels,
                                 const std::vector<QString>& texts) {
    for (std::size_t k = 0; k < channels.size() && k < texts.size(); ++k) {
        const int n = channels[k];
        entZero[n - 1]->setCheckedText(texts[k]);
        writeConfig(settings::keys::zero(n), entZero[n - 1]->text());
    }
}

// Reads the rate and the block length of the run; a field that is empty or not a whole
// number refuses the start with a message.
bool AcquisitionWindow::readRunFields(StartField field) {
    const auto rate = parseWholeNumber(entRate->text());
    if (!rate || *rate == 0) {
        statusClear();
        status("WARNING\n", true);
        status("The sample rate must be a whole number of Hz above 0 - run not started.\n");
        return false;
    }
    sampRate_ = *rate;
    if (field == StartField::View) {
        sampTime_ = 1;
        return true;
    }
    CheckedLineEdit* timeField = field == StartField::ZeroTime ? entZeroTime : entAcqTime;
    const auto time = parseWholeNumber(timeField->text());
    if (!time || *time == 0) {
        statusClear();
        status("WARNING\n", true);
        status(QString("The %1 time must be a whole number of seconds above 0 - run not "
                       "started.\n")
                   .arg(field == StartField::ZeroTime ? "zero" : "sample"));
        return false;
    }
    sampTime_ = *time;
    return true;
}

bool AcquisitionWindow::checkRateLimit() {
    const ChannelMask mask = channelMask(ticks());
    const RateCheck check = checkRate(sampRate_, mask.count);
    if (check.warn) {
        statusClear();
        status("WARNING\n", true);
        status(check.message);
    }
    if (!check.allowed)
        status(QString("A rate above %1Hz is refused - run not started.\n").arg(check.limit));
    return check.allowed;
}

// A refused start gives the connection buttons back, so the user is never left locked out.
void AcquisitionWindow::refuseStart() {
    setButtons(false);
}

void AcquisitionWindow::acqZero() {
    if (run_)
        return;
    setButtons(true);
    if (!readRunFields(StartField::ZeroTime) || !checkRateLimit() || !getCals()) {
        refuseStart();
        return;
    }
    btnZero->setText("Acquiring");
    setLook(btnZero, Look::Busy);
    btnZero->setEnabled(false);
    for (QPushButton* button : {btnAcq, btnView}) {
        button->setEnabled(false);
        setLook(button, Look::Off);
    }
    startRun(true, false);
}

void AcquisitionWindow::acqMain() {
    if (run_)
        return;
    setButtons(true);
    statusClear();
    if (!readRunFields(StartField::AcqTime) || !checkRateLimit() || !getCals() ||
        (chkSubZeros->isChecked() && !getZeros())) {
        refuseStart();
        return;
    }
    btnAcq->setText("Acquiring");
    setLook(btnAcq, Look::Busy);
    btnAcq->setEnabled(false);
    for (QPushButton* button : {btnZero, btnView}) {
        button->setEnabled(false);
        setLook(button, Look::Off);
    }
    startRun(false, false);
}

void AcquisitionWindow::startRun(bool isZero, bool viewing) {
    isZero_ = isZero;
    const ChannelTicks boxes = ticks();
    RunParams params;
    params.channels = tickedChannels(boxes);
    params.cals = cals_;
    params.zeros =
        (!isZero && !viewing && chkSubZeros->isChecked()) ? zeros_ : std::vector<double>();
    params.sampRate = sampRate_;
    params.sampTime = sampTime_;
    params.isZero = isZero;
    params.viewing = viewing;
    params.subtractZeros = chkSubZeros->isChecked();
    params.viewCount = viewCount_;
    params.decimal = decimal_;
    params.debug = debug_;
    params.orderText = entOrder->text();
    params.cutText = entCut->text();
    params.lowpass = radFiltLow->isChecked();
    params.comment = entComment->text();
    run_ = ActiveRun{++runId_, std::move(params)};

    if (!viewing) {
        status("Acquiring... percent:    0");
        progressAtEnd_ = true;
        btnStop->setEnabled(true);
        setLook(btnStop, Look::Ready);
    }
    const QByteArray command =
        protocol::startCommand(static_cast<std::uint64_t>(sampTime_), channelMask(boxes).mask,
                               static_cast<std::uint64_t>(sampRate_));
    const qint64 expected = qint64(sampTime_) * sampRate_;
    DeviceLink* link = link_;
    const quint64 id = run_->id;
    QMetaObject::invokeMethod(link, [=] { link->startBlock(id, command, expected, !viewing); });
}

void AcquisitionWindow::onProgress(quint64 runId, int percent) {
    if (run_ && run_->id == runId && !run_->params.viewing && progressAtEnd_)
        statusPC(QString::number(percent));
}

void AcquisitionWindow::onBlockFinished(const BlockEnding& ending) {
    const quint64 runId = ending.runId;
    const BlockPtr lines = ending.lines;
    const QString& error = ending.error;
    if (!run_ || run_->id != runId)
        return;
    const bool viewing = run_->params.viewing;
    if (!viewing) {
        // The figure is rewritten only while it still ends the panes; a message that came
        // in between (a disconnect, say) is never overwritten.
        if (progressAtEnd_) {
            statusPC("100");
            status("\nProcessing sample...\n");
        } else {
            status("Processing sample...\n");
        }
    }
    if (!error.isEmpty())
        status(error + "\n");
    // The block is processed off the UI thread, and the raw pane's line index built there
    // too; the result comes back as one value.
    const RunParams params = run_->params;
    // A timed block's plot data are prepared on the worker too, for the plot type shown now;
    // a live view's small window is drawn directly.
    const QString type = plotType();
    const bool prepare = !params.viewing && !params.isZero && type != "int";
    const bool filtered = type == "filt";
    const int pixels = plotView_->linePixels();
    auto* watcher = new QFutureWatcher<ProcessedBlock>(this);
    QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        onProcessed(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run([lines, params, prepare, filtered, pixels] {
        auto result = std::make_shared<const BlockResult>(processBlock(*lines, params));
        ProcessedBlock processed{result, {}, {}, filtered};
        if (!result->isZero)
            processed.rawIndex = buildLineIndex(result->rawStr);
        if (prepare && (!filtered || result->filtered))
            processed.lines = PlotView::prepareLines(filtered ? result->filt : result->raw, pixels);
        return processed;
    }));
}

void AcquisitionWindow::applyEvents(const std::vector<StatusEvent>& events) {
    for (const StatusEvent& event : events) {
        if (event.kind == StatusEvent::Kind::Warning) {
            statusClear();
            status("WARNING\n", true);
        }
        status(statusText(event));
    }
}

void AcquisitionWindow::onProcessed(ProcessedBlock processed) {
    if (!run_)
        return;
    const std::shared_ptr<const BlockResult> result = processed.result;
    applyEvents(result->events);
    lastBlock_ = result;
    if (result->isZero) {
        if (!result->zeros.empty()) {
            setZeros(result->actualChans, result->zeroTexts);
            gotZeros_ = true;
        }
        finishRun(*result);
        return;
    }
    if (result->correctedCutText)
        entCut->setCheckedText(*result->correctedCutText);
    lastSample_ = result;
    showResult(result, std::move(processed));
    if (!result->viewing && chkSave->isChecked() && result->raw.rows() > 0) {
        saveData(); // finishes the run when the files are written
        return;
    }
    finishRun(*result);
}

void AcquisitionWindow::finishRun(const BlockResult& result) {
    run_.reset();
    if (result.viewing) {
        ++viewCount_;
        if (viewing_) {
            QTimer::singleShot(timing_.viewPauseMs, this, [this] { viewData(); });
        } else if (restoreAfterCycle_) {
            restoreRunButtonsAfterView();
        }
        return;
    }
    btnAcq->setText("Acquire sample");
    btnZero->setText("Acquire zeros");
    btnView->setText("View raw data");
    if (connected_) {
        for (QPushButton* button : {btnAcq, btnZero, btnView}) {
            setLook(button, Look::Ready);
            button->setEnabled(true);
        }
    }
    btnStop->setEnabled(false);
    setLook(btnStop, Look::Off);
    setTextColour(btnStop, Qt::black);
    suppressWarning_ = 0;
    isZero_ = false;
}

void AcquisitionWindow::stopSample() {
    status(QString("%1... \n").arg(protocol::kStop));
    DeviceLink* link = link_;
    QMetaObject::invokeMethod(link, [link] { link->stopBlock(); });
    setButtons(false);
    // "Acquire zeros" and "Acquire sample" come back when the block in flight has been
    // processed (end of the run), so two blocks never share the port.
    if (!run_) {
        btnZero->setEnabled(true);
        setLook(btnZero, Look::Ready);
        if (chkSubZeros->isChecked()) {
            btnAcq->setEnabled(true);
            setLook(btnAcq, Look::Ready);
        }
    }
}

void AcquisitionWindow::chkSubZerosChange() {
    plot();
    if (connected_ && !run_ && !viewing_) {
        btnZero->setEnabled(true);
        setLook(btnZero, Look::Ready);
        if (chkSubZeros->isChecked() && !gotZeros_) {
            btnAcq->setEnabled(false);
            setLook(btnAcq, Look::Off);
            status("Acquire zeros before sampling \n");
        } else {
            btnZero->setEnabled(false);
            setLook(btnZero, Look::Off);
            setTextColour(btnZero, Qt::black);
            btnAcq->setEnabled(true);
            setLook(btnAcq, Look::Ready);
        }
    }
    writeConfig(QString(settings::keys::kSubtract), chkSubZeros->isChecked() ? "1" : "0");
}

} // namespace korvane
