// SPDX-License-Identifier: GPL-3.0-or-later
// The turbulence intensity as shown: a percentage, or a dash and the reason where the mean
// cannot be told from zero.

#include "analysis/intensity_text.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace korvane::analysis;

// Checks how a turbulence intensity is put into words: as a percentage with two decimals, or as a
// dash with a reason. The rows fill a TurbulenceStatistics by hand and pass it to
// intensityPercent, moving the mean across twice its standard error, where the display changes. A
// last case leaves the intensity undefined, and the reason must then come from the statistics
// themselves.
class TestIntensityText : public QObject {
    Q_OBJECT
private slots:
    void shownAsAPercentOrADash_data() {
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("stdev");
        QTest::addColumn<double>("sem");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("2 %") << 10.0 << 0.2 << 0.01 << "2.00"
                             << "";
        QTest::newRow("negative mean") << -4.0 << 0.5 << 0.02 << "12.50"
                                       << "";
        // An unknown standard error does not hide the figure: without it the mean cannot be judged
        // too close to zero.
        QTest::newRow("no standard error: shown") << 1.0 << 0.1 << kNaN() << "10.00"
                                                  << "";
        QTest::newRow("mean within 2 sem of zero") << 0.001 << 0.1 << 0.004 << "\u2014"
                                                   << "within twice its standard error";
        // The limit itself still gives the dash: 2 x 0.004 = 0.008. The next row, at 0.0081, is
        // shown, however large: 0.1 / 0.0081 = 1234.57 %.
        QTest::newRow("mean at exactly 2 sem") << 0.008 << 0.1 << 0.004 << "\u2014"
                                               << "0.008";
        QTest::newRow("mean just past 2 sem") << 0.0081 << 0.1 << 0.004 << "1234.57"
                                              << "";
    }
    void shownAsAPercentOrADash() {
        QFETCH(double, mean);
        QFETCH(double, stdev);
        QFETCH(double, sem);
        QFETCH(QString, text);
        QFETCH(QString, reason);
        TurbulenceStatistics s;
        s.mean = mean;
        s.stdev = stdev;
        s.intensity = stdev / std::abs(mean);
        s.standardErrorOfMean = sem;
        const IntensityText shown = intensityPercent(s);
        QCOMPARE(QString::fromStdString(shown.text), text);
        // A reason and a shown figure exclude each other.
        QCOMPARE(shown.shown(), reason.isEmpty());
        QVERIFY2(QString::fromStdString(shown.reason).contains(reason), shown.reason.c_str());
    }

    // Left undefined by the analysis: the dash says the analysis' own reason.
    void anUndefinedIntensityGivesTheAnalysisReason() {
        TurbulenceStatistics s;
        s.intensity = kNaN();
        // The entry names the figure it concerns, which is how its reason can be matched to the
        // intensity.
        s.undefined.push_back({Figure::TurbulenceIntensity, Reason::ZeroMean, {}});
        const IntensityText shown = intensityPercent(s);
        QCOMPARE(QString::fromStdString(shown.text), QString("\u2014"));
        QCOMPARE(shown.reason, undefinedText(s.undefined.front()));
    }

private:
    static double kNaN() { return std::numeric_limits<double>::quiet_NaN(); }
};

QTEST_APPLESS_MAIN(TestIntensityText)
#include "tst_intensity_text.moc"
