// SPDX-License-Identifier: GPL-3.0-or-later
// Construction, rendering the session's panes and controls, and closing.
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"
#include "app/custom_text.h"
#include "app/status_bar_view.h"
#include "app/tooltips.h"
#include "control/stop_signals.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QPushButton>
#include <QStyleFactory>
#include <QTimer>

namespace korvane {

AcquisitionWindow::AcquisitionWindow(PortEnumerator ports, WindowTiming timing, QWidget* parent)
    : QMainWindow(parent), ports_(ports ? std::move(ports) : PortEnumerator(systemPorts)),
      session_(std::make_unique<AcquisitionSession>(
          SessionTiming{timing.readTimeoutMs, timing.reconnectDelayMs, timing.viewPauseMs,
                        timing.reconnectPollMs})) {
    setObjectName("AcquisitionWindow");
    // The device thread lists the same ports while it waits for a lost board.
    session_->setPortEnumerator(ports_);
    buildWindow();
    buildMenus();
    applyTooltips(this);
    connectSession();
    converged_ = std::make_unique<ConvergedRun>(*session_, [this] { return acqMain(false); });
    connectControls();
    applyControls();
    applyStatus();
    offerQuantities();
    readConfig();
    status(QString("Korvane v%1\n\n").arg(kVersion));
    // Blocks a crash left in journals are saved before a board is connected.
    session_->recoverJournals(displayPreparer());
    status("Select a COM port to connect to:\n");
    if (timing.startPort.isEmpty()) {
        getPorts();
    } else {
        fillPorts();
        cmbComs->setEditText(timing.startPort.contains(" - ") ? timing.startPort
                                                              : timing.startPort + " - port");
        session_->setPortChosen(true);
        connect();
    }
}

AcquisitionWindow::~AcquisitionWindow() {
    session_->shutdown();
}

void AcquisitionWindow::connectSession() {
    AcquisitionSession* s = session_.get();
    QObject::connect(s, &AcquisitionSession::panes, this, &AcquisitionWindow::applyPanes);
    QObject::connect(s, &AcquisitionSession::controlsChanged, this,
                     &AcquisitionWindow::applyControls);
    QObject::connect(s, &AcquisitionSession::statusChanged, this, &AcquisitionWindow::applyStatus);
    QObject::connect(s, &AcquisitionSession::blockProcessed, this, &AcquisitionWindow::showBlock);
    QObject::connect(s, &AcquisitionSession::viewRowsArrived, this,
                     &AcquisitionWindow::showArrivedRows);
    QObject::connect(s, &AcquisitionSession::zerosMeasured, this, &AcquisitionWindow::setZeros);
    QObject::connect(s, &AcquisitionSession::filesSaved, this, [this](const SaveOutcome& saved) {
        if (saved.ok && !saved.written.empty())
            runFileName_ = QFileInfo(saved.written.front()).fileName();
    });
    QObject::connect(s, &AcquisitionSession::runNumberChanged, this,
                     [this](const QString& text) { entRun->setCheckedText(text); });
    QObject::connect(s, &AcquisitionSession::cutOffCorrected, this,
                     [this](const QString& text) { entCut->setCheckedText(text); });
    buildRecoveredBlock();
}

void AcquisitionWindow::applyPanes(const PaneOps& ops) {
    for (const PaneOp& op : ops) {
        for (CustomText* pane : txtInfo) {
            switch (op.kind) {
            case PaneOp::Kind::Append:
                pane->updateText(op.text, false);
                break;
            case PaneOp::Kind::Highlighted:
                pane->updateText(op.text, true);
                break;
            case PaneOp::Kind::Clear:
                pane->clearText();
                break;
            case PaneOp::Kind::Figure:
                pane->updatePC(op.text);
                break;
            }
        }
    }
}

// Every button and the channel boxes as the controls table has them for this moment.
void AcquisitionWindow::applyControls() {
    const Controls c = session_->controls();
    // A menu item is enabled exactly when its button is, from the same entry of the table.
    const struct {
        QPushButton* button;
        QAction* action;
        ButtonState Controls::*state;
    } bound[] = {{btnRefresh, nullptr, &Controls::refresh},
                 {btnReset, nullptr, &Controls::reset},
                 {btnConnect, nullptr, &Controls::connect},
                 {btnZero, actZero, &Controls::zero},
                 {btnAcq, actAcq, &Controls::acq},
                 {btnStop, actStop, &Controls::stop},
                 {btnView, actView, &Controls::view},
                 {btnOpen, actOpen, &Controls::open},
                 {btnSaveRun, actSaveRun, &Controls::saveRun}};
    for (const auto& b : bound) {
        const ButtonState& state = c.*b.state;
        applyButton(b.button, state);
        if (b.action) {
            b.action->setEnabled(state.enabled);
            // "Stop view" while a view runs, "Cancel opening" while a file is read; the
            // menu's own wording otherwise.
            if (b.action == actView)
                b.action->setText(state.enabled ? state.text : QString("&View raw data"));
            else if (b.action == actOpen)
                b.action->setText(session_->phase() == Phase::Opening ? state.text
                                                                      : QString("&Open run..."));
        }
    }
    for (QCheckBox* box : chkChan)
        box->setEnabled(c.channelBoxes);
}

void AcquisitionWindow::applyStatus() {
    if (!statusBar_)
        return; // the window is being taken down
    statusBar_->render(statusLine(session_->statusInputs()));
}

// The window's own messages go through the session, in order with its messages.
void AcquisitionWindow::status(const QString& message, bool highlight) {
    session_->report({{highlight ? PaneOp::Kind::Highlighted : PaneOp::Kind::Append, message}});
}

void AcquisitionWindow::closeEvent(QCloseEvent* event) {
    // The port is closed (after a stop command when a block is running) before the
    // window goes; the device thread ends with it.
    session_->shutdown();
    event->accept();
}

namespace {

// SIGINT, SIGTERM or SIGHUP: the window ends as the batch does on Ctrl+C. The block in flight
// is stopped, processed and saved (a live view's cycle completes), then the window closes,
// which closes the port.
void endOnSignal(AcquisitionWindow& window, int signal) {
    AcquisitionSession& session = window.session();
    window.status(QString("Signal %1: ending - the block in flight is saved first.\n").arg(signal));
    if (session.phase() == Phase::ZeroRun || session.phase() == Phase::SampleRun)
        session.stopSample();
    else if (session.phase() == Phase::Viewing)
        session.stopView();
    const auto closeWhenDone = [&window] {
        if (!window.session().runInFlight())
            QTimer::singleShot(0, &window, [&window] { window.close(); });
    };
    QObject::connect(&session, &AcquisitionSession::phaseChanged, &window, closeWhenDone);
    closeWhenDone();
}

} // namespace

int start_gui(int argc, char** argv, PortEnumerator ports, const CommandLine& line) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    WindowTiming timing;
    timing.startPort = line.port;
    AcquisitionWindow window(std::move(ports), timing);
    const std::unique_ptr<QObject> remote = startRemote(window);
    automation::StopSignals stopSignals;
    QObject::connect(&stopSignals, &automation::StopSignals::stopAsked, &window,
                     [&window](int signal) { endOnSignal(window, signal); });
    window.show();
    // "korvane FILE" opens a saved run once the window is up.
    if (!line.file.isEmpty())
        QTimer::singleShot(0, &window, [&window, path = line.file] { window.openRun(path); });
    return app.exec();
}

} // namespace korvane
