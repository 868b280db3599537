// SPDX-License-Identifier: GPL-3.0-or-later
// The status bar's line: the phase's name, the progress of a timed block and the busy
// indicator, for every phase and the edges of the figures.
#include "session/status_line.h"

#include <QTest>

using namespace korvane;

// Checks what statusLine makes of a phase, a run kind and an optional BlockProgress. One table
// holds the phases in which no block is counted, another the bar, clock and rate of a block in
// flight, and the last test a run phase that has no block yet. Each _data method fills the rows
// that its namesake then fetches by column name. The two metatype declarations let Phase and
// RunKind serve as column types; they have to stand at global scope, ahead of the first addColumn
// that uses them.
Q_DECLARE_METATYPE(korvane::Phase)
Q_DECLARE_METATYPE(korvane::RunKind)

class StatusLineTest : public QObject {
    Q_OBJECT
private slots:
    // Phases without a block in flight: the name, and whether the bar runs without an end.
    void phases_data() {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<RunKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("busy");
        QTest::newRow("disconnected")
            << Phase::Disconnected << RunKind::None << "Disconnected" << false;
        QTest::newRow("connecting") << Phase::Connecting << RunKind::None << "Connecting" << false;
        QTest::newRow("idle") << Phase::Idle << RunKind::None << "Idle" << false;
        QTest::newRow("live view") << Phase::Viewing << RunKind::View << "Live view" << false;
        QTest::newRow("view ending")
            << Phase::ViewEnding << RunKind::View << "View ending" << false;
        QTest::newRow("resetting") << Phase::Resetting << RunKind::None << "Resetting" << false;
        QTest::newRow("processing a sample")
            << Phase::Processing << RunKind::Sample << "Processing" << true;
        // The run kind decides the wording here: the same phase with Sample reads just
        // "Processing".
        QTest::newRow("processing zeros")
            << Phase::Processing << RunKind::Zero << "Processing zeros" << true;
        QTest::newRow("saving") << Phase::Saving << RunKind::Sample << "Saving" << true;
        QTest::newRow("recovering") << Phase::Recovering << RunKind::None << "Recovering" << true;
        QTest::newRow("opening") << Phase::Opening << RunKind::None << "Opening" << true;
    }
    void phases() {
        QFETCH(Phase, phase);
        QFETCH(RunKind, kind);
        QFETCH(QString, text);
        QFETCH(bool, busy);
        // A block's figures left over from the last run never show outside a block.
        const StatusLine line = statusLine({phase, kind, BlockProgress{1000, 400, 4000, 10}});
        QCOMPARE(line.phase, text);
        QCOMPARE(line.busy, busy);
        QVERIFY(!line.progress);
        // The text holds only a block's figures; the name is kept apart in phase, so it is still
        // there when the text is empty.
        QVERIFY(line.text.isEmpty());
    }

    // A timed block in flight: bar, clock, lines and the rate they arrive at.
    void blockProgress_data() {
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("totalS");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("text");
        // 0 lines in 0 ms has no quotient, so a dash takes the rate's place.
        QTest::newRow("just started")
            << Phase::SampleRun << qint64(1000) << qint64(0) << qint64(0) << qint64(10) << 0
            << "0:00 of 0:10 - 0 of 1000 lines - - lines/s";
        // 249 ms is just short of the quarter second. 20 lines in that time would come to about 80
        // lines/s, but the rate is held back, while the bar already moves to 2 percent.
        QTest::newRow("no rate in the first quarter second")
            << Phase::SampleRun << qint64(1000) << qint64(20) << qint64(249) << qint64(10) << 2
            << "0:00 of 0:10 - 20 of 1000 lines - - lines/s";
        // 300 lines in 3 s are exactly 100 lines/s, which is already written without a decimal.
        QTest::newRow("on time") << Phase::SampleRun << qint64(1000) << qint64(300) << qint64(3000)
                                 << qint64(10) << 30
                                 << "0:03 of 0:10 - 300 of 1000 lines - 100 lines/s";
        // 129 of 500 is 25.8 percent and shows as 25: the percentage is cut, not rounded. The rate
        // is 129 / 3 = 43, written as 43.0.
        QTest::newRow("slow board, one decimal below 100")
            << Phase::ZeroRun << qint64(500) << qint64(129) << qint64(3000) << qint64(5) << 25
            << "0:03 of 0:05 - 129 of 500 lines - 43.0 lines/s";
        // Cutting keeps the bar from looking full while a line is missing: 99.9 percent shows as
        // 99, and 9999 ms as 0:09. The rate is 999 / 9.999 s, about 99.91.
        QTest::newRow("stopping: the rest still arrives")
            << Phase::Stopping << qint64(1000) << qint64(999) << qint64(9999) << qint64(10) << 99
            << "0:09 of 0:10 - 999 of 1000 lines - 99.9 lines/s";
        // The bar is capped at 100 percent, while the text keeps the true counts, 130 of 100.
        QTest::newRow("more than asked: the bar stays full")
            << Phase::SampleRun << qint64(100) << qint64(130) << qint64(1300) << qint64(1) << 100
            << "0:01 of 0:01 - 130 of 100 lines - 100 lines/s";
        // The clock gains an hours field only from 3600 s on, so 1800.5 s is 30:00 beside a total
        // of 1:00:00. The rate, unlike the percentage, is rounded: 720000 / 1800.5 is 399.9 and
        // shows as 400.
        QTest::newRow("an hour's block") << Phase::SampleRun << qint64(1440000) << qint64(720000)
                                         << qint64(1800500) << qint64(3600) << 50
                                         << "30:00 of 1:00:00 - 720000 of 1440000 lines - "
                                            "400 lines/s";
        // 3661 s is 1 h, 1 min and 1 s, with the minutes padded to two digits once hours are
        // shown. 1444000 / 3661 is about 394.4.
        QTest::newRow("past the hour") << Phase::SampleRun << qint64(14400000) << qint64(1444000)
                                       << qint64(3661000) << qint64(36000) << 10
                                       << "1:01:01 of 10:00:00 - 1444000 of 14400000 lines - "
                                          "394 lines/s";
    }
    void blockProgress() {
        QFETCH(Phase, phase);
        QFETCH(qint64, expected);
        QFETCH(qint64, received);
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, totalS);
        QFETCH(int, percent);
        QFETCH(QString, text);
        // The kind is Sample for the ZeroRun row as well; this test compares the figures and
        // leaves the phase's name alone.
        const StatusLine line = statusLine(
            {phase, RunKind::Sample, BlockProgress{expected, received, elapsedMs, totalS}});
        QVERIFY(line.progress);
        // A counted block has a real fraction to show, so the endless indicator has to be off
        // whenever the bar is on.
        QVERIFY(!line.busy);
        QCOMPARE(line.percent, percent);
        QCOMPARE(line.text, text);
    }

    // A run phase before the session has a block to count shows the name alone.
    void runPhaseWithoutABlock() {
        const StatusLine line = statusLine({Phase::SampleRun, RunKind::Sample, std::nullopt});
        QCOMPARE(line.phase, QStringLiteral("Sample run"));
        QVERIFY(!line.progress);
    }
};

QTEST_APPLESS_MAIN(StatusLineTest)
#include "tst_status_line.moc"
