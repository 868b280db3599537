// SPDX-License-Identifier: GPL-3.0-or-later
// The session carrying out what its phase machine decided: the phase entered, the link asked,
// the timers started, the messages said.
#include "session/acquisition_session.h"

namespace korvane {

// Carries out the actions of a PhaseStep in their order, choosing the branch for each action type
// at compile time. Port and board work goes to link_ through QMetaObject::invokeMethod, so that it
// runs in the thread the link lives in; the rest uses the session's own timers, signals and
// methods. tell() words the machine's messages, and startNotSent() closes a run whose block was
// never sent. Only StartProcessing uses `lines`.
void AcquisitionSession::carryOut(const PhaseStep& step, const BlockPtr& lines) {
    for (const PhaseAction& action : step.actions) {
        std::visit(
            [&](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                [[maybe_unused]] DeviceLink* link = link_;
                if constexpr (std::is_same_v<A, act::EnterPhase>) {
                    setPhase(a.phase);
                } else if constexpr (std::is_same_v<A, act::ControlsChanged>) {
                    emit controlsChanged();
                } else if constexpr (std::is_same_v<A, act::Tell>) {
                    tell(a.message);
                } else if constexpr (std::is_same_v<A, act::OpenPort>) {
                    // Copied here, so that the posted call reads no session member from the link's
                    // thread.
                    const QString name = portNameFromEntry(portEntry_);
                    const int baud = baud_;
                    QMetaObject::invokeMethod(
                        link, [link, name, baud] { link->connectDevice(name, baud); });
                } else if constexpr (std::is_same_v<A, act::ClosePort>) {
                    QMetaObject::invokeMethod(link, [link] { link->disconnectDevice(); });
                } else if constexpr (std::is_same_v<A, act::SendReset>) {
                    QMetaObject::invokeMethod(link, [link] { link->resetDevice(); });
                } else if constexpr (std::is_same_v<A, act::StartReconnectWait>) {
                    reconnect_.start(timing_.reconnectDelayMs);
                } else if constexpr (std::is_same_v<A, act::WatchForBoard>) {
                    const QString identification = identification_;
                    const int baud = baud_, pollMs = timing_.reconnectPollMs;
                    QMetaObject::invokeMethod(
                        link, [=] { link->watchForBoard(identification, baud, pollMs); });
                } else if constexpr (std::is_same_v<A, act::AnnounceBlock>) {
                    // No line feed follows the figure: it must end the panes for a Figure
                    // operation to rewrite it in place.
                    report("Acquiring... percent:    0");
                    progressAtEnd_ = true;
                    blockClock_.start(); // the block's clock, shown in the status bar
                    receivedLines_ = 0;
                } else if constexpr (std::is_same_v<A, act::SendBlock>) {
                    sendBlock();
                } else if constexpr (std::is_same_v<A, act::SendStop>) {
                    QMetaObject::invokeMethod(link, [link] { link->stopBlock(); });
                } else if constexpr (std::is_same_v<A, act::CheckFolder>) {
                    checkSaveFolder();
                } else if constexpr (std::is_same_v<A, act::StartProcessing>) {
                    // The action carries no data, so whoever passes on a step with StartProcessing
                    // must pass the block's lines too.
                    startProcessing(lines);
                } else if constexpr (std::is_same_v<A, act::EndView>) {
                    // The machine sends EndView after other runs as well, for instance when the
                    // board was lost during a sample run, so this must also work with no view
                    // there.
                    viewPause_.stop();
                    view_.reset();
                } else if constexpr (std::is_same_v<A, act::StartViewPause>) {
                    viewPause_.start(timing_.viewPauseMs);
                } else {
                    // An action type added without a branch of its own stops the build here
                    // instead of being taken for StartNotSent.
                    static_assert(std::is_same_v<A, act::StartNotSent>);
                    startNotSent(a);
                }
            },
            action);
    }
}

void AcquisitionSession::tell(act::Message message) {
    // Without a default label, a compiler that checks switches can point out a message that has no
    // text yet.
    switch (message) {
    case act::Message::Disconnected:
        report("Disconnected. \n");
        break;
    case act::Message::BoardLost:
        // The user did not ask for this: with the settings' leave, the same board is awaited.
        report(reconnectLost_ ? QString("Board lost on %1 - waiting for it to come back.\n")
                                    .arg(portNameFromEntry(portEntry_))
                              : QString("Disconnected. \n"));
        break;
    case act::Message::Resetting:
        report("Resetting device... \n");
        break;
    case act::Message::Stop:
        report(QString("%1... \n").arg(protocol::kStop));
        break;
    case act::Message::Connecting:
        report(QString("Connecting to %1 ...").arg(portEntry_));
        break;
    }
}

void AcquisitionSession::startNotSent(const act::StartNotSent& notSent) {
    PaneOps ops;
    // A folder problem is the user's to correct, so it empties the panes and shows WARNING. A stop
    // or a lost board adds one plain line, such as "Stopped before the block started.", and leaves
    // the panes' text in place.
    if (notSent.folderProblem)
        appendWarning(ops, notSent.reason + " - run not started.\n");
    else
        ops.push_back(paneText(notSent.reason + ".\n"));
    emitPanes(std::move(ops));
    // run_ must hold a run here. The reason is stored and signalled before endRun(), which comes
    // last because it closes that run.
    run_->notStarted = notSent.reason;
    emit startRefused(notSent.reason);
    endRun();
}

} // namespace korvane
