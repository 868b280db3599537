// SPDX-License-Identifier: GPL-3.0-or-later
// The controls table where it matters to a user: each phase offers a way on, the ways out of
// the old dead ends, and which run is offered before and after zeros.
#include "session/controls.h"

#include <QTest>

using namespace korvane;

namespace {
// Which buttons are enabled, in the order refresh, reset, connect, zero, acq, stop, view.
QString enabledSet(const Controls& c) {
    QString s;
    for (const ButtonState* b :
         {&c.refresh, &c.reset, &c.connect, &c.zero, &c.acq, &c.stop, &c.view})
        s += b->enabled ? '1' : '0';
    return s;
}
} // namespace

class TestControls : public QObject {
    Q_OBJECT
private slots:
    void enabledButtonsPerPhase_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("run");
        QTest::addColumn<bool>("subtract");
        QTest::addColumn<bool>("gotZeros");
        QTest::addColumn<bool>("portChosen");
        QTest::addColumn<bool>("linkUp");
        QTest::addColumn<QString>("enabled"); // refresh reset connect zero acq stop view
        auto row = [](const char* name, Phase phase, RunKind run, bool subtract, bool gotZeros,
                      bool portChosen, bool linkUp, const char* enabled) {
            QTest::newRow(name) << int(phase) << int(run) << subtract << gotZeros << portChosen
                                << linkUp << QString(enabled);
        };
        row("disconnected, a port chosen", Phase::Disconnected, RunKind::None, true, false, true,
            false, "1010000");
        row("disconnected, no port: refresh, or type one", Phase::Disconnected, RunKind::None, true,
            false, false, false, "1000000");
        // Nothing can be started while the board is identified (again).
        row("connecting", Phase::Connecting, RunKind::None, false, true, true, false, "0000000");
        row("resetting", Phase::Resetting, RunKind::None, false, true, true, false, "0000000");
        // Journals left by a crash are saved first; the ports may be listed meanwhile.
        row("recovering", Phase::Recovering, RunKind::None, true, false, true, false, "1000000");
        row("opening a saved run", Phase::Opening, RunKind::None, true, false, true, true,
            "0000000");
        row("idle, subtract, no zeros yet", Phase::Idle, RunKind::None, true, false, true, true,
            "0111001");
        row("idle, subtract, zeros", Phase::Idle, RunKind::None, true, true, true, true, "0111101");
        row("idle, no subtraction", Phase::Idle, RunKind::None, false, false, true, true,
            "0110101");
        row("sample run: only stop", Phase::SampleRun, RunKind::Sample, true, true, true, true,
            "0000010");
        row("stopping: the board may be left", Phase::Stopping, RunKind::Sample, true, true, true,
            true, "0110000");
        row("stopping after a disconnect", Phase::Stopping, RunKind::Sample, true, true, true,
            false, "0000000");
        row("processing", Phase::Processing, RunKind::Zero, true, true, true, true, "0000000");
        row("saving", Phase::Saving, RunKind::Sample, true, true, true, true, "0000000");
        row("viewing: only stop view", Phase::Viewing, RunKind::None, true, true, true, true,
            "0000001");
        row("view ending: the board may be left", Phase::ViewEnding, RunKind::None, true, true,
            true, true, "0110000");
        // A lost board is awaited; Disconnect stops waiting, and nothing else needs a board.
        row("reconnecting: only Disconnect", Phase::Reconnecting, RunKind::None, true, true, true,
            false, "0010000");
    }
    void enabledButtonsPerPhase() {
        QFETCH(int, phase);
        QFETCH(int, run);
        QFETCH(bool, subtract);
        QFETCH(bool, gotZeros);
        QFETCH(bool, portChosen);
        QFETCH(bool, linkUp);
        QFETCH(QString, enabled);
        const ControlInputs in{Phase(phase), RunKind(run), subtract, gotZeros, portChosen, linkUp};
        const Controls c = controlsFor(in);
        QCOMPARE(enabledSet(c), enabled);
        QVERIFY(hasWayForward(in, c));
        QCOMPARE(c.channelBoxes, Phase(phase) != Phase::Viewing);
    }

    void aRunShowsItselfOnItsOwnButton() {
        for (Phase phase : {Phase::ZeroRun, Phase::Stopping, Phase::Processing, Phase::Saving}) {
            const Controls zero = controlsFor({phase, RunKind::Zero, true, false, true, true});
            QCOMPARE(zero.zero.text, QString("Acquiring"));
            QCOMPARE(zero.zero.look, Look::Busy);
            QCOMPARE(zero.acq.look, Look::Off);
        }
        const Controls idle = controlsFor({Phase::Idle, RunKind::None, true, true, true, true});
        QCOMPARE(idle.zero.text, QString("Acquire zeros"));
        QCOMPARE(idle.acq.text, QString("Acquire sample"));
        QCOMPARE(idle.connect.text, QString("Disconnect"));
        const Controls view = controlsFor({Phase::Viewing, RunKind::None, true, true, true, true});
        QCOMPARE(view.view.text, QString("Stop view"));
        QCOMPARE(view.view.look, Look::Busy);
        const Controls waiting =
            controlsFor({Phase::Reconnecting, RunKind::None, true, true, true, false});
        QCOMPARE(waiting.connect, (ButtonState{true, Look::Busy, "Disconnect"}));
        QVERIFY(!waiting.open.enabled);
        // A file that is read for ever can be left.
        for (bool linkUp : {false, true})
            QCOMPARE(controlsFor({Phase::Opening, RunKind::None, true, true, true, linkUp}).open,
                     (ButtonState{true, Look::Busy, "Cancel opening"}));
    }

    // "Save run" is offered only while an opened run is shown and nothing is in flight, and
    // shows itself busy while it saves (no timed run: the other run buttons stay as they were).
    void anOpenedRunIsSavedFromItsOwnButton() {
        for (Phase phase : {Phase::Disconnected, Phase::Idle}) {
            for (bool opened : {false, true}) {
                const Controls c =
                    controlsFor({phase, RunKind::None, true, true, true, true, opened});
                QCOMPARE(c.saveRun.enabled, opened);
                QCOMPARE(c.saveRun.look, opened ? Look::Ready : Look::Off);
                QCOMPARE(c.saveRun.text, QString("Save run"));
            }
        }
        for (Phase phase : {Phase::Opening, Phase::Connecting, Phase::Viewing, Phase::SampleRun})
            QVERIFY(
                !controlsFor({phase, RunKind::None, true, true, true, true, true}).saveRun.enabled);
        for (Phase phase : {Phase::Processing, Phase::Saving}) {
            const Controls c = controlsFor({phase, RunKind::None, true, true, true, true, true});
            QCOMPARE(c.saveRun, (ButtonState{false, Look::Busy, QString("Saving")}));
            QCOMPARE(c.acq.look, Look::Off);
            const Controls sample =
                controlsFor({phase, RunKind::Sample, true, true, true, true, false});
            QCOMPARE(sample.saveRun.look, Look::Off);
        }
    }
};

QTEST_GUILESS_MAIN(TestControls)
#include "tst_controls.moc"
