// SPDX-License-Identifier: GPL-3.0-or-later
// A record's velocities made again: the calibrations and the air recorded with the run give
// the setup back, on the channels they were used on; a calibration text that cannot be read
// is named and left out.
#include "hotwire/calibration_file.h"
#include "session/velocity_run.h"

#include <QTest>

#include <cmath>

using namespace korvane;
using namespace korvane::hotwire;

namespace {

// A King's-law wire calibrated on channel 5, later used on another channel.
QString calibrationText() {
    ProbeCalibration c;
    c.probe = "P7";
    c.channel = 5;
    c.created = QDateTime(QDate(2026, 5, 2), QTime(10, 0));
    c.wireC = 220;
    c.referenceC = 20;
    for (double u : {2.0, 5.0, 9.0, 14.0})
        c.points.push_back({u, std::sqrt(2.0 + std::pow(u, 0.5)), 0.003, 20.0, 1000});
    c.fit.kind = FitKind::King;
    c.fit.coefficients = {2.0, 1.0, 0.5};
    c.fit.voltageMin = 1.7;
    c.fit.voltageMax = 2.5;
    return QString::fromUtf8(calibrationJson(c));
}

} // namespace

class TestRecordedVelocity : public QObject {
    Q_OBJECT
private slots:
    void setupComesBackFromTheRecord_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("airChannel"); // 0: typed
        QTest::newRow("typed air") << "typed" << 0;
        QTest::newRow("air from a channel") << "channel 4" << 4;
    }
    void setupComesBackFromTheRecord() {
        QFETCH(QString, source);
        QFETCH(int, airChannel);
        QVERIFY(parseCalibration(calibrationText().toUtf8()).calibration);
        RecordVelocity recorded;
        recorded.channels = {2, 3};
        recorded.calibrations = {calibrationText(), "{\"format\": 1, \"probe\": "};
        recorded.ambientC = 23.25;
        recorded.ambientSource = source;
        QStringList problems;
        const VelocitySetup setup = recordedVelocitySetup(recorded, &problems);
        QCOMPARE(setup.calibrations.size(), std::size_t(1));
        QCOMPARE(setup.calibrations[0].channel, 2);
        QCOMPARE(setup.calibrations[0].probe, QString("P7"));
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems[0].startsWith("The calibration recorded for channel 3 cannot be used: "),
                 qPrintable(problems[0]));
        if (airChannel) {
            QCOMPARE(setup.ambient.channel, std::optional<int>(airChannel));
        } else {
            QVERIFY(!setup.ambient.channel);
            QCOMPARE(setup.ambient.typedC, 23.25);
        }
    }
};

QTEST_GUILESS_MAIN(TestRecordedVelocity)
#include "tst_recorded_velocity.moc"
