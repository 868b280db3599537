// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The session's phase decisions as a machine: requests, link reports, timers and task ends go
// in; the next phase and the actions for the session to carry out come back (the port, the
// timers, the block, the messages). Every phase the session enters is one decided here.
// Thread contract: a plain value without I/O or timers; one thread at a time uses it.

#include "session/phase.h"

#include <QString>

#include <variant>
#include <vector>

namespace korvane {

// What comes once the run in flight has ended, when the board was left during it.
enum class AfterRun { Nothing, Disconnected, Reset, Reconnect };

// All the machine holds; a test sets it up in any state.
struct PhaseFlags {
    Phase phase = Phase::Disconnected;
    bool linkUp = false;         // the board is identified and its port open
    bool runInFlight = false;    // a block, view cycle, opened run's save or recovered block
    bool checkingFolder = false; // the save folder is checked; the board not asked yet
    AfterRun afterRun = AfterRun::Nothing;
    bool reconnectDue = false; // a reset's pause is over while a run was still in flight
    bool operator==(const PhaseFlags&) const = default;
};

namespace act {
struct EnterPhase { // the session's phase is this now (signals even when it stays the same)
    Phase phase;
};
struct ControlsChanged {}; // an input of the controls table other than the phase changed
enum class Message {
    Disconnected, // "Disconnected. "
    BoardLost,    // the board is waited for, or "Disconnected. " without reconnecting
    Resetting,    // "Resetting device... "
    Stop,         // the stop command, as sent
    Connecting,   // "Connecting to <entry> ..."
};
struct Tell {
    Message message;
};
struct OpenPort {};           // open the last connect's port and identify the board
struct ClosePort {};          // the user left the board (stops waiting for it too)
struct SendReset {};          // the reset command, then the port closes
struct StartReconnectWait {}; // the reset's pause before the board is connected again
struct WatchForBoard {};      // the device thread looks for the lost board
struct AnnounceBlock {};      // "Acquiring... percent:" and the block's clock
struct SendBlock {};          // the start command of the run (or view cycle)
struct SendStop {};           // the stop command to the board
struct CheckFolder {};        // the save folder is checked off the session's thread
struct StartProcessing {};    // the block that ended (or was read back) is processed
struct EndView {};            // the live view is over: no next cycle
struct StartViewPause {};     // the pause before the view's next cycle
// A sample run whose block was never asked for: the run ends with this reason.
struct StartNotSent {
    QString reason;
    bool folderProblem = false; // the reason is the folder check's, said as a warning
};
} // namespace act

using PhaseAction =
    std::variant<act::EnterPhase, act::ControlsChanged, act::Tell, act::OpenPort, act::ClosePort,
                 act::SendReset, act::StartReconnectWait, act::WatchForBoard, act::AnnounceBlock,
                 act::SendBlock, act::SendStop, act::CheckFolder, act::StartProcessing,
                 act::EndView, act::StartViewPause, act::StartNotSent>;
// To be carried out in order.
using PhaseActions = std::vector<PhaseAction>;

// An event taken (the actions, possibly none) or refused with a one-line reason; a refused
// event changes nothing.
struct PhaseStep {
    QString refusal;
    PhaseActions actions;
    bool refused() const { return !refusal.isEmpty(); }
};

// The requests whose refusal the session asks for before it says or checks anything else.
enum class Request {
    Run,            // a zero run, sample run, live view or calibration point
    OpenRun,        // a saved run read and shown
    SaveOpenedRun,  // the opened run saved again
    RecoverAtStart, // the journals left by a crash
    RecoverInto,    // a stranded journal saved into another folder
};

class PhaseMachine {
public:
    PhaseMachine() = default;
    explicit PhaseMachine(const PhaseFlags& flags) : f_(flags) {}

    const PhaseFlags& flags() const { return f_; }
    Phase phase() const { return f_.phase; }
    bool linkUp() const { return f_.linkUp; }

    // Empty when the phase takes the request now.
    QString refusal(Request request) const;

    // The port group.
    PhaseStep connectRequested();
    PhaseStep disconnectRequested();
    PhaseStep resetRequested();
    // What the link reports.
    PhaseStep openFailed();
    PhaseStep identified();
    PhaseStep identificationFailed();
    // `reconnect`: the settings let the session wait for a lost board.
    PhaseStep portLost(bool reconnect);
    PhaseStep reconnected();
    // The reset's pause is over.
    PhaseStep reconnectDue();

    // Runs: accepted and checked by the session (Request::Run); `checkFolder` for a sample
    // run that saves, whose board is asked only once its folder can take the files.
    PhaseStep runStarted(RunKind kind, bool checkFolder);
    PhaseStep folderChecked(const QString& problem);
    PhaseStep viewCycleDue();
    PhaseStep stopViewRequested();
    PhaseStep stopSampleRequested();
    PhaseStep blockEnded();
    // A processed sample block is being saved; `recovered`: one read back from a journal.
    PhaseStep savingStarted(bool recovered);
    // `recovered`: a block read back from a journal, after which the next one is read.
    PhaseStep runEnded(bool recovered);

    // Opening a saved run, cancelling it, its end, and saving it again.
    PhaseStep openRequested();
    PhaseStep openCancelled();
    PhaseStep opened();
    PhaseStep openedRunSaveStarted();

    // Recovering journals: started, one block read back, the last one done.
    PhaseStep recoveryStarted(Request request);
    PhaseStep recoveredBlockRead();
    PhaseStep recoveryFinished();

private:
    QString notNow() const;
    bool canLeave() const;
    void enter(Phase phase, PhaseActions& out);
    void thenOrAfterRun(Phase now, AfterRun after, PhaseActions& out);
    void waitForBoard(PhaseActions& out);
    void connect(PhaseActions& out);
    void afterOpeningOrRecovery(PhaseActions& out);
    static PhaseStep refuse(QString reason) { return {std::move(reason), {}}; }

    PhaseFlags f_;
};

} // namespace korvane
