// SPDX-License-Identifier: GPL-3.0-or-later
// Zero-phase filtering against SciPy's filtfilt, its edge handling, and the stability of
// the section cascade at orders and cut-offs where one transfer function would not hold.

#include "acquisition/dsp/filtfilt.h"
#include "golden_file.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace korvane::dsp;

namespace {

const std::vector<golden::FilterCase>& goldenCases(std::string& error) {
    static std::string loadError;
    static const std::vector<golden::FilterCase> cases =
        golden::loadFilterCases(KORVANE_FIXTURES_DIR "/dsp/filter.txt", loadError);
    error = loadError;
    return cases;
}

double range(const std::vector<double>& x) {
    const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
    return *hi - *lo;
}

// Largest difference over the samples [from, to) relative to scale.
double worstDifference(const std::vector<double>& got, const std::vector<double>& want,
                       std::size_t from, std::size_t to, double scale) {
    double worst = 0.0;
    for (std::size_t i = from; i < to; ++i)
        worst = std::max(worst, std::abs(got[i] - want[i]));
    return worst / scale;
}

} // namespace

class TestFiltfilt : public QObject {
    Q_OBJECT

private slots:
    void matchesScipy_data();
    void matchesScipy();
    void rejectsShortInput_data();
    void rejectsShortInput();
    void staysStableAtHighOrder_data();
    void staysStableAtHighOrder();
};

void TestFiltfilt::matchesScipy_data() {
    QTest::addColumn<int>("index");
    std::string error;
    const auto& cases = goldenCases(error);
    QVERIFY2(error.empty() && !cases.empty(), error.c_str());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        QTest::addRow("%s order %d cut %.6g on %s", c.type.c_str(), c.order, c.cut,
                      c.signal.c_str())
            << int(i);
    }
}

// SciPy's filtfilt(b, a) is the reference wherever its single transfer function is itself
// accurate; where it is not (high order at extreme cut-offs, marked in the file), SciPy's
// sections route with the same edge extension is.
void TestFiltfilt::matchesScipy() {
    QFETCH(int, index);
    std::string error;
    const golden::FilterCase& c = goldenCases(error)[std::size_t(index)];
    const auto design =
        butter(c.order, c.cut, c.type == "lowpass" ? FilterType::Lowpass : FilterType::Highpass);
    QVERIFY(design);
    QCOMPARE(padLength(*design), 3 * (c.order + 1));
    const auto y = filtfilt(*design, c.x);
    QVERIFY(y);
    QCOMPARE(y->size(), c.x.size());
    const std::vector<double>& want = c.sosfiltfilt.empty() ? c.filtfilt : c.sosfiltfilt;
    const double diff = worstDifference(*y, want, 0, want.size(), range(c.x));
    QVERIFY2(
        diff <= 1e-9,
        qPrintable(QStringLiteral("off SciPy by %1 of the signal's range").arg(diff, 0, 'g', 3)));
}

void TestFiltfilt::rejectsShortInput_data() {
    QTest::addColumn<int>("order");
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("accepted");
    for (int order : {1, 3, 8}) {
        const int pad = 3 * (order + 1);
        QTest::addRow("order %d empty", order) << order << 0 << false;
        QTest::addRow("order %d one sample", order) << order << 1 << false;
        QTest::addRow("order %d padlen samples", order) << order << pad << false;
        QTest::addRow("order %d padlen + 1 samples", order) << order << pad + 1 << true;
    }
}

void TestFiltfilt::rejectsShortInput() {
    QFETCH(int, order);
    QFETCH(int, length);
    QFETCH(bool, accepted);
    const auto design = butter(order, 0.3, FilterType::Lowpass);
    QVERIFY(design);
    std::vector<double> x(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        x[std::size_t(i)] = std::sin(0.4 * i) + 0.1 * i;
    const auto y = filtfilt(*design, x);
    QCOMPARE(bool(y), accepted);
    if (y) {
        QCOMPARE(y->size(), x.size());
        for (double v : *y)
            QVERIFY(std::isfinite(v));
    }
}

void TestFiltfilt::staysStableAtHighOrder_data() {
    QTest::addColumn<int>("order");
    QTest::addColumn<double>("cut");
    QTest::addColumn<bool>("lowpass");
    // A signal made of a level, a component the filter passes and one it stops.
    QTest::addColumn<double>("passFrequency");
    QTest::addColumn<double>("stopFrequency");
    QTest::newRow("lowpass 20 at 0.01") << 20 << 0.01 << true << 0.002 << 0.05;
    QTest::newRow("lowpass 20 at 0.99") << 20 << 0.99 << true << 0.5 << 1.0;
    QTest::newRow("highpass 20 at 0.01") << 20 << 0.01 << false << 0.1 << 0.0;
    QTest::newRow("highpass 20 at 0.99") << 20 << 0.99 << false << 1.0 << 0.5;
    QTest::newRow("lowpass 12 at 0.02") << 12 << 0.02 << true << 0.004 << 0.1;
    QTest::newRow("highpass 12 at 0.98") << 12 << 0.98 << false << 1.0 << 0.9;
}

void TestFiltfilt::staysStableAtHighOrder() {
    QFETCH(int, order);
    QFETCH(double, cut);
    QFETCH(bool, lowpass);
    QFETCH(double, passFrequency);
    QFETCH(double, stopFrequency);
    const auto design = butter(order, cut, lowpass ? FilterType::Lowpass : FilterType::Highpass);
    QVERIFY(design);

    // A constant goes through a lowpass unchanged and is removed by a highpass, edges
    // included, thanks to the steady-state start.
    const std::vector<double> level(3000, 5.0);
    const auto flat = filtfilt(*design, level);
    QVERIFY(flat);
    for (double v : *flat)
        QVERIFY(std::abs(v - (lowpass ? 5.0 : 0.0)) < 1e-9);

    // Level + passed cosine + stopped cosine: away from the edges, where the sharp
    // filter's start-up has died out, exactly the passed part (and the level for a lowpass)
    // is left.
    const std::size_t n = 40000;
    const double pi = std::numbers::pi;
    std::vector<double> x(n);
    std::vector<double> want(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double passed = std::cos(pi * passFrequency * double(i));
        const double stopped = 0.7 * std::cos(pi * stopFrequency * double(i) + 0.3);
        x[i] = 2.0 + passed + stopped;
        want[i] = (lowpass ? 2.0 : 0.0) + passed;
    }
    const auto y = filtfilt(*design, x);
    QVERIFY(y);
    QCOMPARE(y->size(), n);
    for (double v : *y)
        QVERIFY(std::isfinite(v) && std::abs(v) < 10.0);
    const double diff = worstDifference(*y, want, n / 4, 3 * n / 4, 1.0);
    QVERIFY2(diff < 1e-9, qPrintable(QString::number(diff, 'g', 3)));
}

QTEST_GUILESS_MAIN(TestFiltfilt)
#include "tst_filtfilt.moc"
