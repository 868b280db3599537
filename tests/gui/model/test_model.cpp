// SPDX-License-Identifier: GPL-3.0-or-later
// Seeded random sequences of user actions (every button, box, field and radio button) and
// board behaviours (slow, silent or wrong identification, silence in a block, bad lines, a
// vanishing port, in a block or between blocks, and its return under a new path) against
// the real window on a simulated board. After every step the
// controls are those of the table for the session's phase, a way forward exists, no run
// button looks busy without work in flight, and every file in the save folder is a whole
// result file. Each sequence ends with a well-behaved board: a window waiting for it must
// connect to it again without a click, and the window must then reach a sample run that
// completes.
//
// KORVANE_MODEL_SEEDS=1,2,3 (the seeds) and KORVANE_MODEL_STEPS=80 (steps per seed) run it
// longer; a failure prints its seed and steps, and the same seed replays them.
#include "../common/run_fixture.h"

#include "app/checked_line_edit.h"
#include "record/run_record.h"
#include "session/controls.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QRandomGenerator>

using namespace korvane;
using namespace korvane::testing;

namespace {

// The order matters twice: stateOf() reads the control table by the same index, and violation()
// takes index 3 onwards as the buttons that may look busy only while work is in flight. A button
// added here needs its entry at the same place in stateOf().
const char* const kButtons[] = {"btnRefresh", "btnReset", "btnConnect", "btnZero",
                                "btnAcq",     "btnStop",  "btnView"};

// An unset or empty variable gives the fallback. A part that is not a number becomes 0 instead of
// being dropped, so "1,x,3" gives 1, 0, 3.
QList<int> listFromEnv(const char* name, QList<int> fallback) {
    const QByteArray text = qgetenv(name);
    if (text.isEmpty())
        return fallback;
    QList<int> values;
    for (const QByteArray& part : text.split(','))
        values << part.trimmed().toInt();
    return values;
}

// Maps an index of kButtons to that button's entry in the table. The result refers into c, so c
// must outlive it, and the index is not checked against the seven entries.
const ButtonState& stateOf(const Controls& c, int index) {
    const ButtonState* states[] = {&c.refresh, &c.reset, &c.connect, &c.zero,
                                   &c.acq,     &c.stop,  &c.view};
    return *states[index];
}

// The words must be those lookName() returns for a real button, since violation() compares the two
// as text.
QString lookText(Look look) {
    return look == Look::Ready ? "ready" : look == Look::Busy ? "busy" : "off";
}

// The phases in which a run button may look busy. A phase not listed here counts as nothing in
// flight, so a new working phase has to be added or violation() will report its busy button.
bool workInFlight(Phase phase) {
    switch (phase) {
    case Phase::ZeroRun:
    case Phase::SampleRun:
    case Phase::Stopping:
    case Phase::Processing:
    case Phase::Saving:
    case Phase::Viewing:
        return true;
    default:
        return false;
    }
}

// The window, its board and the record of what was done to them.
class Model {
public:
    // Every random choice draws from random_, so one seed gives the same series of draws. Where a
    // step falls within a block still depends on real time.
    explicit Model(quint32 seed) : random_(seed) {
        sim::BoardConfig config;
        config.flatOut = false; // blocks take their real time, so actions fall inside them
        board_ = startBoard(config);
        // The port list callback keeps this plain pointer and does not own the board. That holds
        // because window_ is declared after board_ and is therefore destroyed before it.
        sim::SimulatedBoard* board = board_.get();
        // Listed while it is plugged in, as the system lists a USB board.
        window_ = std::make_unique<AcquisitionWindow>(
            [board] {
                QList<PortEntry> ports;
                if (board->isRunning())
                    ports.append({board->portPath(), "Arduino (simulated board)"});
                return ports;
            },
            fastTiming());
        // The callback answers in place of a dialog, which would otherwise wait for a person. It
        // reads chooseFolder_ at the time of the call, so a random step can change the answer, and
        // an empty string stands for a cancelled dialog.
        window_->setDirectoryChooser([this](const QString&) {
            log("  folder chooser: " + QString(chooseFolder_ ? "folder" : "cancelled"));
            return chooseFolder_ ? files_.path() : QString();
        });
        window_->show();
        set("entZeroTime", "1");
        set("entAcqTime", "1");
        set("entDir", files_.path());
    }

    AcquisitionWindow& w() { return *window_; }
    const QStringList& steps() const { return steps_; }
    void log(const QString& step) { steps_ << step; }

    // Takes one weighted action and logs it first, so that a failure shows what was being tried.
    // Out of 100 draws, 40 click a button, 8 toggle an option, 5 a channel, 12 edit a field, 5
    // choose a radio button, 12 change the board, 3 change the folder answer and 15 wait.
    void randomStep() {
        const int pick = random_.bounded(100);
        if (pick < 40) {
            const char* name = kButtons[random_.bounded(int(std::size(kButtons)))];
            // Disabled buttons are picked too. Qt's click() does nothing on them, so such a step
            // checks that nothing changes, and the log marks it to keep the replay readable.
            log(QString("click %1%2").arg(name, button(name)->isEnabled() ? "" : " (disabled)"));
            button(name)->click();
        } else if (pick < 48) {
            const char* names[] = {"chkSubZeros", "chkSave", "chkFilt"};
            const char* name = names[random_.bounded(3)];
            log(QString("toggle %1").arg(name));
            box(w(), name)->click();
        } else if (pick < 53) {
            const QString name = QString("chkChan%1").arg(1 + random_.bounded(16));
            log("toggle " + name + (box(w(), name)->isEnabled() ? "" : " (disabled)"));
            box(w(), name)->click();
        } else if (pick < 65) {
            editField();
        } else if (pick < 70) {
            const char* names[] = {"radPlotRaw", "radPlotFilt", "radPlotInt", "radFiltLow",
                                   "radFiltHigh"};
            const char* name = names[random_.bounded(5)];
            log(QString("choose %1").arg(name));
            control<QRadioButton>(w(), name)->click();
        } else if (pick < 82) {
            boardBehaviour();
        } else if (pick < 85) {
            chooseFolder_ = !chooseFolder_;
            log(QString("the folder chooser will be %1")
                    .arg(chooseFolder_ ? "answered" : "cancelled"));
        } else {
            // From 100 to 1299 ms: with one-second blocks the next action may fall inside a block,
            // while it is being processed or after it has ended.
            const int ms = 100 + random_.bounded(1200);
            log(QString("wait %1 ms").arg(ms));
            QTest::qWait(ms);
        }
        // Up to 59 ms of event loop after any action lets queued signals from the device reach the
        // window before violation() looks at it, yet is short enough for the next action to
        // interrupt what this one began.
        QTest::qWait(random_.bounded(60));
    }

    // What must hold after every step; empty when it does.
    QString violation() {
        AcquisitionSession& session = w().session();
        // The expected controls are worked out afresh from the session's present inputs, so a
        // window that missed an update after a phase change shows up as a difference.
        const ControlInputs inputs = session.controlInputs();
        const Controls expected = controlsFor(inputs);
        for (int i = 0; i < int(std::size(kButtons)); ++i) {
            const QPushButton* b = button(kButtons[i]);
            const ButtonState& want = stateOf(expected, i);
            if (b->isEnabled() != want.enabled || lookName(b) != lookText(want.look) ||
                b->text() != want.text)
                return QString("%1 is %2/%3/\"%4\", the table has %5/%6/\"%7\" in %8")
                    .arg(kButtons[i], b->isEnabled() ? "on" : "off", lookName(b), b->text(),
                         want.enabled ? "on" : "off", lookText(want.look), want.text,
                         phaseName(inputs.phase));
            // Checked apart from the table, because a table that itself left a run button busy in
            // an idle phase would agree with the window and pass the comparison above.
            if (i >= 3 && lookName(b) == "busy" && !workInFlight(inputs.phase) &&
                QString(kButtons[i]) != "btnConnect")
                return QString("%1 looks busy in %2 with nothing in flight")
                    .arg(kButtons[i], phaseName(inputs.phase));
        }
        // The table holds one value for all sixteen boxes, so a single box that was left behind is
        // enough to fail.
        for (int n = 1; n <= 16; ++n)
            if (box(w(), QString("chkChan%1").arg(n))->isEnabled() != expected.channelBoxes)
                return QString("channel box %1 does not follow the table").arg(n);
        if (!hasWayForward(inputs, expected))
            return "no way forward in " + phaseName(inputs.phase);
        // Files are still being written in the Saving phase, so a half-written one is no fault
        // then. In any other phase whatever is in the folder must be whole.
        if (inputs.phase != Phase::Saving)
            return wholeFiles();
        return {};
    }

    // The board behaves again; the window must get to a completed sample run.
    QString reachACompletedRun() {
        log("-- the board behaves again; a sample run must complete");
        // Default faults replace whatever the last random step set. This comes before any
        // reconnecting, since a board still silent or wrong about its identity could not be
        // connected.
        board_->setFaults({});
        AcquisitionSession& session = w().session();
        if (session.phase() == Phase::Reconnecting) {
            // Plugged out and in again, behaving: found without a click. Out long enough for
            // a listing to miss it, so an answer it gave while misbehaving is forgotten.
            log("-- the awaited board is plugged in again; it must be reconnected");
            board_->stop();
            // Three polling periods, so that at least one listing finds the board absent. A
            // shorter gap could pass unseen, and the window would go on treating it as the board
            // it had already asked.
            QTest::qWait(3 * fastTiming().reconnectPollMs);
            board_->restart();
            if (!QTest::qWaitFor([&] { return session.phase() != Phase::Reconnecting; },
                                 kPatienceMs))
                return "the board came back, but was not reconnected: " + paneText();
            // Leaving Reconnecting is not enough: a window that gave up and went to Disconnected
            // would also end the wait above.
            if (session.phase() != Phase::Idle)
                return "the board came back, and the window went to " + phaseName(session.phase());
        } else if (!board_->isRunning()) {
            board_->restart();
        }
        // From here a folder chooser gets a real folder, so a cancelled dialog cannot hold up the
        // final run.
        chooseFolder_ = true;
        QElapsedTimer clock;
        clock.start();
        // Work left over from the random steps is waited out; only Disconnected and Viewing get a
        // click. One deadline of twice the usual patience covers the whole loop, however many
        // phases it passes through.
        while (session.phase() != Phase::Idle) {
            if (clock.elapsed() > 2 * kPatienceMs)
                return "never idle again; stuck in " + phaseName(session.phase());
            if (session.phase() == Phase::Disconnected) {
                // The list is refreshed before connecting because a restarted board sits under a
                // new path that an older list does not hold.
                button("btnRefresh")->click();
                button("btnConnect")->click();
            } else if (session.phase() == Phase::Viewing) {
                button("btnView")->click();
            }
            // The wait runs the event loop, without which the phase could not change between two
            // passes.
            QTest::qWait(300);
        }
        // Without zeros to subtract, the sample run needs no zero run before it. Saving is
        // switched on next, because the files are the proof that the run completed. The fields
        // that follow may still hold texts such as "" or "nan" from editField() and get usable
        // ones.
        if (box(w(), "chkSubZeros")->isChecked())
            box(w(), "chkSubZeros")->click();
        if (!box(w(), "chkSave")->isChecked())
            box(w(), "chkSave")->click();
        set("entRate", "100");
        set("entAcqTime", "1");
        set("entOrder", "3");
        set("entCut", "20");
        set("entDir", files_.path());
        // A click toggles, so only boxes in the wrong state are clicked: a ticked channel 5 gives
        // true against false and is clicked, a ticked channel 2 gives true against true and is
        // left. Channels 1 and 2 remain.
        for (int n = 1; n <= 16; ++n)
            if (box(w(), QString("chkChan%1").arg(n))->isChecked() != (n <= 2))
                box(w(), QString("chkChan%1").arg(n))->click();
        for (int n = 1; n <= 2; ++n) {
            set(QString("entCal%1").arg(n), "0.001");
            set(QString("entZero%1").arg(n), "0");
        }
        const int before = savedFiles(files_.path()).size();
        button("btnAcq")->click();
        // Read straight after the click. A refused start would leave the phase at Idle, and the
        // wait below would then pass at once as if a run had ended.
        if (session.phase() != Phase::SampleRun)
            return "the sample run did not start: " + paneText();
        if (!QTest::qWaitFor([&] { return session.phase() == Phase::Idle; }, kPatienceMs))
            return "the sample run did not end; stuck in " + phaseName(session.phase());
        if (savedFiles(files_.path()).size() < before + 1)
            return "the sample run saved no files: " + paneText();
        return violation();
    }

private:
    QPushButton* button(const char* name) { return control<QPushButton>(w(), name); }

    // Enters a text as a user would: the text goes in through the field's check, then a focus-out
    // event tells the window that editing is over. The event is sent directly, so it arrives
    // before set() returns and whether or not the field had the focus.
    void set(const QString& name, const QString& text) {
        CheckedLineEdit* entry = w().findChild<CheckedLineEdit*>(name);
        entry->setCheckedText(text);
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QApplication::sendEvent(entry, &out);
    }

    void editField() {
        struct Choice {
            const char* field;
            QStringList texts;
        };
        // Each field has usable texts next to empty, zero, overflowing or unparsable ones. Some
        // are wrong only in combination: a cut-off of 49 lies below half of a rate of 100 but
        // above half of 50.
        const Choice choices[] = {
            {"entRate", {"100", "50", "400", "", "0", "99999"}},
            {"entZeroTime", {"1", "2", "0", ""}},
            {"entAcqTime", {"1", "2", "0", ""}},
            {"entOrder", {"3", "2", "0", ""}},
            {"entCut", {"20", "49", "0"}},
            {"entDec", {"3", "0", "17"}},
            {"entDir", {files_.path(), ""}},
            {"entCal1", {"0.000157", "1e999", "2"}},
            {"entZero1", {"0", "nan", "5"}},
        };
        const Choice& choice = choices[random_.bounded(int(std::size(choices)))];
        const QString text = choice.texts[random_.bounded(int(choice.texts.size()))];
        log(QString("set %1 to \"%2\"").arg(choice.field, text));
        set(choice.field, text);
    }

    // Starts from default faults each time, so a new behaviour replaces the last one and does not
    // add to it. The cases that unplug or plug in the board return early and never call
    // setFaults().
    void boardBehaviour() {
        sim::Faults faults;
        QString what;
        switch (random_.bounded(10)) {
        case 0:
            what = "behaves";
            break;
        case 1:
            faults.identificationDelayMs = 1000;
            what = "answers <Q> after a second";
            break;
        case 2:
            faults.silentIdentification = true;
            what = "never answers <Q>";
            break;
        case 3:
            faults.wrongIdentifications = 1 + random_.bounded(12);
            what = QString("answers <Q> wrongly %1 times").arg(faults.wrongIdentifications);
            break;
        case 4:
            faults.silenceAfterLines = random_.bounded(80);
            what = QString("falls silent after %1 lines").arg(faults.silenceAfterLines);
            break;
        case 5:
            faults.garbageEvery = 7;
            faults.shortLineEvery = 11;
            faults.notHexLine = 5;
            what = "sends garbage, short and non-hexadecimal lines";
            break;
        case 6:
            // Between 1 and 50, so the line is reached even in a one-second block at 50 Hz, which
            // has 50 lines.
            faults.notUtf8Line = 1 + random_.bounded(50);
            what = QString("sends bytes that are not UTF-8 in line %1").arg(faults.notUtf8Line);
            break;
        case 7:
            log("board vanishes");
            board_->stop();
            return;
        case 8:
            faults.vanishAfterLines = random_.bounded(80);
            what = QString("vanishes after %1 lines of a block").arg(faults.vanishAfterLines);
            break;
        default:
            log("board is plugged in again");
            // A board that is already running is left as it is, and the step changes nothing.
            if (!board_->isRunning()) {
                board_->restart(); // under a new path
                log("  at " + board_->portPath());
            }
            return;
        }
        log("board " + what);
        board_->setFaults(faults);
    }

    // Results files hold a comment, a six-line summary and rows; filtered files a comment
    // and rows; records read back; nothing else (no unfinished temporary file) is left.
    QString wholeFiles() {
        // Hidden files are listed as well, since a temporary file left by an interrupted save may
        // carry a leading dot.
        const QStringList all = QDir(files_.path()).entryList(QDir::Files | QDir::Hidden);
        for (const QString& name : all) {
            if (name.endsWith(".h5")) {
                QString error;
                if (!readRunRecord(files_.path() + "/" + name, &error))
                    return name + " does not read back: " + error;
                continue;
            }
            if (!name.endsWith(".txt"))
                return "a stray file in the save folder: " + name;
            const QString text = readFile(files_.path() + "/" + name);
            const int lines = int(text.count('\n'));
            // A results file needs the comment, six summary lines and the column header, so 1 + 6
            // + 1 = 8; a filtered file has only comment and header, so 2. The final newline shows
            // that the last row was not cut.
            if (!text.endsWith('\n') || lines < (name.endsWith("_filt.txt") ? 2 : 8))
                return QString("%1 is not a whole result file (%2 lines)").arg(name).arg(lines);
        }
        return {};
    }

    // The last 300 characters are enough to show why a step failed. The text is read as a
    // property, so the pane's own class is not needed here.
    QString paneText() {
        return w().findChild<QWidget*>("txtInfo2")->property("plainText").toString().right(300);
    }

    QRandomGenerator random_;
    // Members are destroyed from the bottom up: the window goes first, then the board it talks to,
    // then the folders both were using. Keep window_ below the other three.
    SettingsFolder settings_;
    QTemporaryDir files_;
    std::unique_ptr<sim::SimulatedBoard> board_;
    std::unique_ptr<AcquisitionWindow> window_;
    bool chooseFolder_ = true;
    QStringList steps_;
};

// Keeps the last 60 log entries, so a run that logged 80 loses the first 20; the seed is what
// replays them all. The steps are inserted last, so a percent sign in them is not taken for a
// placeholder.
QString replayText(quint32 seed, const QStringList& steps) {
    return QString("seed %1 (KORVANE_MODEL_SEEDS=%1), steps:\n  %2")
        .arg(seed)
        .arg(steps.mid(std::max<qsizetype>(0, steps.size() - 60)).join("\n  "));
}

} // namespace

class TestModel : public QObject {
    Q_OBJECT
private slots:
    void randomSequencesNeverLeaveADeadEnd_data() {
        QTest::addColumn<quint32>("seed");
        for (int seed : listFromEnv("KORVANE_MODEL_SEEDS", {1, 2, 3}))
            QTest::newRow(qPrintable(QString("seed %1").arg(seed))) << quint32(seed);
    }
    void randomSequencesNeverLeaveADeadEnd() {
        QFETCH(quint32, seed);
        // Only the first number counts. With 0 steps the test goes straight to the completed run.
        const int steps = listFromEnv("KORVANE_MODEL_STEPS", {80}).value(0, 80);
        // A new model for each seed brings its own board, window and folders, so one seed cannot
        // affect the next.
        Model model(seed);
        for (int step = 0; step < steps; ++step) {
            model.randomStep();
            const QString broken = model.violation();
            // The model hands back text instead of failing by itself, because QFAIL only returns
            // from the function it stands in and the steps would otherwise run on.
            if (!broken.isEmpty())
                QFAIL(qPrintable(broken + "\n" + replayText(seed, model.steps())));
        }
        const QString stuck = model.reachACompletedRun();
        if (!stuck.isEmpty())
            QFAIL(qPrintable(stuck + "\n" + replayText(seed, model.steps())));
    }
};

QTEST_MAIN(TestModel)
#include "test_model.moc"
