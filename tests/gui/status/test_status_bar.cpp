// SPDX-License-Identifier: GPL-3.0-or-later
// The window's status bar against the simulated board: the phase of every step of a zero
// and a sample run, and during the block a bar and figures that follow the lines arriving.
#include "../common/run_fixture.h"

#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStatusBar>

using namespace korvane;
using namespace korvane::testing;

namespace {

// What the status bar showed, each time the session said it may have changed.
struct Shown {
    QString phase;
    bool bar = false;
    bool busy = false; // the bar without an end
    int value = 0;
    QString figures;
};

class StatusRecorder {
public:
    explicit StatusRecorder(AcquisitionWindow& w)
        : phase_(control<QLabel>(w, "lblPhase")), bar_(control<QProgressBar>(w, "barProgress")),
          figures_(control<QLabel>(w, "lblProgress")) {
        // Connected after the window's own renderer, so it reads what was just drawn.
        QObject::connect(&w.session(), &AcquisitionSession::statusChanged, &w,
                         [this] { seen.push_back(now()); });
    }
    Shown now() const {
        return {phase_->text(), !bar_->isHidden(), bar_->maximum() == 0, bar_->value(),
                figures_->text()};
    }
    // The phases in the order shown, each once per stretch.
    QStringList phases() const {
        QStringList out;
        for (const Shown& s : seen)
            if (out.isEmpty() || out.back() != s.phase)
                out << s.phase;
        return out;
    }
    std::vector<Shown> seen;

private:
    QLabel* phase_;
    QProgressBar* bar_;
    QLabel* figures_;
};

const QRegularExpression
    kFigures(R"(^(\d+):(\d\d) of 0:02 - (\d+) of (\d+) lines - (- |[\d.]+ )lines/s$)");

} // namespace

class TestStatusBar : public QObject {
    Q_OBJECT
private slots:
    void showsThePhaseAndTheBlocksProgress_data() {
        QTest::addColumn<QList<int>>("channels");
        QTest::newRow("1 channel") << QList<int>{5};
        QTest::newRow("16 channels")
            << QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    }
    void showsThePhaseAndTheBlocksProgress() {
        QFETCH(QList<int>, channels);
        ConnectedBench bench({}, false); // the board sends in real time
        AcquisitionWindow& w = bench.w();
        QVERIFY(w.findChild<QStatusBar*>("statusBar"));
        StatusRecorder status(w);
        QCOMPARE(status.now().phase, QStringLiteral("Idle"));
        QVERIFY(!status.now().bar);

        tickOnly(w, channels);
        field(w, "entRate")->setText("100");
        field(w, "entZeroTime")->setText("1");
        button(w, "btnZero")->click();
        QVERIFY(waitRunEnd(w));
        QCOMPARE(status.phases(), (QStringList{"Zero run", "Processing zeros", "Idle"}));

        status.seen.clear();
        field(w, "entAcqTime")->setText("2");
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        QCOMPARE(status.phases(), (QStringList{"Sample run", "Processing", "Saving", "Idle"}));

        // While the block arrives: the bar and figures, lines and clock never going back.
        qint64 lastLines = -1, lastSeconds = -1;
        int shownDuring = 0;
        bool midway = false;
        for (const Shown& s : status.seen) {
            if (s.phase != "Sample run")
                continue;
            QVERIFY(s.bar && !s.busy);
            const QRegularExpressionMatch m = kFigures.match(s.figures);
            QVERIFY2(m.hasMatch(), qPrintable(s.figures));
            const qint64 seconds = m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong();
            const qint64 lines = m.captured(3).toLongLong();
            QCOMPARE(m.captured(4), QStringLiteral("200"));
            QVERIFY(lines >= lastLines && seconds >= lastSeconds);
            QCOMPARE(s.value, int(lines * 100 / 200));
            midway = midway || (lines > 0 && lines < 200);
            lastLines = lines;
            lastSeconds = seconds;
            ++shownDuring;
        }
        QVERIFY2(shownDuring >= 4, "the clock did not move on during the block");
        QVERIFY2(midway, "no count of the lines while they arrived");
        // Processing and saving: the bar without an end, no figures; then nothing.
        for (const Shown& s : status.seen) {
            if (s.phase == "Processing" || s.phase == "Saving")
                QVERIFY(s.bar && s.busy && s.figures.isEmpty());
        }
        QVERIFY(!status.now().bar);
        QVERIFY(status.now().figures.isEmpty());

        button(w, "btnConnect")->click(); // Disconnect
        QVERIFY(QTest::qWaitFor([&] { return status.now().phase == "Disconnected"; },
                                korvane::testing::kPatienceMs));
        QVERIFY(!status.now().bar);
    }

    // A live view names its phase and shows no block's bar; stopping it comes back to Idle.
    void liveViewShowsItsPhase() {
        ConnectedBench bench;
        AcquisitionWindow& w = bench.w();
        StatusRecorder status(w);
        button(w, "btnView")->click();
        QCOMPARE(status.now().phase, QStringLiteral("Live view"));
        QVERIFY(QTest::qWaitFor([&] { return w.viewCount() >= 2; }, korvane::testing::kPatienceMs));
        QVERIFY(!status.now().bar);
        button(w, "btnView")->click();
        QVERIFY(QTest::qWaitFor([&] { return status.now().phase == "Idle"; },
                                korvane::testing::kPatienceMs));
    }
};

QTEST_MAIN(TestStatusBar)
#include "test_status_bar.moc"
