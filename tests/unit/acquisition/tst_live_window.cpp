// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/live_window.h"

#include <QTest>

using korvane::Table;
using korvane::updateLiveWindow;

namespace {

// One second at `rate` Hz on `channels` channels, timed as the cycle `viewCount` is;
// channel k carries 10 * time + k so a row's values can be checked against its time.
Table cycleRows(int rate, int viewCount, int channels = 2) {
    Table t;
    t.columns.resize(std::size_t(channels));
    for (int i = 0; i < rate; ++i) {
        const double time = double(i) / rate + viewCount;
        t.time.push_back(time);
        for (int k = 0; k < channels; ++k)
            t.columns[std::size_t(k)].push_back(10.0 * time + k);
    }
    return t;
}

// Rows and columns still belong together after the window has been cut.
void verifyRowsInStep(const Table& w) {
    for (std::size_t k = 0; k < w.columns.size(); ++k) {
        QCOMPARE(w.columns[k].size(), w.time.size());
        for (std::size_t i = 0; i < w.time.size(); ++i)
            QCOMPARE(w.columns[k][i], 10.0 * w.time[i] + double(k));
    }
}

} // namespace

class LiveWindowTest : public QObject {
    Q_OBJECT
private slots:
    void rowsAfterEachCycle_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("cycles");
        QTest::addColumn<int>("rows");
        QTest::addColumn<double>("firstTime");
        QTest::newRow("first cycle") << 100 << 1 << 100 << 0.0;
        QTest::newRow("six cycles accumulate") << 100 << 6 << 600 << 0.0;
        // From the seventh cycle on, n - 1 (not n) of the oldest rows go.
        QTest::newRow("seventh drops n-1") << 100 << 7 << 601 << 0.99;
        QTest::newRow("eighth") << 100 << 8 << 602 << 1.98;
        QTest::newRow("ten minutes grow by one per cycle") << 100 << 600 << 1194 << 594 * 0.99;
        QTest::newRow("400 Hz seventh") << 400 << 7 << 2401 << 0.9975;
        QTest::newRow("1 Hz never drops") << 1 << 10 << 10 << 0.0;
    }
    void rowsAfterEachCycle() {
        QFETCH(int, rate);
        QFETCH(int, cycles);
        QFETCH(int, rows);
        QFETCH(double, firstTime);
        Table window;
        for (int viewCount = 0; viewCount < cycles; ++viewCount)
            window = updateLiveWindow(std::move(window), cycleRows(rate, viewCount), viewCount);
        QCOMPARE(int(window.rows()), rows);
        QVERIFY(qAbs(window.time.front() - firstTime) < 1e-9);
        QVERIFY(qAbs(window.time.back() - (cycles - 1 + double(rate - 1) / rate)) < 1e-9);
        QVERIFY(std::is_sorted(window.time.begin(), window.time.end()));
        verifyRowsInStep(window);
    }

    // Changing the plot type empties the window and sets the cycle count back to 0: the
    // next cycles accumulate again and the time axis restarts at 0.
    void resetWindowAccumulatesAgain() {
        Table window;
        for (int viewCount = 0; viewCount < 9; ++viewCount)
            window = updateLiveWindow(std::move(window), cycleRows(100, viewCount), viewCount);
        window = Table{};
        for (int viewCount = 0; viewCount < 6; ++viewCount)
            window = updateLiveWindow(std::move(window), cycleRows(100, viewCount), viewCount);
        QCOMPARE(int(window.rows()), 600);
        QCOMPARE(window.time.front(), 0.0);
    }

    void emptyCycleLeavesWindow() {
        Table window;
        for (int viewCount = 0; viewCount < 7; ++viewCount)
            window = updateLiveWindow(std::move(window), cycleRows(100, viewCount), viewCount);
        Table empty;
        empty.columns.resize(2);
        const Table after = updateLiveWindow(window, empty, 7);
        QCOMPARE(after.time, window.time);
        QCOMPARE(after.columns, window.columns);
    }

    void columnCountChangeRestartsWindow() {
        Table window;
        for (int viewCount = 0; viewCount < 7; ++viewCount)
            window = updateLiveWindow(std::move(window), cycleRows(100, viewCount), viewCount);
        const Table cycle = cycleRows(100, 7, 3);
        window = updateLiveWindow(std::move(window), cycle, 7);
        QCOMPARE(window.columns.size(), std::size_t(3));
        QCOMPARE(window.time, cycle.time);
        verifyRowsInStep(window);
    }
};

QTEST_APPLESS_MAIN(LiveWindowTest)
#include "tst_live_window.moc"
