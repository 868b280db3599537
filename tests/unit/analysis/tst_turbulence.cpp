// SPDX-License-Identifier: GPL-3.0-or-later
// Turbulence statistics against exact moments, numpy.correlate's direct sums and
// numpy.histogram; the figures left undefined, and why.

#include "analysis/block_analysis.h"
#include "analysis/turbulence.h"
#include "analysis_golden.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <set>
#include <utility>

using namespace korvane::analysis;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Loaded once, on first use. The tests hold references into the returned object, which lives until
// the program ends.
const golden::File& blocks() {
    static const golden::File f = golden::load("turbulence.txt", "block");
    return f;
}

// Fields 2 and 3 of a case's head are the lag limit and the bin count; field 0 is the row's name
// and field 1 the sample rate, which the test reads itself.
TurbulenceOptions optionsOf(const golden::Case& c) {
    TurbulenceOptions o;
    o.maxLag = static_cast<std::size_t>(golden::parseDouble(c.head.fields.at(2)));
    o.bins = static_cast<std::size_t>(golden::parseDouble(c.head.fields.at(3)));
    return o;
}

// A failed check returns from this helper only: the failure is recorded, and the calling test goes
// on to its next comparison. The size check comes first because the loop indexes both vectors.
void compareVectors(const std::vector<double>& got, const std::vector<double>& want,
                    double tolerance, bool relative, const char* what) {
    QVERIFY2(got.size() == want.size(), qPrintable(QStringLiteral("%1: %2 values, expected %3")
                                                       .arg(what)
                                                       .arg(got.size())
                                                       .arg(want.size())));
    for (std::size_t i = 0; i < want.size(); ++i) {
        // With relative set, the difference is measured against the expected value; otherwise
        // against 1, which suits figures such as rho that may pass through zero.
        const double off = golden::offBy(got[i], want[i], relative ? std::abs(want[i]) : 1.0);
        QVERIFY2(off <= tolerance, qPrintable(QStringLiteral("%1[%2]: %3, expected %4")
                                                  .arg(what)
                                                  .arg(i)
                                                  .arg(got[i], 0, 'g', 17)
                                                  .arg(want[i], 0, 'g', 17)));
    }
}

using Notes = std::set<std::pair<Figure, Reason>>;

// A set makes the order of the notes irrelevant but also swallows repeats, so the test compares
// the number of notes separately.
Notes notesOf(const TurbulenceStatistics& s) {
    Notes out;
    for (const Undefined& u : s.undefined)
        out.insert({u.figure, u.reason});
    return out;
}

// Every scalar figure with the note it must have when NaN.
struct Scalar {
    Figure figure;
    double value;
};

// Several values can hang on one note: skewness and flatness share Moments, and the number of
// independent samples and the standard error of the mean go with the integral time scale they are
// listed under.
std::vector<Scalar> scalars(const TurbulenceStatistics& s) {
    return {{Figure::Mean, s.mean},
            {Figure::StandardDeviation, s.stdev},
            {Figure::TurbulenceIntensity, s.intensity},
            {Figure::Moments, s.skewness},
            {Figure::Moments, s.flatness},
            {Figure::IntegralTimeScale, s.integralTimeScale},
            {Figure::IntegralTimeScale, s.independentSamples},
            {Figure::IntegralTimeScale, s.standardErrorOfMean},
            {Figure::TaylorMicroscale, s.taylorMicroscale}};
}

} // namespace

// Both column types must be known to QVariant. The alias Notes gives the macro a single argument;
// the comma in the type's full name would split it in two.
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(Notes)

class TestTurbulence : public QObject {
    Q_OBJECT

private slots:
    void matchesReferences_data();
    void matchesReferences();
    void undefinedFigures_data();
    void undefinedFigures();
    void lagsAreCutToTheBlock();
    void blockAnalysisIsPerChannel();
};

void TestTurbulence::matchesReferences_data() {
    QTest::addColumn<int>("index");
    const golden::File& f = blocks();
    QVERIFY2(f.error.empty(), f.error.c_str());
    for (std::size_t i = 0; i < f.cases.size(); ++i)
        QTest::addRow("%s", f.cases[i].head.fields.at(0).c_str()) << int(i);
}

// Moments within 1e-12 of the exact values (skewness, which can be near zero, of
// max(|S|, 1)); rho to 1e-12 of rho(0) = 1; the scales from it to 1e-10 relative; the
// histogram as numpy's to the last bit, so every sample in numpy's bin.
void TestTurbulence::matchesReferences() {
    QFETCH(int, index);
    const golden::Case& c = blocks().cases[std::size_t(index)];
    // The samples are stored with the case itself.
    const std::vector<double>& x = c.head.values;
    const double fs = golden::parseDouble(c.head.fields.at(1));
    const TurbulenceStatistics s = turbulenceStatistics(x, fs, optionsOf(c));

    // The order in the file is mean, standard deviation, intensity, skewness, flatness. Skewness,
    // m[3], is left out of the joint comparison because it has its own scale below.
    const std::vector<double>& m = c["moments"];
    QCOMPARE(m.size(), std::size_t(5));
    compareVectors({s.mean, s.stdev, s.intensity, s.flatness}, {m[0], m[1], m[2], m[4]}, 1e-12,
                   true, "mean, stdev, intensity, flatness");
    // A skewness of 0.001 may be off by 1e-12, one of 4 by 4e-12.
    QVERIFY(golden::offBy(s.skewness, m[3], std::max(std::abs(m[3]), 1.0)) <= 1e-12);
    compareVectors(s.autocorrelation, c["acf"], 1e-12, false, "autocorrelation");
    QCOMPARE(s.autocorrelation.at(0), 1.0);
    // Cases without this record skip the comparison of the scales and may carry notes. Where the
    // record exists every figure must be defined, so a single note fails the test with its own
    // text.
    if (c.has("scales")) {
        compareVectors(
            {s.integralTimeScale, s.taylorMicroscale, s.independentSamples, s.standardErrorOfMean},
            c["scales"], 1e-10, true, "scales");
        for (const Undefined& u : s.undefined)
            QFAIL(undefinedText(u).c_str());
    }
    // A tolerance of 0 demands identical edges, since a shifted edge could move a sample into the
    // neighbouring bin.
    compareVectors(s.histogram.edges, c["edges"], 0.0, true, "edges");
    // One misplaced sample could not hide here: a bin of 1000 samples that gains one changes by
    // 1e-3 of its density.
    compareVectors(s.histogram.density, c["pdf"], 1e-15, true, "probability density");
    compareVectors(s.gaussian, c["gaussian"], 1e-12, true, "gaussian");
}

void TestTurbulence::undefinedFigures_data() {
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<double>("fs");
    QTest::addColumn<qulonglong>("maxLag");
    QTest::addColumn<Notes>("expected");
    using F = Figure;
    using R = Reason;
    // One sample still has a mean and a histogram, so those two are missing from this set and are
    // added for the empty block.
    const Notes spreadFew{
        {F::StandardDeviation, R::TooFewSamples}, {F::TurbulenceIntensity, R::TooFewSamples},
        {F::Moments, R::TooFewSamples},           {F::Autocorrelation, R::TooFewSamples},
        {F::IntegralTimeScale, R::TooFewSamples}, {F::TaylorMicroscale, R::TooFewSamples},
        {F::Gaussian, R::TooFewSamples}};
    Notes empty = spreadFew;
    empty.insert({{F::Mean, R::TooFewSamples}, {F::Histogram, R::TooFewSamples}});
    // A constant channel keeps its standard deviation, which is zero, and its intensity as long as
    // the mean is not zero. What is lost are the figures that divide by the spread or are built on
    // ones that do.
    const Notes constant{{F::Moments, R::ConstantChannel},
                         {F::Autocorrelation, R::ConstantChannel},
                         {F::IntegralTimeScale, R::ConstantChannel},
                         {F::TaylorMicroscale, R::ConstantChannel},
                         {F::Gaussian, R::ConstantChannel}};
    Notes zeroConstant = constant;
    zeroConstant.insert({F::TurbulenceIntensity, R::ZeroMean});
    // One bad sample is expected to take all nine figures with it, whatever else could have been
    // computed.
    Notes notFinite;
    for (F f :
         {F::Mean, F::StandardDeviation, F::TurbulenceIntensity, F::Moments, F::Autocorrelation,
          F::IntegralTimeScale, F::TaylorMicroscale, F::Histogram, F::Gaussian})
        notFinite.insert({f, R::NotFinite});
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> ramp(200);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = double(i);

    QTest::newRow("empty") << std::vector<double>{} << 400.0 << 0ull << empty;
    QTest::newRow("one sample") << std::vector<double>{2.0} << 400.0 << 0ull << spreadFew;
    // Two samples are enough for everything. The deviations are -1 and 1, so rho at lag 1 is -1/2
    // and the zero crossing is found.
    QTest::newRow("two samples") << std::vector<double>{1.0, 3.0} << 400.0 << 0ull << Notes{};
    QTest::newRow("three samples")
        << std::vector<double>{-0.5, 0.25, 2.0} << 400.0 << 0ull << Notes{};
    // 0.1 has no exact binary form, so a mean taken over 300 copies may be rounded. The channel
    // must still count as constant.
    QTest::newRow("constant") << std::vector<double>(300, 0.1) << 400.0 << 0ull << constant;
    QTest::newRow("constant zero") << std::vector<double>(5, 0.0) << 400.0 << 0ull << zeroConstant;
    QTest::newRow("zero mean") << std::vector<double>{-1.0, 2.0, -1.0} << 400.0 << 0ull
                               << Notes{{F::TurbulenceIntensity, R::ZeroMean}};
    // Forty whole periods of 50 samples sum to zero on paper, but rounding can leave a tiny
    // remainder. The intensity must be refused there too, not come out as a huge number.
    std::vector<double> sine(2000);
    for (std::size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.7 * std::sin(2.0 * 3.141592653589793 * double(i) / 50.0);
    QTest::newRow("mean zero within rounding")
        << sine << 400.0 << 0ull << Notes{{F::TurbulenceIntensity, R::ZeroMean}};
    QTest::newRow("NaN sample") << std::vector<double>{1.0, kNaN, 2.0} << 400.0 << 0ull
                                << notFinite;
    QTest::newRow("infinite sample") << std::vector<double>{inf, 1.0} << 400.0 << 0ull << notFinite;
    // A bad rate costs only the figures measured in time; moments, rho by lag and histogram do not
    // use it.
    QTest::newRow("rate 0") << ramp << 0.0 << 0ull
                            << Notes{{F::IntegralTimeScale, R::SampleRateInvalid},
                                     {F::TaylorMicroscale, R::SampleRateInvalid}};
    QTest::newRow("rate NaN") << ramp << kNaN << 0ull
                              << Notes{{F::IntegralTimeScale, R::SampleRateInvalid},
                                       {F::TaylorMicroscale, R::SampleRateInvalid}};
    // A ramp stays correlated with itself for a third of its length.
    QTest::newRow("no zero crossing")
        << ramp << 400.0 << 20ull << Notes{{F::IntegralTimeScale, R::NoZeroCrossing}};
}

// NaN (or empty) exactly where a note says so, and the note's reason; finite elsewhere.
void TestTurbulence::undefinedFigures() {
    QFETCH(std::vector<double>, x);
    QFETCH(double, fs);
    QFETCH(qulonglong, maxLag);
    QFETCH(Notes, expected);
    TurbulenceOptions options;
    // The bin count keeps its default. Most rows pass 0 lags, and the last one passes 20 to stop
    // the search before the ramp's rho reaches zero.
    options.maxLag = maxLag;
    const TurbulenceStatistics s = turbulenceStatistics(x, fs, options);
    QCOMPARE(notesOf(s), expected);
    // With the sets already equal, an equal count proves that no note was given twice.
    QCOMPARE(s.undefined.size(), expected.size());

    auto noted = [&](Figure f) {
        return std::any_of(expected.begin(), expected.end(),
                           [f](const auto& n) { return n.first == f; });
    };
    // Comparing the two truth values checks both directions: a NaN without a note fails, and so
    // does a note on a finite value.
    for (const Scalar& v : scalars(s))
        QVERIFY2(std::isnan(v.value) == noted(v.figure),
                 qPrintable(QStringLiteral("figure %1 is %2").arg(int(v.figure)).arg(v.value)));
    // The figures that are vectors show by being empty what the scalars show by NaN.
    QCOMPARE(s.autocorrelation.empty(), noted(Figure::Autocorrelation));
    QCOMPARE(s.histogram.density.empty(), noted(Figure::Histogram));
    QCOMPARE(s.gaussian.empty(), noted(Figure::Gaussian));
    for (const Undefined& u : s.undefined)
        QVERIFY(!undefinedText(u).empty());
    // This note must carry the number of lags that were searched, 20 in the row that provokes it.
    if (s.undefined.size() == 1 && s.undefined[0].reason == Reason::NoZeroCrossing)
        QCOMPARE(s.undefined[0].values, std::vector<double>{double(maxLag)});
}

// More lags than the block has: rho up to n - 1, where the one pair left is still exact.
void TestTurbulence::lagsAreCutToTheBlock() {
    const std::vector<double> x{1.0, 4.0, 2.0, 8.0, 5.0};
    // Asking for 1000 lags of five samples yields five values, for lags 0 to 4.
    const std::vector<double> rho = autocorrelation(x, 1000);
    QCOMPARE(rho.size(), x.size());
    // m = 4: deviations -3, 0, -2, 4, 1; sum of squares 30; lag 4 pairs (-3)(1).
    QVERIFY(std::abs(rho[4] - (-3.0 / 30.0)) <= 1e-15);
    // Lag 1 has the products 0, 0, -8 and 4, so rho is -4/30. The divisor stays the full sum of
    // squares at each lag and is not adjusted to the number of pairs.
    QVERIFY(std::abs(rho[1] - ((-3.0 * 0 + 0 * -2.0 + -2.0 * 4 + 4 * 1.0) / 30.0)) <= 1e-15);
}

// The whole analysis is the spectrum and the statistics of each channel with the options
// given.
void TestTurbulence::blockAnalysisIsPerChannel() {
    // The golden blocks serve only as varied input here. Their stored references and rates are not
    // used, and 400 Hz applies to each channel.
    const golden::File& f = blocks();
    std::vector<std::vector<double>> channels;
    for (const auto& c : f.cases)
        channels.push_back(c.head.values);
    AnalysisOptions options;
    options.segmentLength = 64;
    options.turbulence.maxLag = 50;
    options.turbulence.bins = 12;
    const auto all = analyseBlock(channels, 400.0, options);
    QCOMPARE(all.size(), channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        // The 64 repeats options.segmentLength and has to be changed together with it.
        const Spectrum spectrum = welchSpectrum(channels[c], 400.0, 64);
        QCOMPARE(all[c].spectrum.density, spectrum.density);
        // A channel shorter than the segment has an empty density on both sides, and then it is
        // the notes that show whether the two agree.
        QCOMPARE(all[c].spectrum.undefined, spectrum.undefined);
        const TurbulenceStatistics s = turbulenceStatistics(channels[c], 400.0, options.turbulence);
        QCOMPARE(all[c].statistics.autocorrelation, s.autocorrelation);
        QCOMPARE(all[c].statistics.histogram.density, s.histogram.density);
        QCOMPARE(all[c].statistics.undefined, s.undefined);
    }
}

// No slot needs a window, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestTurbulence)
#include "tst_turbulence.moc"
