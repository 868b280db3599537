// SPDX-License-Identifier: GPL-3.0-or-later
// A block recovered from its journal whose folder cannot take its files: offered to be saved
// in another folder, so that it is not retried against the same folder at every start.
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"

#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QStatusBar>

namespace korvane {

// Puts a button in the status bar that saves a stranded journal's block into a folder the user
// picks. It starts hidden; the session's strandedChanged and controlsChanged signals then show it
// while journals wait and enable it only when the phase is Disconnected or Idle. A click asks for
// the folder and passes the first journal to the session, so several journals take several clicks.
void AcquisitionWindow::buildRecoveredBlock() {
    btnSaveRecovered = new QPushButton("Save recovered block...", this);
    btnSaveRecovered->setObjectName("btnSaveRecovered");
    btnSaveRecovered->setToolTip("Save the block kept in its journal in another folder: the "
                                 "folder it was asked for cannot take its files.");
    statusBar()->addPermanentWidget(btnSaveRecovered);
    btnSaveRecovered->hide();
    QObject::connect(btnSaveRecovered, &QPushButton::clicked, this,
                     [this] { saveRecoveredBlock(); });
    const auto render = [this] {
        btnSaveRecovered->setVisible(!session_->strandedJournals().isEmpty());
        const Phase phase = session_->phase();
        btnSaveRecovered->setEnabled(phase == Phase::Disconnected || phase == Phase::Idle);
    };
    QObject::connect(session_.get(), &AcquisitionSession::strandedChanged, this, render);
    QObject::connect(session_.get(), &AcquisitionSession::controlsChanged, this, render);
}

Answer AcquisitionWindow::saveRecoveredBlock() {
    const QStringList journals = session_->strandedJournals();
    if (journals.isEmpty())
        return {"No recovered block waits to be saved"};
    const QString start = entDir->text().isEmpty() ? QDir::homePath() : entDir->text();
    // A chooseDirectory_ function, when set, replaces the file dialog, so the folder can be
    // supplied without one.
    const QString chosen = chooseDirectory_
                               ? chooseDirectory_(start)
                               : QFileDialog::getExistingDirectory(
                                     this, "Select a folder for the recovered block", start);
    // A cancelled dialog gives an empty path; the journal is left untouched and can be saved
    // later.
    if (chosen.isEmpty())
        return {"No folder was chosen"};
    const Answer a = session_->recoverJournalInto(journals.front(), chosen, displayPreparer());
    // Only a refusal by the session is written to the status text; the two earlier refusals go to
    // the caller alone.
    if (!a.accepted())
        status(a.refusal + "\n");
    return a;
}

} // namespace korvane
