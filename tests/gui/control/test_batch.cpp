// SPDX-License-Identifier: GPL-3.0-or-later
// korvane --batch against the simulated board: a thirty-point plan yields thirty saved runs
// and a series file while the user's settings file stays as it was; a bad plan ends with
// exit code 1 and says where it is wrong, before a board is touched; a board that is not
// there is a device error, a folder that cannot be made a disk error; Ctrl+C stops the block
// in flight, which is saved, and the series holds it.
#include "../../common/patience.h"
#include "../../common/sim_boards.h"
#include "device/sim/simulated_board.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace korvane;

namespace {

// Runs the program as a child process on a JSON plan and judges it by its exit code, its two
// output streams and the files it leaves. BatchHarness gives the child a private environment,
// writes the plan and starts the program, and finish() gathers the result in an Outcome. Tests
// that need a device run a simulated board on their own side and put its port path into the plan.
// start() has to come before finish(); run() does both, while tests that interfere with a running
// block call them separately.
struct Outcome {
    // A crash or a death by signal is reported as -1, which no real exit status (0 to 255) can
    // equal.
    int code = -1;
    QString out, err;
};

// One harness owns one temporary folder and runs one process at a time. The folder is declared
// first and so destroyed last, after the process that works in it.
class BatchHarness {
public:
    BatchHarness() {
        // The program's own settings, journals and socket, apart from the user's.
        env_ = QProcessEnvironment::systemEnvironment();
        // Only the child sees these values, because they go into a copy of the environment; the
        // test process keeps its own.
        env_.insert("APPDATA", dir_.filePath("appdata"));
        env_.insert("XDG_DATA_HOME", dir_.filePath("data"));
        // The process id keeps test programs that run at the same time from sharing a name derived
        // from the user.
        env_.insert("USER", QString("batch-test-%1").arg(QCoreApplication::applicationPid()));
        env_.remove("QT_QPA_PLATFORM"); // no display is needed
        // Opening a QFile does not create folders, so this one has to exist before a test can
        // write its own config.ini.
        QDir().mkpath(dir_.filePath("appdata/Korvane"));
    }
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString settingsFile() const { return dir_.filePath("appdata/Korvane/config.ini"); }

    // Returns the full path of plan1.json, plan2.json and so on, so a second plan does not
    // overwrite the first. The file is closed on return, which puts all of its bytes on disk
    // before the program reads them.
    QString writePlan(const QByteArray& json) {
        const QString file = dir_.filePath(QString("plan%1.json").arg(++plans_));
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(json);
        return file;
    }

    // The time limit is only stored here. It starts to count when finish() is called, so time a
    // test spends in between is not part of it.
    void start(const QString& plan, int ms = 120000) {
        process_.setProcessEnvironment(env_);
        process_.start(KORVANE_PROGRAM, {"--batch", plan});
        process_.waitForStarted();
        timeoutMs_ = ms;
    }
    Outcome finish() {
        Outcome o;
        if (!process_.waitForFinished(timeoutMs_))
            process_.kill();
        // A normal exit passes the program's own code on; the signal test relies on this to tell a
        // handled signal from a fatal one.
        o.code = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
        // Only output not yet read is returned. A test that has already read from process() does
        // not find that part in the Outcome.
        o.out = QString::fromUtf8(process_.readAllStandardOutput());
        o.err = QString::fromUtf8(process_.readAllStandardError());
        return o;
    }
    // This blocks without running the test's event loop, so the simulated board has to serve its
    // port without help from that loop.
    Outcome run(const QByteArray& json) {
        start(writePlan(json));
        return finish();
    }
    // Lets a test read output or send a signal between start() and finish().
    QProcess& process() { return process_; }

private:
    QTemporaryDir dir_;
    QProcessEnvironment env_;
    QProcess process_;
    int plans_ = 0;
    int timeoutMs_ = 120000;
};

// Passing true makes the board send a block as fast as it can, which keeps long plans short; false
// keeps real time, for tests that must catch a block half-way. A board that does not start aborts
// the whole test program.
std::unique_ptr<sim::SimulatedBoard> board(bool flatOut) {
    sim::BoardConfig config;
    config.flatOut = flatOut;
    auto b = std::make_unique<sim::SimulatedBoard>(config);
    if (!b->start())
        qFatal("cannot start the simulated board");
    return b;
}

// Gives the file's rows without the empty piece that split() leaves after a final newline:
// "a\nb\n" yields two rows, not three. A file that cannot be opened gives an empty list, so the
// callers' row counts fail.
QStringList lines(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList all = QString::fromUtf8(f.readAll()).split('\n');
    if (!all.isEmpty() && all.last().isEmpty())
        all.removeLast();
    return all;
}

} // namespace

// Each test builds its own harness and, where needed, its own board, so the tests share no state
// and can run in any order.
class TestBatch : public QObject {
    Q_OBJECT
private slots:
    void thirtyPointsGiveThirtyRunsAndASeries() {
        BatchHarness h;
        const auto b = board(true);
        // These values differ from the plan's on purpose: a program that wrote the plan's rate or
        // prefix back, or the zeros it measured, would change these bytes.
        const QByteArray stored = "[general]\nc3 = 0\nrate = 100\nprefix = mine_\n";
        QFile settings(h.settingsFile());
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(stored);
        settings.close();

        QByteArray points;
        // The comma goes before each point but the first, since JSON allows none after the last.
        for (int p = 1; p <= 30; ++p)
            points += QString("%1{\"label\": \"y=%2mm\"}").arg(p > 1 ? "," : "").arg(p).toUtf8();
        const QString out = h.path("series");
        // Giving all the strings to one arg() call replaces them in a single pass, so a percent
        // sign inside a path or label is not taken for a placeholder. The plan does not mention
        // c3, which the stored settings switch off. A rate of 20 for 1 s makes 20 lines a run.
        const Outcome o = h.run(QString(R"({"port": "%1",
            "settings": {"rate": "20", "maintime": "1", "zerotime": "1", "dir": "%2",
                         "prefix": "trav_", "record": "0", "savepsd": "0", "filt": "0",
                         "c1": "1", "c2": "1", "c4": "0", "c5": "0", "c6": "0", "c7": "0",
                         "c8": "0", "c9": "0", "c10": "0", "c11": "0", "c12": "0", "c13": "0",
                         "c14": "0", "c15": "0", "c16": "0", "cal_1": "1", "cal_2": "1"},
            "zero": {"every": 10}, "points": [%3]})")
                                    .arg(b->portPath(), out, QString::fromUtf8(points))
                                    .toUtf8());
        QVERIFY2(o.code == 0, qPrintable(o.err + o.out));

        QDir dir(out);
        // The underscore after the number matters: trav_1_* does not match the files of runs 10 to
        // 19.
        for (int run = 1; run <= 30; ++run)
            QVERIFY2(dir.entryList({QString("trav_%1_*.txt").arg(run)}).size() == 1,
                     qPrintable(QString::number(run)));
        const QStringList series = dir.entryList({"trav_series_*.txt"});
        QCOMPARE(series.size(), 1);
        // The stamp is eight digits, an underscore and six digits, and the anchors rule out
        // anything around it.
        QVERIFY(
            QRegularExpression("^trav_series_\\d{8}_\\d{6}\\.txt$").match(series[0]).hasMatch());
        const QStringList rows = lines(dir.filePath(series[0]));
        // One header row and thirty points.
        QCOMPARE(rows.size(), 31);
        // The columns show that only channels 1 and 2 were taken, so channel 3 stayed off as
        // stored.
        QCOMPARE(rows[0], QString("label\trun\tfile\tlines_received\tlines_expected\tmean_1\tsd_1\t"
                                  "ti_1\tmean_2\tsd_2\tti_2"));
        for (int p = 1; p <= 30; ++p) {
            const QStringList cells = rows[p].split('\t');
            // Five leading columns plus three figures for each of the two channels make 11.
            QCOMPARE(cells.size(), 11);
            QCOMPARE(cells[0], QString("y=%1mm").arg(p));
            QCOMPARE(cells[1], QString::number(p));
            // The cell holds a name relative to the series folder, which is how exists() resolves
            // it.
            QVERIFY(dir.exists(cells[2]));
            QCOMPARE(cells[3], QString("20"));
            QCOMPARE(cells[4], QString("20"));
            bool number = false;
            cells[5].toDouble(&number);
            QVERIFY2(number, qPrintable(rows[p]));
        }
        // Three zero runs (before points 1, 11 and 21) went into the session's own copy.
        QCOMPARE(o.out.count("Acquiring zeros"), 3);
        QVERIFY(settings.open(QIODevice::ReadOnly));
        // Compared byte for byte, so even a rewrite with the same values in another layout would
        // fail.
        QCOMPARE(settings.readAll(), stored);
    }

    // A calibration plan against a wire whose tunnel runs at the plan's speeds, block by block:
    // five points, a King's-law fit close to the wire's own, and the file in the data folder.
    void aCalibrationPlanSavesTheProbesCalibration() {
        BatchHarness h;
        sim::BoardConfig config = testing::hotWireBoard(3, 0.005);
        const std::vector<double> speeds{3, 6, 10, 15, 22};
        // The board and the plan take their speeds from the same list, so the n-th block is
        // measured at the velocity that the plan states for the n-th point.
        config.tunnelVelocities = speeds;
        sim::SimulatedBoard b(config);
        QVERIFY(b.start());
        QString points;
        for (double u : speeds)
            points += QString("%1{\"velocity\": %2, \"ambient\": 21.5}")
                          .arg(points.isEmpty() ? "" : ",")
                          .arg(u);
        // Each piece starts with a comma because the string is appended after the cal_3 entry.
        // Only channel 3, the one being calibrated, is on.
        QString channels;
        for (int n = 1; n <= 16; ++n)
            channels += QString(", \"c%1\": \"%2\"").arg(n).arg(n == 3 ? 1 : 0);
        const Outcome o = h.run(QString(R"({"port": "%1", "kind": "calibration",
            "calibration": {"probe": "P7", "channel": 3, "wire_temperature": 250, "fit": "king"},
            "settings": {"rate": "200", "maintime": "1", "subtract": "0", "dir": "%2",
                         "cal_3": "0.000157"%3},
            "points": [%4]})")
                                    .arg(b.portPath(), h.path("out"), channels, points)
                                    .toUtf8());
        QVERIFY2(o.code == 0, qPrintable(o.err + o.out));
        QVERIFY2(o.out.contains("Calibration of P7 on channel 3: E² = "), qPrintable(o.out));
        QVERIFY2(o.out.contains("Written calibration to "), qPrintable(o.out));
        // The search includes subfolders, so the test depends on the file's name but not on how
        // the calibrations folder is arranged.
        QDirIterator it(h.path("appdata/Korvane/calibrations"), {"P7_ch3_*.json"}, QDir::Files,
                        QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        QFile file(it.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QJsonObject c = QJsonDocument::fromJson(file.readAll()).object();
        QCOMPARE(c.value("points").toArray().size(), 5);
        // King's law is E² = A + B·U^n, and the coefficients are stored in the order A, B, n. With
        // 1.6, 0.9 and 0.45, a speed of 10 gives E² of about 1.6 + 0.9 · 2.82 = 4.14.
        const QJsonArray k = c.value("fit").toObject().value("coefficients").toArray();
        // The exponent is checked first, and a failure prints the value found. It may lie between
        // 0.44 and 0.46.
        QVERIFY2(std::abs(k[2].toDouble() - 0.45) < 0.01,
                 qPrintable(QString::number(k[2].toDouble())));
        QVERIFY(std::abs(k[0].toDouble() - 1.6) < 0.02);
        QVERIFY(std::abs(k[1].toDouble() - 0.9) < 0.02);
    }

    void badPlansAreNamed_data() {
        QTest::addColumn<QByteArray>("plan");
        QTest::addColumn<QString>("message");
        // The closing brace on the second line stands where a value should be. The column is left
        // open, so only the line number is fixed.
        QTest::newRow("JSON syntax") << QByteArray("{\n  \"points\": [}\n") << "line 2, column";
        QTest::newRow("wrong key")
            << QByteArray(R"({"points": [{"lable": "a"}]})") << "points[0]: unknown key \"lable\"";
        QTest::newRow("wrong type")
            << QByteArray(R"({"points": [{"repeats": "two"}]})") << "points[0].repeats";
        QTest::newRow("prefix leaves the folder")
            << QByteArray(R"({"settings": {"prefix": "../up_"}, "points": [{}]})")
            << "settings.prefix";
        // The plan does not set subtract, so the default of 1 holds, and without a "zero" entry
        // there would be nothing to subtract.
        QTest::newRow("no zeros but subtracting")
            << QByteArray(
                   R"({"port": "/nonexistent", "settings": {"dir": "/tmp"}, "points": [{}]})")
            << "subtract is 1 but the plan takes no zeros";
        // Subtraction is switched off here so that the missing folder is the fault that is left.
        QTest::newRow("no folder")
            << QByteArray(
                   R"({"port": "/nonexistent", "settings": {"subtract": "0"}, "points": [{}]})")
            << "dir is empty";
    }
    void badPlansAreNamed() {
        QFETCH(QByteArray, plan);
        QFETCH(QString, message);
        BatchHarness h;
        const Outcome o = h.run(plan);
        // A port that does not exist would give code 2 if it were tried, so 1 also shows that the
        // plan was rejected first.
        QCOMPARE(o.code, 1);
        QVERIFY2(o.err.contains(message), qPrintable(o.err));
        QVERIFY(!o.out.contains("Connecting")); // found before a board is touched
    }

    void aMissingBoardOrFolderEndsWithItsCode() {
        BatchHarness h;
        // The port path lies inside the harness's own folder, so no device can exist under that
        // name.
        const Outcome device = h.run(QString(R"({"port": "%1", "settings": {"subtract": "0",
            "dir": "%2"}, "points": [{}]})")
                                         .arg(h.path("no-such-port"), h.path("out"))
                                         .toUtf8());
        QCOMPARE(device.code, 2);
        QVERIFY2(device.err.contains("Cannot connect"), qPrintable(device.err));

        // A plain file stands where a folder is needed, so creating file/sub fails whatever rights
        // the test runs with.
        QFile blocker(h.path("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // The plan names no port and no board is running, yet the folder is what gets reported,
        // with code 3 and not 2.
        const Outcome disk = h.run(QString(R"({"settings": {"subtract": "0", "dir": "%1"},
            "points": [{}]})")
                                       .arg(h.path("file/sub"))
                                       .toUtf8());
        QCOMPARE(disk.code, 3);
    }

    // A point whose folder cannot take its files ends the series before its block is asked
    // for: the blocks so far are saved, the board gets no start command for it.
    void aPointWhoseFolderCannotTakeItsFilesEndsBeforeItsBlock() {
        BatchHarness h;
        const auto b = board(true);
        QFile blocker(h.path("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QString channels;
        for (int n = 1; n <= 16; ++n)
            channels += QString(R"(, "c%1": "%2")").arg(n).arg(n == 1 ? 1 : 0);
        // The second point overrides only the folder, so the plan's own folder is good and the
        // first point can run.
        const Outcome o = h.run(QString(R"({"port": "%1",
            "settings": {"subtract": "0", "rate": "20", "maintime": "1", "dir": "%2",
                         "prefix": "p_"%3},
            "points": [{}, {"settings": {"dir": "%4"}}]})")
                                    .arg(b->portPath(), h.path("out"), channels, h.path("file/sub"))
                                    .toUtf8());
        QCOMPARE(o.code, 3);
        // Points are counted from 0 in messages, so points[1] is the second one.
        QVERIFY2(o.err.contains("points[1]: Could not create the save directory"),
                 qPrintable(o.err));
        // Start commands only: the stop before the identification is "<0,0,0>".
        QCOMPARE(b->receivedCommands().filter(QRegularExpression("^<[0-9A-F]{4,},")).size(), 1);
        // Six single-character wildcards accept only a name with exactly six characters after
        // p_1_, so other files of the same run with longer names are not counted.
        QCOMPARE(QDir(h.path("out")).entryList({"p_1_??????.txt"}).size(), 1);
    }

    // A plan's records carry the plan's digest and their point's label; the campaign file
    // stands beside the series file with the same time stamp.
    void aPlansRecordsAndCampaignFileNameTheirPoints() {
        BatchHarness h;
        const auto b = board(true);
        const QString out = h.path("campaign");
        // The plan is kept as bytes because the digest below is taken over exactly what the
        // program reads; writePlan() stores them without any newline conversion.
        const QByteArray plan = QString(R"({"port": "%1", "pressure": 99000,
            "settings": {"rate": "20", "maintime": "1", "dir": "%2", "prefix": "trav_",
                         "subtract": "0", "record": "1", "savepsd": "0"},
            "points": [{"label": "near wall", "position": {"x": 0, "y": 0.5, "z": 0}},
                       {"label": "centre line", "position": {"y": 12.5}}]})")
                                    .arg(b->portPath(), out)
                                    .toUtf8();
        const Outcome o = h.run(plan);
        QVERIFY2(o.code == 0, qPrintable(o.err + o.out));
        QDir dir(out);
        const QStringList series = dir.entryList({"trav_series_*.txt"});
        QCOMPARE(series.size(), 1);
        // Deriving the name from the series file proves the shared stamp: trav_series_X.txt
        // becomes trav_campaign_X.h5 with the same X.
        QString campaign = series[0];
        campaign.replace("series", "campaign").replace(".txt", ".h5");
        QVERIFY2(dir.exists(campaign), qPrintable(dir.entryList().join(",")));
        // toHex() gives 64 lower-case digits, so the record must hold the digest in that form.
        const QByteArray digest =
            QCryptographicHash::hash(plan, QCryptographicHash::Sha256).toHex();
        const char* labels[] = {"near wall", "centre line"};
        for (int run = 1; run <= 2; ++run) {
            const QStringList records = dir.entryList({QString("trav_%1_*.h5").arg(run)});
            QCOMPARE(records.size(), 1);
            QFile record(dir.filePath(records[0]));
            QVERIFY(record.open(QIODevice::ReadOnly));
            const QByteArray bytes = record.readAll();
            // The record is searched as raw bytes, with no HDF5 reader. That works as long as the
            // text is stored uncompressed.
            QVERIFY2(bytes.contains(digest), "the plan's SHA-256 is in the record");
            // Runs are numbered from 1 and the array from 0. The plan takes no repeats, so run 1
            // belongs to the first label and run 2 to the second.
            QVERIFY(bytes.contains(labels[run - 1]));
            QVERIFY(bytes.contains("CF-1.8"));
        }
    }

    // Points that converge, on a noise whose standard error is known: the first stops after
    // about the blocks the theory needs (a band of a factor two on the squared standard error,
    // which the integral scale's estimate from ten blocks keeps to well within ~15 %), with
    // pooled figures that fit the noise; the second, asking for far more than its three
    // blocks give, stops at its maximum and says so.
    void pointsStopWhenTheirMeanHasConverged() {
        BatchHarness h;
        const testing::Ar1Noise noise;
        sim::SimulatedBoard b(testing::ar1Board(noise));
        QVERIFY(b.start());
        const double target = 0.045;
        const int theory = noise.blocksFor(target, 1.0);
        // Pins the figure that the plan's limits were chosen around. If the noise model changes,
        // this fails first and not the looser checks further down.
        QCOMPARE(theory, 10);
        QString channels;
        // Starts at 2 because the plan itself switches channel 1 on.
        for (int n = 2; n <= 16; ++n)
            channels += QString(", \"c%1\": \"0\"").arg(n);
        const QString out = h.path("converge");
        // The first arg() call fills %1 to %3 in one pass and leaves %4 for the number that
        // follows. Blocks last 1 s, so the number of blocks is also the measured time in seconds.
        const Outcome o = h.run(QString(R"({"port": "%1",
            "settings": {"rate": "1000", "maintime": "1", "dir": "%2", "prefix": "conv_",
                         "subtract": "0", "record": "0", "savepsd": "0", "filt": "0",
                         "c1": "1", "cal_1": "1"%3},
            "points": [{"label": "converges", "converge": {"quantity": "ch1",
                            "target_percent": %4, "max_blocks": 40}},
                       {"label": "too fine", "converge": {"quantity": "ch1",
                            "target_percent": 0.001, "max_blocks": 3}}]})")
                                    .arg(b.portPath(), out, channels)
                                    .arg(target)
                                    .toUtf8());
        QVERIFY2(o.code == 0, qPrintable(o.err + o.out));
        QDir dir(out);
        const QStringList series = dir.entryList({"conv_series_*.txt"});
        QCOMPARE(series.size(), 1);
        const QStringList rows = lines(dir.filePath(series[0]));
        const QStringList header = rows[0].split('\t');
        // Five general columns and three figures for the single channel come first, just as in a
        // series without convergence; the convergence columns follow after them.
        QCOMPARE(header.mid(0, 8), QString("label\trun\tfile\tlines_received\tlines_expected\t"
                                           "mean_1\tsd_1\tti_1")
                                       .split('\t'));
        QCOMPARE(header.mid(8), QString("converge_quantity\tconverge_blocks\tpooled_mean\t"
                                        "pooled_sd\tpooled_t_int\tpooled_sem\t"
                                        "pooled_sem_percent\tconverge\tconverge_note")
                                    .split('\t'));
        // Cells are looked up by column name. An unknown name gives index -1, for which value()
        // returns an empty string, so the comparison fails but nothing is read out of range.
        const auto cell = [&](const QStringList& row, const char* name) {
            return row.value(int(header.indexOf(QString(name))));
        };
        QList<QStringList> first, second;
        // Each block has its own row, so the rows are sorted by label into the two points, keeping
        // their order.
        for (const QString& row : rows.mid(1)) {
            const QStringList cells = row.split('\t');
            QCOMPARE(cells.size(), header.size());
            (cells[0] == "converges" ? first : second).append(cells);
        }
        const int taken = int(first.size());
        qInfo("%d blocks taken, %d in theory", taken, theory);
        // With 10 blocks in theory, 5 to 20 are accepted.
        QVERIFY2(taken >= theory / 2 && taken <= 2 * theory,
                 qPrintable(QString("%1 blocks, theory %2").arg(taken).arg(theory)));
        for (int k = 0; k < taken; ++k) {
            QCOMPARE(cell(first[k], "converge_blocks"), QString::number(k + 1));
            QCOMPARE(cell(first[k], "converge_quantity"), QString("ch1"));
            // Every row says "going on" except the last, so the point must stop at the very block
            // that reaches its target. If 10 are taken, rows 1 to 9 go on and row 10 has
            // converged.
            QCOMPARE(cell(first[k], "converge"), QString(k + 1 < taken ? "going on" : "converged"));
        }
        const QStringList& last = first.back();
        const double sem = cell(last, "pooled_sem").toDouble();
        // The standard error of a correlated signal's mean is sd · √(2T / time), with T the
        // integral scale. Blocks of 1 s let the count stand for the time, and four times the
        // blocks halve the error.
        const double expectedSem = noise.sd * std::sqrt(2 * noise.integralSeconds / taken);
        QVERIFY(cell(last, "pooled_sem_percent").toDouble() < target);
        // The error follows the square root of the integral scale, so this margin can be tighter
        // than the one for pooled_t_int: a scale 45 % too high raises the error by only about 20
        // %.
        QVERIFY2(std::abs(sem / expectedSem - 1) < 0.3, qPrintable(cell(last, "pooled_sem")));
        // Five standard errors leave room for chance while still catching a mean that is really
        // off.
        QVERIFY(std::abs(cell(last, "pooled_mean").toDouble() - noise.mean) < 5 * expectedSem);
        QVERIFY(std::abs(cell(last, "pooled_sd").toDouble() / noise.sd - 1) < 0.1);
        QVERIFY2(std::abs(cell(last, "pooled_t_int").toDouble() / noise.integralSeconds - 1) < 0.45,
                 qPrintable(cell(last, "pooled_t_int")));

        // A target of 0.001 % cannot be met in 3 s of this noise, so the second point uses up all
        // of its blocks.
        QCOMPARE(second.size(), 3);
        QCOMPARE(cell(second[0], "converge"), QString("going on"));
        QCOMPARE(cell(second[2], "converge"), QString("max reached"));
        // Missing the target is a warning on the error stream and not a failure: the exit code
        // above is still 0.
        QVERIFY2(o.err.contains("WARNING: Not converged: the maximum of 3 blocks is reached"),
                 qPrintable(o.err));
        QVERIFY2(o.out.contains(QString("Converged: ch1 after %1 blocks").arg(taken)),
                 qPrintable(o.out));
        // Each block is a run of its own.
        QCOMPARE(dir.entryList({"conv_*_*.txt"}).size() - 1, taken + 3);
    }

    // A point's convergence asks for something the plan can give, before a board is touched.
    void badConvergencesAreNamed_data() {
        QTest::addColumn<QByteArray>("point");
        QTest::addColumn<QString>("message");
        // The number of blocks comes either from "repeats" or from the convergence, so a point
        // with both is refused.
        QTest::newRow("with repeats")
            << QByteArray(R"({"repeats": 2, "converge": {"quantity": "ch1", "target_percent": 1,
                             "max_blocks": 5}})")
            << "leave out \"repeats\"";
        QTest::newRow("no such quantity")
            << QByteArray(R"({"converge": {"quantity": "ch21", "target_percent": 1,
                             "max_blocks": 5}})")
            << "points[0].converge.quantity";
        QTest::newRow("no target")
            << QByteArray(R"({"converge": {"quantity": "ch1", "max_blocks": 5}})")
            << "points[0].converge: needs \"target_percent\"";
        // At least one block is needed before there is a mean to judge.
        QTest::newRow("zero blocks")
            << QByteArray(R"({"converge": {"quantity": "ch1", "target_percent": 1,
                             "max_blocks": 0}})")
            << "points[0].converge: the maximum number of blocks";
    }
    void badConvergencesAreNamed() {
        QFETCH(QByteArray, point);
        QFETCH(QString, message);
        BatchHarness h;
        // The plan names neither a folder nor a port, but the message about the point's
        // convergence still has to appear.
        const Outcome o = h.run(R"({"settings": {"subtract": "0"}, "points": [)" + point + "]}");
        QCOMPARE(o.code, 1);
        QVERIFY2(o.err.contains(message), qPrintable(o.err));
        QVERIFY(!o.out.contains("Connecting"));
    }

    // Ctrl+C, and a SIGTERM or SIGHUP as a service manager or a closed terminal sends them.
    void ctrlCSavesTheBlockInFlight_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }
    void ctrlCSavesTheBlockInFlight() {
        QFETCH(int, signal);
        BatchHarness h;
        const auto b = board(false); // in real time: the block is still arriving
        const QString out = h.path("stopped");
        // 100 lines a second for 20 s make 2000 lines, which is the expected count in the row
        // below. The second point is there to show that it is not started.
        h.start(h.writePlan(QString(R"({"port": "%1", "settings": {"subtract": "0",
            "rate": "100", "maintime": "20", "dir": "%2", "prefix": "int_"},
            "points": [{"label": "a"}, {"label": "b"}]})")
                                .arg(b->portPath(), out)
                                .toUtf8()));
        QByteArray seen;
        // The signal must not arrive before the block runs, as there would be nothing to save.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Output is added up because one read may end in the middle of the word that is
                // looked for.
                seen += h.process().readAllStandardOutput();
                return seen.contains("started");
            },
            korvane::testing::kPatienceMs));
        // Some of the block has been sent (a second of it), whatever the machine's pace.
        QVERIFY(QTest::qWaitFor([&] { return b->linesSentInBlock() >= 100; },
                                korvane::testing::kPatienceMs));
        ::kill(pid_t(h.process().processId()), signal);
        const Outcome o = h.finish();
        // 130 is 128 plus SIGINT's number 2, and the program uses it for all three signals. Being
        // a normal exit code, it also shows that the signal was handled and did not kill the
        // process.
        QCOMPARE(o.code, 130);
        QDir dir(out);
        const QStringList saved = dir.entryList({"int_1_*.txt"});
        QVERIFY2(saved.size() >= 1, qPrintable(dir.entryList().join(",")));
        // If there is no series file, value(0) gives an empty name and lines() an empty list, so
        // the count below fails without an access out of range.
        const QStringList rows = lines(dir.filePath(dir.entryList({"int_series_*.txt"}).value(0)));
        QCOMPARE(rows.size(), 2); // the header and the stopped block, not point b
        const QStringList cells = rows[1].split('\t');
        QCOMPARE(cells[0], QString("a"));
        // The block was cut short, so it has some lines but fewer than the 2000 asked for.
        QVERIFY(cells[3].toInt() > 0 && cells[3].toInt() < 2000);
        QCOMPARE(cells[4], QString("2000"));
        QVERIFY(dir.entryList({"int_2_*"}).isEmpty());
        // Checked without waiting: the stop has to reach the board before the program exits, as
        // nobody is left to send it afterwards.
        QVERIFY2(!b->blockInProgress(), "the board was left sending");
    }

    // The board vanishes in the first block: the block is saved, its row written, and the
    // series ends with the device error at once, or once the plan's wait for it is over.
    void aLostBoardEndsTheSeries_data() {
        QTest::addColumn<QString>("wait"); // the plan's reconnect_wait, "" for none
        QTest::addColumn<QString>("message");
        // An empty string leaves the key out of the plan altogether, which is not the same as a
        // wait of 0.
        QTest::newRow("no wait") << ""
                                 << "The board was lost";
        QTest::newRow("a wait of 1 s") << "1"
                                       << "The board did not come back within 1 s";
    }
    void aLostBoardEndsTheSeries() {
        QFETCH(QString, wait);
        QFETCH(QString, message);
        BatchHarness h;
        sim::BoardConfig config;
        config.flatOut = true;
        // A block has 100 · 2 = 200 lines, so the board goes after three quarters of the first
        // one.
        config.faults.vanishAfterLines = 150;
        sim::SimulatedBoard b(config);
        QVERIFY(b.start());
        const QString out = h.path("lost");
        // %3 takes the whole reconnect_wait entry with its comma, or nothing, so the plan is valid
        // JSON either way.
        h.start(h.writePlan(QString(R"({"port": "%1", %3 "settings": {"subtract": "0",
            "rate": "100", "maintime": "2", "dir": "%2", "prefix": "lost_"},
            "points": [{"label": "a", "repeats": 3}]})")
                                .arg(b.portPath(), out,
                                     wait.isEmpty() ? QString()
                                                    : QString("\"reconnect_wait\": %1,").arg(wait))
                                .toUtf8()),
                60000);
        const Outcome o = h.finish();
        QVERIFY2(o.code == 2, qPrintable(QString("exit code %1: %2").arg(o.code).arg(o.err)));
        QVERIFY2(o.err.contains(message), qPrintable(o.err));
        // The announcement is expected only when the plan asks for a wait; without one the series
        // ends at once.
        if (!wait.isEmpty())
            QVERIFY2(o.out.contains("waiting up to 1 s"), qPrintable(o.out));
        QDir dir(out);
        QVERIFY2(!dir.entryList({"lost_1_*.txt"}).isEmpty(), qPrintable(dir.entryList().join(",")));
        const QStringList rows = lines(dir.filePath(dir.entryList({"lost_series_*.txt"}).value(0)));
        // Three repeats were planned, so a single data row shows that the other two were not
        // attempted.
        QCOMPARE(rows.size(), 2); // the header and the block the board left in
        const QStringList cells = rows[1].split('\t');
        QCOMPARE(cells[0], QString("a"));
        // At most the 150 lines sent can have arrived. The exact number is left open, since it
        // depends on what was read before the port went away.
        QVERIFY2(cells[3].toInt() > 0 && cells[3].toInt() <= 150, qPrintable(rows[1]));
    }
};

// The guiless main creates only a QCoreApplication, which is enough for QProcess and for the event
// loop behind qWaitFor, so the test needs no display either.
QTEST_GUILESS_MAIN(TestBatch)
#include "test_batch.moc"
