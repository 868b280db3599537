// SPDX-License-Identifier: GPL-3.0-or-later
#include "../../common/patience.h"
#include "views/plot_look.h"
#include "views/plot_navigation.h"
#include "views/spectrum_view.h"

#include "analysis_fixture.h"

#include <QCheckBox>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <qcustomplot.h>

#include <cmath>
#include <set>

using korvane::SpectrumView;
using testblock::Extra;
using testblock::keepScreenshot;

namespace {

// The plot's graphs as the user tells them apart: lines have a legend entry, bands do not.
struct Graphs {
    // The plot owns these graphs, so the pointers hold until the view next clears or rebuilds
    // them; collect them afresh after that.
    std::vector<QCPGraph*> lines, bands;
};

// Both lists keep the plot's own graph order, which the tests index by: for the k-th channel
// drawn, lines[k] is its line and bands[2k] and bands[2k + 1] are its lower and upper bounds.
Graphs graphsOf(QCustomPlot* plot) {
    Graphs g;
    for (int i = 0; i < plot->graphCount(); ++i) {
        QCPGraph* graph = plot->graph(i);
        (plot->legend->hasItemWithPlottable(graph) ? g.lines : g.bands).push_back(graph);
    }
    return g;
}

// Finds the item by object name among the plot's children. A name that does not match gives null,
// and most callers use the result without a check.
QCPItemLine* slopeGuide(QCustomPlot* plot) {
    return plot->findChild<QCPItemLine*>(QStringLiteral("slopeGuide"));
}

QCPItemText* slopeLabel(QCustomPlot* plot) {
    return plot->findChild<QCPItemText*>(QStringLiteral("slopeLabel"));
}

// The line follows the spectrum from its first bin above 0 Hz, point for point.
void verifyFollows(const QCPGraph* graph, const std::vector<double>& frequency,
                   const std::vector<double>& values) {
    // One point fewer than bins, because 0 Hz has no place on a logarithmic axis. A failed check
    // returns from this helper alone: the test is marked as failed, but its caller runs on.
    QCOMPARE(std::size_t(graph->data()->size()), frequency.size() - 1);
    QCOMPARE(frequency[0], 0.0);
    for (std::size_t k = 1; k < frequency.size(); ++k) {
        const QCPGraphData& p = *(graph->data()->constBegin() + qsizetype(k - 1));
        // Compared exactly, unlike QCOMPARE, which allows doubles a small tolerance: the line must
        // carry the spectrum's own values. A NaN on either side also counts as a difference.
        if (p.key != frequency[k] || p.value != values[k])
            QFAIL(qPrintable(QStringLiteral("%1 differs at bin %2").arg(graph->name()).arg(k)));
    }
}

// Layout checks need real geometry, so the view gets its size before it is shown and the helper
// waits until the window is on screen.
void showAt(QWidget& view, QSize size) {
    view.resize(size);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
}

} // namespace

// QTest runs each private slot as a test, except those ending in _data, which supply the rows for
// the slot of the same name. Every test builds its own block and view, so no state passes between
// them.
class SpectrumViewTest : public QObject {
    Q_OBJECT
private slots:
    void linesAndBandsFollowTheSpectra() {
        const auto block = testblock::analysedBlock();
        SpectrumView view;
        QCustomPlot* plot = view.customPlot();
        view.showSpectra(block.channels, block.analysis);

        const Graphs g = graphsOf(plot);
        QCOMPARE(g.lines.size(), std::size_t(2));
        QCOMPARE(g.bands.size(), std::size_t(4));
        QCOMPARE(plot->legend->itemCount(), 2);
        // Collects the line colours; two entries at the end prove that the two channels differ.
        std::set<QRgb> colours;
        for (std::size_t k = 0; k < 2; ++k) {
            const auto& s = block.analysis[k].spectrum;
            QCPGraph* line = g.lines[k];
            QCOMPARE(line->name(), QStringLiteral("Chan %1").arg(block.channels[k]));
            verifyFollows(line, s.frequency, s.density);
            colours.insert(line->pen().color().rgb());

            // Each band is a pair: the lower bound filled up to the upper one, in a
            // see-through shade of the line's colour.
            QCPGraph* lower = g.bands[2 * k];
            // The fill is a property of the lower graph and points at the upper one, so this link
            // shows which two graphs belong together.
            QCPGraph* upper = lower->channelFillGraph();
            QVERIFY(upper == g.bands[2 * k + 1]);
            verifyFollows(lower, s.frequency, s.lower);
            verifyFollows(upper, s.frequency, s.upper);
            // rgb() leaves transparency out, so this compares the shade alone; the next check
            // takes alpha by itself, on a scale of 0 to 255.
            QCOMPARE(lower->brush().color().rgb(), line->pen().color().rgb());
            QVERIFY(lower->brush().color().alpha() < 100);
            QCOMPARE(upper->pen().style(), Qt::NoPen);
            // Bands lie under every line.
            QVERIFY(plot->graph(0) != line && plot->graph(plot->graphCount() - 1) != lower);
        }
        QCOMPARE(int(colours.size()), 2);

        for (QCPAxis* axis : {plot->xAxis, plot->yAxis})
            QCOMPARE(axis->scaleType(), QCPAxis::stLogarithmic);
        QCOMPARE(plot->xAxis->label(), QStringLiteral("Frequency (Hz)"));
        QCOMPARE(plot->yAxis->label(), QStringLiteral("PSD (V²/Hz)"));
        // The view opens on every point of both bands.
        const auto& s = block.analysis[0].spectrum;
        // Starts at bin 1, the first above 0 Hz, since a logarithmic axis cannot reach zero.
        QCOMPARE(plot->xAxis->range().lower, s.frequency[1]);
        QCOMPARE(plot->xAxis->range().upper, s.frequency.back());
        for (const auto& a : block.analysis)
            for (std::size_t k = 1; k < a.spectrum.lower.size(); ++k)
                QVERIFY(plot->yAxis->range().contains(a.spectrum.lower[k]) &&
                        plot->yAxis->range().contains(a.spectrum.upper[k]));
    }

    // A long spectrum: the lines keep every bin, the bands are drawn as an envelope of a few
    // thousand points that still covers every bin's interval.
    void longSpectrumBandCoversEveryInterval() {
        const auto block = testblock::analysedBlock(262144);
        const auto& s = block.analysis[0].spectrum;
        // Guards the premise: with a short spectrum the bands would need no thinning and the
        // checks below would prove little.
        QCOMPARE(s.frequency.size(), std::size_t(32769));
        SpectrumView view;
        view.showSpectra(block.channels, block.analysis);
        const Graphs g = graphsOf(view.customPlot());
        verifyFollows(g.lines[0], s.frequency, s.density);
        const auto lower = g.bands[0]->data();
        const auto upper = g.bands[1]->data();
        // The equal sizes matter below, where one index serves both bounds.
        QVERIFY(lower->size() < 5000 && lower->size() == upper->size());
        QCOMPARE(lower->constBegin()->key, s.frequency[1]);
        QCOMPARE((lower->constEnd() - 1)->key, s.frequency.back());
        // findEnd without expansion gives the first point whose key is above the bin's frequency,
        // so one step back is the last point at or before it. With points at 1, 4 and 7 Hz, a bin
        // at 5 Hz is checked against the point at 4 Hz.
        for (std::size_t k = 1; k < s.frequency.size(); ++k) {
            // The envelope's point at or before this bin holds the bound of its step.
            const auto at = lower->findEnd(s.frequency[k], false) - 1;
            const auto i = at - lower->constBegin();
            QVERIFY(at->key <= s.frequency[k]);
            // Written as a negated "covers" so that a NaN in a bound fails too, since any
            // comparison with NaN is false.
            if (!(at->value <= s.lower[k] && (upper->constBegin() + i)->value >= s.upper[k]))
                QFAIL(qPrintable(QStringLiteral("bin %1 outside the band").arg(k)));
        }
    }

    // The legend stands beside the axes, whole, with one entry per channel, for two
    // channels as for sixteen.
    void legendBesideTheData_data() {
        QTest::addColumn<int>("channels");
        QTest::newRow("two") << 2;
        QTest::newRow("sixteen") << 16;
    }
    void legendBesideTheData() {
        QFETCH(int, channels);
        auto block = testblock::analysedBlock(4096);
        // Pads the fixture's two channels by repeating their analyses. The size is read after the
        // channel is added, so the third entry copies analysis 1, the fourth analysis 0, and so
        // on. The row "two" skips the loop.
        while (int(block.channels.size()) < channels) {
            block.channels.push_back(int(block.channels.size()) + 1);
            block.analysis.push_back(block.analysis[block.channels.size() % 2]);
        }
        SpectrumView view;
        showAt(view, QSize(800, 500));
        view.showSpectra(block.channels, block.analysis);
        QCustomPlot* plot = view.customPlot();
        // showSpectra leaves the redraw to the event loop; replotting here lays the plot out at
        // once, so the rectangles read below are current.
        plot->replot();
        QCOMPARE(plot->legend->itemCount(), channels);
        const QRect legend = plot->legend->outerRect();
        const QRect data = plot->axisRect()->rect();
        QVERIFY(plot->legend->visible());
        QVERIFY2(!legend.intersects(data), "the legend covers the data");
        QVERIFY(plot->viewport().contains(legend));
        // The legend may not squeeze the axes: in a plot 800 pixels wide the data area must be
        // wider than 400.
        QVERIFY(data.width() > plot->width() / 2 && data.height() > plot->height() / 2);
        keepScreenshot(view, QStringLiteral("spectrum-%1.png").arg(channels));
    }

    // The guide has the slope of the inertial range, runs through the middle of the first
    // spectrum and follows its check box.
    void slopeGuideFollowsItsBox() {
        const auto block = testblock::analysedBlock();
        SpectrumView view;
        QCustomPlot* plot = view.customPlot();
        view.showSpectra(block.channels, block.analysis);
        // This pointer is used across later showSpectra and clear calls, so the view has to hide
        // and move the one item, not delete and recreate it.
        QCPItemLine* guide = slopeGuide(plot);
        QVERIFY(guide && slopeLabel(plot));
        QVERIFY(view.slopeShown());
        QVERIFY(guide->visible() && slopeLabel(plot)->visible());
        QCOMPARE(slopeLabel(plot)->text(), QStringLiteral("−5/3"));
        QCOMPARE(guide->pen().style(), Qt::DashLine);

        const QPointF a = guide->start->coords(), b = guide->end->coords();
        // A power law is a straight line on two logarithmic axes, with its exponent as the ratio
        // of the logarithms. From (1, 32) to (8, 1) this gives ln(1/32) / ln(8) = -5/3.
        const double slope = std::log(b.y() / a.y()) / std::log(b.x() / a.x());
        QVERIFY(std::abs(slope + 5.0 / 3.0) < 1e-9);
        // At the geometric middle of the first spectrum's frequencies, within the band.
        const auto& s = block.analysis[0].spectrum;
        // The geometric mean is the middle as seen on a logarithmic axis: between 1 and 100 Hz it
        // is 10 Hz, not 50.5.
        const double mid = std::sqrt(s.frequency[1] * s.frequency.back());
        QVERIFY(a.x() < mid && mid < b.x());
        // The guide's height at mid, carried there from its start point along the -5/3 law.
        const double there = a.y() * std::pow(mid / a.x(), -5.0 / 3.0);
        std::size_t k = 1;
        // Stops at the first bin at or above mid. It cannot run off the end, because mid lies
        // below the last frequency.
        while (s.frequency[k] < mid)
            ++k;
        // The guide may miss the band by up to a factor of three: a band from 3 to 6 accepts
        // heights between 1 and 18.
        QVERIFY2(there > s.lower[k] / 3 && there < s.upper[k] * 3, "the guide is off the data");
        QVERIFY(plot->xAxis->range().contains(a.x()) && plot->xAxis->range().contains(b.x()));

        auto* box = view.findChild<QCheckBox*>(QStringLiteral("chkSlope"));
        QVERIFY(box && box->isChecked());
        QCOMPARE(box->text(), QStringLiteral("−5/3 slope"));
        // click() goes through the box's own signals as a user's click does, so this also tests
        // that the box is connected to the view.
        box->click();
        QVERIFY(!guide->visible() && !slopeLabel(plot)->visible());
        QVERIFY(!view.slopeShown());
        // Off stays off for the next block.
        view.showSpectra(block.channels, block.analysis);
        QVERIFY(!guide->visible());
        box->click();
        QVERIFY(guide->visible() && slopeLabel(plot)->visible());

        // Nothing to anchor on: no guide, though the box stays checked.
        view.clear();
        // The guide needs both a checked box and a spectrum to anchor on; clearing removes the
        // second and must leave the user's choice alone.
        QVERIFY(box->isChecked() && !guide->visible() && !slopeLabel(plot)->visible());
    }

    // A channel without a spectrum to draw is named with the reason and left out; the rest
    // keep their colours, and the guide anchors on the first channel drawn.
    void channelWithoutSpectrumIsNamedAndSkipped_data() {
        QTest::addColumn<int>("extra");
        // Tells whether the extra channel leads the list, whatever its kind; here it is set for a
        // channel that is not finite.
        QTest::addColumn<bool>("constantFirst");
        QTest::newRow("undefined, last") << int(Extra::NotFinite) << false;
        QTest::newRow("undefined, first") << int(Extra::NotFinite) << true;
        QTest::newRow("constant: zero throughout") << int(Extra::Constant) << false;
    }
    void channelWithoutSpectrumIsNamedAndSkipped() {
        QFETCH(int, extra);
        QFETCH(bool, constantFirst);
        auto block = testblock::analysedBlock(8192, {Extra(extra)});
        const auto& undefined = block.analysis[2].spectrum.undefined;
        // Checks the fixture: a constant signal has a defined spectrum that is zero throughout,
        // which a logarithmic axis cannot show, while a signal that is not finite carries a note
        // of its own.
        QCOMPARE(undefined.empty(), Extra(extra) == Extra::Constant);
        // Built before the rotation below, since "undefined" refers to slot 2 of the block, which
        // then holds another channel.
        const QString reason =
            undefined.empty()
                ? QStringLiteral("the density is zero at every frequency")
                : QString::fromStdString(korvane::analysis::undefinedText(undefined[0]));
        // Rotating by one from the back moves the last entry to the front: {2, 5, 7} becomes {7,
        // 2, 5}. Both lists turn alike, so each channel keeps its analysis.
        if (constantFirst) {
            std::rotate(block.channels.rbegin(), block.channels.rbegin() + 1,
                        block.channels.rend());
            std::rotate(block.analysis.rbegin(), block.analysis.rbegin() + 1,
                        block.analysis.rend());
        }
        const std::size_t constant = constantFirst ? 0 : 2;
        SpectrumView view;
        showAt(view, QSize(800, 500));
        QCustomPlot* plot = view.customPlot();
        SpectrumView reference;
        // The reference gets the two drawable channels alone, in the same order, and so tells
        // where the guide must start when nothing is skipped.
        reference.showSpectra(
            {2, 5}, {block.analysis[constant == 0 ? 1 : 0], block.analysis[constant == 0 ? 2 : 1]});
        view.showSpectra(block.channels, block.analysis);

        const Graphs g = graphsOf(plot);
        QCOMPARE(g.lines.size(), std::size_t(2));
        QCOMPARE(g.bands.size(), std::size_t(4));
        QCOMPARE(g.lines[0]->name(), QStringLiteral("Chan 2"));
        QCOMPARE(g.lines[1]->name(), QStringLiteral("Chan 5"));
        QVERIFY2(korvane::plotNoteText(plot).startsWith(
                     QStringLiteral("No spectrum for channel 7: ") + reason),
                 qPrintable(korvane::plotNoteText(plot)));
        plot->replot();
        QCPTextElement* note = korvane::plotNote(plot);
        QVERIFY(!note->outerRect().intersects(plot->axisRect()->rect()));
        QVERIFY(plot->viewport().contains(note->outerRect()));
        keepScreenshot(
            view, QStringLiteral("spectrum-undefined-%1-%2.png").arg(extra).arg(constantFirst));

        // Colours are those of the channel's place in the list, as on the Plot tab.
        const int shift = constantFirst ? 1 : 0;
        // A skipped channel still uses up its colour: with channel 7 in front, channel 2 takes
        // colour 1 and channel 5 colour 2, otherwise colours 0 and 1.
        QCOMPARE(g.lines[0]->pen().color(), korvane::channelColour(std::size_t(shift)));
        QCOMPARE(g.lines[1]->pen().color(), korvane::channelColour(std::size_t(shift + 1)));
        QCPItemLine* guide = slopeGuide(plot);
        QVERIFY(guide->visible());
        QCOMPARE(guide->start->coords(), slopeGuide(reference.customPlot())->start->coords());

        // The next block without it: the note goes, the axes get their room back.
        const int height = plot->axisRect()->rect().height();
        block = testblock::analysedBlock();
        view.showSpectra(block.channels, block.analysis);
        QVERIFY(!korvane::plotNote(plot));
        plot->replot();
        QVERIFY(plot->axisRect()->rect().height() > height);
    }

    void onlyUndefinedSpectraLeaveEmptyAxes() {
        auto block = testblock::analysedBlock(8192, {Extra::NotFinite, Extra::Constant});
        SpectrumView view;
        // The extras follow the fixture's two ordinary channels, hence slots 2 and 3.
        view.showSpectra({7, 8}, {block.analysis[2], block.analysis[3]});
        QCustomPlot* plot = view.customPlot();
        QCOMPARE(plot->graphCount(), 0);
        QVERIFY(!plot->legend->visible());
        QVERIFY(!slopeGuide(plot)->visible());
        // One note holds both channels, with a sentence for each.
        QCOMPARE(korvane::plotNoteText(plot).count(QStringLiteral("No spectrum for channel")), 2);
        QVERIFY(korvane::plotNoteText(plot).contains(QStringLiteral("channel 8")));
    }

    void clearShowsEmptyAxes() {
        // The constant channel puts a note on the plot, so that clear() has one to remove.
        const auto block = testblock::analysedBlock(8192, {Extra::Constant});
        SpectrumView view;
        QCustomPlot* plot = view.customPlot();
        view.showSpectra(block.channels, block.analysis);
        view.clear();
        QCOMPARE(plot->graphCount(), 0);
        QVERIFY(!plot->legend->visible());
        QVERIFY(!korvane::plotNote(plot));
        QCOMPARE(plot->xAxis->label(), QStringLiteral("Frequency (Hz)"));
        QCOMPARE(plot->xAxis->scaleType(), QCPAxis::stLogarithmic);
        // A logarithmic axis needs bounds above zero even when there is nothing to draw.
        QVERIFY(plot->xAxis->range().lower > 0.0 && plot->yAxis->range().lower > 0.0);
    }

    // However many calls come in one turn of the event loop, the plot redraws once.
    void burstOfCallsCostsOneReplot() {
        const auto block = testblock::analysedBlock();
        SpectrumView view;
        showAt(view, QSize(800, 500));
        // Lets the redraws caused by showing the window finish first, so that the spy counts those
        // of the burst alone.
        QCoreApplication::processEvents();
        QSignalSpy replots(view.customPlot(), &QCustomPlot::afterReplot);
        view.showSpectra(block.channels, block.analysis);
        view.setSlopeShown(false);
        view.showSpectra(block.channels, block.analysis);
        view.setSlopeShown(true);
        QCOMPARE(replots.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(replots.count(), 1, korvane::testing::kPatienceMs);
        // A second redraw would come late, after the wait above has ended at the first; this pause
        // gives it time to show up.
        QTest::qWait(50);
        QCOMPARE(replots.count(), 1);
    }

    void saveFigureWritesThePicture() {
        const auto block = testblock::analysedBlock();
        SpectrumView view;
        view.showSpectra(block.channels, block.analysis);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("spectrum.png"));
        QVERIFY(view.saveFigure(path));
        const QImage image(path);
        QVERIFY(image.width() >= 500 && image.height() >= 400);
        QVERIFY(QFileInfo(path).size() > 1000);
        // An unknown file ending must be reported as a failure through the return value.
        QVERIFY(!view.saveFigure(dir.filePath(QStringLiteral("spectrum.xyz"))));

        auto* bar = view.findChild<korvane::PlotNavigation*>(QStringLiteral("spectrumToolBar"));
        QVERIFY(bar);
        for (const char* name : {"btnResetView", "btnPan", "btnZoom", "btnSaveFigure"})
            QVERIFY2(bar->findChild<QToolButton*>(QLatin1String(name)), name);
        // The spy starts after the failed save above, so the one signal counted is the toolbar's,
        // passed on by the view.
        QSignalSpy failures(&view, &SpectrumView::saveFailed);
        emit bar->saveFailed(QStringLiteral("x"));
        QCOMPARE(failures.count(), 1);
    }
};

// Supplies main(), with the application object that widgets need before any of them is created.
QTEST_MAIN(SpectrumViewTest)
#include "tst_spectrum_view.moc"
