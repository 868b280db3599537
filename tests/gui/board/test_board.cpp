// SPDX-License-Identifier: GPL-3.0-or-later
// A board that never sends its end line, nor answers the stop; a board left streaming by a
// crash; short lines: the real window against the simulated board on a real pseudo-terminal.
// Each time the panes say what happened, the block is kept and saved as far as it came, and
// the window is usable again.
#include "../common/fault_fixture.h"

#include "device/protocol/link_protocol.h"

#include <QSerialPort>

using namespace korvane;
using namespace korvane::testing;

namespace {

constexpr int kRate = 100;

// A window on the board, with one-second blocks of channels 1 and 2 saved in a folder of
// its own, no zeros subtracted.
class Rig {
public:
    explicit Rig(sim::BoardConfig config, bool connect = true) {
        board_ = startBoard(std::move(config));
        std::vector<std::pair<QString, QString>> values = {{"rate", QString::number(kRate)},
                                                           {"maintime", "1"},
                                                           {"dir", files_.path()},
                                                           {"prefix", "run_"},
                                                           {"subtract", "0"},
                                                           {"save", "1"},
                                                           {"filt", "0"},
                                                           {"record", "0"},
                                                           {"decimal", "3"}};
        for (int n = 1; n <= 16; ++n)
            values.emplace_back(QString("c%1").arg(n), n <= 2 ? "1" : "0");
        writeSettingsFile(settings_, values);
        if (connect)
            open();
    }
    void open() {
        window_ = std::make_unique<AcquisitionWindow>(portsOf({arduino(*board_)}), fastTiming());
    }
    AcquisitionWindow& w() { return *window_; }
    sim::SimulatedBoard& board() { return *board_; }
    // The rows of the one results file of run 1.
    QStringList savedRows() const {
        const FolderContents folder = folderContents(files_.path());
        const QString name = fileOfRun(folder.results, 1);
        if (name.isEmpty())
            return {"no results file: " + folder.results.join(", ")};
        const ResultText text = readResultText(files_.path() + "/" + name, true);
        QStringList rows;
        for (const auto& cells : text.rows)
            rows << QStringList(cells.begin(), cells.end()).join('\t');
        return rows;
    }

private:
    SettingsFolder settings_;
    QTemporaryDir files_;
    std::unique_ptr<sim::SimulatedBoard> board_;
    std::unique_ptr<AcquisitionWindow> window_;
};

sim::BoardConfig neverEnding(bool flatOut) {
    sim::BoardConfig config = rampAndConstantBoard(1000);
    config.flatOut = flatOut;
    config.faults.noEndLine = true;
    return config;
}

} // namespace

class TestBoard : public QObject {
    Q_OBJECT
private slots:
    // Flat out and without end: the block ends at its bound in lines (3 x 100 + 1000), the
    // panes say so, and what came is saved.
    void aBlockWithoutEndIsBounded() {
        Rig rig(neverEnding(true));
        AcquisitionWindow& w = rig.w();
        QVERIFY(waitConnected(w));
        button(w, "btnAcq")->click();
        QVERIFY2(waitRunEnd(w, 60000), qPrintable(panes(w)));
        QVERIFY2(waitForPane(w, "The board sent more than 1300 data lines without an end line "
                                "(100 were asked for) - the block ends there, with the lines that "
                                "came\n"),
                 qPrintable(panes(w)));
        QVERIFY(waitForIdle(w));
        QCOMPARE(rig.savedRows().size(), 1301);
        QVERIFY(w.isConnected());
        QVERIFY(button(w, "btnAcq")->isEnabled());
    }

    // In real time and without end, the board ignores the stop: Stopping ends 5 s after it
    // with the lines that came, and they are saved.
    void aStopTheBoardIgnoresEndsStopping() {
        sim::BoardConfig config = neverEnding(false);
        Rig rig(config);
        AcquisitionWindow& w = rig.w();
        QVERIFY(waitConnected(w));
        setField(w, "entAcqTime", "30");
        button(w, "btnAcq")->click();
        QVERIFY(QTest::qWaitFor([&] { return rig.board().linesSentInBlock() > 20; }, 10000));
        button(w, "btnStop")->click();
        QCOMPARE(w.session().phase(), Phase::Stopping);
        QVERIFY2(waitRunEnd(w, 30000), qPrintable(panes(w)));
        QVERIFY2(waitForPane(w, "The board did not answer the stop with its end line within 5 s "
                                "- the block ends with the "),
                 qPrintable(panes(w)));
        QVERIFY(waitForIdle(w));
        const QStringList rows = rig.savedRows();
        QVERIFY2(rows.size() > 20 && rows.size() < 3000, qPrintable(rows.join('\n').left(300)));
        QVERIFY(w.isConnected());
    }

    // A crash left the board sending a minute's block: the next connect stops it and drains
    // its lines, so the identification gets the reply and not ten data lines.
    void aBoardLeftStreamingIsStoppedBeforeIdentification() {
        Rig rig(rampAndConstantBoard(1000), false);
        {
            QSerialPort host(rig.board().portPath());
            QVERIFY(host.open(QIODevice::ReadWrite));
            host.write(protocol::startCommand(60, 0x3, kRate));
            QVERIFY(host.waitForBytesWritten(1000));
            QVERIFY(QTest::qWaitFor([&] { return rig.board().linesSentInBlock() > 30; }, 10000));
            host.close(); // the program that started it is gone
        }
        QVERIFY(rig.board().blockInProgress());
        rig.open();
        AcquisitionWindow& w = rig.w();
        QVERIFY2(waitConnected(w), qPrintable(panes(w)));
        QVERIFY(!panes(w).contains("Unrecognised device"));
        QVERIFY(!rig.board().blockInProgress());
        // And the first block holds its own lines only: the ramp from 0.
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        QVERIFY(waitForIdle(w));
        const QStringList rows = rig.savedRows();
        QCOMPARE(rows.size(), kRate);
        QCOMPARE(cellNumber(rows.front().split('\t').value(1)), std::optional<double>(0.0));
    }

    // One line in ten is "ABC": passed over as the protocol says, and the panes say how many
    // and that the time base is shorter by them.
    void shortLinesAreCountedInThePanes() {
        sim::BoardConfig config = rampAndConstantBoard(1000);
        config.faults.shortLineEvery = 10;
        config.flatOut = true;
        Rig rig(config);
        AcquisitionWindow& w = rig.w();
        QVERIFY(waitConnected(w));
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        QVERIFY2(waitForPane(w, "10 short line(s) of three characters or fewer were passed over: "
                                "they are not samples, so the time base is shorter by 10 "
                                "sample(s) (0.1 s) than the lines the board sent.\n"),
                 qPrintable(panes(w)));
        QVERIFY(waitForIdle(w));
        QCOMPARE(rig.savedRows().size(), 90);
    }
};

QTEST_MAIN(TestBoard)
#include "test_board.moc"
