// SPDX-License-Identifier: GPL-3.0-or-later
// The result views and the live view in the real window: the plot's series read back from
// QCustomPlot, the summary table, the raw pane, and the moving window of a live view.
#include "../../common/sim_boards.h"
#include "../common/run_fixture.h"
#include "record/run_record.h"
#include "views/plot_view.h"
#include "views/raw_data_view.h"
#include "views/spectrum_view.h"
#include "views/summary_table.h"

#include <QTableWidget>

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
    // The Plot tab's: the spectrum and statistics tabs have plots of their own.
    auto* view = window.findChild<PlotView*>("plotArea");
    QCustomPlot* plot = view ? view->customPlot() : nullptr;
    if (!plot)
        qFatal("no plot");
    return plot;
}

// A live view's rows drawn after its window's lines, before their cycle is processed: the
// plot's graphs that are not in the legend, one per channel.
std::vector<QCPGraph*> liveTails(QCustomPlot* plot) {
    std::vector<QCPGraph*> tails;
    for (int g = 0; g < plot->graphCount(); ++g)
        if (!plot->legend->hasItemWithPlottable(plot->graph(g)))
            tails.push_back(plot->graph(g));
    return tails;
}

qsizetype liveRows(QCustomPlot* plot) {
    const std::vector<QCPGraph*> tails = liveTails(plot);
    return tails.empty() ? 0 : tails.front()->data()->size();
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
        QCOMPARE(verticalUnit(plot), QString("V")); // over the axis, beside the caption
        QVERIFY(plot->legend->visible());
        QCOMPARE(plot->legend->font().pointSize(), 8);
        // Beside the axes, so it covers no curve.
        QVERIFY(!plot->axisRect()->insetLayout()->elements(false).contains(plot->legend));

        control<QRadioButton>(w, "radPlotFilt")->click();
        QCOMPARE(plot->graphCount(), 3);
        QVERIFY2(plot->graph(2)->name().startsWith("Chan 4 Int = "),
                 qPrintable(plot->graph(2)->name()));
        QTRY_VERIFY_WITH_TIMEOUT(
            readFile(bench.settings.configFile()).contains("plottype = filt\n"),
            korvane::testing::kPatienceMs);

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
        QVERIFY(QTest::qWaitFor([&] { return w.viewCount() >= 9; }, korvane::testing::kPatienceMs));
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

    // A cycle's rows are drawn as the board sends them, each as the processed cycle then
    // holds it; the cycle's end shows its window alone, as it always did.
    void aLiveViewDrawsEachCyclesRowsAsTheyArrive() {
        sim::BoardConfig config = rampAndConstantBoard(20000);
        config.faults.silenceAfterLines = 30; // then held until the read time-out ends the cycle
        Bench bench(false, config);           // paced: the lines come in real time
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 2});
        field(w, "entRate")->setText("100");
        button(w, "btnView")->click();
        QCustomPlot* plot = plotOf(w);

        // Seen twice within one cycle while its lines came: the trace grows, never past
        // what the board sent.
        int seenCycle = -1;
        qsizetype seenRows = 0;
        bool pastTheBoard = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const int cycle = w.viewCount();
                const qsizetype rows = liveRows(plot);
                pastTheBoard |= std::uint64_t(rows) > bench.board->linesSentInBlock();
                if (rows == 0 || rows >= 30)
                    return false;
                if (cycle == seenCycle && rows > seenRows)
                    return true;
                seenCycle = cycle;
                seenRows = rows;
                return false;
            },
            korvane::testing::kPatienceMs));
        QVERIFY(!pastTheBoard);

        // While the board holds still, the cycle shows every row it sent: the ramp's count of
        // lines and the constant, times the factor, no zero taken off, at the cycle's seconds.
        int cycle = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                cycle = w.viewCount();
                return liveRows(plot) == 30 && bench.board->linesSentInBlock() == 30 &&
                       w.isRunning() && w.viewCount() == cycle;
            },
            korvane::testing::kPatienceMs));
        std::vector<QCPGraph*> tails = liveTails(plot);
        QCOMPARE(int(tails.size()), 2);
        QCOMPARE(tails[0]->name(), QString("Chan 1"));
        std::vector<std::pair<double, std::array<double, 2>>> shown;
        for (int i = 0; i < 30; ++i) {
            const double key = tails[0]->data()->at(i)->key;
            QCOMPARE(key, double(i) / 100 + cycle);
            QCOMPARE(tails[1]->data()->at(i)->key, key);
            QCOMPARE(tails[0]->data()->at(i)->value, i * 0.000157);
            QCOMPARE(tails[1]->data()->at(i)->value, 20000 * 0.000157);
            shown.push_back(
                {key, {tails[0]->data()->at(i)->value, tails[1]->data()->at(i)->value}});
        }
        QVERIFY(
            QTest::qWaitFor([&] { return w.viewCount() > cycle; }, korvane::testing::kPatienceMs));
        // The processed cycle holds the very rows that were drawn.
        const Table window = w.viewVals();
        for (const auto& [key, values] : shown) {
            const auto at = std::find(window.time.begin(), window.time.end(), key);
            QVERIFY2(at != window.time.end(), qPrintable(QString::number(key)));
            const std::size_t row = std::size_t(at - window.time.begin());
            QCOMPARE(window.columns[0][row], values[0]);
            QCOMPARE(window.columns[1][row], values[1]);
        }

        button(w, "btnView")->click();
        QVERIFY(waitRunEnd(w));
        // The last cycle's end: its window's lines alone, every row of them.
        QVERIFY(liveTails(plot).empty());
        QCOMPARE(plot->graphCount(), 2);
        const Table& last = w.viewVals();
        for (int g = 0; g < 2; ++g) {
            QCOMPARE(plot->graph(g)->data()->size(), qsizetype(last.rows()));
            for (std::size_t i = 0; i < last.rows(); ++i) {
                QCOMPARE(plot->graph(g)->data()->at(int(i))->key, last.time[i]);
                QCOMPARE(plot->graph(g)->data()->at(int(i))->value, last.columns[g][i]);
            }
        }
    }

    // A zoom or pan the user made stays through the cycles and the rows arriving in them;
    // back home, the view follows the newest rows again.
    void aLiveViewKeepsTheZoom() {
        Bench bench(false, rampAndConstantBoard(20000)); // paced
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 2});
        field(w, "entRate")->setText("100");
        button(w, "btnView")->click();
        QCustomPlot* plot = plotOf(w);
        QVERIFY(QTest::qWaitFor([&] { return w.viewCount() >= 1; }, korvane::testing::kPatienceMs));
        // With KORVANE_SCREENSHOTS naming a folder, the window mid-cycle is kept there as a PNG,
        // to be looked at by a person.
        if (const QString folder = qEnvironmentVariable("KORVANE_SCREENSHOTS"); !folder.isEmpty()) {
            QVERIFY(QTest::qWaitFor(
                [&] { return w.viewCount() >= 3 && liveRows(plot) > 40 && liveRows(plot) < 90; },
                korvane::testing::kPatienceMs));
            QVERIFY(w.grab().save(QDir(folder).filePath("live_view_mid_cycle.png")));
        }
        const QCPRange x(0.25, 0.75), y(0.001, 0.004); // as a box zoom leaves them
        plot->xAxis->setRange(x);
        plot->yAxis->setRange(y);
        const int zoomedAt = w.viewCount();
        QVERIFY(QTest::qWaitFor([&] { return w.viewCount() >= zoomedAt + 2 && liveRows(plot) > 0; },
                                korvane::testing::kPatienceMs));
        QVERIFY(plot->xAxis->range() == x);
        QVERIFY(plot->yAxis->range() == y);

        control<PlotView>(w, "plotArea")->resetView();
        QVERIFY(QTest::qWaitFor(
            [&] {
                const std::vector<QCPGraph*> tails = liveTails(plot);
                if (tails.empty() || tails.front()->data()->isEmpty())
                    return false;
                const double newest = (tails.front()->data()->constEnd() - 1)->key;
                return newest > x.upper && plot->xAxis->range().upper == newest;
            },
            korvane::testing::kPatienceMs));
        button(w, "btnView")->click();
        QVERIFY(waitRunEnd(w));
    }

    // The Spectrum and Statistics tabs show the last block, and follow a live view's cycles.
    void spectrumAndStatisticsFollowEveryBlock() {
        Bench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 3});
        box(w, "chkSave")->setChecked(false);
        acquire(w, "400", "2");
        QCustomPlot* spectrum = control<SpectrumView>(w, "spectrumView")->customPlot();
        QCOMPARE(spectrum->legend->itemCount(), 2);
        auto* table = control<QTableWidget>(w, "tblStatistics");
        QCOMPARE(table->columnCount(), 2);
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QString("Chan 3"));
        const auto firstLine = [&] {
            auto* item = qobject_cast<QCPPlottableLegendItem*>(spectrum->legend->item(0));
            auto* graph = item ? qobject_cast<QCPGraph*>(item->plottable()) : nullptr;
            std::vector<double> values;
            if (graph)
                for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
                    values.push_back(it->value);
            return values;
        };
        const std::vector<double> block = firstLine();
        QVERIFY(!block.empty());

        button(w, "btnView")->click();
        QVERIFY(QTest::qWaitFor([&] { return w.viewCount() >= 2; }, korvane::testing::kPatienceMs));
        const std::vector<double> cycle = firstLine();
        QVERIFY(!cycle.empty());
        QVERIFY(cycle != block); // a one-second cycle, not the two-second block
        const int count = w.viewCount();
        QVERIFY(
            QTest::qWaitFor([&] { return w.viewCount() > count; }, korvane::testing::kPatienceMs));
        QVERIFY(firstLine() != cycle); // the next cycle's noise
        // A cycle's spectrum is that of the moving window it joined: longer segments as the
        // window grows to six seconds, so more bins than the early cycle's.
        QVERIFY(QTest::qWaitFor([&] { return w.viewCount() >= 7; }, korvane::testing::kPatienceMs));
        QVERIFY(firstLine().size() > cycle.size());
        button(w, "btnView")->click();
        QVERIFY(waitRunEnd(w));
    }

    // A saved run opens in every view as if just acquired: the same raw lines from the text
    // file, full precision from the record; nothing is written; a damaged file is named.
    void savedRunsOpenAgain() {
        Bench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 3});
        acquire(w, "200", "1");
        const QString dir = bench.files.path();
        const QStringList before = QDir(dir).entryList(QDir::Files, QDir::Name);
        const QString results = savedFiles(dir).value(0);
        QVERIFY(results.endsWith(".txt") && !results.contains("_filt"));
        const QString raw = control<RawDataView>(w, "txtData")->lineText(5);
        QString record = results;
        record.replace(".txt", ".h5");
        QVERIFY(before.contains(record));

        QString chosen;
        w.setFileChooser([&](const QString&) { return chosen; });
        auto* spectrum = control<SpectrumView>(w, "spectrumView")->customPlot();
        for (const QString& name : {results, record}) {
            control<RawDataView>(w, "txtData")->clear();
            spectrum->clearGraphs();
            chosen = dir + "/" + name;
            QVERIFY(button(w, "btnOpen")->isEnabled());
            button(w, "btnOpen")->click();
            QVERIFY(QTest::qWaitFor([&] { return w.session().phase() == Phase::Idle; },
                                    korvane::testing::kPatienceMs));
            QVERIFY2(
                panes(w).contains("Opened " + chosen + ": 200 rows of channel(s) 1, 3 at 200 Hz."),
                qPrintable(panes(w)));
            QCOMPARE(control<RawDataView>(w, "txtData")->lineText(5), raw);
            QCOMPARE(plotOf(w)->graphCount(), 2);
            QCOMPARE(spectrum->legend->itemCount(), 2);
        }
        QCOMPARE(QDir(dir).entryList(QDir::Files, QDir::Name), before);

        const QString broken = dir + "/broken.txt";
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(readFile(dir + "/" + results).toUtf8().replace("\t0.", "\tx."));
        file.close();
        chosen = broken;
        button(w, "btnOpen")->click();
        QVERIFY(QTest::qWaitFor([&] { return w.session().phase() == Phase::Idle; },
                                korvane::testing::kPatienceMs));
        QVERIFY2(panes(w).contains("Could not open " + broken) && panes(w).contains("Line "),
                 qPrintable(panes(w)));
        QVERIFY(w.isConnected());
        QVERIFY(button(w, "btnAcq")->isEnabled());
    }

    // "Save run" writes an opened run as a new run, filtered again with the fields as they are
    // now: the same raw rows, a new filtered block, a record only for an opened record, the
    // run number advanced, and never a file written over.
    void anOpenedRunSavesAgainAsNewFiles() {
        Bench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 3});
        QVERIFY(!button(w, "btnSaveRun")->isEnabled());
        acquire(w, "200", "1");
        const QString dir = bench.files.path();
        const QString results = dir + "/" + savedFiles(dir).value(0);
        QString record = results;
        record.replace(".txt", ".h5");
        QString firstFiltered = results;
        firstFiltered.replace(".txt", "_filt.txt");
        const QString rawBlock = readFile(results).section('\n', 8);
        QVERIFY(!rawBlock.isEmpty());
        QString chosen;
        w.setFileChooser([&](const QString&) { return chosen; });
        const auto idle = [&] {
            return QTest::qWaitFor([&] { return w.session().phase() == Phase::Idle; },
                                   korvane::testing::kPatienceMs);
        };
        // The names the save added; "not saved" when the run did not open or save.
        const auto openAndSave = [&](const QString& path) -> QStringList {
            chosen = path;
            button(w, "btnOpen")->click();
            if (!idle() || !button(w, "btnSaveRun")->isEnabled())
                return {"not opened"};
            const QStringList before = QDir(dir).entryList(QDir::Files);
            button(w, "btnSaveRun")->click();
            if (!idle())
                return {"not saved"};
            QStringList added = QDir(dir).entryList(QDir::Files);
            for (const QString& name : before)
                added.removeAll(name);
            return added;
        };

        field(w, "entCut")->setText("20"); // filtered again at 20 Hz instead of 50
        const QString runBefore = field(w, "entRun")->text();
        const QStringList fromRecord = openAndSave(record);
        QCOMPARE(fromRecord.size(), 4); // results, filtered, spectrum, record
        QCOMPARE(field(w, "entRun")->text(), QString::number(runBefore.toInt() + 1));
        QString again;
        for (const QString& name : fromRecord)
            if (name.endsWith(".txt") && !name.contains("_filt") && !name.contains("_psd"))
                again = dir + "/" + name;
        const QString prefix = field(w, "entPrefix")->text();
        QVERIFY(QFileInfo(again).fileName().startsWith(prefix + runBefore + "_"));
        QCOMPARE(readFile(again).section('\n', 8), rawBlock);
        QString againFiltered = again;
        againFiltered.replace(".txt", "_filt.txt");
        QVERIFY(readFile(againFiltered) != readFile(firstFiltered));
        QString againRecord = again;
        againRecord.replace(".txt", ".h5");
        QString error;
        const auto first = readRunRecord(record, &error);
        const auto second = readRunRecord(againRecord, &error);
        QVERIFY2(first && second, qPrintable(error));
        QCOMPARE(second->content.block->counts, first->content.block->counts);
        QCOMPARE(second->content.boardIdentification, first->content.boardIdentification);
        QCOMPARE(second->content.linesReceived, first->content.linesReceived);
        QCOMPARE(second->content.cutHz.value_or(0), 20.0);

        // From a text file: the same rows, but no record, and the panes say why.
        const QStringList fromText = openAndSave(results);
        QCOMPARE(fromText.size(), 3);
        QVERIFY(std::none_of(fromText.begin(), fromText.end(),
                             [](const QString& name) { return name.endsWith(".h5"); }));
        QVERIFY2(panes(w).contains("a text file holds no counts"), qPrintable(panes(w)));

        // Every name the next seconds could give is taken: nothing is written over, the
        // run number moves on to the first free one.
        const QString run = field(w, "entRun")->text();
        const QString nextRun = QString::number(run.toInt() + 1);
        const QTime now = QTime::currentTime();
        for (int s = 0; s < 20; ++s) {
            QFile taken(dir + "/" + prefix + run + "_" + now.addSecs(s).toString("HHmmss") +
                        ".txt");
            QVERIFY(taken.open(QIODevice::WriteOnly));
            taken.write("taken");
        }
        const QStringList moved = openAndSave(results);
        QCOMPARE(moved.size(), 3);
        for (const QString& name : moved)
            QVERIFY2(name.startsWith(prefix + nextRun + "_"), qPrintable(name));
        QVERIFY2(panes(w).contains("exists already - saved as run " + nextRun + " instead of run " +
                                   run),
                 qPrintable(panes(w)));
        QCOMPARE(field(w, "entRun")->text(), QString::number(run.toInt() + 2));
        for (int s = 0; s < 20; ++s)
            QCOMPARE(readFile(dir + "/" + prefix + run + "_" + now.addSecs(s).toString("HHmmss") +
                              ".txt"),
                     QString("taken"));

        // Once a new block is shown, the opened run is gone.
        acquire(w, "200", "1");
        QVERIFY(!button(w, "btnSaveRun")->isEnabled());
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
        QVERIFY(QTest::qWaitFor([&] { return bench.board->linesSentInBlock() > 5; },
                                korvane::testing::kPatienceMs));
        button(w, "btnView")->click(); // stop while the first cycle is being read
        QVERIFY(!w.isViewing());
        QVERIFY(!button(w, "btnAcq")->isEnabled()); // back only when the cycle has ended
        QVERIFY(waitRunEnd(w));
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
