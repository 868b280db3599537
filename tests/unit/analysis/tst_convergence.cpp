// SPDX-License-Identifier: GPL-3.0-or-later
// The decision after each block of a point that converges: converged, going on, the maximum
// reached, a mean too close to zero for a percentage, a block without figures, and the
// pooled figures against sums over every sample; the quantity's names.

#include "analysis/convergence.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <numeric>

using namespace korvane::analysis;

// Tests the decision to stop or go on measuring a point, from the figures of its blocks. Each
// decision row builds blocks from a mean, a spread and an integral time scale, and
// pooledConvergence combines them into a state, a note and a percentage: the standard error
// relative to the mean. convergenceText must then tell the same outcome in words. Further tests
// compare the pooled figures with sums over raw samples, and check how quantity names and goals
// are accepted or refused. The metatypes let the two enums serve as test columns.
Q_DECLARE_METATYPE(ConvergenceState)
Q_DECLARE_METATYPE(ConvergenceNote)

namespace {

// Stands for a figure that could not be worked out, both in the blocks given and in the percentage
// expected.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 1000 samples at 1 kHz with T_int = 10 ms: N_ind = 50 per block, so the standard error of
// one block is sd / sqrt(50).
ConvergenceBlock block(double mean, double sd = 1.0, double tint = 0.01, std::size_t n = 1000) {
    ConvergenceBlock b;
    b.samples = n;
    b.sampleRate = 1000;
    b.mean = mean;
    b.stdev = sd;
    b.integralTimeScale = tint;
    return b;
}

using Blocks = std::vector<ConvergenceBlock>;

} // namespace

class TestConvergence : public QObject {
    Q_OBJECT
private slots:
    void decision_data() {
        QTest::addColumn<Blocks>("blocks");
        QTest::addColumn<double>("target");
        QTest::addColumn<int>("maxBlocks");
        QTest::addColumn<ConvergenceState>("state");
        QTest::addColumn<ConvergenceNote>("note");
        QTest::addColumn<double>("percent");                // NaN: none
        // In numbers: the standard error is 1 / sqrt(50) = 0.1414, which at a mean of 100 is
        // 0.1414 %. The targets below are set around this figure.
        const double one = 100.0 / std::sqrt(50.0) / 100.0; // % of one block at mean 100, sd 1
        using S = ConvergenceState;
        using N = ConvergenceNote;
        QTest::newRow("one block, converged")
            << Blocks{block(100)} << 1.0 << 20 << S::Converged << N::None << one;
        // 0.1414 % is above the target of 0.1 %, and 19 more blocks are allowed; the next row
        // differs only in allowing none, which turns going on into the maximum reached.
        QTest::newRow("one block, going on")
            << Blocks{block(100)} << 0.1 << 20 << S::GoingOn << N::None << one;
        QTest::newRow("one block, one allowed")
            << Blocks{block(100)} << 0.1 << 1 << S::MaxBlocks << N::None << one;
        // Four blocks halve the standard error of one.
        QTest::newRow("four blocks, converged")
            << Blocks(4, block(100)) << one * 0.51 << 20 << S::Converged << N::None << one / 2;
        // Three blocks give 0.1414 / sqrt(3) = 0.0816 %, still above the target of 0.0721 %; the
        // fourth brings it down to 0.0707 % and below.
        QTest::newRow("three blocks, going on") << Blocks(3, block(100)) << one * 0.51 << 20
                                                << S::GoingOn << N::None << one / std::sqrt(3.0);
        QTest::newRow("the maximum reached") << Blocks(3, block(100)) << one * 0.51 << 3
                                             << S::MaxBlocks << N::None << one / std::sqrt(3.0);
        // Both conditions hold here, target met and no blocks left, so the target has to be tested
        // before the maximum.
        QTest::newRow("converged on the last allowed block wins")
            << Blocks(4, block(100)) << one * 0.51 << 4 << S::Converged << N::None << one / 2;
        // The target is a bound to fall below, not to reach.
        // N_ind = 4 and a percentage of exactly 1.
        QTest::newRow("exactly at the target")
            << Blocks{block(50, 1, 0.125)} << 1.0 << 20 << S::GoingOn << N::None << 1.0;
        // Standard error 0.1414: a mean of 0.2 is inside two of them.
        QTest::newRow("mean near zero")
            << Blocks{block(0.2)} << 50.0 << 20 << S::GoingOn << N::MeanNearZero << kNaN;
        // Two blocks double N_ind to 100, so the standard error is 0.1; a mean of -0.15 lies
        // within 0.2 of zero, whatever its sign.
        QTest::newRow("mean near zero at the maximum")
            << Blocks(2, block(-0.15)) << 50.0 << 2 << S::MaxBlocks << N::MeanNearZero << kNaN;
        QTest::newRow("mean zero")
            << Blocks{block(0.0)} << 100.0 << 20 << S::GoingOn << N::MeanNearZero << kNaN;
        // Twice the standard error is 0.283, so 0.3 just counts as different from zero. The
        // percentage, 47.1, is given but lies far above the target of 10.
        QTest::newRow("mean just clear of zero")
            << Blocks{block(0.3)} << 10.0 << 20 << S::GoingOn << N::None << 100 * 0.1414214 / 0.3;
        // The percentage is taken of the size of the mean; with its sign it would be negative and
        // pass below any target.
        QTest::newRow("negative mean")
            << Blocks{block(-100)} << 1.0 << 20 << S::Converged << N::None << one;
        // One block without an integral scale leaves the whole point undefined. The first block
        // alone would have met the target, but it is not used without the second.
        QTest::newRow("no integral scale") << Blocks{block(100), block(100, 1, kNaN)} << 50.0 << 20
                                           << S::GoingOn << N::IntegralUndefined << kNaN;
        // Running out of blocks ends the point even when there is no percentage to judge.
        QTest::newRow("no integral scale at the maximum")
            << Blocks{block(100, 1, kNaN)} << 50.0 << 1 << S::MaxBlocks << N::IntegralUndefined
            << kNaN;
        // A single sample has neither spread nor integral scale. The note names the block, so that
        // check comes before the one on the integral scale.
        QTest::newRow("a block of one sample") << Blocks{block(100, kNaN, kNaN, 1)} << 50.0 << 20
                                               << S::GoingOn << N::BlockUndefined << kNaN;
        QTest::newRow("no blocks") << Blocks{} << 50.0 << 20 << S::GoingOn << N::NoBlocks << kNaN;
    }

    void decision() {
        QFETCH(Blocks, blocks);
        QFETCH(double, target);
        QFETCH(int, maxBlocks);
        QFETCH(ConvergenceState, state);
        QFETCH(ConvergenceNote, note);
        QFETCH(double, percent);
        const ConvergenceGoal goal{target, maxBlocks};
        // The goals in the table must be usable ones; a refused goal would make the row test
        // something else.
        QVERIFY(goalProblem(goal).empty());
        const Convergence c = pooledConvergence(blocks, goal);
        // The braces name the quantity, channel 3 and not a velocity, which is the ch3 looked for
        // in the text below.
        const std::string text = convergenceText(c, goal, {3, false});
        QVERIFY2(c.state == state, text.c_str());
        QVERIFY2(c.note == note, text.c_str());
        // Counts all the blocks given, those without figures included.
        QCOMPARE(c.blocks, int(blocks.size()));
        // NaN equals nothing, itself included, so a missing percentage needs its own branch. The
        // tolerance in the other one leaves room for the pooled divisor: four equal blocks of 1000
        // have a spread of sqrt(3996 / 3999), about 0.04 % under 1.
        if (std::isnan(percent)) {
            QVERIFY2(std::isnan(c.percent), text.c_str());
            // Said, with the reason, never a made-up figure.
            QVERIFY2(text.find(convergenceNoteText(c)) != std::string::npos, text.c_str());
            QVERIFY2(text.find(" %,") == std::string::npos, text.c_str());
        } else {
            // Blocks pooled: the spread's divisor is N - 1 of all samples, not n - 1 of each.
            QVERIFY2(std::abs(c.percent - percent) <= 1e-3 * percent, text.c_str());
        }
        // Each state has its own wording, so a text that tells another state than the one decided
        // fails here.
        const char* word = state == ConvergenceState::Converged   ? "Converged: ch3"
                           : state == ConvergenceState::MaxBlocks ? "Not converged: the maximum"
                                                                  : ": going on.";
        QVERIFY2(text.find(word) != std::string::npos, text.c_str());
    }

    // The pooled mean, spread and integral scale are those of every sample taken together:
    // blocks of different lengths and means, against sums over the samples themselves.
    void pooledFiguresAreThoseOfAllSamples() {
        // Unequal lengths and means make shortcuts show: the mean of all nine samples is 50 / 9 =
        // 5.56, while the plain average of the block means 2.5, 11 and 6 is 6.5.
        const std::vector<std::vector<double>> samples = {{1, 2, 3, 4}, {10, 12}, {5, 6, 7}};
        const std::vector<double> tints = {0.5, 2.0, 1.0}; // s, at 1 Hz
        Blocks blocks;
        std::vector<double> all;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::vector<double>& x = samples[i];
            const double m = std::accumulate(x.begin(), x.end(), 0.0) / double(x.size());
            double ss = 0;
            for (double v : x)
                ss += (v - m) * (v - m);
            ConvergenceBlock b;
            b.samples = x.size();
            b.sampleRate = 1.0;
            b.mean = m;
            // Each block's spread has the divisor n - 1, so pooling must multiply by n - 1 to get
            // the sum of squares back. Here these sums are 5, 2 and 2; the rest of the total of
            // 106.2 comes from the differences between block means.
            b.stdev = std::sqrt(ss / double(x.size() - 1));
            b.integralTimeScale = tints[i];
            blocks.push_back(b);
            all.insert(all.end(), x.begin(), x.end());
        }
        const double m = std::accumulate(all.begin(), all.end(), 0.0) / double(all.size());
        double ss = 0;
        for (double v : all)
            ss += (v - m) * (v - m);
        const double sd = std::sqrt(ss / double(all.size() - 1));
        // Weighted by samples, (2 + 4 + 3) / 9 = 1 s; an unweighted average would give 1.17 s.
        // With 9 s of data that makes 4.5 independent samples.
        const double tint = (4 * 0.5 + 2 * 2.0 + 3 * 1.0) / 9.0;
        const Convergence c = pooledConvergence(blocks, {1.0, 20});
        QCOMPARE(c.seconds, 9.0);
        QVERIFY(std::abs(c.mean - m) < 1e-12);
        QVERIFY(std::abs(c.stdev - sd) < 1e-12);
        QVERIFY(std::abs(c.integralTimeScale - tint) < 1e-12);
        QVERIFY(std::abs(c.independentSamples - 9.0 / (2 * tint)) < 1e-12);
        QVERIFY(std::abs(c.standardError - sd / std::sqrt(9.0 / (2 * tint))) < 1e-12);
    }

    // A drift from block to block shows as spread: the standard error grows with it.
    void aDriftBetweenBlocksWidensTheStandardError() {
        const Convergence steady = pooledConvergence({block(100), block(100)}, {1.0, 20});
        const Convergence drift = pooledConvergence({block(99), block(101)}, {1.0, 20});
        QCOMPARE(steady.mean, drift.mean);
        // The means 99 and 101 add 2000 to a sum of squares of 1998, so the spread, and with it
        // the standard error, grows by about sqrt(2) = 1.41; 1.3 leaves a margin.
        QVERIFY(drift.standardError > 1.3 * steady.standardError);
    }

    void quantities_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("channel"); // 0: refused
        QTest::addColumn<bool>("velocity");
        QTest::newRow("ch3") << "ch3" << 3 << false;
        QTest::newRow("spaces, capitals") << "  CH16 " << 16 << false;
        QTest::newRow("velocity") << "velocity ch3" << 3 << true;
        QTest::newRow("velocity, spaces") << "Velocity   ch1" << 1 << true;
        QTest::newRow("channel 0") << "ch0" << 0 << false;
        // Channels run from 1 to 16; the first number past either end is refused like any text
        // that cannot be read.
        QTest::newRow("channel 17") << "ch17" << 0 << false;
        QTest::newRow("no number") << "ch" << 0 << false;
        QTest::newRow("not a channel") << "3" << 0 << false;
        QTest::newRow("trailing text") << "ch3x" << 0 << false;
        QTest::newRow("glued") << "velocitych3" << 0 << false;
        QTest::newRow("empty") << "" << 0 << false;
    }

    void quantities() {
        QFETCH(QString, text);
        QFETCH(int, channel);
        QFETCH(bool, velocity);
        std::string error;
        const auto q = parseConvergenceQuantity(text.toStdString(), &error);
        if (channel == 0) {
            // A refusal has to come with a message, not just an empty result.
            QVERIFY(!q);
            QVERIFY(!error.empty());
            return;
        }
        // A failed check leaves the function here, so the result is not dereferenced when it is
        // empty.
        QVERIFY2(q, error.c_str());
        QCOMPARE(q->channel, channel);
        QCOMPARE(q->velocity, velocity);
        // The name written for a quantity must read back as the same quantity, whatever spaces or
        // capitals the input had.
        QCOMPARE(parseConvergenceQuantity(quantityName(*q)), q);
    }

    void goals_data() {
        QTest::addColumn<double>("target");
        QTest::addColumn<int>("maxBlocks");
        QTest::addColumn<bool>("usable");
        QTest::newRow("usual") << 1.0 << 20 << true;
        QTest::newRow("one block") << 0.5 << 1 << true;
        QTest::newRow("zero target") << 0.0 << 20 << false;
        QTest::newRow("negative target") << -1.0 << 20 << false;
        // NaN compares false with everything, so a test for a target of 0 or below would let it
        // through.
        QTest::newRow("NaN target") << kNaN << 20 << false;
        QTest::newRow("no blocks") << 1.0 << 0 << false;
    }

    void goals() {
        QFETCH(double, target);
        QFETCH(int, maxBlocks);
        QFETCH(bool, usable);
        // Only whether a problem is reported is checked, not its wording. The smallest maximum
        // accepted is 1.
        QCOMPARE(goalProblem({target, maxBlocks}).empty(), usable);
    }
};

QTEST_APPLESS_MAIN(TestConvergence)
#include "tst_convergence.moc"
