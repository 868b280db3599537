// SPDX-License-Identifier: GPL-3.0-or-later
// Hot-wire calibration in the real window against the simulated board, whose channel 3 is a
// wire following a known King's law in a tunnel whose speed the test sets per block: five
// points recover the law, and later blocks are shown, saved and recorded in velocity.
#include "../common/run_fixture.h"
#include "app/hotwire_page.h"
#include "hotwire/calibration_file.h"
#include "record/run_record.h"

#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QTableWidget>

#include <cmath>

using namespace korvane;
using namespace korvane::testing;

namespace {

// The wire: E^2 = 1.6 + 0.9 U^0.45 volts, 0.000157 V a count, 1 % turbulence.
constexpr double kA = 1.6, kB = 0.9, kN = 0.45, kVoltsPerCount = 0.000157;
double lawVelocity(double e) {
    return std::pow((e * e - kA) / kB, 1.0 / kN);
}

// Channel 1 reads the air: 2500 counts x 0.01 = 25 °C.
sim::BoardConfig tunnel() {
    sim::BoardConfig config;
    sim::ChannelSignal wire;
    wire.kind = sim::SignalKind::King;
    wire.kingA = kA;
    wire.kingB = kB;
    wire.kingN = kN;
    wire.turbulence = 0.01;
    wire.voltsPerCount = kVoltsPerCount;
    config.channelSignals[2] = wire;
    sim::ChannelSignal air;
    air.kind = sim::SignalKind::Constant;
    air.offset = 2500;
    config.channelSignals[0] = air;
    return config;
}

struct HotwireBench : ConnectedBench {
    HotwireBench() : ConnectedBench(tunnel()) {
        QDir(hotwire::defaultCalibrationDir()).removeRecursively();
        AcquisitionWindow& win = w();
        tickOnly(win, {1, 3});
        field(win, "entCal1")->setText("0.01");
        field(win, "entCal3")->setText(QString::number(kVoltsPerCount));
        field(win, "entRate")->setText("500");
        field(win, "entAcqTime")->setText("1");
        if (box(win, "chkSubZeros")->isChecked())
            box(win, "chkSubZeros")->click();
    }
    QTableWidget* table(const char* name) { return control<QTableWidget>(w(), name); }
    QComboBox* combo(const char* name) { return control<QComboBox>(w(), name); }
    bool takePoint(double velocity) {
        board->setTunnelVelocity(velocity);
        field(w(), "entRefVelocity")->setText(QString::number(velocity));
        button(w(), "btnCalPoint")->click();
        return QTest::qWaitFor([&] { return w().isRunning(); }, korvane::testing::kPatienceMs) &&
               waitRunEnd(w());
    }
    void calibrate() {
        field(w(), "entProbe")->setText("P1 wire");
        combo("cmbCalChannel")->setCurrentIndex(2);
        field(w(), "entWireTemp")->setText("250");
        field(w(), "entCalAmbient")->setText("21.5");
        combo("cmbFitKind")->setCurrentIndex(1); // King's law, n fitted
    }
};

QString newest(const QString& dir, const QString& pattern) {
    const QStringList names = QDir(dir).entryList({pattern}, QDir::Files, QDir::Time);
    return names.isEmpty() ? QString() : QDir(dir).filePath(names.front());
}

} // namespace

class TestHotwire : public QObject {
    Q_OBJECT
private slots:
    void fivePointsRecoverTheLawAndLaterBlocksAreVelocities();
    void aBadCalibrationFileIsNotUsed();
    void calibrationsInUseComeBackAtTheNextStart();
};

void TestHotwire::fivePointsRecoverTheLawAndLaterBlocksAreVelocities() {
    HotwireBench bench;
    AcquisitionWindow& w = bench.w();
    bench.calibrate();
    for (double u : {3.0, 6.0, 9.0, 15.0, 22.0})
        QVERIFY(bench.takePoint(u));
    QCOMPARE(bench.table("tblCalPoints")->rowCount(), 5);
    // A point taken at the wrong speed is removed and taken again.
    bench.table("tblCalPoints")->selectRow(2);
    button(w, "btnCalRemove")->click();
    QCOMPARE(bench.table("tblCalPoints")->rowCount(), 4);
    QVERIFY(bench.takePoint(10.0));
    QCOMPARE(bench.table("tblCalPoints")->rowCount(), 5);
    QVERIFY(control<QLabel>(w, "lblCalFit")->text().startsWith("E² = "));

    // The fit recovers the law within the noise of five one-second blocks.
    hotwire::FitResult fit;
    const hotwire::ProbeCalibration c =
        w.session().calibrationOf(w.hotwirePage()->calibrationSave(), &fit);
    QVERIFY2(fit.fit, qPrintable(fit.error));
    QCOMPARE(c.referenceC, 21.5);
    for (double u = 3.0; u <= 22.0; u += 0.5) {
        const double e = std::sqrt(kA + kB * std::pow(u, kN));
        QVERIFY2(std::abs(hotwire::velocityOf(c.fit, e) - u) < 0.01 * u,
                 qPrintable(QString("at %1 m/s").arg(u)));
    }
    QVERIFY(fit.rmsPercent < 0.5);

    button(w, "btnCalSave")->click();
    QVERIFY(waitForPane(w, "Written calibration to "));
    const QString calibrationPath = newest(hotwire::defaultCalibrationDir(), "*.json");
    QVERIFY(calibrationPath.endsWith(".json"));
    const hotwire::CalibrationRead saved = hotwire::readCalibrationFile(calibrationPath);
    QVERIFY2(saved.calibration, qPrintable(saved.error));
    QCOMPARE(saved.calibration->fit, c.fit);

    // Channel 3 is given the calibration; the air is typed at the reference temperature.
    button(w, "btnCalRefresh")->click();
    QTRY_COMPARE_WITH_TIMEOUT(bench.table("tblCalFiles")->rowCount(), 1,
                              korvane::testing::kPatienceMs);
    bench.table("tblCalFiles")->selectRow(0);
    bench.combo("cmbUseChannel")->setCurrentIndex(2);
    button(w, "btnCalUse")->click();
    QVERIFY(waitForPane(w, "Channel 3 gives velocities through the calibration of P1 wire"));
    field(w, "entAmbient")->setText("21.5");
    QTest::keyClick(field(w, "entAmbient"), Qt::Key_Return);

    bench.board->setTunnelVelocity(12.0);
    box(w, "chkRecord")->setChecked(true);
    button(w, "btnAcq")->click();
    QVERIFY(waitRunEnd(w));
    QVERIFY(waitForPane(w, "Channel 3 velocity: mean "));
    const QString recordPath = newest(bench.files.path(), "*.h5");
    const QString velPath = newest(bench.files.path(), "*_vel.txt");
    QVERIFY(!velPath.isEmpty() && !recordPath.isEmpty());
    QString error;
    const auto record = readRunRecord(recordPath, &error);
    QVERIFY2(record, qPrintable(error));
    const RecordContent& rc = record->content;
    QVERIFY(rc.velocity);
    QCOMPARE(rc.velocity->channels, std::vector<int>{3});
    QCOMPARE(rc.velocity->ambientC, 21.5);
    QCOMPARE(rc.velocity->calibrations.size(), std::size_t(1));
    QVERIFY(hotwire::parseCalibration(rc.velocity->calibrations[0].toUtf8()).calibration);
    // Each velocity is the calibration's inverse of the voltage the board sent, and their mean
    // is the law's own within the calibration's error.
    const std::size_t rows = rc.block->raw.rows();
    QCOMPARE(rows, std::size_t(500));
    double lawMean = 0;
    for (std::size_t i = 0; i < rows; ++i) {
        const double e = rc.block->counts[i * 2 + 1] * kVoltsPerCount;
        QCOMPARE(rc.velocity->columns[0][i], hotwire::velocityOf(c.fit, e));
        lawMean += lawVelocity(e) / double(rows);
    }
    QVERIFY(std::abs(rc.velocity->mean[0] - lawMean) < 0.005 * lawMean);
    QVERIFY(std::abs(rc.velocity->intensity[0] - 0.01) < 0.002);
    // The statistics table says which quantity each channel is in.
    QTableWidget* stats = bench.table("tblVelocity");
    QCOMPARE(stats->item(0, 1)->text(), QString("voltage, V"));
    QCOMPARE(stats->item(1, 1)->text(), QString("velocity, m/s"));
    QCOMPARE(stats->item(1, 2)->text(), QString::number(rc.velocity->mean[0], 'f', 4));
    QVERIFY(control<QLabel>(w, "lblStatisticsQuantity")
                ->text()
                .contains("Velocity in m/s on channel(s) 3"));
    // The _vel file: the comment twice, the header, one row per sample.
    const QStringList lines = readFile(velPath).split('\n');
    QCOMPARE(lines[2], QString("Time\tVel_3\t"));
    QCOMPARE(lines.size(), 3 + 500 + 1);
    QCOMPARE(lines[3], QString("0.0000\t%1\t").arg(rc.velocity->columns[0][0], 0, 'f', 3));

    // The air read from channel 1 (25 °C): the voltages are corrected before the fit.
    control<QRadioButton>(w, "radAmbientChannel")->setChecked(true);
    bench.combo("cmbAmbientChannel")->setCurrentIndex(0);
    button(w, "btnAcq")->click();
    QVERIFY(waitRunEnd(w));
    QTRY_VERIFY_WITH_TIMEOUT(newest(bench.files.path(), "*.h5") != recordPath,
                             korvane::testing::kPatienceMs);
    const QString warmPath = newest(bench.files.path(), "*.h5");
    const auto warm = readRunRecord(warmPath, &error);
    QVERIFY2(warm, qPrintable(error));
    QCOMPARE(warm->content.velocity->ambientC, 25.0);
    QCOMPARE(warm->content.velocity->ambientSource, QString("channel 1"));
    const double k = std::sqrt((250.0 - 21.5) / (250.0 - 25.0));
    for (std::size_t i = 0; i < 10; ++i)
        QCOMPARE(warm->content.velocity->columns[0][i],
                 hotwire::velocityOf(c.fit,
                                     warm->content.block->counts[i * 2 + 1] * kVoltsPerCount * k));

    // Opened again, the record's velocities are made again through the calibration recorded
    // with it, the air read from channel 1 as it was: the same numbers.
    std::shared_ptr<const hotwire::VelocityBlock> reopened;
    const auto seen = QObject::connect(&w.session(), &AcquisitionSession::blockProcessed, &w,
                                       [&](const ProcessedBlock& b) { reopened = b.velocity; });
    w.openRun(warmPath);
    QVERIFY(waitForPane(w, "Velocities of channel(s) 3 made again through the calibrations "
                           "recorded with the run.\n"));
    QObject::disconnect(seen);
    QVERIFY(reopened);
    QCOMPARE(reopened->channels, std::vector<int>{3});
    QCOMPARE(reopened->ambientC, 25.0);
    QCOMPARE(reopened->velocity.columns[0], warm->content.velocity->columns[0]);
    QCOMPARE(stats->item(1, 1)->text(), QString("velocity, m/s"));
    // Saved again where only velocity files of the next seconds stand: none is written over,
    // the run moves on to the next number.
    const QString run = field(w, "entRun")->text();
    const QString stem = bench.files.path() + "/" + field(w, "entPrefix")->text() + run + "_";
    const QTime now = QTime::currentTime();
    for (int s = 0; s < 20; ++s) {
        QFile taken(stem + now.addSecs(s).toString("HHmmss") + "_vel.txt");
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.write("taken");
    }
    button(w, "btnSaveRun")->click();
    QVERIFY(waitForPane(w, "exists already - saved as run " + QString::number(run.toInt() + 1) +
                               " instead of run " + run));
    // The save goes on after its message: the next block once it is done.
    QVERIFY(QTest::qWaitFor([&] { return button(w, "btnAcq")->isEnabled(); }, 20000));
    for (int s = 0; s < 20; ++s)
        QCOMPARE(readFile(stem + now.addSecs(s).toString("HHmmss") + "_vel.txt"), QString("taken"));

    // Above the calibrated range every sample is flagged, in the panes and the table.
    bench.board->setTunnelVelocity(40.0);
    control<QRadioButton>(w, "radAmbientTyped")->setChecked(true);
    button(w, "btnAcq")->click();
    QVERIFY(waitRunEnd(w));
    QVERIFY(waitForPane(w, "Channel 3: 100.0 % of the samples (500 of 500) lie outside"));
    QCOMPARE(stats->item(1, 5)->text(), QString("100.0"));
}

void TestHotwire::aBadCalibrationFileIsNotUsed() {
    HotwireBench bench;
    AcquisitionWindow& w = bench.w();
    QDir().mkpath(hotwire::defaultCalibrationDir());
    QFile torn(hotwire::defaultCalibrationDir() + "/torn.json");
    QVERIFY(torn.open(QIODevice::WriteOnly));
    torn.write("{\"format\": \"korvane-hotwire-calibration\", \"version\": 1, \"probe\"");
    torn.close();
    button(w, "btnCalRefresh")->click();
    QTRY_COMPARE_WITH_TIMEOUT(bench.table("tblCalFiles")->rowCount(), 1,
                              korvane::testing::kPatienceMs);
    QCOMPARE(bench.table("tblCalFiles")->item(0, 4)->text(), QString("not usable"));
    bench.table("tblCalFiles")->selectRow(0);
    button(w, "btnCalUse")->click();
    QVERIFY(waitForPane(w, "torn.json is not used: not a complete calibration file"));
    QVERIFY(w.session().velocitySetup().empty());
    // A block is then in volts only, and says so.
    button(w, "btnAcq")->click();
    QVERIFY(waitRunEnd(w));
    QTRY_COMPARE_WITH_TIMEOUT(bench.table("tblVelocity")->rowCount(), 2,
                              korvane::testing::kPatienceMs);
    QCOMPARE(bench.table("tblVelocity")->item(1, 1)->text(), QString("voltage, V"));
    QVERIFY(newest(bench.files.path(), "*_vel.txt").isEmpty());
}

// The settings remember which file each channel was given and where the air is read; a file
// gone since is said in the panes and the others are used.
void TestHotwire::calibrationsInUseComeBackAtTheNextStart() {
    SettingsFolder settings;
    QDir(hotwire::defaultCalibrationDir()).removeRecursively();
    hotwire::ProbeCalibration c;
    c.probe = "kept";
    c.channel = 4;
    c.created = QDateTime::currentDateTime();
    c.wireC = 250;
    c.referenceC = 20;
    c.fit.coefficients = {1.0, 2.0};
    c.fit.voltageMax = 3;
    const QString path = hotwire::defaultCalibrationDir() + "/kept.json";
    QCOMPARE(hotwire::writeCalibrationFile(path, c), QString());
    QDir().mkpath(QFileInfo(settings.configFile()).absolutePath());
    QFile config(settings.configFile());
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QString("[general]\nhotwire_2 = %1\nhotwire_5 = %2\nhotwire_air = channel 1\n")
                     .arg(path, hotwire::defaultCalibrationDir() + "/gone.json")
                     .toUtf8());
    config.close();

    AcquisitionWindow w(portsOf({}), fastTiming());
    QTRY_COMPARE_WITH_TIMEOUT(w.session().velocitySetup().calibrations.size(), std::size_t(1),
                              korvane::testing::kPatienceMs);
    QCOMPARE(w.session().velocitySetup().calibrations[0].channel, 2); // the channel it was given
    QCOMPARE(w.session().velocitySetup().ambient.channel, std::optional<int>(1));
    QVERIFY(control<QRadioButton>(w, "radAmbientChannel")->isChecked());
    QVERIFY(waitForPane(w, "gone.json cannot be read"));

    control<QComboBox>(w, "cmbUseChannel")->setCurrentIndex(1);
    button(w, "btnCalUnuse")->click();
    QVERIFY(w.session().velocitySetup().empty());
    QTRY_VERIFY_WITH_TIMEOUT(readFile(settings.configFile()).contains("hotwire_2 = \n"),
                             korvane::testing::kPatienceMs);
}

QTEST_MAIN(TestHotwire)
#include "test_hotwire.moc"
