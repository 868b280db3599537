// SPDX-License-Identifier: GPL-3.0-or-later
#include "../../common/patience.h"
#include "acquisition/parallel.h"
#include "views/line_sampling.h"
#include "views/plot_view.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

using korvane::PlotView;
using korvane::PreparedLines;
using korvane::Table;

// Exercises PlotView through the QCustomPlot it wraps. Small table builders feed either drawLines
// directly, or prepareLines on a pool thread followed by drawPrepared, and the tests read the
// result back from graphs, axes, legend and grabbed pictures. Draw calls only queue a replot, so a
// test that needs pixels or the layout replots itself or lets the events run first. Later tests
// work the tool buttons, the save dialog and the mouse as a user would.
Q_DECLARE_METATYPE(korvane::Table)

namespace {

// rows x channels; channel k is a ramp offset by k so every graph differs.
Table ramp(int rows, int channels) {
    // Row i of channel k holds k + 0.5 * i at time i * 0.01, so channel 2 has 5.5 in row 7.
    // Expected ranges further down are computed from this formula.
    Table t;
    t.columns.resize(std::size_t(channels));
    for (int i = 0; i < rows; ++i) {
        t.time.push_back(i * 0.01);
        for (int k = 0; k < channels; ++k)
            t.columns[std::size_t(k)].push_back(k + 0.5 * i);
    }
    return t;
}

std::vector<QString> labels(int channels) {
    std::vector<QString> out;
    for (int k = 0; k < channels; ++k)
        out.push_back(QStringLiteral("Chan %1").arg(k + 1));
    return out;
}

// A failed QCOMPARE in a helper marks the test as failed but returns only from the helper; the
// calling test goes on.
void verifyCaption(QCPAxis* axis, const QString& text, int pointSize) {
    QCOMPARE(axis->label(), text);
    QCOMPARE(axis->labelFont().pointSize(), pointSize);
}

// Looks the button up by its object name and gives null when there is none, so renaming a button
// in the view breaks these tests.
QToolButton* button(PlotView& view, const char* name) {
    return view.findChild<QToolButton*>(QLatin1String(name));
}

// rows x channels of wiggly lines with one spike each, far denser than any screen.
Table dense(int rows, int channels) {
    // The sine stays within 1 of its offset of 0.1 * k, so the spike of 10 + k is clearly the
    // channel's maximum. Its row is rows / 3 + 97 * k, for 20000 rows 6666, 6763, 6860 and so on,
    // and it has to lie inside the table: too few rows for the number of channels would write past
    // the end.
    Table t = ramp(rows, channels);
    for (std::size_t k = 0; k < t.columns.size(); ++k) {
        for (double& v : t.columns[k])
            v = std::sin(v * 0.01) + 0.1 * double(k);
        t.columns[k][std::size_t(rows / 3 + 97 * int(k))] = 10.0 + double(k);
    }
    return t;
}

// Times visited out of order (a permutation of the ramp's), all distinct.
Table shuffled(int rows, int channels) {
    // 37 is prime, so this is a permutation as long as rows is not a multiple of 37; otherwise
    // times would repeat. With 3001 rows, row 1 gets time 0.37 and row 82 gets 0.33, because 3034
    // % 3001 is 33.
    Table t = ramp(rows, channels);
    for (int i = 0; i < rows; ++i)
        t.time[std::size_t(i)] = ((i * 37) % rows) * 0.01;
    return t;
}

// The last column a few rows short, as a block cut off mid-row would give.
Table ragged(int rows, int channels) {
    // The time column keeps its full length, so the last line has five points fewer than there are
    // times. Code that walks all columns by the row count would read past its end.
    Table t = dense(rows, channels);
    t.columns.back().resize(std::size_t(rows - 5));
    return t;
}

// Prepared on a pool thread, as the window's worker does.
PreparedLines prepareOnWorker(const Table& rows, int pixels) {
    // The task holds rows by reference, which works because this function does not return before
    // the task is finished. On a timeout qFatal ends the program, so the reference cannot outlive
    // the caller's table. qFatal also stands in for QVERIFY, which cannot be used in a function
    // that returns a value.
    QThread* const ui = QThread::currentThread();
    auto future = QtConcurrent::run([&rows, pixels, ui] {
        if (QThread::currentThread() == ui)
            qFatal("prepared on the UI thread");
        return PlotView::prepareLines(rows, pixels);
    });
    // result() would run a task that has not started yet on this thread; wait instead.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 60000))
        qFatal("preparing did not finish");
    return future.result();
}

// Waiting for the exposed window gives the plot its real size, on which linePixels and the
// reduction of dense lines depend.
void showAt(PlotView& view, QSize size) {
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
}

// The two views show the same thing: graphs, names, every point, ranges, legend, picture.
void verifySameLines(PlotView& expected, PlotView& actual) {
    // Expects both views at the same size and without pending differences in what they were asked
    // to draw, since the last step compares whole pictures. The data is compared first, so that a
    // mismatch is named before the pictures merely differ.
    QCustomPlot* e = expected.customPlot();
    QCustomPlot* a = actual.customPlot();
    QCOMPARE(a->graphCount(), e->graphCount());
    for (int k = 0; k < e->graphCount(); ++k) {
        QCPGraph* eg = e->graph(k);
        QCPGraph* ag = a->graph(k);
        QCOMPARE(ag->name(), eg->name());
        QCOMPARE(ag->pen(), eg->pen());
        QCOMPARE(ag->antialiased(), eg->antialiased());
        QCOMPARE(ag->data()->size(), eg->data()->size());
        // Compared exactly, without the tolerance QCOMPARE has for doubles, and reported by graph
        // and point. A NaN would count as a difference even in equal lines, so the tables passed
        // here hold none.
        for (int i = 0; i < eg->data()->size(); ++i) {
            if (ag->data()->at(i)->key != eg->data()->at(i)->key ||
                ag->data()->at(i)->value != eg->data()->at(i)->value)
                QFAIL(qPrintable(QStringLiteral("graph %1 differs at point %2").arg(k).arg(i)));
        }
    }
    QCOMPARE(a->xAxis->range(), e->xAxis->range());
    QCOMPARE(a->yAxis->range(), e->yAxis->range());
    QCOMPARE(a->legend->visible(), e->legend->visible());
    QCOMPARE(a->xAxis->label(), e->xAxis->label());
    QCOMPARE(a->yAxis->label(), e->yAxis->label());
    // The integer ticks of the channel axis must be gone if the view showed intermittency points
    // before.
    QVERIFY(!a->yAxis->ticker().dynamicCast<QCPAxisTickerFixed>());
    // Both are replotted at once, as the draws only queued a replot and the pictures would
    // otherwise show an earlier state.
    e->replot();
    a->replot();
    QVERIFY(a->grab().toImage() == e->grab().toImage());
}

} // namespace

// There are no fields: a test builds the views and tables it needs itself. What they do share is
// the program's worker pool, whose thread count one test changes and puts back. A slot ending in
// _data fills the table for the slot of the same name.
class PlotViewTest : public QObject {
    Q_OBJECT
private slots:
    // The legend stands beside the axes with every entry, so it covers no curve, for one
    // channel as for sixteen with their intermittency in the names.
    void legendNeverCoversTheCurves_data() {
        QTest::addColumn<int>("channels");
        QTest::newRow("one") << 1;
        QTest::newRow("sixteen") << 16;
    }
    void legendNeverCoversTheCurves() {
        QFETCH(int, channels);
        PlotView view;
        showAt(view, QSize(780, 500));
        std::vector<QString> names;
        for (int n = 1; n <= channels; ++n)
            names.push_back(QStringLiteral("Chan %1 Int = 0.457").arg(n));
        view.drawLines(ramp(200, channels), names);
        QCustomPlot* plot = view.customPlot();
        // The legend and axis rectangles are only laid out by a replot, so it has to come before
        // they are read.
        plot->replot();
        QVERIFY(plot->legend->visible());
        QCOMPARE(plot->legend->itemCount(), channels);
        const QRect legend = plot->legend->outerRect();
        const QRect data = plot->axisRect()->rect();
        QVERIFY2(!legend.intersects(data), "the legend covers the curves");
        // Sixteen entries must fit into the 500 pixel high window without being cut off, and the
        // curves must still keep more than half of the width.
        QVERIFY(plot->viewport().contains(legend));
        QVERIFY(legend.top() <= data.top() + 10); // at the top, as in the corner before
        QVERIFY(data.width() > plot->width() / 2);
    }

    void linePlotGraphsLegendAndCaptions() {
        PlotView view;
        QCustomPlot* plot = view.customPlot();
        QVERIFY(plot->minimumWidth() >= 500 && plot->minimumHeight() >= 400);
        const Table rows = ramp(50, 3);
        std::vector<QString> names = {"Chan 1", "Chan 3 Int = 0.457", "Chan 16"};
        view.drawLines(rows, names);

        QCOMPARE(plot->axisRectCount(), 1);
        QCOMPARE(plot->graphCount(), 3);
        for (int k = 0; k < 3; ++k) {
            QCPGraph* g = plot->graph(k);
            QCOMPARE(g->name(), names[std::size_t(k)]);
            QCOMPARE(g->lineStyle(), QCPGraph::lsLine);
            QVERIFY(g->adaptiveSampling());
            QCOMPARE(g->keyAxis(), plot->xAxis);
            QCOMPARE(g->data()->size(), 50);
            QCOMPARE(g->data()->at(7)->key, rows.time[7]);
            QCOMPARE(g->data()->at(7)->value, rows.columns[std::size_t(k)][7]);
        }
        QVERIFY(plot->legend->visible());
        QCOMPARE(plot->legend->itemCount(), 3);
        // QCustomPlot puts its legend into the inset layout of the axis rectangle by default,
        // which is inside the axes. This makes sure that it was moved out of there and not just
        // shifted.
        QVERIFY2(!plot->axisRect()->insetLayout()->elements(false).contains(plot->legend),
                 "the legend sits inside the axes");
        QCOMPARE(plot->legend->font().pointSize(), 8);
        auto* item = qobject_cast<QCPPlottableLegendItem*>(plot->legend->item(1));
        QVERIFY(item);
        QCOMPARE(item->font().pointSize(), 8);
        verifyCaption(plot->xAxis, "Time (s)", 18);
        verifyCaption(plot->yAxis, "Scaled value", 16);
        QCOMPARE(korvane::verticalUnit(plot), QString("V"));

        // Axes fit the data: the full time span, every value inside the value range.
        QCOMPARE(plot->xAxis->range().lower, 0.0);
        QCOMPARE(plot->xAxis->range().upper, rows.time.back());
        // The largest value is 2 + 0.5 * 49 = 26.5. The range must reach it and zero, yet stay
        // below 53, so the margins cannot squash the curves.
        QVERIFY(plot->yAxis->range().contains(0.0));
        QVERIFY(plot->yAxis->range().contains(2 + 0.5 * 49));
        QVERIFY(plot->yAxis->range().size() < 2 * (2 + 0.5 * 49));
    }

    // A block far denser than the screen is drawn from its table, not a copy: the whole view
    // holds its reduction, which reaches the single spike and dip; a zoom holds the points
    // themselves; the way back gives the reduction again.
    void denseBlockIsDrawnFromItsTable() {
        PlotView view;
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCustomPlot* plot = view.customPlot();
        // 200000 rows over some 900 pixels are more than 200 to a column. The single spike and dip
        // set below are one row wide and would be lost if the reduction merely skipped rows.
        auto table = std::make_shared<Table>(ramp(200000, 3));
        for (auto& column : table->columns)
            for (double& v : column)
                v = std::sin(v * 0.001);
        table->columns[1][123456] = 100.0;
        table->columns[2][654] = -50.0;
        // From here the test itself holds two references, table and rows. A count above 2 shows
        // that the graphs share the table, and a count back at 2 that they have released it.
        const std::shared_ptr<const Table> rows = table;
        view.drawLines(rows, labels(3));
        QVERIFY(rows.use_count() > 2); // the graphs share it
        const auto values = [](const QCPGraph* graph) {
            std::vector<double> out;
            for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
                out.push_back(it->value);
            return out;
        };
        for (int k = 0; k < 3; ++k) {
            const auto data = plot->graph(k)->data();
            // A column gives at most four points. There is one column more than there are pixels,
            // since the last time falls exactly on the upper edge and opens a column of its own.
            QVERIFY2(data->size() <= 4 * (view.linePixels() + 1),
                     qPrintable(QString::number(data->size())));
            QCOMPARE(data->at(0)->key, rows->time.front());
            QCOMPARE(data->at(data->size() - 1)->key, rows->time.back());
        }
        const auto spikeLine = values(plot->graph(1));
        const auto dipLine = values(plot->graph(2));
        QVERIFY(std::find(spikeLine.begin(), spikeLine.end(), 100.0) != spikeLine.end());
        QVERIFY(std::find(dipLine.begin(), dipLine.end(), -50.0) != dipLine.end());
        QVERIFY(plot->yAxis->range().contains(100.0) && plot->yAxis->range().contains(-50.0));
        // With 100 and -50 as extremes, the margins must stay below 10 on either side.
        QVERIFY(plot->yAxis->range().upper < 110.0 && plot->yAxis->range().lower > -60.0);

        plot->replot();
        const QImage image = plot->grab().toImage();
        // Looks for the pen's colour around the tip, two pixels to either side for rounding and up
        // to three downwards, as y grows downwards in a picture and the line hangs below its
        // highest point.
        const int x = int(plot->xAxis->coordToPixel(rows->time[123456]));
        const int top = int(plot->yAxis->coordToPixel(100.0));
        const QColor spike = plot->graph(1)->pen().color();
        bool reached = false;
        for (int dx = -2; dx <= 2 && !reached; ++dx)
            for (int dy = 0; dy <= 3 && !reached; ++dy)
                reached = image.pixelColor(x + dx, top + dy) == spike;
        QVERIFY(reached);

        // Zoomed to a hundred rows about the spike: those rows, and one beyond each edge.
        plot->xAxis->setRange(rows->time[123406], rows->time[123505]);
        plot->replot();
        for (int k = 0; k < 3; ++k) {
            // The range covers rows 123406 to 123505, which is 100 rows. With one neighbour on
            // each side, so that the line runs on to the edges, that makes 102, and index 0 is row
            // 123405.
            const auto data = plot->graph(k)->data();
            QCOMPARE(data->size(), 102);
            for (int i = 0; i < 102; ++i) {
                const std::size_t row = std::size_t(123405 + i);
                QCOMPARE(data->at(i)->key, rows->time[row]);
                QCOMPARE(data->at(i)->value, rows->columns[std::size_t(k)][row]);
            }
        }
        // Back to the whole span: the reduction for the axes' width, spike and all.
        view.resetView();
        plot->replot();
        // The expected points come from the same function the graphs use, given the full time span
        // and the current width of the axes. What is checked is that the graph asked for just that
        // after the reset, not how the reduction works.
        QVector<QCPGraphData> whole;
        korvane::TableGraph::pointsFor(
            rows->time.data(), rows->columns[1].data(), qsizetype(rows->rows()),
            {rows->time.front(), rows->time.back(), plot->axisRect()->width()}, whole);
        const auto back = plot->graph(1)->data();
        QCOMPARE(back->size(), whole.size());
        for (int i = 0; i < whole.size(); ++i) {
            QCOMPARE(back->at(i)->key, whole[i].key);
            QCOMPARE(back->at(i)->value, whole[i].value);
        }
        const auto backLine = values(plot->graph(1));
        QVERIFY(std::find(backLine.begin(), backLine.end(), 100.0) != backLine.end());

        // Replaced, the plot lets go of the table (on a pool thread).
        view.drawEmpty();
        // The release happens on another thread, so the count is polled instead of being read
        // once.
        QVERIFY(
            QTest::qWaitFor([&] { return rows.use_count() == 2; }, korvane::testing::kPatienceMs));
    }

    // Prepared on the program's own pool when it has a single thread (a one-core machine, or
    // KORVANE_PARALLEL_THREADS=1), a long block's lines do not wait for a thread that never
    // comes: the task itself is that thread.
    void preparedOnTheOnlyPoolThreadFinishes() {
        // This pool belongs to the whole program. The old thread count is put back before the
        // result is checked, because a failing QVERIFY2 returns at once and would leave the later
        // tests with one thread.
        QThreadPool* pool = korvane::workerPool();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        const Table rows = dense(200000, 4);
        QFuture<PreparedLines> future =
            QtConcurrent::run(pool, [&rows] { return PlotView::prepareLines(rows, 900); });
        // Polled and not waited for with result(), which could run a task that has not started on
        // this thread and so hide the deadlock being tested.
        const bool finished = QTest::qWaitFor([&] { return future.isFinished(); }, 60000);
        pool->setMaxThreadCount(threads);
        QVERIFY2(finished, "preparing waited for a pool thread it was itself holding");
        QCOMPARE(future.result().lines.size(), std::size_t(4));
    }

    // What the worker prepares is what drawLines shows, whatever the block's shape; the view
    // drawing it showed intermittency points before, whose axes must not linger.
    void preparedOnAWorkerDrawsAsDrawLines_data() {
        QTest::addColumn<Table>("rows");
        QTest::newRow("no block") << Table{};
        QTest::newRow("sparse") << ramp(50, 3);
        QTest::newRow("dense, reduced for the first view") << dense(20000, 4);
        QTest::newRow("times out of order") << shuffled(3001, 2);
        QTest::newRow("a column cut short") << ragged(20000, 3);
    }
    void preparedOnAWorkerDrawsAsDrawLines() {
        QFETCH(Table, rows);
        const auto names = labels(int(rows.columns.size()));
        // One view draws directly and serves as the reference. The other first shows points, then
        // takes the prepared lines, so whatever drawPoints changed has to be undone by
        // drawPrepared.
        PlotView expected, actual;
        showAt(expected, QSize(900, 600));
        showAt(actual, QSize(900, 600));
        // The lines are prepared from rows but drawn with this copy of equal content, so a
        // prepared value must not depend on which of the two tables it was made from.
        const auto shared = std::make_shared<const Table>(rows);
        expected.drawLines(shared, names);
        actual.drawPoints({1, 2}, {0.25, 0.5});
        actual.drawPrepared(prepareOnWorker(rows, actual.linePixels()), shared, names);
        verifySameLines(expected, actual);
    }

    // The graphs keep the table they draw from: the caller letting go of it changes nothing
    // drawn, whole or zoomed.
    void linesOutliveTheCallersTable() {
        auto rows = std::make_shared<const Table>(dense(20000, 2));
        // A separate copy to compare with, as the table being drawn is let go below and the test
        // then has no handle to it.
        const Table original = *rows;
        PlotView view;
        showAt(view, QSize(900, 600));
        PreparedLines prepared = prepareOnWorker(*rows, view.linePixels());
        view.drawPrepared(std::move(prepared), rows, labels(2));
        rows.reset();

        QCustomPlot* plot = view.customPlot();
        QCOMPARE(plot->graphCount(), 2);
        QCOMPARE(plot->xAxis->range().upper, original.time.back());
        // The spike of channel 1 is 10 + 1 = 11, so the vertical range still comes from the data
        // after the caller's pointer is gone.
        QVERIFY(plot->yAxis->range().contains(11.0));
        // Zooming makes the graphs fetch points from the table again, which would fail if they did
        // not own it. Rows 1000 to 1099 plus one neighbour on each side are 102 points, the first
        // of them row 999.
        plot->xAxis->setRange(original.time[1000], original.time[1099]);
        plot->replot();
        for (int k = 0; k < 2; ++k) {
            const auto data = plot->graph(k)->data();
            QCOMPARE(data->size(), 102);
            for (int i = 0; i < 102; i += 7) {
                QCOMPARE(data->at(i)->key, original.time[std::size_t(999 + i)]);
                QCOMPARE(data->at(i)->value,
                         original.columns[std::size_t(k)][std::size_t(999 + i)]);
            }
        }
        QVERIFY(!plot->grab().toImage().isNull());
    }

    // The prepared value itself: points sorted by time, extents, and a first view that is
    // the reduction of the whole line at the given width, or none where it would not help.
    void prepareLinesCases_data() {
        QTest::addColumn<Table>("rows");
        QTest::addColumn<int>("pixels");
        QTest::addColumn<bool>("sorted");
        QTest::addColumn<bool>("reduced");
        // Without any times there is nothing out of order, so an empty table counts as sorted and
        // needs no copy.
        QTest::newRow("no block") << Table{} << 900 << true << false;
        Table noRows;
        noRows.columns.resize(3);
        QTest::newRow("columns without rows") << noRows << 900 << true << false;
        QTest::newRow("one row") << ramp(1, 2) << 900 << true << false;
        QTest::newRow("dense") << dense(20000, 3) << 900 << true << true;
        // Without a width there are no pixel columns to reduce to, so no first view is made,
        // however dense the line is.
        QTest::newRow("dense, no width") << dense(20000, 3) << 0 << true << false;
        // A width of 1000 pixels makes 1001 columns, counting the one for the last time. Two
        // points in each are 2002, so 2001 rows stay as they are and 2002 are reduced; this row
        // and the next pin the limit from both sides.
        QTest::newRow("one short of two points a column")
            << dense(2001, 2) << 1000 << true << false;
        QTest::newRow("two points a column") << dense(2002, 2) << 1000 << true << true;
        QTest::newRow("times out of order") << shuffled(20011, 2) << 900 << false << true;
        QTest::newRow("a column cut short") << ragged(20000, 3) << 900 << true << true;
        Table withNan = dense(20000, 2);
        // One NaN sits near the start and one away from the spikes in rows 6666 and 6763, so the
        // extremes of both lines stay the same.
        withNan.columns[0][5] = std::nan("");
        withNan.columns[1][7000] = std::nan("");
        QTest::newRow("values with NaN") << withNan << 900 << true << true;
    }
    void prepareLinesCases() {
        QFETCH(Table, rows);
        QFETCH(int, pixels);
        QFETCH(bool, sorted);
        QFETCH(bool, reduced);
        const PreparedLines p = PlotView::prepareLines(rows, pixels);
        QCOMPARE(p.sorted, sorted);
        QCOMPARE(p.reduced, reduced);
        QCOMPARE(p.lines.size(), rows.columns.size());

        // The expected extents are gathered with the same Extent type the view uses, so both sides
        // treat NaN alike. An extent is compared only when it is valid, since an empty table
        // leaves it without limits.
        korvane::Extent time, values;
        for (double t : rows.time)
            time.add(t);
        QCOMPARE(p.time.valid(), time.valid());
        if (time.valid()) {
            QCOMPARE(p.time.lo, time.lo);
            QCOMPARE(p.time.hi, time.hi);
        }
        // Out of order, the rows are drawn from a copy sorted by time.
        QCOMPARE(bool(p.sortedRows), !sorted);
        if (p.sortedRows)
            QVERIFY(std::is_sorted(p.sortedRows->time.begin(), p.sortedRows->time.end()));
        // A line ends with the shorter of the time column and its own. The column cut short has
        // 19995 points where the others have 20000.
        for (std::size_t k = 0; k < rows.columns.size(); ++k) {
            const std::size_t n = std::min(rows.rows(), rows.columns[k].size());
            QVector<QCPGraphData> want;
            korvane::Extent lineValues;
            for (std::size_t i = 0; i < n; ++i) {
                want.append(QCPGraphData(rows.time[i], rows.columns[k][i]));
                values.add(rows.columns[k][i]);
                lineValues.add(rows.columns[k][i]);
            }
            // std::sort does not keep the order of equal keys, but the times in these tables are
            // distinct, so only one result is possible.
            std::sort(want.begin(), want.end(),
                      [](const auto& a, const auto& b) { return a.key < b.key; });
            const PreparedLines::Line& line = p.lines[k];
            QCOMPARE(line.count, qsizetype(n));
            QCOMPARE(line.values.valid(), lineValues.valid());
            if (lineValues.valid()) {
                QCOMPARE(line.values.lo, lineValues.lo);
                QCOMPARE(line.values.hi, lineValues.hi);
            }
            // The columns start at the earliest time of the whole table and are (hi - lo) / pixels
            // wide, for a column cut short as well, so all lines share one grid. The reduction
            // runs on the sorted points, as it needs ascending times.
            if (reduced) {
                QVector<QCPGraphData> reduction;
                korvane::sampleLine(want.constData(), want.constData() + want.size(), time.lo,
                                    (time.hi - time.lo) / pixels, reduction);
                QCOMPARE(line.firstView.size(), reduction.size());
                for (qsizetype i = 0; i < reduction.size(); ++i) {
                    QCOMPARE(line.firstView[i].key, reduction[i].key);
                    // NaN does not equal itself, so a point where the expected value is NaN needs
                    // the second condition.
                    QVERIFY(line.firstView[i].value == reduction[i].value ||
                            std::isnan(reduction[i].value));
                }
            } else {
                QVERIFY(line.firstView.isEmpty());
            }
        }
        // The common extent covers the values of all lines together and is what a vertical range
        // for the whole block has to be based on.
        QCOMPARE(p.values.valid(), values.valid());
        if (values.valid()) {
            QCOMPARE(p.values.lo, values.lo);
            QCOMPARE(p.values.hi, values.hi);
        }
    }

    void sixteenChannelsHaveDistinctColours() {
        PlotView view;
        view.drawLines(ramp(10, 16), labels(16));
        // Equal colours collapse into one entry of the set, so a size of 16 means that no two
        // channels look the same.
        std::set<QRgb> colours;
        for (int k = 0; k < 16; ++k)
            colours.insert(view.customPlot()->graph(k)->pen().color().rgb());
        QCOMPARE(int(colours.size()), 16);
    }

    void intermittencyPointsOnePerChannel() {
        PlotView view;
        QCustomPlot* plot = view.customPlot();
        // Lines are drawn first so that the points have to replace two graphs and a visible
        // legend, not just fill an empty plot.
        view.drawLines(ramp(10, 2), labels(2));
        const std::vector<int> channels = {1, 3, 7};
        const std::vector<double> values = {0.5, 0.4567, 1.25};
        view.drawPoints(channels, values);

        QCOMPARE(plot->graphCount(), 1);
        QCPGraph* g = plot->graph(0);
        QCOMPARE(g->lineStyle(), QCPGraph::lsNone);
        QVERIFY(g->scatterStyle().shape() != QCPScatterStyle::ssNone);
        // Channels run up the vertical axis and the intermittency along the horizontal one,
        // matching the captions.
        QCOMPARE(g->keyAxis(), plot->yAxis);
        QCOMPARE(g->valueAxis(), plot->xAxis);
        // The graph keeps its data sorted by key, here the channel number. The channels are given
        // in ascending order, so index i is the same point on both sides.
        QCOMPARE(g->data()->size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(g->data()->at(i)->key, double(channels[std::size_t(i)]));
            QCOMPARE(g->data()->at(i)->value, values[std::size_t(i)]);
            QVERIFY(plot->yAxis->range().contains(channels[std::size_t(i)]));
            QVERIFY(plot->xAxis->range().contains(values[std::size_t(i)]));
        }
        verifyCaption(plot->xAxis, "Intermittency", 18);
        verifyCaption(plot->yAxis, "Channel", 16);
        QVERIFY(korvane::verticalUnit(plot).isEmpty()); // a channel number has no unit
        QVERIFY(!plot->legend->visible());

        // Back to lines: the channel axis's integer ticks do not linger, the unit returns.
        view.drawLines(ramp(10, 1), labels(1));
        QVERIFY(!plot->yAxis->ticker().dynamicCast<QCPAxisTickerFixed>());
        QCOMPARE(korvane::verticalUnit(plot), QString("V"));
    }

    void emptyAxesKeepCaptions() {
        PlotView view;
        QCustomPlot* plot = view.customPlot();
        view.drawLines(ramp(20, 4), labels(4));
        view.drawEmpty();
        QCOMPARE(plot->graphCount(), 0);
        QVERIFY(!plot->legend->visible());
        verifyCaption(plot->xAxis, "Time (s)", 18);
        verifyCaption(plot->yAxis, "Scaled value", 16);
        QCOMPARE(korvane::verticalUnit(plot), QString("V"));

        // No block yet: lines of nothing are empty axes with the line plot's captions.
        view.drawLines(Table{}, {});
        QCOMPARE(plot->graphCount(), 0);
        QVERIFY(!plot->legend->visible());
        verifyCaption(plot->xAxis, "Time (s)", 18);
        view.drawPoints({}, {});
        // Points of nothing still leave one graph, with no data in it, while lines of nothing
        // leave none. That is why graph(0) can be used here.
        QCOMPARE(plot->graph(0)->data()->size(), 0);
        verifyCaption(plot->yAxis, "Channel", 16);
    }

    void burstOfDrawsCostsOneReplot() {
        PlotView view;
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Lets the replots caused by showing the window run before the spy starts, so that they
        // are not counted.
        QCoreApplication::processEvents();
        QSignalSpy replots(view.customPlot(), &QCustomPlot::afterReplot);
        const Table rows = ramp(2000, 16);
        for (int i = 0; i < 5; ++i)
            view.drawLines(rows, labels(16));
        view.drawPoints({1, 2}, {0.1, 0.2});
        view.drawEmpty();
        // Seven draws have been made by now and none has replotted, because the replot waits for
        // the event loop. Anything that runs events before this line would break the check.
        QCOMPARE(replots.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(replots.count(), 1, korvane::testing::kPatienceMs);
        // One replot has come; the extra wait gives a second one time to arrive, which the check
        // above alone would miss.
        QTest::qWait(50);
        QCOMPARE(replots.count(), 1);
    }

    void saveFigureWrites_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("magic");
        QTest::newRow("png") << "figure.png" << QByteArray("\x89PNG");
        QTest::newRow("pdf") << "figure.pdf" << QByteArray("%PDF");
        // The format is chosen from the suffix without regard to case.
        QTest::newRow("upper-case suffix") << "FIGURE.PNG" << QByteArray("\x89PNG");
        QTest::newRow("jpeg") << "figure.jpg" << QByteArray("\xff\xd8");
    }
    void saveFigureWrites() {
        QFETCH(QString, name);
        QFETCH(QByteArray, magic);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        PlotView view;
        view.drawLines(ramp(100, 3), labels(3));
        const QString path = dir.filePath(name);
        QVERIFY(view.saveFigure(path));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(bytes.size() > 1000);
        QVERIFY(bytes.startsWith(magic));
        if (magic.startsWith("\x89PNG")) {
            const QImage image(path);
            // The view was never shown, so the picture's size cannot rely on a window on the
            // screen; it must still reach the plot's minimum of 500 by 400.
            QVERIFY(image.width() >= 500 && image.height() >= 400);
        }
    }

    void saveFigureRefusesUnknownFormat() {
        QTemporaryDir dir;
        PlotView view;
        // Three ways to fail: an unknown suffix, no suffix at all and a folder that does not
        // exist. Each must return false, and the folder must still be empty afterwards, with no
        // partial file and no created subfolders.
        QVERIFY(!view.saveFigure(dir.filePath("figure.xyz")));
        QVERIFY(!view.saveFigure(dir.filePath("figure")));
        QVERIFY(!view.saveFigure(dir.filePath("missing/sub/dir/figure.png")));
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // The tool bar's save: a name typed without a suffix takes the chosen format's; a format
    // the figure cannot be written in is reported, not silently dropped.
    void saveButtonAsksForAFile_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("written"); // empty: the save fails
        QTest::newRow("pdf filter adds .pdf") << "plot"
                                              << "PDF document (*.pdf)"
                                              << "plot.pdf";
        QTest::newRow("typed suffix wins") << "plot.png"
                                           << "PDF document (*.pdf)"
                                           << "plot.png";
        QTest::newRow("unknown format") << "plot.xyz"
                                        << "PNG image (*.png)"
                                        << "";
    }
    void saveButtonAsksForAFile() {
        QFETCH(QString, typed);
        QFETCH(QString, filter);
        QFETCH(QString, written);
        QTemporaryDir dir;
        PlotView view;
        view.drawLines(ramp(100, 2), labels(2));
        QSignalSpy failures(&view, &PlotView::saveFailed);
        bool answered = false;
        // Has to be queued before the click. The click opens a modal dialog and does not return
        // until it is closed, so the answer can only come from a timer that fires in the dialog's
        // own event loop.
        QTimer::singleShot(0, &view, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            QVERIFY(dialog);
            dialog->selectNameFilter(filter);
            dialog->selectFile(dir.filePath(typed));
            answered = true;
            // QFileDialog makes accept() protected, while it is public in QDialog; the call
            // through the base class still reaches the file dialog's version.
            static_cast<QDialog*>(dialog)->accept();
        });
        button(view, "btnSaveFigure")->click();
        // Shows that the timer really met the dialog; without it, a save that never asked could
        // pass for one that was answered.
        QVERIFY(answered);
        if (written.isEmpty()) {
            QCOMPARE(failures.count(), 1);
            const QString message = failures.at(0).at(0).toString();
            // The message must name the file as the user's system writes paths, and must not end
            // in a line break.
            QVERIFY(message.contains(QDir::toNativeSeparators(dir.filePath(typed))));
            QVERIFY(!message.endsWith('\n'));
            QVERIFY(QDir(dir.path()).isEmpty());
        } else {
            QCOMPARE(failures.count(), 0);
            QVERIFY(QFileInfo(dir.filePath(written)).size() > 1000);
        }
    }

    void panAndZoomAreExclusiveModes() {
        PlotView view;
        QCustomPlot* plot = view.customPlot();
        QToolButton* pan = button(view, "btnPan");
        QToolButton* zoom = button(view, "btnZoom");
        for (const char* name : {"btnResetView", "btnPan", "btnZoom", "btnSaveFigure"}) {
            QToolButton* b = button(view, name);
            QVERIFY2(b, name);
            QVERIFY(!b->toolTip().isEmpty());
            QVERIFY(!b->icon().isNull());
        }
        QVERIFY(pan && zoom && pan->isCheckable() && zoom->isCheckable());
        QCOMPARE(view.mode(), PlotView::Mode::None);
        QVERIFY(!plot->interactions().testFlag(QCP::iRangeDrag));
        QVERIFY(plot->interactions().testFlag(QCP::iRangeZoom)); // the wheel always zooms

        pan->click();
        QCOMPARE(view.mode(), PlotView::Mode::Pan);
        QVERIFY(plot->interactions().testFlag(QCP::iRangeDrag));
        QCOMPARE(plot->selectionRectMode(), QCP::srmNone);

        // Clicked while pan is still on, so this also checks that the change takes back everything
        // pan had set, its button as well as the dragging.
        zoom->click();
        QCOMPARE(view.mode(), PlotView::Mode::Zoom);
        QVERIFY(!pan->isChecked());
        QVERIFY(!plot->interactions().testFlag(QCP::iRangeDrag));
        QCOMPARE(plot->selectionRectMode(), QCP::srmZoom);

        // A second click on the active tool switches it off and leads back to no mode, so one of
        // the two does not always have to be on.
        zoom->click();
        QCOMPARE(view.mode(), PlotView::Mode::None);
        QCOMPARE(plot->selectionRectMode(), QCP::srmNone);
    }

    // The tools act on the plot: a dragged box zooms into it, a pan drag shifts the view,
    // and reset returns to the data's extent.
    void navigationChangesAndResetsTheView() {
        PlotView view;
        view.resize(900, 600);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QCustomPlot* plot = view.customPlot();
        view.drawLines(ramp(1000, 2), labels(2));
        // Runs the queued replot, so that the home ranges and the axis rectangle below are the
        // final ones. The mouse positions are computed from that rectangle.
        QCoreApplication::processEvents();
        const QCPRange homeX = plot->xAxis->range();
        const QCPRange homeY = plot->yAxis->range();
        const QRect r = plot->axisRect()->rect();

        button(view, "btnZoom")->click();
        // The corners lie at a quarter and three quarters of each side, so the box covers the
        // middle half. The new ranges should be about 0.5 of the old; the limit of 0.6 leaves room
        // for rounding to pixels.
        const QPoint from = r.topLeft() + QPoint(r.width() / 4, r.height() / 4);
        const QPoint to = r.topLeft() + QPoint(3 * r.width() / 4, 3 * r.height() / 4);
        QTest::mousePress(plot, Qt::LeftButton, {}, from);
        QTest::mouseMove(plot, (from + to) / 2);
        QTest::mouseMove(plot, to);
        QTest::mouseRelease(plot, Qt::LeftButton, {}, to);
        const QCPRange zoomedX = plot->xAxis->range();
        QVERIFY(zoomedX.size() < 0.6 * homeX.size());
        QVERIFY(zoomedX.lower > homeX.lower && zoomedX.upper < homeX.upper);
        QVERIFY(plot->yAxis->range().size() < 0.6 * homeY.size());

        button(view, "btnPan")->click();
        const QPoint centre = r.center();
        QTest::mousePress(plot, Qt::LeftButton, {}, centre);
        QTest::mouseMove(plot, centre + QPoint(100, 0));
        QTest::mouseRelease(plot, Qt::LeftButton, {}, centre + QPoint(100, 0));
        // Dragging to the right pulls earlier times into view, so the lower end falls. The width
        // must stay the same, as a pan only shifts the range.
        QVERIFY(plot->xAxis->range().lower < zoomedX.lower);
        QVERIFY(qAbs(plot->xAxis->range().size() - zoomedX.size()) < 1e-9);

        button(view, "btnResetView")->click();
        QCOMPARE(plot->xAxis->range().lower, homeX.lower);
        QCOMPARE(plot->xAxis->range().upper, homeX.upper);
        QCOMPARE(plot->yAxis->range().lower, homeY.lower);
        QCOMPARE(plot->yAxis->range().upper, homeY.upper);
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(PlotViewTest)
#include "tst_plot_view.moc"
