// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/plot_look.h"
#include "views/plot_navigation.h"
#include "views/statistics_view.h"

#include "analysis_fixture.h"

#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <qcustomplot.h>

#include <cmath>

using korvane::StatisticsView;
using korvane::analysis::TurbulenceStatistics;
using testblock::Extra;
using testblock::keepScreenshot;

namespace {

// One expected table row. The pointer to member lets a single loop read a different figure of the
// statistics for each row.
struct RowFigure {
    const char* label;
    double TurbulenceStatistics::*value;
    bool percent = false; // shown as 100 x the figure, two decimals
};

// What each row must show, written out again here so a row bound to the wrong figure shows.
const RowFigure kRows[] = {
    {"Mean (V)", &TurbulenceStatistics::mean},
    {"StDev (V)", &TurbulenceStatistics::stdev},
    {"Turbulence intensity (%)", &TurbulenceStatistics::intensity, true},
    {"Skewness", &TurbulenceStatistics::skewness},
    {"Flatness", &TurbulenceStatistics::flatness},
    {"Integral time scale (s)", &TurbulenceStatistics::integralTimeScale},
    {"Taylor microscale (s)", &TurbulenceStatistics::taylorMicroscale},
    {"Independent samples", &TurbulenceStatistics::independentSamples},
    {"Std. error of mean (V)", &TurbulenceStatistics::standardErrorOfMean},
};

// Gives the text of the first note on this figure, or an empty string when the figure has none.
QString reasonText(const TurbulenceStatistics& s, korvane::analysis::Figure figure) {
    for (const auto& note : s.undefined)
        if (note.figure == figure)
            return QString::fromStdString(korvane::analysis::undefinedText(note));
    return QString();
}

// The plots show this channel's curves: the histogram as steps from edge to edge, the
// Gaussian at the centres, rho against k / fs.
void verifyPlotsShow(StatisticsView& view, int channel, const TurbulenceStatistics& s, double fs) {
    QCustomPlot* pdf = view.pdfPlot();
    // A failed check in this helper ends the helper but not the test that called it, though the
    // test is still marked as failed.
    QCOMPARE(view.shownChannel(), channel);
    QCOMPARE(pdf->graphCount(), 2);
    QCPGraph* histogram = pdf->graph(0);
    QCOMPARE(histogram->name(), QStringLiteral("Chan %1").arg(channel));
    // With this style a point's value holds to its right until the next key, so a density placed
    // at a bin's left edge spans the bin.
    QVERIFY(histogram->lineStyle() == QCPGraph::lsStepLeft);
    const auto& h = s.histogram;
    // One point per edge, so three bins make four points. The last edge starts no bin; its point
    // is there to end the last step, and the loop below leaves its value unchecked.
    QCOMPARE(std::size_t(histogram->data()->size()), h.edges.size());
    for (std::size_t i = 0; i < h.density.size(); ++i) {
        QCOMPARE(histogram->data()->at(int(i))->key, h.edges[i]);
        QCOMPARE(histogram->data()->at(int(i))->value, h.density[i]);
    }
    QCPGraph* gaussian = pdf->graph(1);
    QCOMPARE(gaussian->name(), QStringLiteral("Gaussian"));
    QCOMPARE(std::size_t(gaussian->data()->size()), s.gaussian.size());
    // Every seventh point is enough to catch a shifted or wrongly scaled curve; the size check
    // above covers the length.
    for (std::size_t i = 0; i < s.gaussian.size(); i += 7) {
        QCOMPARE(gaussian->data()->at(int(i))->key, h.centres[i]);
        QCOMPARE(gaussian->data()->at(int(i))->value, s.gaussian[i]);
    }
    QVERIFY(pdf->xAxis->range().contains(h.edges.front()) &&
            pdf->xAxis->range().contains(h.edges.back()));

    QCustomPlot* acf = view.acfPlot();
    QCOMPARE(acf->graphCount(), 1);
    const auto rho = acf->graph(0)->data();
    QCOMPARE(std::size_t(rho->size()), s.autocorrelation.size());
    for (std::size_t k = 0; k < s.autocorrelation.size(); k += 97) {
        // Lag k lies k sample intervals along the axis: at 1000 samples per second, lag 97 stands
        // at 0.097 s. The helper therefore needs a sample rate above zero.
        QCOMPARE(rho->at(int(k))->key, double(k) / fs);
        QCOMPARE(rho->at(int(k))->value, s.autocorrelation[k]);
    }
    // Lags count from 0, so the last one is the size less one, and the axis ends exactly there.
    QCOMPARE(acf->xAxis->range().upper, double(s.autocorrelation.size() - 1) / fs);
    QCOMPARE(acf->xAxis->label(), QStringLiteral("Lag τ (s)"));
}

} // namespace

// Expected figures come from the analysis handed to the view, apart from the scales written out in
// the first test. A change in the numerics leaves these tests alone, while a row or curve bound to
// the wrong figure fails.
class StatisticsViewTest : public QObject {
    Q_OBJECT
private slots:
    // A velocity channel's scales follow the statistics, in rows of their own; a channel in
    // volts leaves them empty; an undefined one reads "nan" (the range "none") and says why.
    void velocityScalesHaveRowsOfTheirOwn() {
        // Not const, because scales are added by hand to the second channel; the first stays
        // without them, as a channel in volts.
        auto block = testblock::analysedBlock();
        korvane::analysis::TurbulenceScales scales;
        scales.integralLength = 0.024;
        scales.taylorLength = 0.0028;
        scales.dissipationIsotropic = 3.45;
        // An undefined figure takes two parts: the NaN that the cell shows and the entry below
        // that supplies the reason for its tooltip.
        scales.dissipationSpectral = std::nan("");
        scales.undefined.push_back({korvane::analysis::Figure::DissipationSpectral,
                                    korvane::analysis::Reason::NoInertialRange,
                                    {12.0}});
        scales.kolmogorovLength = 1.77e-4;
        scales.taylorReynolds = 58.35;
        scales.kinematicViscosity = 1.506e-5;
        scales.temperatureC = 20;
        scales.pressurePa = 101325;
        // Brings the word "assumed" into the tooltip of the viscosity row, checked at the end.
        scales.pressureAssumed = true;
        block.analysis[1].scales = scales;
        StatisticsView view;
        view.showStatistics(block.channels, block.analysis, block.fs);
        QTableWidget* table = view.table();
        // The statistics fill the first nine rows, so the rows for the scales begin at index 9.
        const int base = int(std::size(kRows));
        QVERIFY(table->rowCount() > base);
        // Searches below the statistics' rows and gives -1 when the label is not there.
        const auto rowOf = [&](const QString& label) {
            for (int r = base; r < table->rowCount(); ++r)
                if (table->verticalHeaderItem(r)->text() == label)
                    return r;
            return -1;
        };
        // Null can mean a missing row or an empty cell. The labels hold Greek letters and
        // superscripts, so they are read as UTF-8.
        const auto cell = [&](const char* label, int column) {
            const int r = rowOf(QString::fromUtf8(label));
            return r < 0 ? nullptr : table->item(r, column);
        };
        // Null alone would not prove that the row exists; the next line finds the same label in
        // column 1 and settles it.
        QVERIFY(cell("Integral length (m)", 0) == nullptr); // volts: no scales
        QCOMPARE(cell("Integral length (m)", 1)->text(), QStringLiteral("0.024"));
        QCOMPARE(cell("Taylor microscale (m)", 1)->text(), QStringLiteral("0.0028"));
        QCOMPARE(cell("ε, 15ν⟨(∂u/∂x)²⟩ (m²/s³)", 1)->text(), QStringLiteral("3.45"));
        // Small numbers are still written out at this size: in the general format, 1.77e-4 stays
        // decimal, and only exponents below -4 turn to scientific notation.
        QCOMPARE(cell("Kolmogorov η (m)", 1)->text(), QStringLiteral("0.000177"));
        QCOMPARE(cell("Reλ", 1)->text(), QStringLiteral("58.35"));
        QCOMPARE(cell("ε, k^-5/3 fit (m²/s³)", 1)->text(), QStringLiteral("nan"));
        QVERIFY(cell("ε, k^-5/3 fit (m²/s³)", 1)->toolTip().contains("k^-5/3"));
        QCOMPARE(cell("k^-5/3 fit range (rad/m)", 1)->text(), QStringLiteral("none"));
        QVERIFY(cell("ν of air (m²/s)", 1)->toolTip().contains("assumed"));

        // A block without velocities has the statistics' rows only again.
        view.showStatistics(block.channels, testblock::analysedBlock().analysis, block.fs);
        // The additional rows must go again, not stay behind empty.
        QCOMPARE(table->rowCount(), base);
    }

    void tableHoldsTheFigures() {
        const auto block = testblock::analysedBlock();
        StatisticsView view;
        view.showStatistics(block.channels, block.analysis, block.fs);
        QTableWidget* table = view.table();
        QCOMPARE(table->objectName(), QStringLiteral("tblStatistics"));
        QCOMPARE(table->columnCount(), 2);
        // Also keeps the loop below within kRows, which it indexes by table row.
        QCOMPARE(table->rowCount(), int(std::size(kRows)));
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Chan 2"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Chan 5"));
        QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
        for (int r = 0; r < table->rowCount(); ++r) {
            QCOMPARE(table->verticalHeaderItem(r)->text(), QLatin1String(kRows[r].label));
            for (int c = 0; c < 2; ++c) {
                // The member pointer is applied last: kRows[r].value picks the figure, then .*
                // reads it from this channel's statistics.
                const double want = block.analysis[std::size_t(c)].statistics.*kRows[r].value;
                // Without this a NaN on both sides would compare equal as text, and a broken
                // fixture would pass.
                QVERIFY2(std::isfinite(want), kRows[r].label);
                const QTableWidgetItem* cell = table->item(r, c);
                // An intensity of 0.1234 must read "12.34". The row then skips the checks on six
                // significant figures and on the tooltip.
                if (kRows[r].percent) {
                    QCOMPARE(cell->text(), QString::number(100.0 * want, 'f', 2));
                    continue;
                }
                // Rounding to six significant figures shifts a number by at most 5 parts in a
                // million, which stays within the 1e-5 allowed below.
                QCOMPARE(cell->text(), QString::number(want, 'g', 6));
                // Six significant figures: the number itself, not a neighbour's.
                QVERIFY(std::abs(cell->text().toDouble() - want) <= 1e-5 * std::abs(want));
                QVERIFY(cell->toolTip().isEmpty());
            }
        }
    }

    // An undefined figure reads "nan", and its cell says why.
    void undefinedFiguresGiveTheirReason_data() {
        // "row" is the label in the table and "figure" the note that explains it. They differ
        // where figures share a cause: skewness and flatness both point to the moments.
        QTest::addColumn<int>("extra");
        QTest::addColumn<QString>("row");
        QTest::addColumn<int>("figure");
        using F = korvane::analysis::Figure;
        QTest::newRow("constant: skewness")
            << int(Extra::Constant) << "Skewness" << int(F::Moments);
        QTest::newRow("constant: flatness")
            << int(Extra::Constant) << "Flatness" << int(F::Moments);
        QTest::newRow("constant: integral scale")
            << int(Extra::Constant) << "Integral time scale (s)" << int(F::IntegralTimeScale);
        // The standard error is built on the integral time scale, so it is explained by that
        // figure's note.
        QTest::newRow("constant: standard error")
            << int(Extra::Constant) << "Std. error of mean (V)" << int(F::IntegralTimeScale);
        QTest::newRow("constant: Taylor")
            << int(Extra::Constant) << "Taylor microscale (s)" << int(F::TaylorMicroscale);
        // Intensity is the deviation divided by the mean, which has no meaning at a mean of zero.
        QTest::newRow("zero mean: intensity")
            << int(Extra::ZeroMean) << "Turbulence intensity (%)" << int(F::TurbulenceIntensity);
    }
    void undefinedFiguresGiveTheirReason() {
        QFETCH(int, extra);
        QFETCH(QString, row);
        QFETCH(int, figure);
        const auto block = testblock::analysedBlock(4096, {Extra(extra)});
        StatisticsView view;
        view.showStatistics(block.channels, block.analysis, block.fs);
        QTableWidget* table = view.table();
        // A label that is not found leaves r at the row count, which the check after the loop
        // catches.
        int r = 0;
        while (r < table->rowCount() && table->verticalHeaderItem(r)->text() != row)
            ++r;
        QVERIFY(r < table->rowCount());
        const auto& s = block.analysis[2].statistics;
        // The extra channel follows the fixture's two ordinary ones, hence column 2 here and slot
        // 2 above.
        const QTableWidgetItem* cell = table->item(r, 2);
        // A percentage that means nothing is a dash; other figures read "nan".
        QCOMPARE(cell->text(), figure == int(korvane::analysis::Figure::TurbulenceIntensity)
                                   ? QStringLiteral("\u2014")
                                   : QStringLiteral("nan"));
        const QString reason = reasonText(s, korvane::analysis::Figure(figure));
        // Needed before the next check, because every string contains the empty one and a missing
        // note would pass.
        QVERIFY(!reason.isEmpty());
        QVERIFY2(cell->toolTip().contains(reason), qPrintable(cell->toolTip()));
        // The defined channels beside it carry no note.
        QVERIFY(table->item(r, 0)->toolTip().isEmpty());
        // The mean of the extra channel is still a number: one undefined figure must not blank the
        // others in its column.
        QVERIFY(table->item(0, 2)->text() != QStringLiteral("nan"));
    }

    // The box picks the channel of the two plots; its choice survives the next block.
    void channelBoxRedrawsThePlots() {
        const auto block = testblock::analysedBlock(8192, {Extra::Constant});
        StatisticsView view;
        view.showStatistics(block.channels, block.analysis, block.fs);
        QComboBox* box = view.channelBox();
        QCOMPARE(box->objectName(), QStringLiteral("cmbStatChannel"));
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->itemText(1), QStringLiteral("Chan 5"));
        // The first block shown selects its first channel.
        QCOMPARE(box->currentIndex(), 0);
        verifyPlotsShow(view, 2, block.analysis[0].statistics, block.fs);

        // Setting the index sends the same signal as a user's choice. The plots are checked right
        // after it, so their data must change at once and not wait for the event loop.
        box->setCurrentIndex(1);
        verifyPlotsShow(view, 5, block.analysis[1].statistics, block.fs);
        QCOMPARE(view.pdfPlot()->graph(0)->pen().color(), korvane::channelColour(1));

        // Channel 7 is constant: no autocorrelation to draw, and the plot says why.
        box->setCurrentIndex(2);
        // The autocorrelation is scaled by the variance, which is zero for a constant signal, so
        // there is no curve.
        QCOMPARE(view.acfPlot()->graphCount(), 0);
        QVERIFY(korvane::plotNoteText(view.acfPlot())
                    .startsWith(QStringLiteral("No autocorrelation for "
                                               "channel 7: ")));
        QVERIFY(korvane::plotNoteText(view.acfPlot())
                    .contains(reasonText(block.analysis[2].statistics,
                                         korvane::analysis::Figure::Autocorrelation)));

        // Going back to a channel with an autocorrelation must also take the note away.
        box->setCurrentIndex(1);
        QVERIFY(!korvane::plotNote(view.acfPlot()));
        // The new block still has channel 5, so it stays selected and the plots take its data.
        view.showStatistics({7, 5}, {block.analysis[2], block.analysis[1]}, block.fs);
        QCOMPARE(box->currentIndex(), 1);
        verifyPlotsShow(view, 5, block.analysis[1].statistics, block.fs);
        // Channel 5 is gone from this block, so the choice falls back to the first channel in the
        // list.
        view.showStatistics({2}, {block.analysis[0]}, block.fs);
        QCOMPARE(box->currentIndex(), 0);
        verifyPlotsShow(view, 2, block.analysis[0].statistics, block.fs);
    }

    void withoutASampleRateLagsStayInSamples() {
        const auto block = testblock::analysedBlock(2048);
        StatisticsView view;
        // A rate of zero stands for "not known": dividing by it would send the lags to infinity,
        // so the view counts in samples and lag 10 is drawn at 10.
        view.showStatistics(block.channels, block.analysis, 0.0);
        QCustomPlot* acf = view.acfPlot();
        QCOMPARE(acf->xAxis->label(), QStringLiteral("Lag (samples)"));
        QCOMPARE(acf->graph(0)->data()->at(10)->key, 10.0);
    }

    void clearEmptiesEverything() {
        const auto block = testblock::analysedBlock(2048);
        StatisticsView view;
        view.showStatistics(block.channels, block.analysis, block.fs);
        view.clear();
        QCOMPARE(view.table()->columnCount(), 0);
        QCOMPARE(view.channelBox()->count(), 0);
        // -1 means that no channel is shown.
        QCOMPARE(view.shownChannel(), -1);
        QCOMPARE(view.pdfPlot()->graphCount(), 0);
        QCOMPARE(view.acfPlot()->graphCount(), 0);
        QVERIFY(!view.pdfPlot()->legend->visible());
        // The view must be usable again after clear() and start from the first channel.
        view.showStatistics(block.channels, block.analysis, block.fs);
        QCOMPARE(view.shownChannel(), 2);
    }

    // At a window's size the whole table shows, the plots keep most of their room, the
    // legends stand clear of the data, and both figures save.
    void layoutAtWindowSize() {
        const auto block = testblock::analysedBlock(8192, {Extra::Constant});
        StatisticsView view;
        view.resize(800, 500);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.showStatistics(block.channels, block.analysis, block.fs);
        // Lets the pending layout work run, so that the sizes read below are those with the filled
        // table.
        QCoreApplication::processEvents();
        QTableWidget* table = view.table();
        // A scroll bar with a maximum of 0 has nowhere to go, which means that all rows are in
        // sight.
        QCOMPARE(table->verticalScrollBar()->maximum(), 0);
        for (QCustomPlot* plot : {view.pdfPlot(), view.acfPlot()}) {
            plot->replot();
            QVERIFY(plot->height() >= 180);
            QVERIFY(plot->legend->visible());
            QVERIFY(!plot->legend->outerRect().intersects(plot->axisRect()->rect()));
            QVERIFY(plot->viewport().contains(plot->legend->outerRect()));
        }
        // Accepts either arrangement, side by side or one above the other, as long as the plots do
        // not overlap.
        QVERIFY(view.pdfPlot()->geometry().right() < view.acfPlot()->geometry().left() ||
                view.pdfPlot()->geometry().bottom() < view.acfPlot()->geometry().top());
        keepScreenshot(view, QStringLiteral("statistics.png"));
        // A long reason under the axes wraps instead of squeezing them.
        view.channelBox()->setCurrentIndex(2);
        QCoreApplication::processEvents();
        for (QCustomPlot* plot : {view.pdfPlot(), view.acfPlot()}) {
            plot->replot();
            // A constant channel leaves a note on both plots, not just on the autocorrelation.
            QVERIFY(korvane::plotNote(plot));
            QVERIFY(plot->axisRect()->rect().width() > plot->width() / 2);
            // A note on one long line would reach past the plot's edge, so this fails if the text
            // stops wrapping.
            QVERIFY(plot->viewport().contains(korvane::plotNote(plot)->outerRect()));
        }
        keepScreenshot(view, QStringLiteral("statistics-constant.png"));

        QTemporaryDir dir;
        for (korvane::PlotNavigation* bar : {view.pdfNavigation(), view.acfNavigation()}) {
            // The toolbar's object name goes into the path, so the two must differ or the second
            // picture would replace the first.
            const QString path = dir.filePath(bar->objectName() + QStringLiteral(".png"));
            QVERIFY(bar->saveFigure(path));
            // The picture must be at least 500 pixels wide even when the two plots share a view of
            // 800.
            QVERIFY(QImage(path).width() >= 500);
        }
    }
};

// The class is defined in this source file, so the moc output is included after it; without that,
// the code behind Q_OBJECT would be missing at link time.
QTEST_MAIN(StatisticsViewTest)
#include "tst_statistics_view.moc"
