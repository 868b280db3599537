// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/phase_machine.h"

#include <utility>

namespace korvane {

using namespace act;

// A request that needs another phase: the board is busy, or not there.
QString PhaseMachine::notNow() const {
    // Decides what the session does next without touching port, timers or panes: a request or
    // event is held against the facts in f_, changes them, and gives a PhaseStep with a refusal or
    // with actions in the order to carry them out. Phase, link and run in flight are separate
    // facts, since the link can go while a block is still processed. What is due then waits in
    // f_.afterRun until runEnded(). A sample run passes runStarted(), blockEnded(),
    // savingStarted() and runEnded(); openings and recoveries end through
    // afterOpeningOrRecovery().
    return f_.linkUp ? "Busy: " + phaseName(f_.phase) : QString("Not connected");
}

// Disconnect and Reset leave the board only where no block is being asked for.
bool PhaseMachine::canLeave() const {
    // In Stopping and ViewEnding a run is still in flight, so the callers' change of phase is put
    // off by thenOrAfterRun().
    return f_.phase == Phase::Idle || f_.phase == Phase::Stopping || f_.phase == Phase::ViewEnding;
}

void PhaseMachine::enter(Phase phase, PhaseActions& out) {
    f_.phase = phase;
    out.push_back(EnterPhase{phase});
}

// The phase changes now, or, with a run in flight, once it has ended (its block is still
// processed and saved); meanwhile only the controls change.
void PhaseMachine::thenOrAfterRun(Phase now, AfterRun after, PhaseActions& out) {
    if (f_.runInFlight) {
        f_.afterRun = after;
        out.push_back(ControlsChanged{});
    } else {
        enter(now, out);
    }
}

// No run restarts by itself: the board is connected again, and the session is Idle.
void PhaseMachine::waitForBoard(PhaseActions& out) {
    enter(Phase::Reconnecting, out);
    out.push_back(WatchForBoard{});
}

// Connecting is entered before the port is asked for, because identified() and openFailed() refuse
// the link's answer in any other phase.
void PhaseMachine::connect(PhaseActions& out) {
    out.push_back(Tell{Message::Connecting});
    enter(Phase::Connecting, out);
    out.push_back(OpenPort{});
}

// The board lost while a file was read or a journal recovered is awaited now.
void PhaseMachine::afterOpeningOrRecovery(PhaseActions& out) {
    // The exchange clears the note, so that it cannot act again after a later run. A board lost
    // without leave to reconnect leaves linkUp false and ends in Disconnected.
    if (std::exchange(f_.afterRun, AfterRun::Nothing) == AfterRun::Reconnect)
        waitForBoard(out);
    else
        enter(f_.linkUp ? Phase::Idle : Phase::Disconnected, out);
}

// An empty string means the request is allowed. A run needs the board and so Idle; opening and
// saving an opened run also work with no board.
QString PhaseMachine::refusal(Request request) const {
    const bool idleOrNoBoard = f_.phase == Phase::Disconnected || f_.phase == Phase::Idle;
    switch (request) {
    case Request::Run:
        return f_.phase == Phase::Idle ? QString() : notNow();
    case Request::OpenRun:
    case Request::SaveOpenedRun:
        return idleOrNoBoard ? QString() : notNow();
    case Request::RecoverAtStart:
        return f_.phase == Phase::Disconnected && !f_.runInFlight ? QString() : notNow();
    case Request::RecoverInto:
        return idleOrNoBoard && !f_.runInFlight ? QString() : notNow();
    }
    return notNow();
}

// --- The port group -------------------------------------------------------------------

PhaseStep PhaseMachine::connectRequested() {
    if (f_.phase != Phase::Disconnected)
        return refuse(f_.linkUp ? "Already connected" : "Busy: " + phaseName(f_.phase));
    PhaseStep s;
    connect(s.actions);
    return s;
}

PhaseStep PhaseMachine::disconnectRequested() {
    PhaseStep s;
    // Tested before canLeave(), which does not include this phase: the wait has no link and no run
    // to finish, so it ends at once.
    if (f_.phase == Phase::Reconnecting) {
        s.actions = {ClosePort{}, Tell{Message::Disconnected}};
        enter(Phase::Disconnected, s.actions);
        return s;
    }
    if (!canLeave() || !f_.linkUp)
        return refuse(notNow());
    // Cleared now even if the phase stays Stopping until the run ends. A second Disconnect is then
    // refused, and a portLost() that follows gives an empty step instead of a "board lost"
    // message.
    f_.linkUp = false;
    s.actions = {ClosePort{}, Tell{Message::Disconnected}};
    thenOrAfterRun(Phase::Disconnected, AfterRun::Disconnected, s.actions);
    return s;
}

PhaseStep PhaseMachine::resetRequested() {
    if (!canLeave() || !f_.linkUp)
        return refuse(notNow());
    f_.linkUp = false;
    // An expiry noted earlier must not count for the pause that starts now.
    f_.reconnectDue = false;
    PhaseStep s;
    s.actions = {Tell{Message::Resetting}, SendReset{}, StartReconnectWait{}};
    thenOrAfterRun(Phase::Resetting, AfterRun::Reset, s.actions);
    return s;
}

PhaseStep PhaseMachine::openFailed() {
    if (f_.phase != Phase::Connecting)
        return refuse("Not connecting");
    PhaseStep s;
    enter(Phase::Disconnected, s.actions);
    return s;
}

PhaseStep PhaseMachine::identified() {
    if (f_.phase != Phase::Connecting)
        return refuse("Not connecting");
    f_.linkUp = true;
    PhaseStep s;
    enter(Phase::Idle, s.actions);
    return s;
}

PhaseStep PhaseMachine::identificationFailed() {
    return openFailed();
}

PhaseStep PhaseMachine::portLost(bool reconnect) {
    PhaseStep s;
    // An opening is not a run in flight, so without this branch the loss would replace Opening
    // while the file is still being read.
    if (f_.phase == Phase::Opening && f_.linkUp) {
        // The opened run ends in Disconnected, or waits for the board.
        f_.linkUp = false;
        f_.afterRun = reconnect ? AfterRun::Reconnect : AfterRun::Nothing;
        s.actions = {Tell{Message::BoardLost}, ControlsChanged{}};
        return s;
    }
    // linkUp is still false while connecting, so this must come before the test below, or the
    // phase would stay Connecting.
    if (f_.phase == Phase::Connecting) {
        enter(Phase::Disconnected, s.actions);
        return s;
    }
    if (!f_.linkUp)
        return s;
    f_.linkUp = false;
    s.actions.push_back(Tell{Message::BoardLost});
    if (f_.runInFlight) {
        // The block in flight is processed and saved first.
        f_.afterRun = reconnect ? AfterRun::Reconnect : AfterRun::Disconnected;
        s.actions.push_back(ControlsChanged{});
        return s;
    }
    // With no run in flight this may be the pause between two view cycles, whose timer has to
    // stop.
    s.actions.push_back(EndView{});
    if (reconnect)
        waitForBoard(s.actions);
    else
        enter(Phase::Disconnected, s.actions);
    return s;
}

PhaseStep PhaseMachine::reconnected() {
    if (f_.phase != Phase::Reconnecting)
        return refuse("Not waiting for the board"); // the link closes the port again
    f_.linkUp = true;
    PhaseStep s;
    enter(Phase::Idle, s.actions);
    return s;
}

PhaseStep PhaseMachine::reconnectDue() {
    // The pause can end before or after the run does. Before, the flag stays set and runEnded()
    // connects; after, the phase is Resetting and the connection starts here.
    f_.reconnectDue = true;
    PhaseStep s;
    if (f_.phase != Phase::Resetting)
        return s; // the block in flight ends first
    f_.reconnectDue = false;
    enter(Phase::Disconnected, s.actions);
    connect(s.actions);
    return s;
}

// --- Runs -----------------------------------------------------------------------------

PhaseStep PhaseMachine::runStarted(RunKind kind, bool checkFolder) {
    if (QString why = refusal(Request::Run); !why.isEmpty())
        return refuse(std::move(why));
    f_.runInFlight = true;
    PhaseStep s;
    if (kind == RunKind::View) {
        enter(Phase::Viewing, s.actions);
        s.actions.push_back(SendBlock{});
    } else if (kind == RunKind::Sample && checkFolder) {
        // SampleRun is entered, but nothing is sent until folderChecked(); a stop in between
        // therefore sends no stop command.
        f_.checkingFolder = true;
        enter(Phase::SampleRun, s.actions);
        s.actions.push_back(CheckFolder{});
    } else {
        s.actions.push_back(AnnounceBlock{});
        enter(kind == RunKind::Zero ? Phase::ZeroRun : Phase::SampleRun, s.actions);
        s.actions.push_back(SendBlock{});
    }
    return s;
}

PhaseStep PhaseMachine::folderChecked(const QString& problem) {
    if (!f_.checkingFolder)
        return refuse("No folder is being checked");
    f_.checkingFolder = false;
    PhaseStep s;
    // The answer can come after a stop or the loss of the board. With no problem, phase Stopping
    // and the link up, the block is not sent and the reason is "Stopped before the block started".
    if (problem.isEmpty() && f_.phase == Phase::SampleRun && f_.linkUp) {
        s.actions.push_back(AnnounceBlock{});
        enter(Phase::SampleRun, s.actions);
        s.actions.push_back(SendBlock{});
        return s;
    }
    QString reason = problem;
    if (reason.isEmpty())
        reason = f_.linkUp ? QString("Stopped before the block started")
                           : QString("The block was not started: the board is no longer connected");
    // The flag tells a folder problem from the other reasons. The run stays in flight until
    // runEnded().
    s.actions.push_back(StartNotSent{reason, !problem.isEmpty()});
    return s;
}

PhaseStep PhaseMachine::viewCycleDue() {
    // A pause may run out after the view or the link has gone. In a view, runInFlight stands for
    // one cycle, not for the whole view, so it is false during pauses.
    if (f_.phase != Phase::Viewing || f_.runInFlight || !f_.linkUp)
        return refuse("No view cycle is due");
    f_.runInFlight = true;
    return {{}, {SendBlock{}}};
}

PhaseStep PhaseMachine::stopViewRequested() {
    if (f_.phase != Phase::Viewing)
        return refuse("No live view is running");
    PhaseStep s{{}, {EndView{}}};
    // A cycle still being read or processed completes as a view cycle.
    enter(f_.runInFlight ? Phase::ViewEnding : Phase::Idle, s.actions);
    return s;
}

PhaseStep PhaseMachine::stopSampleRequested() {
    if (f_.phase != Phase::ZeroRun && f_.phase != Phase::SampleRun)
        return refuse("No block is being acquired");
    PhaseStep s;
    if (!f_.checkingFolder) // else the board was not asked for anything yet
        s.actions = {Tell{Message::Stop}, SendStop{}};
    enter(Phase::Stopping, s.actions);
    return s;
}

PhaseStep PhaseMachine::blockEnded() {
    if (!f_.runInFlight)
        return refuse("No block is in flight");
    PhaseStep s;
    // A view's cycles stay in the view's phase.
    if (f_.phase != Phase::Viewing && f_.phase != Phase::ViewEnding)
        enter(Phase::Processing, s.actions);
    s.actions.push_back(StartProcessing{});
    return s;
}

PhaseStep PhaseMachine::savingStarted(bool recovered) {
    PhaseStep s;
    if (!recovered) // a recovered block is saved within Recovering
        enter(Phase::Saving, s.actions);
    return s;
}

PhaseStep PhaseMachine::runEnded(bool recovered) {
    if (!f_.runInFlight)
        return refuse("No run is in flight");
    f_.runInFlight = false;
    // A folder answer that comes after the run has ended is then refused.
    f_.checkingFolder = false;
    PhaseStep s;
    // Returns before afterRun is taken, so a reconnection noted during recovery is kept for
    // recoveryFinished().
    if (recovered)
        return s; // the next journal is read, or the recovery ends
    PhaseActions& out = s.actions;
    const AfterRun after = std::exchange(f_.afterRun, AfterRun::Nothing);
    if (after == AfterRun::Reconnect) {
        out.push_back(EndView{});
        waitForBoard(out);
    } else if (after == AfterRun::Disconnected || (!f_.linkUp && after == AfterRun::Nothing)) {
        // Also the way out for an opened run saved again with no board: afterRun is Nothing and
        // linkUp is false.
        out.push_back(EndView{});
        enter(Phase::Disconnected, out);
    } else if (after == AfterRun::Reset) {
        out.push_back(EndView{});
        enter(Phase::Resetting, out);
        // A reset during Stopping whose pause ran out while the block was processed passes
        // Resetting, Disconnected and Connecting in this one step. Otherwise the session stays in
        // Resetting until reconnectDue().
        if (std::exchange(f_.reconnectDue, false)) {
            enter(Phase::Disconnected, out);
            connect(out);
        }
    } else if (f_.phase == Phase::Viewing) {
        // The view keeps its phase between cycles, so no phase is entered; the next cycle comes
        // through viewCycleDue().
        out = {StartViewPause{}, ControlsChanged{}};
    } else {
        enter(Phase::Idle, out);
    }
    return s;
}

// --- Opened runs and recovery ---------------------------------------------------------

PhaseStep PhaseMachine::openRequested() {
    if (QString why = refusal(Request::OpenRun); !why.isEmpty())
        return refuse(std::move(why));
    PhaseStep s;
    enter(Phase::Opening, s.actions);
    return s;
}

PhaseStep PhaseMachine::openCancelled() {
    if (f_.phase != Phase::Opening)
        return refuse(notNow());
    // Cancelling leaves Opening just as finishing does, including the wait for a board lost
    // meanwhile.
    return opened();
}

PhaseStep PhaseMachine::opened() {
    if (f_.phase != Phase::Opening)
        return refuse("Nothing is being opened");
    PhaseStep s;
    afterOpeningOrRecovery(s.actions);
    return s;
}

PhaseStep PhaseMachine::openedRunSaveStarted() {
    if (QString why = refusal(Request::SaveOpenedRun); !why.isEmpty())
        return refuse(std::move(why));
    // No block is asked of the board, yet this counts as a run, so that losing the board waits
    // until the files are written. It begins at Processing because the rows are already there.
    f_.runInFlight = true;
    PhaseStep s;
    enter(Phase::Processing, s.actions);
    return s;
}

PhaseStep PhaseMachine::recoveryStarted(Request request) {
    if (QString why = refusal(request); !why.isEmpty())
        return refuse(std::move(why));
    PhaseStep s;
    enter(Phase::Recovering, s.actions);
    return s;
}

PhaseStep PhaseMachine::recoveredBlockRead() {
    // Set for each journal's block and cleared by runEnded(true), while the phase stays Recovering
    // throughout.
    f_.runInFlight = true;
    return {{}, {StartProcessing{}}};
}

PhaseStep PhaseMachine::recoveryFinished() {
    PhaseStep s;
    afterOpeningOrRecovery(s.actions);
    return s;
}

} // namespace korvane
