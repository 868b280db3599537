// SPDX-License-Identifier: GPL-3.0-or-later
// A block's voltages in velocities: the correction for the air's temperature, typed or read
// from a channel, the share outside the calibrated range, and the _vel file's text.
#include "hotwire/velocity.h"

#include <QtTest>

#include <cmath>

using namespace korvane;
using namespace korvane::hotwire;

namespace {

// E^2 = 2 + U^0.5 calibrated from 1.8 to 2.4 V (U from about 1.5 to 13.2 m/s) at 20 °C.
ProbeCalibration king(int channel) {
    ProbeCalibration c;
    c.probe = "k";
    c.channel = channel;
    c.wireC = 220;
    c.referenceC = 20;
    c.fit.kind = FitKind::King;
    c.fit.coefficients = {2.0, 1.0, 0.5};
    c.fit.voltageMin = 1.8;
    c.fit.voltageMax = 2.4;
    return c;
}

// Channel 1 reads the air's temperature (°C), channel 3 the wire (V).
BlockResult block(const std::vector<double>& air, const std::vector<double>& volts) {
    BlockResult r;
    r.hasData = true;
    r.actualChans = {1, 3};
    for (std::size_t i = 0; i < volts.size(); ++i)
        r.raw.time.push_back(double(i) / 100.0);
    r.raw.columns = {air, volts};
    return r;
}

double inverse(double e) {
    return std::pow(e * e - 2.0, 2.0);
}

} // namespace

class VelocityTest : public QObject {
    Q_OBJECT
private slots:
    void convertsThroughTheInverseLaw();
    void correctsForTheAirReadFromAChannel();
    void flagsSamplesOutsideTheRange();
    void refusesWhatCannotBeCorrected();
    void writesTheVelocityFile();
};

void VelocityTest::convertsThroughTheInverseLaw() {
    VelocitySetup setup{{king(3)}, {std::nullopt, 20.0}};
    const VelocityBlock v = velocityBlock(block({20, 20, 20}, {1.9, 2.0, 2.3}), setup);
    QCOMPARE(v.channels, std::vector<int>{3});
    QCOMPARE(v.velocity.rows(), std::size_t(3));
    for (std::size_t i = 0; i < 3; ++i)
        QCOMPARE(v.velocity.columns[0][i], inverse(std::vector<double>{1.9, 2.0, 2.3}[i]));
    QVERIFY(v.warnings.empty());
    QCOMPARE(v.outside, std::vector<std::size_t>{0});
    // A channel without a calibration gives nothing, and is no error.
    const VelocityBlock none = velocityBlock(block({20}, {2.0}), {{king(5)}, {}});
    QVERIFY(none.channels.empty() && none.error.isEmpty());
}

void VelocityTest::correctsForTheAirReadFromAChannel() {
    VelocitySetup setup{{king(3)}, {1, 20.0}};
    // The air's mean is 30 °C: E is scaled by sqrt(200 / 190) before the law.
    const VelocityBlock v = velocityBlock(block({29, 31}, {2.0, 2.1}), setup);
    QCOMPARE(v.ambientC, 30.0);
    const double k = std::sqrt(200.0 / 190.0);
    QCOMPARE(v.velocity.columns[0][0], inverse(2.0 * k));
    QCOMPARE(v.velocity.columns[0][1], inverse(2.1 * k));
}

void VelocityTest::flagsSamplesOutsideTheRange() {
    VelocitySetup setup{{king(3)}, {std::nullopt, 20.0}};
    // 2.5 V is above the range, 1.2 V below A's root (no velocity at all).
    const VelocityBlock v = velocityBlock(block({0, 0, 0, 0}, {2.0, 2.5, 1.2, 2.2}), setup);
    QCOMPARE(v.outside, std::vector<std::size_t>{2});
    QCOMPARE(v.outsideShare, std::vector<double>{0.5});
    QCOMPARE(v.warnings.size(), std::size_t(1));
    QVERIFY2(v.warnings[0].contains("Channel 3: 50.0 % of the samples (2 of 4) lie outside"),
             qPrintable(v.warnings[0]));
    QCOMPARE(v.velocity.columns[0][1], inverse(2.5)); // extrapolated, and said so
    QVERIFY(std::isnan(v.velocity.columns[0][2]));
}

void VelocityTest::refusesWhatCannotBeCorrected() {
    // The temperature channel is not acquired: no velocity rather than a typed guess.
    const VelocityBlock missing = velocityBlock(block({20}, {2.0}), {{king(3)}, {7, 20.0}});
    QVERIFY(missing.channels.empty());
    QVERIFY2(missing.error.contains("channel 7, which this block did not acquire"),
             qPrintable(missing.error));
    // Air as hot as the wire.
    const VelocityBlock hot = velocityBlock(block({20}, {2.0}), {{king(3)}, {std::nullopt, 230}});
    QVERIFY(hot.channels.empty());
    QVERIFY2(hot.error.contains("must be hotter"), qPrintable(hot.error));
}

void VelocityTest::writesTheVelocityFile() {
    const VelocityBlock v = velocityBlock(block({20, 20}, {2.0, 2.1}), {{king(3)}, {}});
    const std::string text = velocityFileText("probe at x=5", v, 3);
    QCOMPARE(QString::fromStdString(text),
             QString("probe at x=5\nprobe at x=5\nTime\tVel_3\t\n0.0000\t4.000\t\n"
                     "0.0100\t%1\t\n")
                 .arg(QString::number(inverse(2.1), 'f', 3)));
    QCOMPARE(velocityFilePath("/d/run_7_140309.txt"), QString("/d/run_7_140309_vel.txt"));
}

QTEST_GUILESS_MAIN(VelocityTest)
#include "tst_velocity.moc"
