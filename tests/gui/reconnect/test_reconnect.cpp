// SPDX-License-Identifier: GPL-3.0-or-later
// A board that goes away without the user asking, with the real window against simulated
// boards on real pseudo-terminals: the block in flight is kept, the same board is awaited
// and connected again under its new path, another board is left alone, and the user (or
// the settings) can say no.
#include "../common/fault_fixture.h"

#include "record/run_record.h"

#include <atomic>

using namespace korvane;
using namespace korvane::testing;

namespace {

const QString kIdentification = "Korvane simulated board CTA 1.0";

// A window connected to a ramp board, saving two channels of a one-second block at 100 Hz
// without zeros. The port list holds the board wherever it is now, and a decoy board once
// one is plugged in, listed before it.
class Rig {
public:
    explicit Rig(const std::vector<std::pair<QString, QString>>& values = {}) {
        if (!values.empty())
            writeSettingsFile(settings_, values);
        sim::BoardConfig config = rampAndConstantBoard(1000);
        config.flatOut = true;
        board = startBoard(config);
        sim::SimulatedBoard* live = board.get();
        const std::atomic<sim::SimulatedBoard*>* decoy = &decoy_;
        window = std::make_unique<AcquisitionWindow>(
            [live, decoy] {
                // Listed while plugged in, as the system lists a USB board: the path of a
                // board that is gone may already be another program's pseudo-terminal.
                QList<PortEntry> ports;
                if (const sim::SimulatedBoard* other = decoy->load(); other && other->isRunning())
                    ports.append({other->portPath(), "Arduino (another rig)"});
                if (live->isRunning())
                    ports.append(arduino(*live));
                return ports;
            },
            fastTiming());
        if (!waitConnected(*window))
            qFatal("no connection to the simulated board");
        box(*window, "chkSubZeros")->click();
        tickOnly(*window, {1, 2});
        setField(*window, "entRate", "100");
        setField(*window, "entAcqTime", "1");
        setField(*window, "entDir", files_.path());
    }
    ~Rig() { window.reset(); } // the device thread ends before the boards go

    AcquisitionWindow& w() { return *window; }
    Phase phase() { return window->session().phase(); }
    bool waitPhase(Phase phase) {
        return QTest::qWaitFor([&] { return this->phase() == phase; },
                               korvane::testing::kPatienceMs);
    }
    QString dir() const { return files_.path(); }

    sim::SimulatedBoard& plugInDecoy(const QString& identification) {
        sim::BoardConfig config;
        config.identification = identification;
        decoyBoard_ = startBoard(config);
        decoy_.store(decoyBoard_.get());
        return *decoyBoard_;
    }

    std::unique_ptr<sim::SimulatedBoard> board;

private:
    SettingsFolder settings_;
    QTemporaryDir files_;
    std::unique_ptr<sim::SimulatedBoard> decoyBoard_;
    std::atomic<sim::SimulatedBoard*> decoy_{nullptr};

public:
    std::unique_ptr<AcquisitionWindow> window;
};

std::optional<RecordContent> recordOfRun(const QString& dir, int run, QString* error) {
    const QString name = fileOfRun(folderContents(dir).records, run);
    if (name.isEmpty()) {
        *error = QString("no single record of run %1").arg(run);
        return std::nullopt;
    }
    const auto read = readRunRecord(dir + "/" + name, error);
    return read ? std::optional<RecordContent>(read->content) : std::nullopt;
}

} // namespace

class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    void aBlockCutByTheLossIsSavedAndTheBoardComesBackUnderANewPath() {
        Rig rig;
        AcquisitionWindow& w = rig.w();
        const QString oldPath = rig.board->portPath();
        const int run = fieldText(w, "entRun").toInt();
        sim::Faults vanish;
        vanish.vanishAfterLines = 40;
        rig.board->setFaults(vanish);
        button(w, "btnAcq")->click();
        QVERIFY(waitForPane(w, "Board lost on " + oldPath + " - waiting for it to come back.\n"));
        QVERIFY(waitRunEnd(w));
        QVERIFY(rig.waitPhase(Phase::Reconnecting));
        // While it waits, Disconnect is the one thing offered.
        QCOMPARE(button(w, "btnConnect")->text(), QString("Disconnect"));
        QVERIFY(button(w, "btnConnect")->isEnabled());
        for (const char* name : {"btnRefresh", "btnReset", "btnZero", "btnAcq", "btnView"})
            QVERIFY2(!button(w, name)->isEnabled(), name);

        // The block in flight was saved, with how it ended.
        QString error;
        const auto cut = recordOfRun(rig.dir(), run, &error);
        QVERIFY2(cut, qPrintable(error));
        QVERIFY2(cut->linesReceived > 0 && cut->linesReceived <= 40,
                 qPrintable(QString::number(cut->linesReceived)));
        QCOMPARE(cut->linesExpected, qint64(100));
        QCOMPARE(cut->endReason, QString("the port was lost"));
        QCOMPARE(cut->port, oldPath);
        const ResultText text = readResultText(
            rig.dir() + "/" + fileOfRun(folderContents(rig.dir()).results, run), true);
        QVERIFY2(text.error.isEmpty(), qPrintable(text.error));
        QCOMPARE(qint64(text.rows.size()), cut->linesReceived);

        // Plugged in again, it is elsewhere; found without a click, and nothing starts.
        const int blocks = rig.board->blocksStarted();
        rig.board->setFaults({});
        QVERIFY(rig.board->restart());
        const QString newPath = rig.board->portPath();
        QVERIFY(newPath != oldPath);
        QVERIFY(waitForPane(w, "Board back on " + newPath + " - reconnected\n"));
        QCOMPARE(rig.phase(), Phase::Idle);
        QVERIFY(w.isConnected());
        QTest::qWait(300);
        QCOMPARE(rig.board->blocksStarted(), blocks);

        // The next run works, on the new port, and gets the whole block.
        QVERIFY(button(w, "btnAcq")->isEnabled());
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        const auto next = recordOfRun(rig.dir(), run + 1, &error);
        QVERIFY2(next, qPrintable(error));
        QCOMPARE(next->linesReceived, qint64(100));
        QVERIFY(next->endLineSeen);
        QCOMPARE(next->port, newPath);
        QCOMPARE(rig.phase(), Phase::Idle);
    }

    void anotherBoardIsLeftAloneAndNamed_data() {
        QTest::addColumn<QString>("identification");
        QTest::newRow("a board of the same kind") << "Korvane simulated board CTA 2.0 rig B";
        QTest::newRow("no board at all") << "Modem ready";
    }
    void anotherBoardIsLeftAloneAndNamed() {
        QFETCH(QString, identification);
        Rig rig;
        AcquisitionWindow& w = rig.w();
        rig.board->stop();
        QVERIFY(rig.waitPhase(Phase::Reconnecting));
        sim::SimulatedBoard& decoy = rig.plugInDecoy(identification);
        const QString refusal = QString("Not reconnecting to %1: it answers %2 not %3\n")
                                    .arg(decoy.portPath(), identification, kIdentification);
        // Generous waits: under the sanitizers and a full parallel suite, a listing and an
        // identification can take several seconds each.
        QVERIFY2(waitForPane(w, refusal), qPrintable(panes(w)));
        // Stopped and asked who it is, nothing else; then left alone while it stays listed.
        const QStringList asked = decoy.receivedCommands();
        QCOMPARE(asked.count("<Q>") + asked.count("<0,0,0>"), asked.size());
        QTest::qWait(6 * fastTiming().reconnectPollMs);
        QCOMPARE(decoy.receivedCommands(), asked);
        QCOMPARE(panes(w).count(refusal), 1);
        QCOMPARE(rig.phase(), Phase::Reconnecting);
        QVERIFY(!w.isConnected());

        // The board itself, plugged in after it, is the one connected.
        QVERIFY(rig.board->restart());
        QVERIFY2(waitForPane(w, "Board back on " + rig.board->portPath() + " - reconnected\n"),
                 qPrintable(panes(w)));
        QVERIFY2(rig.phase() == Phase::Idle, qPrintable(phaseName(rig.phase()) + "\n" + panes(w)));
    }

    void disconnectWhileWaitingStopsTheWait() {
        Rig rig;
        AcquisitionWindow& w = rig.w();
        rig.board->stop();
        QVERIFY(rig.waitPhase(Phase::Reconnecting));
        button(w, "btnConnect")->click();
        QCOMPARE(rig.phase(), Phase::Disconnected);
        QVERIFY(panes(w).endsWith("Disconnected. \n"));
        // Plugged in a moment later (the device thread has taken the click by then).
        QTest::qWait(2 * fastTiming().reconnectPollMs);
        const qsizetype asked = rig.board->receivedCommands().size();
        QVERIFY(rig.board->restart());
        QTest::qWait(6 * fastTiming().reconnectPollMs);
        QCOMPARE(rig.phase(), Phase::Disconnected);
        QVERIFY2(rig.board->receivedCommands().size() == asked,
                 qPrintable(rig.board->receivedCommands().join(' ') + "\n" + panes(w)));
        // The way back is the user's: the port list, then Connect.
        QVERIFY(button(w, "btnRefresh")->isEnabled());
        button(w, "btnRefresh")->click();
        QVERIFY(waitConnected(w));
    }

    void withReconnectOffALostBoardIsLeftToTheUser() {
        Rig rig(std::vector<std::pair<QString, QString>>{{"reconnect", "0"}});
        AcquisitionWindow& w = rig.w();
        QVERIFY(!w.session().reconnects());
        rig.board->stop();
        QVERIFY(rig.waitPhase(Phase::Disconnected));
        QVERIFY(panes(w).endsWith("Disconnected. \n"));
        QVERIFY(button(w, "btnConnect")->isEnabled());
        QVERIFY(!button(w, "btnZero")->isEnabled());
        const qsizetype asked = rig.board->receivedCommands().size();
        QVERIFY(rig.board->restart());
        QTest::qWait(6 * fastTiming().reconnectPollMs);
        QCOMPARE(rig.phase(), Phase::Disconnected);
        QCOMPARE(rig.board->receivedCommands().size(), asked);
        // Plugged in again: a new connection works.
        w.getPorts();
        QVERIFY(waitConnected(w));
    }
};

QTEST_MAIN(TestReconnect)
#include "test_reconnect.moc"
