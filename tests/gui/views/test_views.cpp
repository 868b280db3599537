// The result views and the live view in the real window: the plot's series read back from
// QCustomPlot, the summary table, the raw pane, and the moving window of a live view.
#include "../common/run_fixture.h"
#include "views/raw_data_view.h"
#include "views/summary_table.h"

#include <QRadioButton>
#include <qcustomplot.h>

using namespace korvane;
using namespace korvane::testing;

namespace {
// Sampling without zeros, so "Acquire sample" is offered at once.
struct Bench : ConnectedBench {
    explicit Bench(bool flatOut = true, sim::BoardConfig config = {})
        : ConnectedBench(std::move(config), flatOut) {
        box(w(), "chkSubZeros")->click();
    }
};

QCustomPlot* plotOf(const QWidget& window) {
    auto* plot = window.findChild<QCustomPlot*>();
    if (!plot)
        qFatal("no plot");
    return plot;
}

void acquire(AcquisitionWindow& w, const QString& rate, const QString& seconds) {
    field(w, "entRate")->setText(rate);
    field(w, "entAcqTime")->setText(seconds);
    button(w, "btnAcq")->click();
    QVERIFY(waitRunEnd(w));
}
} // namespace

class TestViews : public QObject {
    Q_OBJECT
private slots:
    void beforeAnyBlockEveryPlotTypeIsEmpty() {
        SettingsFolder settings;
        AcquisitionWindow w(portsOf({}), fastTiming());
        for (const char* radio : {"radPlotRaw", "radPlotFilt", "radPlotInt"}) {
            control<QRadioButton>(w, radio)->click();
            QCustomPlot* plot = plotOf(w);
            for (int g = 0; g < plot->graphCount(); ++g)
                QVERIFY(plot->graph(g)->data()->isEmpty());
            QCOMPARE(control<SummaryTable>(w, "tree")->topLevelItemCount(), 0);
        }
    }

    void eachPlotTypeDrawsTheLastBlock() {
        Bench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 3, 4});
        box(w, "chkSave")->setChecked(false);
        acquire(w, "100", "1");
        QCustomPlot* plot = plotOf(w);
        QCOMPARE(plot->graphCount(), 3);
        QCOMPARE(plot->graph(1)->name(), QString("Chan 3"));
        QCOMPARE(plot->graph(0)->data()->size(), 100);
        QCOMPARE(plot->xAxis->label(), QString("Time (s)"));
        QCOMPARE(plot->xAxis->labelFont().pointSize(), 18);
        QCOMPARE(plot->yAxis->label(), QString("Scaled value"));
        QCOMPARE(plot->yAxis->labelFont().pointSize(), 16);
        QVERIFY(plot->legend->visible());
        QCOMPARE(plot->legend->font().pointSize(), 8);
        QCOMPARE(plot->axisRect()->insetLayout()->insetAlignment(0), Qt::AlignTop | Qt::AlignLeft);

        control<QRadioButton>(w, "radPlotFilt")->click();
        QCOMPARE(plot->graphCount(), 3);
        QVERIFY2(plot->graph(2)->name().startsWith("Chan 4 Int = "),
                 qPrintable(plot->graph(2)->name()));
        QTRY_VERIFY(readFile(bench.settings.configFile()).contains("plottype = filt\n"));

        control<QRadioButton>(w, "radPlotInt")->click();
        QCOMPARE(plot->graphCount(), 1);
        QCOMPARE(plot->graph(0)->data()->size(), 3);
        const QStringList captions{plot->xAxis->label(), plot->yAxis->label()};
        QVERIFY(captions.contains("Intermittency") && captions.contains("Channel"));

        auto* tree = control<SummaryTable>(w, "tree");
        QCOMPARE(tree->topLevelItemCount(), 3);
        QCOMPARE(tree->topLevelItem(2)->text(0), QString("4"));
        QCOMPARE(tree->headerItem()->text(4), QString("St dev"));

        auto* raw = control<RawDataView>(w, "txtData");
        QCOMPARE(raw->lineCount(), 2 + 100);
        QCOMPARE(raw->lineText(1), QString("Time\tChan_1\tChan_3\tChan_4\t"));
        QVERIFY(raw->lineText(2).startsWith("0.0000\t"));
    }

    void aSingleRowLeavesTheSummaryEmpty() {
        sim::BoardConfig config;
        config.faults.silenceAfterLines = 1;
        Bench bench(true, config);
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {2});
        box(w, "chkSave")->setChecked(false);
        acquire(w, "50", "1");
        QCOMPARE(control<SummaryTable>(w, "tree")->topLevelItemCount(), 0);
        QCOMPARE(plotOf(w)->graph(0)->data()->size(), 1);
    }

    void liveWindowHoldsSixSecondsAndOneRowPerLaterCycle() {
        Bench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 2});
        field(w, "entRate")->setText("100");
        button(w, "btnView")->click();
        QVERIFY(w.isViewing());
        QCOMPARE(button(w, "btnView")->text(), QString("Stop view"));
        QVERIFY(!box(w, "chkChan1")->isEnabled());
        QVERIFY(!button(w, "btnAcq")->isEnabled());
        QVERIFY(QTest::qWaitFor([&] { return w.viewCount() >= 9; }, 20000));
        // Read between cycles: after cycle k (viewCount k + 1 >= 6) the window holds
        // 600 + (viewCount - 6) rows, and its times run on from 0.
        const int count = w.viewCount();
        QCOMPARE(int(w.viewVals().rows()), 600 + (count - 6));
        QCOMPARE(w.viewVals().time.back(), (count - 1) + 0.99);
        for (const QString& command : bench.board->receivedCommands().filter("<000A"))
            QCOMPARE(command, QString("<000A,0003,0064>"));
        button(w, "btnView")->click();
        QVERIFY(!w.isViewing());
        QVERIFY(waitRunEnd(w));
        QVERIFY(savedFiles(bench.files.path()).isEmpty()); // a view never saves
        QVERIFY(box(w, "chkChan1")->isEnabled());
    }

    void stoppingAViewMidCycleFinishesItAsAView() {
        Bench bench(false); // paced: a cycle takes a second
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1});
        field(w, "entRate")->setText("50");
        field(w, "entZero1")->setText("1000000"); // would show if zeros were subtracted
        box(w, "chkSubZeros")->click();           // ticked again
        button(w, "btnZero")->click();
        QVERIFY(waitRunEnd(w));
        field(w, "entZero1")->setText("1000000");
        button(w, "btnView")->click();
        QVERIFY(QTest::qWaitFor([&] { return bench.board->linesSentInBlock() > 5; }, 5000));
        button(w, "btnView")->click(); // stop while the first cycle is being read
        QVERIFY(!w.isViewing());
        QVERIFY(!button(w, "btnAcq")->isEnabled()); // back only when the cycle has ended
        QVERIFY(waitRunEnd(w, 5000));
        const int starts = bench.board->blocksStarted();
        QTest::qWait(300);
        QCOMPARE(bench.board->blocksStarted(), starts); // no further cycle
        QVERIFY(savedFiles(bench.files.path()).isEmpty());
        QVERIFY(w.viewVals().columns[0].front() > 0); // no zero subtracted
        QCOMPARE(button(w, "btnView")->text(), QString("View raw data"));
        QVERIFY(button(w, "btnView")->isEnabled());
        QVERIFY(button(w, "btnZero")->isEnabled());
        QVERIFY(button(w, "btnAcq")->isEnabled()); // zeros were acquired
    }
};

QTEST_MAIN(TestViews)
#include "test_views.moc"
