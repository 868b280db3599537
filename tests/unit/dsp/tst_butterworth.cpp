// SPDX-License-Identifier: GPL-3.0-or-later
// Butterworth design against SciPy's coefficients and against the defining properties of
// the filter (gain at the cut-off, pass and stop edges, stable sections) up to order 20.

#include "acquisition/dsp/butterworth.h"
#include "golden_file.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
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

FilterType typeFromName(const std::string& name) {
    return name == "lowpass" ? FilterType::Lowpass : FilterType::Highpass;
}

// Largest difference relative to the largest reference coefficient.
double relativeDifference(const std::vector<double>& got, const std::vector<double>& want) {
    double scale = 0.0;
    double worst = 0.0;
    for (double w : want)
        scale = std::max(scale, std::abs(w));
    for (std::size_t i = 0; i < want.size(); ++i)
        worst = std::max(worst, std::abs(got[i] - want[i]));
    return worst / scale;
}

std::vector<double> convolve(const std::vector<double>& u, const std::vector<double>& v) {
    std::vector<double> out(u.size() + v.size() - 1, 0.0);
    for (std::size_t i = 0; i < u.size(); ++i)
        for (std::size_t j = 0; j < v.size(); ++j)
            out[i + j] += u[i] * v[j];
    return out;
}

// The cascade's response at z = exp(i pi f), f the normalised frequency.
std::complex<double> response(const std::vector<Section>& sos, double f) {
    const std::complex<double> zinv = std::polar(1.0, -std::numbers::pi * f);
    std::complex<double> h(1.0);
    for (const Section& s : sos)
        h *= (s[0] + zinv * (s[1] + zinv * s[2])) / (s[3] + zinv * (s[4] + zinv * s[5]));
    return h;
}

} // namespace

class TestButterworth : public QObject {
    Q_OBJECT

private slots:
    void matchesScipyCoefficients_data();
    void matchesScipyCoefficients();
    void hasButterworthResponse_data();
    void hasButterworthResponse();
    void rejectsInvalidArguments_data();
    void rejectsInvalidArguments();
};

void TestButterworth::matchesScipyCoefficients_data() {
    QTest::addColumn<int>("index");
    std::string error;
    const auto& cases = goldenCases(error);
    QVERIFY2(error.empty() && !cases.empty(), error.c_str());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        QTest::addRow("%s order %d cut %.6g", c.type.c_str(), c.order, c.cut) << int(i);
    }
}

void TestButterworth::matchesScipyCoefficients() {
    QFETCH(int, index);
    std::string error;
    const golden::FilterCase& c = goldenCases(error)[std::size_t(index)];
    const auto design = butter(c.order, c.cut, typeFromName(c.type));
    QVERIFY(design);
    QCOMPARE(design->b.size(), c.b.size());
    QCOMPARE(design->a.size(), c.a.size());
    QCOMPARE(design->a[0], 1.0);
    QVERIFY2(relativeDifference(design->b, c.b) <= 1e-13, "b differs from SciPy");
    QVERIFY2(relativeDifference(design->a, c.a) <= 1e-13, "a differs from SciPy");

    // The sections multiply out to the same transfer function.
    QCOMPARE(design->sos.size(), std::size_t((c.order + 1) / 2));
    std::vector<double> b{1.0};
    std::vector<double> a{1.0};
    for (const Section& s : design->sos) {
        QCOMPARE(s[3], 1.0);
        b = convolve(b, {s[0], s[1], s[2]});
        a = convolve(a, {s[3], s[4], s[5]});
    }
    b.resize(c.b.size()); // a first-order section adds a trailing zero
    a.resize(c.a.size());
    QVERIFY2(relativeDifference(b, c.b) <= 1e-12, "sections' numerator differs from SciPy's b");
    QVERIFY2(relativeDifference(a, c.a) <= 1e-12, "sections' denominator differs from SciPy's a");
}

void TestButterworth::hasButterworthResponse_data() {
    QTest::addColumn<int>("order");
    QTest::addColumn<double>("cut");
    QTest::addColumn<bool>("lowpass");
    for (int order : {1, 2, 3, 5, 8, 13, 20})
        for (double cut : {0.01, 0.2, 0.5, 0.98, 0.99})
            for (bool lowpass : {true, false})
                QTest::addRow("%s order %d cut %g", lowpass ? "lowpass" : "highpass", order, cut)
                    << order << cut << lowpass;
}

void TestButterworth::hasButterworthResponse() {
    QFETCH(int, order);
    QFETCH(double, cut);
    QFETCH(bool, lowpass);
    const auto design = butter(order, cut, lowpass ? FilterType::Lowpass : FilterType::Highpass);
    QVERIFY(design);
    const auto& sos = design->sos;

    // Every section stable: both poles inside the unit circle.
    for (const Section& s : sos)
        QVERIFY(std::abs(s[5]) < 1.0 && std::abs(s[4]) < 1.0 + s[5]);

    // Pre-warping puts the -3 dB point exactly at the cut-off.
    QVERIFY(std::abs(std::abs(response(sos, cut)) - std::sqrt(0.5)) < 1e-11);
    // Unit gain where it passes, nothing where it stops.
    const double pass = lowpass ? 0.0 : 1.0;
    const double stop = lowpass ? 1.0 : 0.0;
    QVERIFY(std::abs(std::abs(response(sos, pass)) - 1.0) < 1e-13);
    QVERIFY(std::abs(response(sos, stop)) < 1e-13);
    // Monotonic magnitude: a point halfway to the stop edge is below the cut-off's gain.
    QVERIFY(std::abs(response(sos, (cut + stop) / 2.0)) < std::sqrt(0.5));

    // The transfer function is still returned, finite, even where it is ill-conditioned.
    QCOMPARE(design->b.size(), std::size_t(order + 1));
    QCOMPARE(design->a.size(), std::size_t(order + 1));
    for (double v : design->b)
        QVERIFY(std::isfinite(v));
    for (double v : design->a)
        QVERIFY(std::isfinite(v));
}

void TestButterworth::rejectsInvalidArguments_data() {
    QTest::addColumn<int>("order");
    QTest::addColumn<double>("cut");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("order 0") << 0 << 0.5;
    QTest::newRow("negative order") << -2 << 0.5;
    QTest::newRow("cut 0") << 3 << 0.0;
    QTest::newRow("cut at Nyquist") << 3 << 1.0;
    QTest::newRow("negative cut") << 3 << -0.2;
    QTest::newRow("cut above Nyquist") << 3 << 1.5;
    QTest::newRow("cut NaN") << 3 << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("cut infinite") << 3 << inf;
    QTest::newRow("cut minus infinite") << 3 << -inf;
}

void TestButterworth::rejectsInvalidArguments() {
    QFETCH(int, order);
    QFETCH(double, cut);
    QVERIFY(!butter(order, cut, FilterType::Lowpass));
    QVERIFY(!butter(order, cut, FilterType::Highpass));
}

QTEST_GUILESS_MAIN(TestButterworth)
#include "tst_butterworth.moc"
