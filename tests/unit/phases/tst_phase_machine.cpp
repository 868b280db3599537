// SPDX-License-Identifier: GPL-3.0-or-later
// The session's phase machine walked without a port: each event in each phase, the phase it
// leads to and what the session is told to do; the events a phase cannot take change
// nothing; and the sequences a user meets (a board lost in a run, a reset, a stop while the
// folder is checked, the end of a recovery).
#include "session/phase_machine.h"

#include <QTest>

#include <functional>
#include <map>

using namespace korvane;

// Each test starts a PhaseMachine from given flags, fires named events at it and compares two
// texts: the actions it returned and the flags it was left with. flags() builds a state from short
// words, fire() turns an event's name into a call, and the describe() overloads turn steps and
// flags back into text, so a failed comparison prints both sides readably. A table row or a
// sequence has a machine of its own, so no state passes from one to the next. The declaration here
// makes PhaseFlags a meta type, which QTest needs to keep it in a data column.
Q_DECLARE_METATYPE(korvane::PhaseFlags)

namespace {

// "link run folder due afterDisconnected afterReset afterReconnect", any of them.
PhaseFlags flags(Phase phase, const QString& words = {}) {
    // A word that is not given leaves its member as PhaseFlags sets it by default. "run afterReset
    // due", for example, sets runInFlight, afterRun and reconnectDue and leaves linkUp and
    // checkingFolder alone.
    PhaseFlags f;
    f.phase = phase;
    // Empty parts must be skipped: splitting the default empty text would otherwise give one empty
    // word, which ends in the qFatal below. That qFatal makes a misspelt word in a table stop the
    // program rather than quietly test another state. The three "after" words write the same
    // member, so the last one given wins.
    for (const QString& word : words.split(' ', Qt::SkipEmptyParts)) {
        if (word == "link")
            f.linkUp = true;
        else if (word == "run")
            f.runInFlight = true;
        else if (word == "folder")
            f.checkingFolder = true;
        else if (word == "due")
            f.reconnectDue = true;
        else if (word == "afterDisconnected")
            f.afterRun = AfterRun::Disconnected;
        else if (word == "afterReset")
            f.afterRun = AfterRun::Reset;
        else if (word == "afterReconnect")
            f.afterRun = AfterRun::Reconnect;
        else
            qFatal("unknown flag %s", qPrintable(word));
    }
    return f;
}

QString messageName(act::Message m) {
    // No default label, so that a compiler which checks switches over enums can point here when a
    // message is added.
    switch (m) {
    case act::Message::Disconnected:
        return "Disconnected";
    case act::Message::BoardLost:
        return "BoardLost";
    case act::Message::Resetting:
        return "Resetting";
    case act::Message::Stop:
        return "Stop";
    case act::Message::Connecting:
        return "Connecting";
    }
    // Reached only by a value without a case above; no table expects "Tell(?)", so such a message
    // fails its comparison.
    return "?";
}

// Only the data that tells two actions of one type apart is printed: the phase, the message, the
// reason for not sending. Phases appear by phaseName(), so the tables say "Enter(Zero run)" and
// "Enter(Live view)" where the enumerators are ZeroRun and Viewing; a change of those names has to
// be made in the tables too.
QString describe(const PhaseAction& action) {
    return std::visit(
        [](const auto& a) -> QString {
            using A = std::decay_t<decltype(a)>;
            // The branch is chosen at compile time for each alternative of the variant, so a.phase
            // is only compiled for EnterPhase. The last else takes whatever type is left and reads
            // folderProblem and reason from it: a new action without these members does not
            // compile until it has a branch above.
            if constexpr (std::is_same_v<A, act::EnterPhase>)
                return "Enter(" + phaseName(a.phase) + ")";
            else if constexpr (std::is_same_v<A, act::ControlsChanged>)
                return "ControlsChanged";
            else if constexpr (std::is_same_v<A, act::Tell>)
                return "Tell(" + messageName(a.message) + ")";
            else if constexpr (std::is_same_v<A, act::OpenPort>)
                return "OpenPort";
            else if constexpr (std::is_same_v<A, act::ClosePort>)
                return "ClosePort";
            else if constexpr (std::is_same_v<A, act::SendReset>)
                return "SendReset";
            else if constexpr (std::is_same_v<A, act::StartReconnectWait>)
                return "StartReconnectWait";
            else if constexpr (std::is_same_v<A, act::WatchForBoard>)
                return "WatchForBoard";
            else if constexpr (std::is_same_v<A, act::AnnounceBlock>)
                return "AnnounceBlock";
            else if constexpr (std::is_same_v<A, act::SendBlock>)
                return "SendBlock";
            else if constexpr (std::is_same_v<A, act::SendStop>)
                return "SendStop";
            else if constexpr (std::is_same_v<A, act::CheckFolder>)
                return "CheckFolder";
            else if constexpr (std::is_same_v<A, act::StartProcessing>)
                return "StartProcessing";
            else if constexpr (std::is_same_v<A, act::EndView>)
                return "EndView";
            else if constexpr (std::is_same_v<A, act::StartViewPause>)
                return "StartViewPause";
            else
                return QString("NotSent(%1%2)").arg(a.folderProblem ? "folder: " : "", a.reason);
        },
        action);
}

// Three outcomes stay distinct: "refused" for an event the phase cannot take, an empty text for
// one that was taken but asks nothing of the session, and otherwise the actions in their order.
// The order is part of what is tested, since ClosePort before Tell gives another text than Tell
// before ClosePort.
QString describe(const PhaseStep& step) {
    if (step.refused())
        return "refused";
    QStringList names;
    for (const PhaseAction& a : step.actions)
        names << describe(a);
    return names.join(", ");
}

// Every event by the name the tables use.
PhaseStep fire(PhaseMachine& m, const QString& event) {
    // Built on the first call and kept for the later ones; the entries hold no machine but get it
    // as their argument. Where an event has a parameter, each value of interest has its own name:
    // "portLost" allows reconnecting and "portLostNoReconnect" does not, "folderOk" passes an
    // empty problem and "folderFull" passes "Disk full".
    static const std::map<QString, std::function<PhaseStep(PhaseMachine&)>> events{
        {"connect", [](PhaseMachine& m) { return m.connectRequested(); }},
        {"disconnect", [](PhaseMachine& m) { return m.disconnectRequested(); }},
        {"reset", [](PhaseMachine& m) { return m.resetRequested(); }},
        {"openFailed", [](PhaseMachine& m) { return m.openFailed(); }},
        {"identified", [](PhaseMachine& m) { return m.identified(); }},
        {"identificationFailed", [](PhaseMachine& m) { return m.identificationFailed(); }},
        {"portLost", [](PhaseMachine& m) { return m.portLost(true); }},
        {"portLostNoReconnect", [](PhaseMachine& m) { return m.portLost(false); }},
        {"reconnected", [](PhaseMachine& m) { return m.reconnected(); }},
        {"reconnectDue", [](PhaseMachine& m) { return m.reconnectDue(); }},
        {"startZero", [](PhaseMachine& m) { return m.runStarted(RunKind::Zero, false); }},
        {"startSample", [](PhaseMachine& m) { return m.runStarted(RunKind::Sample, false); }},
        {"startSampleSaving", [](PhaseMachine& m) { return m.runStarted(RunKind::Sample, true); }},
        {"startView", [](PhaseMachine& m) { return m.runStarted(RunKind::View, false); }},
        {"folderOk", [](PhaseMachine& m) { return m.folderChecked({}); }},
        {"folderFull", [](PhaseMachine& m) { return m.folderChecked("Disk full"); }},
        {"viewCycleDue", [](PhaseMachine& m) { return m.viewCycleDue(); }},
        {"stopView", [](PhaseMachine& m) { return m.stopViewRequested(); }},
        {"stopSample", [](PhaseMachine& m) { return m.stopSampleRequested(); }},
        {"blockEnded", [](PhaseMachine& m) { return m.blockEnded(); }},
        {"savingStarted", [](PhaseMachine& m) { return m.savingStarted(false); }},
        {"recoveredSavingStarted", [](PhaseMachine& m) { return m.savingStarted(true); }},
        {"runEnded", [](PhaseMachine& m) { return m.runEnded(false); }},
        {"recoveredRunEnded", [](PhaseMachine& m) { return m.runEnded(true); }},
        {"open", [](PhaseMachine& m) { return m.openRequested(); }},
        {"cancelOpen", [](PhaseMachine& m) { return m.openCancelled(); }},
        {"opened", [](PhaseMachine& m) { return m.opened(); }},
        {"saveOpened", [](PhaseMachine& m) { return m.openedRunSaveStarted(); }},
        {"recoverAtStart",
         [](PhaseMachine& m) { return m.recoveryStarted(Request::RecoverAtStart); }},
        {"recoverInto", [](PhaseMachine& m) { return m.recoveryStarted(Request::RecoverInto); }},
        {"recoveredBlockRead", [](PhaseMachine& m) { return m.recoveredBlockRead(); }},
        {"recoveryFinished", [](PhaseMachine& m) { return m.recoveryFinished(); }},
    };
    const auto it = events.find(event);
    // An unknown name has to stop here, before the end iterator is dereferenced below.
    if (it == events.end())
        qFatal("unknown event %s", qPrintable(event));
    // The call changes m in place; the step returned only says what the session should do, so a
    // caller that wants the old flags must copy them first.
    return it->second(m);
}

// Writes the phase and the words flags() reads, always in the same order, whatever order the table
// used: flags(P::Processing, "run afterReset due") becomes "Processing run due afterReset".
// Comparing these texts therefore compares the phase and all the flags at once.
QString describe(const PhaseFlags& f) {
    // Indexed by the value of afterRun, so the entries must follow the order of AfterRun's
    // enumerators, with the empty text for nothing pending. A new enumerator needs its entry here
    // and its word in flags().
    static const char* after[] = {"", " afterDisconnected", " afterReset", " afterReconnect"};
    return QString("%1%2%3%4%5%6")
        .arg(phaseName(f.phase), f.linkUp ? " link" : "", f.runInFlight ? " run" : "",
             f.checkingFolder ? " folder" : "", f.reconnectDue ? " due" : "",
             after[int(f.afterRun)]);
}

} // namespace

// QTest finds the tests through the private slots and calls the slot with the suffix _data first,
// to fill the table its namesake is then run over, once for each row. refusalOfRequests has no
// such partner and loops over its own cases.
class TestPhaseMachine : public QObject {
    Q_OBJECT
private slots:
    void eventInPhase_data();
    void eventInPhase();
    void refusedEventChangesNothing_data();
    void refusedEventChangesNothing();
    void sequence_data();
    void sequence();
    void refusalOfRequests();
};

// One event for each row. The columns are fetched by name and type in eventInPhase(), so a renamed
// column or a changed type has to be changed in both places. An empty "actions" text means that
// the event is taken and asks for nothing, not that it is refused.
void TestPhaseMachine::eventInPhase_data() {
    QTest::addColumn<PhaseFlags>("before");
    QTest::addColumn<QString>("event");
    QTest::addColumn<PhaseFlags>("after");
    QTest::addColumn<QString>("actions");
    // Keeps the values in the order of the columns and turns the literals into the QString the
    // columns are declared with.
    auto row = [](const char* name, PhaseFlags before, const char* event, PhaseFlags after,
                  const char* actions) {
        QTest::newRow(name) << before << QString(event) << after << QString(actions);
    };
    using P = Phase;
    // The port group.
    row("connect", flags(P::Disconnected), "connect", flags(P::Connecting),
        "Tell(Connecting), Enter(Connecting), OpenPort");
    // Only now does the link count as up: the row above leaves Connecting without "link", so an
    // open port alone is not yet a connected board.
    row("identified", flags(P::Connecting), "identified", flags(P::Idle, "link"), "Enter(Idle)");
    row("port does not open", flags(P::Connecting), "openFailed", flags(P::Disconnected),
        "Enter(Disconnected)");
    row("not the board", flags(P::Connecting), "identificationFailed", flags(P::Disconnected),
        "Enter(Disconnected)");
    // Reconnecting is allowed by this event, yet the machine goes to Disconnected and tells of no
    // lost board: before identification there was none to lose. The same event in Idle, below,
    // leads to Reconnecting.
    row("port lost while connecting: not waited for", flags(P::Connecting), "portLost",
        flags(P::Disconnected), "Enter(Disconnected)");
    row("disconnect in idle", flags(P::Idle, "link"), "disconnect", flags(P::Disconnected),
        "ClosePort, Tell(Disconnected), Enter(Disconnected)");
    // The link goes down at once, but the phase must stay until the run is over. What comes next
    // is kept in afterRun, and runEnded acts on it; "run ends after a disconnect" shows that
    // second half.
    row("disconnect while stopping: after the run", flags(P::Stopping, "link run"), "disconnect",
        flags(P::Stopping, "run afterDisconnected"),
        "ClosePort, Tell(Disconnected), ControlsChanged");
    row("disconnect ends the waiting", flags(P::Reconnecting), "disconnect", flags(P::Disconnected),
        "ClosePort, Tell(Disconnected), Enter(Disconnected)");
    // The "due" left from earlier is gone afterwards. Were it kept, the new reset would look as if
    // its pause were already over.
    row("reset in idle", flags(P::Idle, "link due"), "reset", flags(P::Resetting),
        "Tell(Resetting), SendReset, StartReconnectWait, Enter(Resetting)");
    row("reset while a view ends: after the cycle", flags(P::ViewEnding, "link run"), "reset",
        flags(P::ViewEnding, "run afterReset"),
        "Tell(Resetting), SendReset, StartReconnectWait, ControlsChanged");
    row("reconnect due after a reset", flags(P::Resetting), "reconnectDue", flags(P::Connecting),
        "Enter(Disconnected), Tell(Connecting), Enter(Connecting), OpenPort");
    // Nothing is asked yet, as the run still holds the phase. The flag alone remembers that the
    // pause is over, and runEnded reads it in "run ends after a reset whose pause is over".
    row("reconnect due while the run still ends: kept", flags(P::Processing, "run afterReset"),
        "reconnectDue", flags(P::Processing, "run afterReset due"), "");
    // A lost port.
    row("lost in idle: waited for", flags(P::Idle, "link"), "portLost", flags(P::Reconnecting),
        "Tell(BoardLost), EndView, Enter(Reconnecting), WatchForBoard");
    row("lost in idle, reconnect off", flags(P::Idle, "link"), "portLostNoReconnect",
        flags(P::Disconnected), "Tell(BoardLost), EndView, Enter(Disconnected)");
    // Between two cycles no run is in flight, so the loss is acted on at once. With a cycle in
    // flight it waits for runEnded, as in "view cycle ends after a lost board".
    row("lost in a view's pause", flags(P::Viewing, "link"), "portLost", flags(P::Reconnecting),
        "Tell(BoardLost), EndView, Enter(Reconnecting), WatchForBoard");
    // The loss clears the link and is told at once, while EndView, the change of phase and the
    // watch for the board wait for runEnded. So the block that did arrive can still be processed
    // and saved.
    row("lost in a sample run: the block first", flags(P::SampleRun, "link run"), "portLost",
        flags(P::SampleRun, "run afterReconnect"), "Tell(BoardLost), ControlsChanged");
    row("lost while processing, reconnect off", flags(P::Processing, "link run"),
        "portLostNoReconnect", flags(P::Processing, "run afterDisconnected"),
        "Tell(BoardLost), ControlsChanged");
    // Opening has no run flag, but it too has to finish before the phase can change, so the wait
    // for the board is put off in the same way.
    row("lost while opening", flags(P::Opening, "link"), "portLost",
        flags(P::Opening, "afterReconnect"), "Tell(BoardLost), ControlsChanged");
    // Nothing needs to be remembered here: with the link down and nothing pending, "opened" leads
    // to Disconnected by itself, as the row "opened, no board" shows.
    row("lost while opening, reconnect off", flags(P::Opening, "link"), "portLostNoReconnect",
        flags(P::Opening), "Tell(BoardLost), ControlsChanged");
    // Taken without any effect rather than refused, so a loss reported after the board is already
    // gone does no harm to the phase.
    row("lost with no board up: nothing", flags(P::Disconnected), "portLost",
        flags(P::Disconnected), "");
    row("board back", flags(P::Reconnecting), "reconnected", flags(P::Idle, "link"), "Enter(Idle)");
    // Runs.
    row("zero run", flags(P::Idle, "link"), "startZero", flags(P::ZeroRun, "link run"),
        "AnnounceBlock, Enter(Zero run), SendBlock");
    row("sample run not saved", flags(P::Idle, "link"), "startSample",
        flags(P::SampleRun, "link run"), "AnnounceBlock, Enter(Sample run), SendBlock");
    // AnnounceBlock and SendBlock are held back until folderChecked() answers; the "folder" flag
    // marks that wait. The run already counts as in flight, which keeps other requests out
    // meanwhile.
    row("sample run saved: folder first", flags(P::Idle, "link"), "startSampleSaving",
        flags(P::SampleRun, "link run folder"), "Enter(Sample run), CheckFolder");
    row("live view", flags(P::Idle, "link"), "startView", flags(P::Viewing, "link run"),
        "Enter(Live view), SendBlock");
    row("folder fine: the block is asked", flags(P::SampleRun, "link run folder"), "folderOk",
        flags(P::SampleRun, "link run"), "AnnounceBlock, Enter(Sample run), SendBlock");
    // Phase and run stay as they are: NotSent only reports, and it takes a runEnded to leave the
    // run. The "folder: " mark shows that folderProblem is set, which tells this case from a board
    // lost during the check.
    row("folder refused", flags(P::SampleRun, "link run folder"), "folderFull",
        flags(P::SampleRun, "link run"), "NotSent(folder: Disk full)");
    row("folder fine but the board is gone", flags(P::SampleRun, "run folder afterReconnect"),
        "folderOk", flags(P::SampleRun, "run afterReconnect"),
        "NotSent(The block was not started: the board is no longer connected)");
    row("stop sample", flags(P::SampleRun, "link run"), "stopSample",
        flags(P::Stopping, "link run"), "Tell(Stop), SendStop, Enter(Stopping)");
    row("stop zero run", flags(P::ZeroRun, "link run"), "stopSample",
        flags(P::Stopping, "link run"), "Tell(Stop), SendStop, Enter(Stopping)");
    // No SendStop, because no block has been asked for. The check goes on and its flag stays; its
    // answer then meets Stopping and gives NotSent, as the sequence "stop during the folder check"
    // walks through.
    row("stop during the folder check: nothing to send", flags(P::SampleRun, "link run folder"),
        "stopSample", flags(P::Stopping, "link run folder"), "Enter(Stopping)");
    // The cycle in flight must end first, so the view passes through ViewEnding. In the pause, the
    // next row, there is nothing to wait for and Idle follows directly.
    row("stop view with a cycle in flight", flags(P::Viewing, "link run"), "stopView",
        flags(P::ViewEnding, "link run"), "EndView, Enter(View ending)");
    row("stop view in its pause", flags(P::Viewing, "link"), "stopView", flags(P::Idle, "link"),
        "EndView, Enter(Idle)");
    row("next view cycle", flags(P::Viewing, "link"), "viewCycleDue", flags(P::Viewing, "link run"),
        "SendBlock");
    row("zero block ends", flags(P::ZeroRun, "link run"), "blockEnded",
        flags(P::Processing, "link run"), "Enter(Processing), StartProcessing");
    // The pending Disconnected survives the end of the block: only the end of the run uses it up.
    // The run flag also stays set through processing and saving.
    row("stopped block ends", flags(P::Stopping, "run afterDisconnected"), "blockEnded",
        flags(P::Processing, "run afterDisconnected"), "Enter(Processing), StartProcessing");
    // A cycle's block is processed without entering Processing, so the phase remains Viewing and
    // the next cycle can follow after the pause.
    row("view cycle ends: still the view", flags(P::Viewing, "link run"), "blockEnded",
        flags(P::Viewing, "link run"), "StartProcessing");
    row("saving", flags(P::Processing, "link run"), "savingStarted", flags(P::Saving, "link run"),
        "Enter(Saving)");
    // The argument true marks a recovered block. Its saving causes no change of phase, since
    // Recovering covers all the blocks until recoveryFinished.
    row("a recovered block saves within Recovering", flags(P::Recovering, "run"),
        "recoveredSavingStarted", flags(P::Recovering, "run"), "");
    // A run's end, after what happened during it.
    row("run ends", flags(P::Saving, "link run"), "runEnded", flags(P::Idle, "link"),
        "Enter(Idle)");
    row("view cycle ends: the pause", flags(P::Viewing, "link run"), "runEnded",
        flags(P::Viewing, "link"), "StartViewPause, ControlsChanged");
    row("last view cycle ends", flags(P::ViewEnding, "link run"), "runEnded",
        flags(P::Idle, "link"), "Enter(Idle)");
    row("run ends after a lost board", flags(P::Saving, "run afterReconnect"), "runEnded",
        flags(P::Reconnecting), "EndView, Enter(Reconnecting), WatchForBoard");
    // What is pending goes before the view's own pause: without afterReconnect the same event
    // would give StartViewPause, as above.
    row("view cycle ends after a lost board", flags(P::Viewing, "run afterReconnect"), "runEnded",
        flags(P::Reconnecting), "EndView, Enter(Reconnecting), WatchForBoard");
    row("run ends after a disconnect", flags(P::Saving, "run afterDisconnected"), "runEnded",
        flags(P::Disconnected), "EndView, Enter(Disconnected)");
    // Nothing is pending, so the link alone decides: up leads to Idle, down to Disconnected.
    row("opened run saved without a board", flags(P::Saving, "run"), "runEnded",
        flags(P::Disconnected), "EndView, Enter(Disconnected)");
    row("run ends after a reset", flags(P::Processing, "run afterReset"), "runEnded",
        flags(P::Resetting), "EndView, Enter(Resetting)");
    // Both halves run in one step: the end of the run enters Resetting, and as "due" is set, the
    // reconnect follows at once through Disconnected to Connecting. Without "due", the row above,
    // the machine stays in Resetting until reconnectDue comes.
    row("run ends after a reset whose pause is over", flags(P::Processing, "run afterReset due"),
        "runEnded", flags(P::Connecting),
        "EndView, Enter(Resetting), Enter(Disconnected), Tell(Connecting), Enter(Connecting), "
        "OpenPort");
    // Only the run flag is cleared. The pending wait for the board must outlast each recovered
    // block and is used by recoveryFinished, in the last row of this table.
    row("recovered block ends: the next is read", flags(P::Recovering, "run afterReconnect"),
        "recoveredRunEnded", flags(P::Recovering, "afterReconnect"), "");
    // Opened runs and recovery.
    row("open with the board", flags(P::Idle, "link"), "open", flags(P::Opening, "link"),
        "Enter(Opening)");
    row("open without a board", flags(P::Disconnected), "open", flags(P::Opening),
        "Enter(Opening)");
    row("opened, board up", flags(P::Opening, "link"), "opened", flags(P::Idle, "link"),
        "Enter(Idle)");
    row("opened, no board", flags(P::Opening), "opened", flags(P::Disconnected),
        "Enter(Disconnected)");
    row("opened after a lost board", flags(P::Opening, "afterReconnect"), "opened",
        flags(P::Reconnecting), "Enter(Reconnecting), WatchForBoard");
    row("opening cancelled", flags(P::Opening, "link"), "cancelOpen", flags(P::Idle, "link"),
        "Enter(Idle)");
    // Enters Processing with a run in flight but without StartProcessing: no block has just ended
    // here, and the step asks the session for nothing further.
    row("opened run saved again", flags(P::Idle, "link"), "saveOpened",
        flags(P::Processing, "link run"), "Enter(Processing)");
    row("recovery at start", flags(P::Disconnected), "recoverAtStart", flags(P::Recovering),
        "Enter(Recovering)");
    row("stranded block into a folder", flags(P::Idle, "link"), "recoverInto",
        flags(P::Recovering, "link"), "Enter(Recovering)");
    row("recovered block read", flags(P::Recovering), "recoveredBlockRead",
        flags(P::Recovering, "run"), "StartProcessing");
    row("recovery ends, board up", flags(P::Recovering, "link"), "recoveryFinished",
        flags(P::Idle, "link"), "Enter(Idle)");
    row("recovery ends, no board", flags(P::Recovering), "recoveryFinished", flags(P::Disconnected),
        "Enter(Disconnected)");
    row("recovery ends after a lost board", flags(P::Recovering, "afterReconnect"),
        "recoveryFinished", flags(P::Reconnecting), "Enter(Reconnecting), WatchForBoard");
}

// Puts the machine straight into the row's state, without the events that would lead there, so a
// row depends on no other transition.
void TestPhaseMachine::eventInPhase() {
    QFETCH(PhaseFlags, before);
    QFETCH(QString, event);
    QFETCH(PhaseFlags, after);
    QFETCH(QString, actions);
    PhaseMachine m(before);
    const PhaseStep step = fire(m, event);
    // Checked before the texts, so that an unexpected refusal is reported with its reason and not
    // just as "refused".
    QVERIFY2(!step.refused(), qPrintable(step.refusal));
    QCOMPARE(describe(step), actions);
    QCOMPARE(describe(m.flags()), describe(after));
}

// Events a phase cannot take, with the exact reason. A reason that begins with "Busy: " ends in
// the name of the phase, so these texts too depend on phaseName().
void TestPhaseMachine::refusedEventChangesNothing_data() {
    QTest::addColumn<PhaseFlags>("before");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("reason");
    auto row = [](const char* name, PhaseFlags before, const char* event, const char* reason) {
        QTest::newRow(name) << before << QString(event) << QString(reason);
    };
    using P = Phase;
    row("connect when connected", flags(P::Idle, "link"), "connect", "Already connected");
    row("connect while recovering", flags(P::Recovering), "connect", "Busy: Recovering");
    row("connect while reconnecting", flags(P::Reconnecting), "connect", "Busy: Reconnecting");
    // An answer can arrive after the attempt it belongs to is over. Taking it would bring the link
    // up in Disconnected with no port being opened, so only Connecting accepts it; the same holds
    // for the open failure below.
    row("a stale identification", flags(P::Disconnected), "identified", "Not connecting");
    row("a stale open failure", flags(P::Reconnecting), "openFailed", "Not connecting");
    row("disconnect in a sample run", flags(P::SampleRun, "link run"), "disconnect",
        "Busy: Sample run");
    // The first disconnect has already cleared the link while the phase is still Stopping, so the
    // second finds nothing to close and cannot replace what is pending.
    row("disconnect twice while stopping", flags(P::Stopping, "run afterDisconnected"),
        "disconnect", "Not connected");
    row("disconnect while connecting", flags(P::Connecting), "disconnect", "Not connected");
    row("reset in a view", flags(P::Viewing, "link run"), "reset", "Busy: Live view");
    row("reset while resetting", flags(P::Resetting), "reset", "Not connected");
    row("board found after the waiting ended", flags(P::Disconnected), "reconnected",
        "Not waiting for the board");
    row("zero run without a board", flags(P::Disconnected), "startZero", "Not connected");
    row("sample run while processing", flags(P::Processing, "link run"), "startSample",
        "Busy: Processing");
    row("view while opening", flags(P::Opening, "link"), "startView", "Busy: Opening");
    row("folder checked twice", flags(P::SampleRun, "link run"), "folderOk",
        "No folder is being checked");
    row("stop while processing", flags(P::Processing, "link run"), "stopSample",
        "No block is being acquired");
    row("stop twice", flags(P::Stopping, "link run"), "stopSample", "No block is being acquired");
    row("stop view in idle", flags(P::Idle, "link"), "stopView", "No live view is running");
    // A cycle needs the Viewing phase, no run in flight and the link up. This row and the two
    // below each take one of the three away.
    row("view cycle while one is in flight", flags(P::Viewing, "link run"), "viewCycleDue",
        "No view cycle is due");
    row("view cycle after the view ended", flags(P::Idle, "link"), "viewCycleDue",
        "No view cycle is due");
    row("view cycle without the board", flags(P::Viewing), "viewCycleDue", "No view cycle is due");
    row("a block end with no run", flags(P::Idle, "link"), "blockEnded", "No block is in flight");
    row("a run end with no run", flags(P::Idle, "link"), "runEnded", "No run is in flight");
    row("open in a run", flags(P::SampleRun, "link run"), "open", "Busy: Sample run");
    row("cancel with nothing opening", flags(P::Idle, "link"), "cancelOpen", "Busy: Idle");
    row("opened when not opening", flags(P::Idle, "link"), "opened", "Nothing is being opened");
    row("save opened run while saving", flags(P::Saving, "link run"), "saveOpened", "Busy: Saving");
    row("recovery at start with a board", flags(P::Idle, "link"), "recoverAtStart", "Busy: Idle");
    row("stranded block while reconnecting", flags(P::Reconnecting), "recoverInto",
        "Not connected");
}

void TestPhaseMachine::refusedEventChangesNothing() {
    QFETCH(PhaseFlags, before);
    QFETCH(QString, event);
    QFETCH(QString, reason);
    PhaseMachine m(before);
    const PhaseStep step = fire(m, event);
    QCOMPARE(step.refusal, reason);
    // A refusal must carry no actions: a session that carried them out would act on a step the
    // machine never took.
    QVERIFY(step.actions.empty());
    QCOMPARE(describe(m.flags()), describe(before));
}

// Longer walks, in which a step depends on what earlier ones left in the flags. A table row for a
// single event cannot show that a pending wish set in one step is honoured several steps later.
void TestPhaseMachine::sequence_data() {
    QTest::addColumn<PhaseFlags>("start");
    // "event -> actions" for each step in turn; "refused" for an event not taken.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<PhaseFlags>("end");
    using P = Phase;
    // The block ends before the loss is reported, so the loss finds Processing with the run in
    // flight and sets afterReconnect. Saving goes on without the link, and the end of the run then
    // starts the wait for the board.
    QTest::newRow("port lost in a sample run: saved as far as it came, then reconnecting")
        << flags(P::Idle, "link")
        << QStringList{
               "startSampleSaving -> Enter(Sample run), CheckFolder",
               "folderOk -> AnnounceBlock, Enter(Sample run), SendBlock",
               // The link hands over what arrived before it reports the loss.
               "blockEnded -> Enter(Processing), StartProcessing",
               "portLost -> Tell(BoardLost), ControlsChanged",
               "stopSample -> refused",
               "disconnect -> refused",
               "savingStarted -> Enter(Saving)",
               "runEnded -> EndView, Enter(Reconnecting), WatchForBoard",
               "reconnected -> Enter(Idle)",
           }
        << flags(P::Idle, "link");
    QTest::newRow("reset, its pause, then connecting again")
        << flags(P::Idle, "link")
        << QStringList{
               "reset -> Tell(Resetting), SendReset, StartReconnectWait, Enter(Resetting)",
               "connect -> refused",
               "reconnectDue -> Enter(Disconnected), Tell(Connecting), Enter(Connecting), "
               "OpenPort",
               "identified -> Enter(Idle)",
           }
        << flags(P::Idle, "link");
    // Here the reset's pause ends while the run does not: reconnectDue only sets its flag, and
    // runEnded goes through Resetting to Connecting in one step. The walk ends in Connecting, with
    // both "run" and "due" used up.
    QTest::newRow("reset while stopping: the pause ends before the run")
        << flags(P::Idle, "link")
        << QStringList{
               "startZero -> AnnounceBlock, Enter(Zero run), SendBlock",
               "stopSample -> Tell(Stop), SendStop, Enter(Stopping)",
               "reset -> Tell(Resetting), SendReset, StartReconnectWait, ControlsChanged",
               "reconnectDue -> ",
               "blockEnded -> Enter(Processing), StartProcessing",
               "runEnded -> EndView, Enter(Resetting), Enter(Disconnected), Tell(Connecting), "
               "Enter(Connecting), OpenPort",
           }
        << flags(P::Connecting);
    QTest::newRow("stop during the folder check: the board is never asked")
        << flags(P::Idle, "link")
        << QStringList{
               "startSampleSaving -> Enter(Sample run), CheckFolder",
               "stopSample -> Enter(Stopping)",
               "folderOk -> NotSent(Stopped before the block started)",
               "runEnded -> Enter(Idle)",
           }
        << flags(P::Idle, "link");
    // Stopped and disconnected at once: the reason given is the missing board, not the stop, so
    // the link is looked at first. In the sequence above, with the link still up, the same answer
    // names the stop.
    QTest::newRow("disconnect after a stop during the folder check")
        << flags(P::Idle, "link")
        << QStringList{
               "startSampleSaving -> Enter(Sample run), CheckFolder",
               "stopSample -> Enter(Stopping)",
               "disconnect -> ClosePort, Tell(Disconnected), ControlsChanged",
               "folderOk -> NotSent(The block was not started: the board is no longer "
               "connected)",
               "runEnded -> EndView, Enter(Disconnected)",
           }
        << flags(P::Disconnected);
    QTest::newRow("a stranded block recovered while the board is lost, then waited for")
        << flags(P::Idle, "link")
        << QStringList{
               "recoverInto -> Enter(Recovering)",
               "recoveredBlockRead -> StartProcessing",
               "portLost -> Tell(BoardLost), ControlsChanged",
               "recoveredSavingStarted -> ",
               "recoveredRunEnded -> ",
               "recoveryFinished -> Enter(Reconnecting), WatchForBoard",
           }
        << flags(P::Reconnecting);
    // Two blocks are read one after the other, and the phase stays Recovering between them. That
    // is why the first connect is refused and the same request is taken once recoveryFinished has
    // led to Disconnected.
    QTest::newRow("journals at start-up, then a connect")
        << flags(P::Disconnected)
        << QStringList{
               "recoverAtStart -> Enter(Recovering)",
               "connect -> refused",
               "recoveredBlockRead -> StartProcessing",
               "recoveredRunEnded -> ",
               "recoveredBlockRead -> StartProcessing",
               "recoveredRunEnded -> ",
               "recoveryFinished -> Enter(Disconnected)",
               "connect -> Tell(Connecting), Enter(Connecting), OpenPort",
           }
        << flags(P::Connecting);
    // The last step is a pause's signal that comes after the view is over. It must be refused, or
    // a block would be asked for in Idle.
    QTest::newRow("a live view's cycles and its end")
        << flags(P::Idle, "link")
        << QStringList{
               "startView -> Enter(Live view), SendBlock",
               "blockEnded -> StartProcessing",
               "runEnded -> StartViewPause, ControlsChanged",
               "viewCycleDue -> SendBlock",
               "stopView -> EndView, Enter(View ending)",
               "blockEnded -> StartProcessing",
               "runEnded -> Enter(Idle)",
               "viewCycleDue -> refused",
           }
        << flags(P::Idle, "link");
}

void TestPhaseMachine::sequence() {
    QFETCH(PhaseFlags, start);
    QFETCH(QStringList, steps);
    QFETCH(PhaseFlags, end);
    // One machine for all the steps, so each starts from the flags the one before left. The first
    // failed check returns from the test, and later steps are not run on a state already known to
    // be wrong.
    PhaseMachine m(start);
    for (const QString& s : steps) {
        const qsizetype arrow = s.indexOf(" -> ");
        // indexOf gives -1 without an arrow and 0 without an event name; both are mistakes in the
        // table.
        QVERIFY2(arrow > 0, qPrintable(s));
        const QString event = s.left(arrow);
        // A copy, taken before fire() changes the machine, to compare with after a refusal.
        const PhaseFlags before = m.flags();
        const PhaseStep step = fire(m, event);
        // The separator is four characters long. In "reconnectDue -> " it starts at 12, so the
        // text from 16 on is empty, which is what a step without actions gives.
        QCOMPARE(describe(step), s.mid(arrow + 4).trimmed());
        if (step.refused())
            QCOMPARE(describe(m.flags()), describe(before));
    }
    QCOMPARE(describe(m.flags()), describe(end));
}

// The requests the session checks before it says or checks anything of its own.
void TestPhaseMachine::refusalOfRequests() {
    struct Case {
        PhaseFlags flags;
        Request request;
        QString refusal;
    };
    // An empty refusal means the request may go ahead. The pairs show what decides: a run may be
    // opened in Disconnected but not in Reconnecting, although neither has a link, and recovery at
    // start is refused in Disconnected as soon as a run is in flight.
    const Case cases[] = {
        {flags(Phase::Idle, "link"), Request::Run, ""},
        {flags(Phase::Disconnected), Request::Run, "Not connected"},
        {flags(Phase::Saving, "link run"), Request::Run, "Busy: Saving"},
        {flags(Phase::Disconnected), Request::OpenRun, ""},
        {flags(Phase::Reconnecting), Request::OpenRun, "Not connected"},
        {flags(Phase::Idle, "link"), Request::SaveOpenedRun, ""},
        {flags(Phase::Opening, "link"), Request::SaveOpenedRun, "Busy: Opening"},
        {flags(Phase::Disconnected), Request::RecoverAtStart, ""},
        {flags(Phase::Disconnected, "run"), Request::RecoverAtStart, "Not connected"},
        {flags(Phase::Idle, "link"), Request::RecoverInto, ""},
        {flags(Phase::Recovering, "link"), Request::RecoverInto, "Busy: Recovering"},
    };
    for (const Case& c : cases) {
        // Const, since asking for a refusal is only a question: it fires no event and the machine
        // takes no step.
        const PhaseMachine m(c.flags);
        QCOMPARE(m.refusal(c.request), c.refusal);
    }
}

// No application object is made: the machine is called directly and returns its step at once, so
// the tests need no event loop.
QTEST_APPLESS_MAIN(TestPhaseMachine)
#include "tst_phase_machine.moc"
