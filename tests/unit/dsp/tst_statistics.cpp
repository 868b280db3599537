// SPDX-License-Identifier: GPL-3.0-or-later
// Block statistics against NumPy and against exact rational values of the same blocks
// (long ones on a large offset, bursty ones), and the undefined cases.

#include "acquisition/dsp/statistics.h"
#include "golden_file.h"

#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

using namespace korvane::dsp;

namespace {

struct Block {
    std::string name;
    std::vector<double> x;
    std::vector<double> numpy; // mean, stdev, variance, flatness, intermittency; may be empty
    std::vector<double> exact; // the same, exactly, rounded to double
};

const std::vector<Block>& goldenBlocks(std::string& error) {
    static std::string loadError;
    static const std::vector<Block> blocks = [] {
        std::vector<Block> out;
        const auto records =
            golden::readFile(KORVANE_FIXTURES_DIR "/dsp/statistics.txt", loadError);
        for (const auto& r : records) {
            if (r.keyword == "block" && r.fields.size() == 1)
                out.push_back({r.fields[0], r.values, {}, {}});
            else if (!out.empty() && r.keyword == "numpy" && r.values.size() == 5)
                out.back().numpy = r.values;
            else if (!out.empty() && r.keyword == "exact" && r.values.size() == 5)
                out.back().exact = r.values;
            else
                loadError = "unexpected record " + r.keyword;
        }
        return out;
    }();
    error = loadError;
    return blocks;
}

const char* const kNames[5] = {"mean", "stdev", "variance", "flatness", "intermittency"};

// Worst relative difference of the five values; the mean, which can be near zero, relative
// to the size of the samples instead.
void compareAll(const std::array<double, 5>& got, const std::vector<double>& want,
                const std::vector<double>& x, double meanTolerance, double tolerance,
                const char* reference) {
    double largest = 0.0;
    for (double v : x)
        largest = std::max(largest, std::abs(v));
    for (std::size_t i = 0; i < 5; ++i) {
        const double scale = i == 0 ? std::max(std::abs(want[0]), largest) : std::abs(want[i]);
        const double diff = std::abs(got[i] - want[i]) / scale;
        const double allowed = i == 0 ? meanTolerance : tolerance;
        QVERIFY2(diff <= allowed, qPrintable(QStringLiteral("%1 off %2 by %3 relative")
                                                 .arg(kNames[i], reference)
                                                 .arg(diff, 0, 'g', 3)));
    }
}

} // namespace

class TestStatistics : public QObject {
    Q_OBJECT

private slots:
    void matchesReferences_data();
    void matchesReferences();
    void undefinedCases_data();
    void undefinedCases();
    void constantBlockKeepsItsValue();
};

void TestStatistics::matchesReferences_data() {
    QTest::addColumn<int>("index");
    std::string error;
    const auto& blocks = goldenBlocks(error);
    QVERIFY2(error.empty() && !blocks.empty(), error.c_str());
    for (std::size_t i = 0; i < blocks.size(); ++i)
        QTest::addRow("%s", blocks[i].name.c_str()) << int(i);
}

void TestStatistics::matchesReferences() {
    QFETCH(int, index);
    std::string error;
    const Block& b = goldenBlocks(error)[std::size_t(index)];
    QCOMPARE(b.exact.size(), std::size_t(5));

    const BlockStatistics s = blockStatistics(b.x);
    const std::array<double, 5> got{s.mean, s.stdev, s.variance, s.flatness, s.intermittency};
    const std::array<double, 5> single{mean(b.x), sampleStdev(b.x), sampleVariance(b.x),
                                       flatness(b.x), intermittency(b.x)};
    QCOMPARE(single, got);

    // NumPy's double-precision results, where they are themselves accurate (the file
    // leaves them out for a spread ten orders below the offset).
    if (!b.numpy.empty())
        compareAll(got, b.numpy, b.x, 1e-12, 1e-12, "NumPy");
    // Within an ulp or so of the exact mean, and a few ulps of the rest: this is what
    // the pairwise sums and the correction for the mean's rounding are for.
    compareAll(got, b.exact, b.x, 2.5e-16, 4e-15, "the exact value");
}

void TestStatistics::undefinedCases_data() {
    QTest::addColumn<std::vector<double>>("x");
    QTest::addColumn<double>("expectedMean");
    QTest::addColumn<double>("expectedVariance");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("empty") << std::vector<double>{} << nan << nan;
    QTest::newRow("one value") << std::vector<double>{4.5} << 4.5 << nan;
    QTest::newRow("two equal values") << std::vector<double>{-7.25, -7.25} << -7.25 << 0.0;
    QTest::newRow("constant block") << std::vector<double>(500, 3.0e5) << 3.0e5 << 0.0;
}

// Flatness and intermittency need a spread: NaN for fewer than two values or none.
void TestStatistics::undefinedCases() {
    QFETCH(std::vector<double>, x);
    QFETCH(double, expectedMean);
    QFETCH(double, expectedVariance);
    const BlockStatistics s = blockStatistics(x);
    if (std::isnan(expectedMean))
        QVERIFY(std::isnan(s.mean));
    else
        QCOMPARE(s.mean, expectedMean);
    if (std::isnan(expectedVariance)) {
        QVERIFY(std::isnan(s.variance));
        QVERIFY(std::isnan(s.stdev));
    } else {
        QCOMPARE(s.variance, expectedVariance);
        QCOMPARE(s.stdev, 0.0);
    }
    QVERIFY(std::isnan(s.flatness));
    QVERIFY(std::isnan(s.intermittency));
}

// 0.1 is not a binary fraction: its running sum drifts, yet the mean of a block of it is
// exactly 0.1 and the variance exactly zero, not a rounding residue that would give a
// meaningless flatness.
void TestStatistics::constantBlockKeepsItsValue() {
    const std::vector<double> x(24000, 0.1);
    const BlockStatistics s = blockStatistics(x);
    QCOMPARE(s.mean, 0.1);
    QCOMPARE(s.variance, 0.0);
    QVERIFY(std::isnan(s.flatness));
}

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
