// SPDX-License-Identifier: GPL-3.0-or-later
// The scales of a velocity under Taylor's hypothesis against the NumPy/SciPy references, on a
// signal of a known model spectrum (whose dissipation rate the inertial-range fit must find)
// and on a Lorentzian one (which has no inertial range); the figures left undefined, and why.

#include "analysis/turbulence_scales.h"
#include "analysis_golden.h"

#include <QTest>

#include <cmath>
#include <numbers>
#include <set>
#include <utility>

using namespace korvane::analysis;

namespace {

// The file is read once and shared by the slots, which keep references to its cases.
const golden::File& cases() {
    static const golden::File f = golden::load("scales.txt", "scales");
    return f;
}

// In the order of make_golden.py's SCALE_FIGURES.
std::vector<double> figuresOf(const TurbulenceScales& s) {
    const double nan = std::nan("");
    // A missing range becomes five NaNs, so the list keeps its length and each figure its
    // position. The sixth member is an integer and gets 0; it is not among the figures returned.
    const InertialRange r = s.inertialRange.value_or(InertialRange{nan, nan, nan, nan, nan, 0});
    // Positions matter: matchesReferences pairs this list with the file's columns by index and
    // reads entry 8, dissipationSpectral, to decide which note to expect. A new or moved figure
    // needs the same change in the reference file.
    return {s.meanVelocity,        s.rmsVelocity,    s.kinematicViscosity,   s.integralLength,
            s.taylorTime,          s.taylorLength,   s.derivativeMeanSquare, s.dissipationIsotropic,
            s.dissipationSpectral, r.lowWavenumber,  r.highWavenumber,       r.slope,
            s.kolmogorovLength,    s.kolmogorovTime, s.kolmogorovVelocity,   s.taylorReynolds};
}

// Statistics, spectrum and scales must describe the same record, so all three get the same samples
// and rate. Lag limit, bins and segment length are left at their defaults.
TurbulenceScales scalesOf(const std::vector<double>& u, const ScalesConditions& conditions) {
    return turbulenceScales(turbulenceStatistics(u, conditions.sampleRate),
                            welchSpectrum(u, conditions.sampleRate), u, conditions);
}

using Notes = std::set<std::pair<Figure, Reason>>;

// Order and repeats are lost in the set, which leaves the question of which figure is missing for
// which reason.
Notes notesOf(const TurbulenceScales& s) {
    Notes out;
    for (const Undefined& u : s.undefined)
        out.insert({u.figure, u.reason});
    return out;
}

// A smooth positive velocity of n samples.
std::vector<double> wave(std::size_t n, double mean) {
    // The two sines add at most 0.4, so a mean of 6 stays within 5.6 and 6.4, and a mean of -6
    // gives a flow that does not change sign either.
    std::vector<double> u(n);
    for (std::size_t i = 0; i < n; ++i)
        u[i] = mean + 0.3 * std::sin(0.05 * double(i)) + 0.1 * std::sin(0.31 * double(i));
    return u;
}

} // namespace

// Declares both column types to QVariant; the alias keeps the comma of the pair type out of the
// macro's argument.
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(Notes)

class TestTurbulenceScales : public QObject {
    Q_OBJECT

private slots:
    void matchesReferences_data();
    void matchesReferences();
    void inertialFitFindsTheModelsDissipation();
    void undefinedFigures_data();
    void undefinedFigures();
};

// An unreadable reference file ends this slot with its error text before the table gets a row.
void TestTurbulenceScales::matchesReferences_data() {
    QTest::addColumn<int>("index");
    const golden::File& f = cases();
    QVERIFY2(f.error.empty(), f.error.c_str());
    for (std::size_t i = 0; i < f.cases.size(); ++i)
        QTest::addRow("%s", f.cases[i].head.fields.at(0).c_str()) << int(i);
}

// Every figure within 1e-9 of the reference (the spectrum and autocorrelation are checked to
// tighter bounds elsewhere; here the fit's choice of bands must be the same), and NaN with a
// note exactly where the reference has none.
void TestTurbulenceScales::matchesReferences() {
    QFETCH(int, index);
    const golden::Case& c = cases().cases[std::size_t(index)];
    // Fields 1 to 4 of the head set every condition the reference was computed with: rate,
    // temperature, pressure and the upper frequency limit.
    ScalesConditions conditions;
    conditions.sampleRate = golden::parseDouble(c.head.fields.at(1));
    conditions.temperatureC = golden::parseDouble(c.head.fields.at(2));
    conditions.pressurePa = golden::parseDouble(c.head.fields.at(3));
    conditions.upperHz = golden::parseDouble(c.head.fields.at(4));
    const TurbulenceScales s = scalesOf(c.head.values, conditions);
    const std::vector<double> got = figuresOf(s);
    // One flag for each expected figure, 0 meaning that the reference has no value there.
    const std::vector<double>& defined = c["defined"];
    const std::vector<double>& want = c["expected"];
    QCOMPARE(got.size(), want.size());
    QCOMPARE(defined.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        // The expected number is not looked at when the flag is 0; the result just has to be NaN.
        if (defined[i] == 0.0) {
            QVERIFY2(
                std::isnan(got[i]),
                qPrintable(
                    QString("figure %1: %2, expected undefined").arg(i).arg(got[i], 0, 'g', 17)));
            continue;
        }
        QVERIFY2(golden::offBy(got[i], want[i], std::abs(want[i])) <= 1e-9,
                 qPrintable(QString("figure %1: %2, expected %3")
                                .arg(i)
                                .arg(got[i], 0, 'g', 17)
                                .arg(want[i], 0, 'g', 17)));
    }
    // The missing inertial range is the only gap the reference cases may have. A note on another
    // figure, or a second reason, makes the comparison fail.
    const bool spectral = defined[8] != 0.0;
    const Notes none{}, noRange{{Figure::DissipationSpectral, Reason::NoInertialRange}};
    QCOMPARE(notesOf(s), spectral ? none : noRange);
    if (s.inertialRange) {
        // Under Taylor's hypothesis a wavenumber k passes the probe at k U / (2 pi) hertz, so at
        // 10 m/s a wavenumber of 100 rad/m is about 159 Hz. The range's two ways of giving its
        // lower end must agree on this.
        const double hzPerK = s.meanVelocity / (2.0 * std::numbers::pi);
        QVERIFY(std::abs(s.inertialRange->lowHz / (s.inertialRange->lowWavenumber * hzPerK) - 1) <
                1e-9);
        // The fit may not reach past the frequency up to which the signal was said to be usable.
        QVERIFY(s.inertialRange->highHz <= conditions.upperHz);
    }
}

// The model spectrum's dissipation rate is 1 m^2/s^3 and its -5/3 stretch lies between a few
// k0 and a fraction of kd: the fit must find a range there and the rate within 10 %.
void TestTurbulenceScales::inertialFitFindsTheModelsDissipation() {
    // This slot has no data function, so it checks for a loading error itself before it touches
    // the first case.
    const golden::File& f = cases();
    QVERIFY2(f.error.empty(), f.error.c_str());
    const golden::Case& model = f.cases.at(0);
    // The case is picked by position; the name check catches a reordered file before the model's
    // constants are applied to another signal.
    QCOMPARE(model.head.fields.at(0), std::string("model"));
    // Only the rate is taken from the file. Temperature, pressure and upper frequency keep their
    // defaults.
    ScalesConditions conditions;
    conditions.sampleRate = golden::parseDouble(model.head.fields.at(1));
    const TurbulenceScales s = scalesOf(model.head.values, conditions);
    QVERIFY(s.inertialRange.has_value());
    // k0 is about 31.4 rad/m, so the range has to lie between about 94 and 2667 rad/m, which
    // leaves room for at most some 1.45 decades.
    const double k0 = 2.0 * std::numbers::pi / 0.2, kd = 8000.0;
    QVERIFY2(s.inertialRange->lowWavenumber >= 3.0 * k0 &&
                 s.inertialRange->highWavenumber <= kd / 3,
             qPrintable(QString("range %1 to %2 rad/m")
                            .arg(s.inertialRange->lowWavenumber)
                            .arg(s.inertialRange->highWavenumber)));
    // The true rate is 1, so the absolute difference is also the relative one.
    QVERIFY2(std::abs(s.dissipationSpectral - 1.0) < 0.1,
             qPrintable(QString::number(s.dissipationSpectral)));
    // The width is counted in decades of wavenumber, log10 of upper over lower end, and must reach
    // the minimum the library itself sets.
    QVERIFY(std::log10(s.inertialRange->highWavenumber / s.inertialRange->lowWavenumber) >=
            kInertialDecades);
}

void TestTurbulenceScales::undefinedFigures_data() {
    QTest::addColumn<std::vector<double>>("u");
    QTest::addColumn<double>("fs");
    QTest::addColumn<double>("temperatureC");
    QTest::addColumn<Notes>("expected");
    using F = Figure;
    using R = Reason;
    // Without a positive mean velocity, times cannot be turned into lengths, and everything built
    // on lengths falls with them. Viscosity depends on the air alone and stays defined.
    const Notes noFlow{
        {F::IntegralLength, R::NoMeanFlow},       {F::TaylorLength, R::NoMeanFlow},
        {F::DissipationIsotropic, R::NoMeanFlow}, {F::DissipationSpectral, R::NoMeanFlow},
        {F::KolmogorovScales, R::NoMeanFlow},     {F::TaylorReynolds, R::NoMeanFlow}};
    QTest::newRow("flow the other way") << wave(4000, -6.0) << 1000.0 << 20.0 << noFlow;
    // The smooth wave has no -5/3 range; nothing else is missing.
    QTest::newRow("defined but the range")
        << wave(4000, 6.0) << 1000.0 << 20.0 << Notes{{F::DissipationSpectral, R::NoInertialRange}};
    // -300 is below -273.15 degrees Celsius, so there is no viscosity, and the figures computed
    // from it give the same reason. Both lengths survive, and the spectral rate is missing for its
    // own reason, the wave's lack of a range.
    QTest::newRow("air below absolute zero") << wave(4000, 6.0) << 1000.0 << -300.0
                                             << Notes{{F::Viscosity, R::AirUnusable},
                                                      {F::DissipationIsotropic, R::AirUnusable},
                                                      {F::KolmogorovScales, R::AirUnusable},
                                                      {F::TaylorReynolds, R::AirUnusable},
                                                      {F::DissipationSpectral, R::NoInertialRange}};
    // Two samples do give the correlation lengths, with rho at -1/2 for lag 1, but not the
    // isotropic dissipation or a spectrum, which needs at least 8.
    QTest::newRow("two samples") << std::vector<double>{5.0, 5.5} << 1000.0 << 20.0
                                 << Notes{{F::DissipationIsotropic, R::TooFewSamples},
                                          {F::KolmogorovScales, R::TooFewSamples},
                                          {F::TaylorReynolds, R::TooFewSamples},
                                          {F::DissipationSpectral, R::TooFewSamples}};
    // A hundred equal samples do have a spectrum, with zero density, so the spectral rate reports
    // a missing range where the other figures report the constant channel.
    QTest::newRow("constant") << std::vector<double>(100, 5.0) << 1000.0 << 20.0
                              << Notes{{F::IntegralLength, R::ConstantChannel},
                                       {F::TaylorLength, R::ConstantChannel},
                                       {F::DissipationIsotropic, R::ConstantChannel},
                                       {F::KolmogorovScales, R::ConstantChannel},
                                       {F::TaylorReynolds, R::ConstantChannel},
                                       {F::DissipationSpectral, R::NoInertialRange}};
    // Here the spectrum itself is undefined, and the spectral rate passes on that reason instead
    // of reporting that no range was found.
    QTest::newRow("no sample rate")
        << wave(4000, 6.0) << 0.0 << 20.0 << Notes{{F::IntegralLength, R::SampleRateInvalid},
                                                   {F::TaylorLength, R::SampleRateInvalid},
                                                   {F::DissipationIsotropic, R::SampleRateInvalid},
                                                   {F::KolmogorovScales, R::SampleRateInvalid},
                                                   {F::TaylorReynolds, R::SampleRateInvalid},
                                                   {F::DissipationSpectral, R::SampleRateInvalid}};
}

// Every NaN figure has a note and every note a NaN figure; each note has a sentence.
void TestTurbulenceScales::undefinedFigures() {
    QFETCH(std::vector<double>, u);
    QFETCH(double, fs);
    QFETCH(double, temperatureC);
    QFETCH(Notes, expected);
    // Pressure and upper frequency keep their defaults in all rows.
    ScalesConditions conditions;
    conditions.sampleRate = fs;
    conditions.temperatureC = temperatureC;
    const TurbulenceScales s = scalesOf(u, conditions);
    QCOMPARE(notesOf(s), expected);
    // The three Kolmogorov scales share one note, so they must be NaN together or finite together.
    const std::vector<std::pair<Figure, double>> figures = {
        {Figure::Viscosity, s.kinematicViscosity},
        {Figure::IntegralLength, s.integralLength},
        {Figure::TaylorLength, s.taylorLength},
        {Figure::DissipationIsotropic, s.dissipationIsotropic},
        {Figure::DissipationSpectral, s.dissipationSpectral},
        {Figure::KolmogorovScales, s.kolmogorovLength},
        {Figure::KolmogorovScales, s.kolmogorovTime},
        {Figure::KolmogorovScales, s.kolmogorovVelocity},
        {Figure::TaylorReynolds, s.taylorReynolds}};
    for (const auto& [figure, value] : figures) {
        bool noted = false;
        for (const auto& note : expected)
            noted = noted || note.first == figure;
        // Equality of the two truth values rejects an unexplained NaN as well as a note on a
        // figure that has a value.
        QVERIFY2(std::isnan(value) == noted,
                 qPrintable(QString("figure %1 is %2").arg(int(figure)).arg(value)));
    }
    // The range and the spectral rate come from one fit, so neither may be present without the
    // other.
    QCOMPARE(s.inertialRange.has_value(), !std::isnan(s.dissipationSpectral));
    // The common phrase shows that each pair of figure and reason has a real sentence, not just
    // some text.
    for (const Undefined& note : s.undefined)
        QVERIFY(undefinedText(note).find("undefined, ") != std::string::npos);
}

// The tests only compute, so they run without a GUI application object.
QTEST_GUILESS_MAIN(TestTurbulenceScales)
#include "tst_turbulence_scales.moc"
