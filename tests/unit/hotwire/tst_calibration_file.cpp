// SPDX-License-Identifier: GPL-3.0-or-later
// The calibration file: written and read back whole, refused with a reason when torn, newer
// or holding what is not a number; the folder's list; the temperature-corrected fit.
#include "hotwire/calibration_file.h"
#include "hotwire/reference.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#ifdef Q_OS_LINUX
#include "../../common/disk_faults.h"
#endif
#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

using namespace korvane::hotwire;

namespace {

// Five points of E^2 = 1.6 + 0.9 U^0.45 at 20 °C, one taken at 23 °C.
ProbeCalibration sample() {
    ProbeCalibration c;
    c.probe = "P12 wire/A";
    c.channel = 3;
    c.created = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53));
    c.wireC = 250;
    c.overheatRatio = 1.8;
    c.programVersion = "1.6";
    for (double u : {2.0, 4.0, 8.0, 12.0, 16.0}) {
        const double ambient = u == 8.0 ? 23.0 : 20.0;
        const double e = std::sqrt(1.6 + 0.9 * std::pow(u, 0.45));
        // The voltage a hotter room gives: the correction must undo it.
        const double measured = e * std::sqrt((250.0 - ambient) / (250.0 - 20.6));
        c.points.push_back({u, measured, 0.004, ambient, 2000});
    }
    return c;
}

} // namespace

class CalibrationFileTest : public QObject {
    Q_OBJECT
private slots:
    void correctsEachPointToTheReference();
    void writesAndReadsBackWhole();
    void aFullDiskLeavesTheOldFile();
    void refusesBadFiles_data();
    void refusesBadFiles();
    void listsTheFolderNewestFirst();
    void readsOnlyRegularFiles();
    void airAndPitot();
};

void CalibrationFileTest::correctsEachPointToTheReference() {
    ProbeCalibration c = sample();
    FitOptions options;
    options.kind = FitKind::King;
    const FitResult r = calibrate(c, options);
    QVERIFY2(r.fit, qPrintable(r.error));
    QCOMPARE(c.referenceC, 20.6); // the points' mean
    // The law comes back exactly: the 23 °C point was corrected like the others.
    QVERIFY(std::abs(c.fit.coefficients[0] - 1.6) < 1e-9);
    QVERIFY(std::abs(c.fit.coefficients[1] - 0.9) < 1e-9);
    QVERIFY(std::abs(c.fit.coefficients[2] - 0.45) < 1e-9);
    QVERIFY(c.rmsVelocity < 1e-9);

    ProbeCalibration cold = sample();
    cold.wireC = 22; // colder than a point's air
    QVERIFY(!calibrate(cold, options).fit);
}

void CalibrationFileTest::writesAndReadsBackWhole() {
    QTemporaryDir dir;
    ProbeCalibration c = sample();
    FitOptions options; // order 4, exactly five points: a warning, but a fit
    QVERIFY(calibrate(c, options).fit);
    const QString path = dir.filePath("sub/" + calibrationFileName(c));
    QVERIFY(path.endsWith("P12wireA_ch3_20260314-092653.json"));
    QCOMPARE(writeCalibrationFile(path, c), QString());
    const CalibrationRead back = readCalibrationFile(path);
    QVERIFY2(back.calibration, qPrintable(back.error));
    QCOMPARE(*back.calibration, c);
    QCOMPARE(calibrationJson(*back.calibration), calibrationJson(c));
}

// The new calibration is larger than the room left: the write fails part of the way, and the
// old file must stay as it was (a commit without the size check put a torn file in its place).
void CalibrationFileTest::aFullDiskLeavesTheOldFile() {
#ifndef Q_OS_LINUX
    QSKIP("the full disk is made with Linux calls");
#else
    QTemporaryDir scratch;
    const QString folder = scratch.filePath("calibrations");
    QVERIFY(QDir().mkpath(folder));
    korvane::testing::TmpfsMount disk(folder, 0, "size=64k");
    if (!disk.ok())
        QSKIP(qPrintable("no tmpfs can be mounted here: " + disk.error()));
    const QString path = folder + "/P12_ch3.json";
    QVERIFY(writeCalibrationFile(path, sample()).isEmpty());
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    // The disk filled but for one page.
    QFile filler(folder + "/filler");
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray page(4096, 'f');
    while (filler.write(page) == page.size()) {
    }
    QVERIFY(filler.resize(std::max<qint64>(0, filler.size() - page.size())));
    filler.close();
    ProbeCalibration larger = sample();
    for (int i = 0; i < 30; ++i)
        larger.points.push_back(larger.points[i % 5]);
    // More than the room left, less than a write buffer holds: the failure shows only when the
    // buffer is flushed, which is what a commit without the size check missed.
    const qsizetype size = calibrationJson(larger).size();
    QVERIFY2(size > 2 * page.size() && size < 16000, qPrintable(QString::number(size)));

    const QString error = writeCalibrationFile(path, larger);
    QCOMPARE(error, QDir::toNativeSeparators(path) + ": No space left on device");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             QStringList({"filler", "P12_ch3.json"}));
#endif
}

void CalibrationFileTest::refusesBadFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    ProbeCalibration c = sample();
    calibrate(c, FitOptions{});
    const QByteArray good = calibrationJson(c);
    const auto edited = [&](auto change) {
        QJsonObject o = QJsonDocument::fromJson(good).object();
        change(o);
        return QJsonDocument(o).toJson();
    };
    QTest::newRow("torn") << good.left(good.size() / 2) << "not a complete calibration file";
    QTest::newRow("empty") << QByteArray() << "not a complete calibration file";
    QTest::newRow("a list") << QByteArray("[1,2]") << "no JSON object";
    QTest::newRow("other JSON") << QByteArray("{\"a\":1}") << "not a Korvane hot-wire";
    QTest::newRow("newer") << edited([](QJsonObject& o) { o["version"] = 2; })
                           << "newer Korvane (format version 2; this one reads up to 1)";
    QTest::newRow("version text") << edited([](QJsonObject& o) { o["version"] = "1"; })
                                  << "format version is not";
    QTest::newRow("wire temperature text")
        << edited([](QJsonObject& o) { o["wire_temperature_c"] = "hot"; })
        << "\"wire_temperature_c\" of the file is not a number";
    QTest::newRow("coefficient text") << edited([](QJsonObject& o) {
        QJsonObject fit = o["fit"].toObject();
        fit["coefficients"] = QJsonArray{1, "x", 3, 4, 5};
        o["fit"] = fit;
    }) << "holds something that is not a number";
    QTest::newRow("order and coefficients differ") << edited([](QJsonObject& o) {
        QJsonObject fit = o["fit"].toObject();
        fit["order"] = 3;
        o["fit"] = fit;
    }) << "does not match its 5 coefficients";
    QTest::newRow("point voltage null") << edited([](QJsonObject& o) {
        QJsonArray points = o["points"].toArray();
        QJsonObject p = points[1].toObject();
        p["voltage_v"] = QJsonValue();
        points[1] = p;
        o["points"] = points;
    }) << "\"voltage_v\" of point 2 is not a number";
    QTest::newRow("channel 17") << edited([](QJsonObject& o) { o["channel"] = 17; })
                                << "channel is not a whole number from 1 to 16";
    QTest::newRow("no date") << edited([](QJsonObject& o) { o["created"] = "yesterday"; })
                             << "is not a date and time";
    QTest::newRow("range reversed") << edited([](QJsonObject& o) {
        QJsonObject fit = o["fit"].toObject();
        fit["voltage_range_v"] = QJsonArray{2.5, 1.5};
        o["fit"] = fit;
    }) << "the smaller first";
}

void CalibrationFileTest::refusesBadFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    const CalibrationRead parsed = parseCalibration(bytes);
    QVERIFY(!parsed.calibration);
    QVERIFY2(parsed.error.contains(reason), qPrintable(parsed.error));
    // Read from a file, the message names it and says it is not used.
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.json");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    const CalibrationRead read = readCalibrationFile(path);
    QVERIFY(!read.calibration);
    QVERIFY(read.error.startsWith("The calibration " + QDir::toNativeSeparators(path) +
                                  " is not used: "));
}

// /dev/zero once grew the program by 100 MB a second (its size reads 0), and a FIFO took a
// pool thread for ever.
void CalibrationFileTest::readsOnlyRegularFiles() {
#if defined(Q_OS_UNIX)
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo.json");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {QString("/dev/zero"), fifo}) {
        const CalibrationRead read = readCalibrationFile(path);
        QVERIFY(!read.calibration);
        QCOMPARE(read.error, "The calibration " + QDir::toNativeSeparators(path) +
                                 " is not used: it is not a regular file");
    }
#else
    QSKIP("FIFOs and /dev/zero are POSIX's");
#endif
}

void CalibrationFileTest::listsTheFolderNewestFirst() {
    QTemporaryDir dir;
    ProbeCalibration older = sample(), newer = sample();
    calibrate(older, FitOptions{});
    calibrate(newer, FitOptions{});
    newer.created = older.created.addDays(2);
    QCOMPARE(writeCalibrationFile(dir.filePath(calibrationFileName(older)), older), QString());
    QCOMPARE(writeCalibrationFile(dir.filePath(calibrationFileName(newer)), newer), QString());
    QFile torn(dir.filePath("a_torn.json"));
    QVERIFY(torn.open(QIODevice::WriteOnly));
    torn.write("{\"format\": \"korvane-hot");
    torn.close();
    const std::vector<CalibrationEntry> list = listCalibrations(dir.path());
    QCOMPARE(list.size(), std::size_t(3));
    QCOMPARE(list[0].calibration->created, newer.created);
    QCOMPARE(list[1].calibration->created, older.created);
    QVERIFY(!list[2].calibration);
    QVERIFY(list[2].error.contains("not a complete calibration file"));
    QCOMPARE(ageText(older.created, newer.created), QString("2 days"));
    QCOMPARE(ageText(older.created, older.created.addSecs(3 * 3600 + 5)), QString("3 h"));
}

void CalibrationFileTest::airAndPitot() {
    // 101325 Pa at 15 °C: the standard atmosphere's 1.2250 kg/m^3.
    QVERIFY(std::abs(airDensity(101325, 15) - 1.2250) < 5e-5);
    QCOMPARE(pitotVelocity(2 * 1.2, 1.2), 2.0);
    QVERIFY(std::isnan(pitotVelocity(-1, 1.2)));
    QCOMPARE(temperatureCorrected(2.0, 250, 20, 20), 2.0);
    // Warmer air cools the wire less: the corrected voltage is higher.
    QVERIFY(temperatureCorrected(2.0, 250, 20, 25) > 2.0);
    QVERIFY(std::isnan(temperatureCorrected(2.0, 20, 20, 25)));
}

QTEST_GUILESS_MAIN(CalibrationFileTest)
#include "tst_calibration_file.moc"
