// SPDX-License-Identifier: GPL-3.0-or-later
// Welch spectra against scipy.signal.welch, the default segment length, the undefined
// spectra, and the plan cache shared between channels and threads.

#include "analysis/spectrum.h"
#include "analysis_golden.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <random>
#include <thread>

using namespace korvane::analysis;

namespace {

// The golden file is parsed on the first call and kept for the life of the program, so the data
// slot and the test slot read the same cases and the references they take stay valid.
const golden::File& spectra() {
    static const golden::File f = golden::load("spectrum.txt", "welch");
    return f;
}

// The same seed gives the same samples within one build, but the standard leaves the algorithm of
// normal_distribution open. Tests that use this noise therefore compare two results computed in
// the same run, not stored numbers.
std::vector<double> noise(std::size_t n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> normal(3.0, 1.0);
    std::vector<double> x(n);
    for (double& v : x)
        v = normal(rng);
    return x;
}

} // namespace

// QTest keeps table cells as QVariants, so this type must be declared before addColumn and QFETCH
// can carry it.
Q_DECLARE_METATYPE(std::vector<double>)

class TestSpectrum : public QObject {
    Q_OBJECT

private slots:
    void matchesScipy_data();
    void matchesScipy();
    void defaultSegmentLength_data();
    void defaultSegmentLength();
    void undefined_data();
    void undefined();
    void channelsShareBuffers();
    void threadsShareThePlans();
};

// A row carries just the index of a case, and the test looks the case up again. If the golden file
// did not load, the check returns before a row is added and reports the loader's message.
void TestSpectrum::matchesScipy_data() {
    QTest::addColumn<int>("index");
    const golden::File& f = spectra();
    QVERIFY2(f.error.empty(), f.error.c_str());
    for (std::size_t i = 0; i < f.cases.size(); ++i) {
        const auto& fields = f.cases[i].head.fields;
        QTest::addRow("%s nperseg %s", fields.at(0).c_str(), fields.at(2).c_str()) << int(i);
    }
}

// Each bin within 1e-10 of SciPy's relative to the bin itself, or, for the bins far below
// the peak whose few significant digits the window's leakage cancels (DC after the mean is
// taken off), within 1e-13 of the largest density of the spectrum.
void TestSpectrum::matchesScipy() {
    QFETCH(int, index);
    const golden::File& f = spectra();
    const golden::Case& c = f.cases[std::size_t(index)];
    // The case names its input, so several segment lengths can be tried on one stored signal.
    const std::vector<double>& x = f.inputs.at(c.head.fields[0]);
    const double fs = golden::parseDouble(c.head.fields[1]);
    const auto asked = static_cast<std::size_t>(golden::parseDouble(c.head.fields[2]));

    const Spectrum s = welchSpectrum(x, fs, asked);
    QVERIFY(s.undefined.empty());
    // Segment length and count are whole numbers that a double holds exactly. They are compared
    // with what the reference used, not with the length asked for.
    QCOMPARE(double(s.segmentLength), c["used"].at(0));
    QCOMPARE(double(s.segments), c["used"].at(1));
    const std::vector<double>& density = c["density"];
    // Both sizes must match before the loop below indexes the vectors with a common k.
    QCOMPARE(s.frequency.size(), c["frequency"].size());
    QCOMPARE(s.density.size(), density.size());
    const double peak = *std::max_element(density.begin(), density.end());
    double worstBin = 0.0, worstPeak = 0.0;
    for (std::size_t k = 0; k < density.size(); ++k) {
        // The two worst differences serve the log line after the loop; what decides the test is
        // the allowed difference further down.
        worstBin = std::max(worstBin, golden::offBy(s.density[k], density[k], density[k]));
        worstPeak = std::max(worstPeak, golden::offBy(s.density[k], density[k], peak));
        // The error is scaled by the sample rate because the bin at 0 Hz has no size of its own to
        // be relative to.
        QVERIFY(golden::offBy(s.frequency[k], c["frequency"][k], fs) <= 1e-15);
        // The two limits meet at a thousandth of the peak. With a peak of 1, a bin of 0.01 may be
        // off by 1e-12, while a bin of 1e-6 gets 1e-13 where the relative rule alone would leave
        // 1e-16.
        const double allowed = std::max(1e-10 * density[k], 1e-13 * peak);
        QVERIFY2(std::abs(s.density[k] - density[k]) <= allowed,
                 qPrintable(QStringLiteral("bin %1: %2, SciPy %3")
                                .arg(k)
                                .arg(s.density[k], 0, 'g', 17)
                                .arg(density[k], 0, 'g', 17)));
    }
    qInfo("worst difference %.3g of the bin, %.3g of the peak", worstBin, worstPeak);
    QVERIFY(golden::offBy(s.lowerFactor, c["factors"].at(0), c["factors"][0]) <= 1e-12);
    QVERIFY(golden::offBy(s.upperFactor, c["factors"].at(1), c["factors"][1]) <= 1e-12);
    QCOMPARE(s.lower.size(), density.size());
    QCOMPARE(s.upper.size(), density.size());
    for (std::size_t k = 0; k < density.size(); ++k) {
        // One pair of factors serves the whole spectrum, so the bounds follow from the density bin
        // by bin. QCOMPARE on two doubles allows a relative difference of about 1e-12.
        QCOMPARE(s.lower[k], s.density[k] * s.lowerFactor);
        QCOMPARE(s.upper[k], s.density[k] * s.upperFactor);
    }
    // Factors on either side of 1 put a positive density strictly between its bounds.
    QVERIFY(s.lowerFactor < 1.0 && s.upperFactor > 1.0);
}

// The expected lengths are the largest power of two within a quarter of the block, 0 below 8
// samples and at most 65536. For 24000 samples a quarter is 6000, which gives 4096; for 1440000 it
// is 360000, which the cap cuts to 65536.
void TestSpectrum::defaultSegmentLength_data() {
    QTest::addColumn<qulonglong>("samples");
    QTest::addColumn<qulonglong>("expected");
    QTest::newRow("none") << 0ull << 0ull;
    QTest::newRow("7, too few") << 7ull << 0ull;
    QTest::newRow("8") << 8ull << 2ull;
    QTest::newRow("15") << 15ull << 2ull;
    QTest::newRow("16") << 16ull << 4ull;
    QTest::newRow("a minute at 400 Hz") << 24000ull << 4096ull;
    // This row and the next straddle a step: a quarter of 131071 is just under 32768 and falls
    // back to 16384, and one more sample reaches 32768.
    QTest::newRow("4 x 2^15 - 1") << 131071ull << 16384ull;
    QTest::newRow("4 x 2^15") << 131072ull << 32768ull;
    QTest::newRow("an hour at 400 Hz, capped") << 1440000ull << 65536ull;
}

void TestSpectrum::defaultSegmentLength() {
    QFETCH(qulonglong, samples);
    QFETCH(qulonglong, expected);
    // The full name is needed because the slot of the same name hides the library function inside
    // the class.
    QCOMPARE(qulonglong(korvane::analysis::defaultSegmentLength(samples)), expected);
}

// The last column holds the numbers the note must carry: samples present and the 8 needed, segment
// asked for and block length, the bad rate, or the index of the first bad sample.
void TestSpectrum::undefined_data() {
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<double>("fs");
    QTest::addColumn<qulonglong>("nperseg");
    QTest::addColumn<int>("reason");
    QTest::addColumn<std::vector<double>>("values");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const auto x = noise(100, 1);
    // Copies the clean block and spoils one sample, so the position expected in the note is known
    // and the rows do not affect each other.
    auto with = [&](std::size_t i, double v) {
        auto y = x;
        y[i] = v;
        return y;
    };
    QTest::newRow("empty") << std::vector<double>{} << 400.0 << 0ull << int(Reason::TooFewSamples)
                           << std::vector<double>{0, 8};
    QTest::newRow("one sample") << std::vector<double>{1.0} << 400.0 << 0ull
                                << int(Reason::TooFewSamples) << std::vector<double>{1, 8};
    QTest::newRow("seven samples") << std::vector<double>(7, 1.0) << 400.0 << 0ull
                                   << int(Reason::TooFewSamples) << std::vector<double>{7, 8};
    QTest::newRow("segment of one")
        << x << 400.0 << 1ull << int(Reason::SegmentOutOfRange) << std::vector<double>{1, 100};
    QTest::newRow("segment longer than the block")
        << x << 400.0 << 101ull << int(Reason::SegmentOutOfRange) << std::vector<double>{101, 100};
    // With an explicit segment length the complaint is about the segment, even for a single
    // sample; the same block with length 0 is reported above as too few samples.
    QTest::newRow("segment of two, one sample")
        << std::vector<double>{1.0} << 400.0 << 2ull << int(Reason::SegmentOutOfRange)
        << std::vector<double>{2, 1};
    QTest::newRow("rate 0") << x << 0.0 << 0ull << int(Reason::SampleRateInvalid)
                            << std::vector<double>{0};
    QTest::newRow("rate negative")
        << x << -400.0 << 0ull << int(Reason::SampleRateInvalid) << std::vector<double>{-400};
    QTest::newRow("NaN sample") << with(37, nan) << 400.0 << 0ull << int(Reason::NotFinite)
                                << std::vector<double>{37};
    QTest::newRow("infinite sample")
        << with(99, -inf) << 400.0 << 50ull << int(Reason::NotFinite) << std::vector<double>{99};
}

// No numbers at all, and one note that says why.
void TestSpectrum::undefined() {
    QFETCH(std::vector<double>, x);
    QFETCH(double, fs);
    QFETCH(qulonglong, nperseg);
    QFETCH(int, reason);
    QFETCH(std::vector<double>, values);
    const Spectrum s = welchSpectrum(x, fs, nperseg);
    QVERIFY(s.frequency.empty() && s.density.empty() && s.lower.empty() && s.upper.empty());
    QCOMPARE(s.segments, std::size_t(0));
    // Exactly one note is expected, which also makes the accesses to element 0 below valid.
    QCOMPARE(s.undefined.size(), std::size_t(1));
    QCOMPARE(int(s.undefined[0].figure), int(Figure::Spectrum));
    QCOMPARE(int(s.undefined[0].reason), reason);
    QCOMPARE(s.undefined[0].values, values);
    QVERIFY(!undefinedText(s.undefined[0]).empty());
}

// Channels of different lengths (so different default segments) and a short one between
// them: each spectrum as if it had been made on its own, and a constant channel gives a
// zero density, not an undefined one.
void TestSpectrum::channelsShareBuffers() {
    // The default segments are 1024 for 4096 samples, 2048 for 10000 and 16 for 64, and the
    // three-sample channel has none. Returning to 4096 at the end shows whether anything left over
    // from another length leaks into a later channel.
    const std::vector<std::vector<double>> channels{
        noise(4096, 2), noise(4096, 3), noise(3, 4), noise(10000, 5), std::vector<double>(64, 2.5),
        noise(4096, 6)};
    const auto together = welchSpectra(channels, 400.0);
    QCOMPARE(together.size(), channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const Spectrum alone = welchSpectrum(channels[c], 400.0);
        // Vectors are compared with ==, so the densities must agree to the last bit.
        QCOMPARE(together[c].density, alone.density);
        QCOMPARE(together[c].undefined, alone.undefined);
    }
    QCOMPARE(together[2].undefined.size(), std::size_t(1));
    // Without this check an empty density would pass the loop below unnoticed.
    QVERIFY(!together[4].density.empty());
    for (double d : together[4].density)
        QCOMPARE(d, 0.0);

    // A block large enough to be shared out over threads, channels of different lengths.
    const std::size_t half = kParallelSamples / 2;
    const std::vector<std::vector<double>> large{noise(half + 1, 7), noise(half, 8), noise(9, 9)};
    const auto shared = welchSpectra(large, 400.0);
    for (std::size_t c = 0; c < large.size(); ++c)
        QCOMPARE(shared[c].density, welchSpectrum(large[c], 400.0).density);
}

// Threads that each need plans of lengths no one has planned yet, at the same time, get
// the spectra one thread alone gets.
void TestSpectrum::threadsShareThePlans() {
    constexpr int kThreads = 4;
    std::vector<std::vector<double>> inputs;
    for (int t = 0; t < kThreads; ++t)
        inputs.push_back(noise(6000 + 7 * std::size_t(t), unsigned(10 + t)));
    // The outer vector has its final size before the threads start, so each thread appends to its
    // own element and nothing is moved under the others.
    std::vector<std::vector<Spectrum>> results(kThreads);
    {
        // A jthread joins when destroyed, so the end of this block guarantees that the results are
        // complete before they are read.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // Thread t asks for lengths 900 + t to 959 + t. The ranges overlap in all but a
                // few lengths, so different threads want the same plan at nearly the same time.
                for (std::size_t nperseg = 900; nperseg < 960; ++nperseg)
                    results[std::size_t(t)].push_back(
                        welchSpectrum(inputs[std::size_t(t)], 400.0, nperseg + std::size_t(t)));
            });
    }
    // The reference spectra are computed here after the join, on the test's own thread. Result i
    // of thread t belongs to length 900 + i + t, the order in which it was appended.
    for (int t = 0; t < kThreads; ++t)
        for (std::size_t i = 0; i < results[std::size_t(t)].size(); ++i)
            QCOMPARE(
                results[std::size_t(t)][i].density,
                welchSpectrum(inputs[std::size_t(t)], 400.0, 900 + i + std::size_t(t)).density);
}

// Runs the slots under a QCoreApplication, without a display. The moc output is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestSpectrum)
#include "tst_spectrum.moc"
