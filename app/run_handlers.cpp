// SPDX-License-Identifier: GPL-3.0-or-later
// Channels, the calibration table and timed runs: the fields are read into a request for
// the session, which checks it, runs it and reports back.
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"
#include "settings/settings_keys.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QRadioButton>

namespace korvane {

ChannelTicks AcquisitionWindow::ticks() const {
    ChannelTicks ticks{};
    for (int n = 0; n < kChannelCount; ++n)
        ticks[n] = chkChan[n]->isChecked();
    return ticks;
}

void AcquisitionWindow::chkChanChange(int n, bool ticked) {
    entZero[n - 1]->setCheckedText("0");
    if (entCal[n - 1]->text().isEmpty())
        entCal[n - 1]->setCheckedText("1");
    session_->channelChanged(n, ticked, ticks());
}

void AcquisitionWindow::setZeros(const std::vector<int>& channels,
                                 const std::vector<QString>& texts) {
    for (std::size_t k = 0; k < channels.size() && k < texts.size(); ++k)
        entZero[channels[k] - 1]->setCheckedText(texts[k]);
}

// Everything the run needs, as the fields and boxes hold it now.
RunRequest AcquisitionWindow::runRequest(RunKind kind) const {
    RunRequest request = runRequestFrom([this](const QString& key) { return field(key); }, kind);
    request.prepareDisplay = displayPreparer();
    return request;
}

void AcquisitionWindow::openRun(const QString& path) {
    runFileName_ = QFileInfo(path).fileName();
    runComment_.clear();
    session_->openRun(path, runRequest(RunKind::None));
}

void AcquisitionWindow::openRunDialog() {
    if (session_->phase() == Phase::Opening) { // "Cancel opening"
        session_->cancelOpen();
        return;
    }
    const QString start = entDir->text();
    const QString path =
        chooseFile_
            ? chooseFile_(start)
            : QFileDialog::getOpenFileName(this, "Open a saved run", start,
                                           "Results and records (*.txt *.h5);;All files (*)");
    if (!path.isEmpty())
        openRun(path);
}

void AcquisitionWindow::saveOpenedRun() {
    // As before a sample run: without a folder the chooser opens first.
    if (entDir->text().isEmpty() && session_->openedRunShown())
        browse();
    session_->saveOpenedRun(runRequest(RunKind::None));
}

Answer AcquisitionWindow::acqZero() {
    return session_->acquireZeros(runRequest(RunKind::Zero));
}

Answer AcquisitionWindow::acqMain(bool askFolder) {
    // The folder is chosen before the run starts; without one (the chooser cancelled) the
    // session refuses the run and says why.
    if (askFolder && chkSave->isChecked() && entDir->text().isEmpty() &&
        session_->phase() == Phase::Idle)
        browse();
    if (!askFolder || !chkConverge->isChecked())
        return session_->acquireSample(runRequest(RunKind::Sample));
    QString error;
    const auto ask = convergeAskFromFields(entConvQuantity->text(), entConvTarget->text(),
                                           entConvMax->text(), &error);
    if (!ask) {
        session_->report(error + "\n");
        return {error};
    }
    return converged_->start(*ask);
}

Answer AcquisitionWindow::stopSample() {
    converged_->stop();
    return session_->stopSample();
}

void AcquisitionWindow::chkSubZerosChange() {
    plot();
    session_->setSubtractZeros(chkSubZeros->isChecked());
}

} // namespace korvane
