// SPDX-License-Identifier: GPL-3.0-or-later
// A block survives the program being killed while it arrives: a headless session reads a
// long sample run from the simulated board and is killed with SIGKILL, again and again; each
// next start must recover the block and save it like a normal run. The rows saved must be
// a prefix of what the board sent (nothing torn, nothing made up, nothing out of order), and
// no result file or record may be left half written.
//
// Half of the kills come while the lines flow, at a random line count; the shortfall (lines
// the board had sent but the journal did not hold) is printed, in milliseconds of the board's
// pace. The other half hold the board still after a random line count and strike once the
// journal on disk holds every one of those lines: the recovered block must then have them
// all, exactly.
//   KORVANE_CRASH_KILLS=200 test_crash_recovery   (the default run kills 20 times)
#include "../common/patience.h"
#include "../common/sim_boards.h"
#include "device/sim/simulated_board.h"
#include "journal/journal_file.h"
#include "record/run_record.h"
#include "session/acquisition_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

using namespace korvane;

namespace {

constexpr int kRate = 1000; // lines per second, as the runner asks
constexpr int kMaxTarget = 1500;

std::unique_ptr<sim::SimulatedBoard> rampBoard() {
    sim::BoardConfig config = testing::rampAndConstantBoard(2000);
    config.resetQuietMs = 50;
    auto board = std::make_unique<sim::SimulatedBoard>(config);
    if (!board->start())
        qFatal("cannot start the simulated board");
    return board;
}

// Data lines in the journals of `dir`: line feeds after the header line.
qint64 journaledLines(const QString& dir) {
    qint64 lines = 0;
    for (const QString& path : journal::listJournals(dir)) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        lines += std::max<qint64>(0, bytes.count('\n') - 2);
    }
    return lines;
}

// The killed runner leaves its port's lock file (QSerialPort's LCK..pts_N) behind; a port
// of the same number that another test opens later must not meet it. Only a lock of that
// runner is removed.
void removeLockOf(const QString& port, qint64 pid) {
    const QString name = QStringLiteral("LCK..") + QString(port).remove(0, 5).replace('/', '_');
    for (const char* dir : {"/var/lock", "/run/lock", "/tmp", "/var/tmp"}) {
        QFile lock(QString::fromLatin1(dir) + u'/' + name);
        if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed().toLongLong() == pid) {
            lock.close();
            lock.remove();
        }
    }
}

int kills() {
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("KORVANE_CRASH_KILLS", &ok);
    return ok && n > 0 ? n : 20;
}

// What a series of kills shares: a seeded random source (the seed is printed to replay it),
// the board and the folders.
struct Trial {
    quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random{seed};
    std::unique_ptr<sim::SimulatedBoard> board = rampBoard();
    QTemporaryDir work;
    QString journals = work.path() + "/journal";
    Trial() { qInfo("seed %u", seed); }
};

} // namespace

class TestCrashRecovery : public QObject {
    Q_OBJECT
private slots:
    // Kills while a block's files are written: the next start completes that save, under the
    // same names, and no block is saved twice (nor a record's temporary file left behind).
    void aSaveCutShortIsCompletedNotRepeated() {
        Trial trial;
        QRandomGenerator& random = trial.random;
        auto& board = trial.board;
        const QTemporaryDir& work = trial.work;
        const QString& journals = trial.journals;
        const int rounds = std::max(6, kills() / 2);
        int duringSave = 0;
        for (int kill = 1; kill <= rounds; ++kill) {
            const QString saves = work.path() + QString("/saves%1").arg(kill);
            QVERIFY(QDir().mkpath(saves));
            board->setFaults({});
            QVERIFY(board->restart());
            QProcess runner;
            runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            runner.start(KORVANE_CRASH_RUNNER, {board->portPath(), saves, journals, "3"});
            QVERIFY(runner.waitForStarted(30000));
            QByteArray said;
            while (!said.contains("SAVING\n")) {
                QVERIFY2(runner.waitForReadyRead(60000), qPrintable("the runner said: " + said));
                said += runner.readAllStandardOutput();
                QVERIFY2(!said.contains("FAILED"), qPrintable(said));
            }
            // Anywhere in the save: before, between and after its files.
            QTest::qSleep(int(random.bounded(300)));
            const qint64 runnerPid = runner.processId();
            ::kill(pid_t(runnerPid), SIGKILL);
            QVERIFY(runner.waitForFinished(30000));
            removeLockOf(board->portPath(), runnerPid);
            said += runner.readAllStandardOutput();
            const bool cut = !said.contains("SAVED\n");
            const QStringList before = QDir(saves).entryList(QDir::Files);
            if (cut && !before.isEmpty())
                ++duringSave;

            AcquisitionSession next({}, work.path() + "/config.ini");
            next.setJournalDir(journals);
            next.readSettings();
            next.recoverJournals();
            QVERIFY(QTest::qWaitFor([&] { return next.phase() == Phase::Disconnected; }, 60000));
            QVERIFY2(journal::listJournals(journals).isEmpty(), "the journal was not removed");
            QVERIFY(QDir(journals).entryList({"*.saving*"}, QDir::Files).isEmpty());

            // One results file, one record, whole; the text files those the record names.
            const QStringList files = QDir(saves).entryList(QDir::Files | QDir::Hidden);
            const QStringList records = QDir(saves).entryList({"*.h5"}, QDir::Files);
            QStringList results = QDir(saves).entryList({"crash_1_*.txt"}, QDir::Files);
            results = results.filter(QRegularExpression("^crash_1_\\d{6}\\.txt$"));
            QVERIFY2(results.size() == 1 && records.size() == 1,
                     qPrintable(QString("kill %1 (%2): %3; before recovery: %4")
                                    .arg(kill)
                                    .arg(cut ? "in the save" : "after it")
                                    .arg(files.join(' '), before.join(' '))));
            QString error;
            const auto read = readRunRecord(saves + "/" + records[0], &error);
            QVERIFY2(read, qPrintable(error));
            QStringList named{records[0]};
            for (const TextFileDigest& file : read->content.textFiles) {
                QCOMPARE(file.sha256, sha256Hex(saves + "/" + file.name));
                named << file.name;
            }
            named.sort();
            QCOMPARE(files, named);
        }
        qInfo("%d of %d kills landed with a part of the save on the disk", duringSave, rounds);
    }

    void blocksSurviveSigkill() {
        Trial trial;
        QRandomGenerator& random = trial.random;
        auto& board = trial.board;
        const QTemporaryDir& work = trial.work;
        const QString& journals = trial.journals;
        double worstShortfallMs = 0, totalShortfallMs = 0;
        int flowing = 0;

        for (int kill = 1; kill <= kills(); ++kill) {
            const QString saves = work.path() + QString("/saves%1").arg(kill);
            QVERIFY(QDir().mkpath(saves));
            const bool held = kill % 2 == 0;
            const qint64 target = 1 + random.bounded(kMaxTarget);
            sim::Faults faults;
            if (held)
                faults.silenceAfterLines = int(target);
            board->setFaults(faults);
            QVERIFY(board->restart()); // a fresh port: nothing of the last block is left in it
            const int blocksBefore = board->blocksStarted();

            QProcess runner;
            runner.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            runner.start(KORVANE_CRASH_RUNNER, {board->portPath(), saves, journals});
            QVERIFY(runner.waitForStarted(30000));
            QByteArray said;
            while (!said.contains("RUNNING\n")) {
                QVERIFY2(runner.waitForReadyRead(30000), qPrintable("the runner said: " + said));
                said += runner.readAllStandardOutput();
                QVERIFY2(!said.contains("FAILED"), qPrintable(said));
            }
            // Timed from the board's own count, once it counts this block.
            QVERIFY(QTest::qWaitFor([&] { return board->blocksStarted() > blocksBefore; },
                                    korvane::testing::kPatienceMs));
            QElapsedTimer clock;
            clock.start();
            qint64 sent = 0;
            while (true) {
                sent = qint64(board->linesSentInBlock());
                if (held ? sent >= target && journaledLines(journals) >= target : sent >= target)
                    break;
                QVERIFY2(clock.elapsed() < 60000 && runner.state() == QProcess::Running,
                         qPrintable(QString("kill %1: %2 of %3 lines sent, %4 journaled")
                                        .arg(kill)
                                        .arg(sent)
                                        .arg(target)
                                        .arg(journaledLines(journals))));
                QTest::qSleep(1);
            }
            const qint64 runnerPid = runner.processId();
            ::kill(pid_t(runnerPid), SIGKILL);
            QVERIFY(runner.waitForFinished(30000));
            removeLockOf(board->portPath(), runnerPid);
            QCOMPARE(runner.exitStatus(), QProcess::CrashExit);
            const qint64 sentAtKill = qint64(board->linesSentInBlock());
            QVERIFY(QDir(saves).isEmpty());
            said += runner.readAllStandardOutput();
            QVERIFY2(journal::listJournals(journals).size() == 1,
                     qPrintable(QString("kill %1 after %2 lines: journals %3; the runner said: %4")
                                    .arg(kill)
                                    .arg(sentAtKill)
                                    .arg(QDir(journals).entryList(QDir::Files).join(' '))
                                    .arg(QString::fromUtf8(said))));

            // A flowing kill can land before a whole line reached the journal (a busy
            // machine, a target of a few lines): then there is nothing to save.
            const bool nothingJournaled = journaledLines(journals) == 0;

            // The next start.
            AcquisitionSession next({}, work.path() + "/config.ini");
            next.setJournalDir(journals);
            next.readSettings();
            QSignalSpy records(&next, &AcquisitionSession::recordSaved);
            next.recoverJournals();
            QVERIFY(QTest::qWaitFor([&] { return next.phase() == Phase::Disconnected; }, 60000));
            QVERIFY2(journal::listJournals(journals).isEmpty(), "the journal was not removed");
            if (nothingJournaled && !held) {
                QCOMPARE(records.size(), 0);
                QVERIFY(QDir(saves).isEmpty());
                continue;
            }
            QCOMPARE(records.size(), 1);
            const RecordOutcome recorded = records[0][0].value<RecordOutcome>();
            QVERIFY2(recorded.ok, qPrintable(recorded.message));
            QString error;
            const auto read = readRunRecord(recorded.path, &error);
            QVERIFY2(read, qPrintable(error));
            const RecordContent& content = read->content;

            // Only the run's files, each whole: the text files the record names with the
            // digests of their bytes, and the record.
            QStringList files = QDir(saves).entryList(QDir::Files | QDir::Hidden);
            QStringList named;
            for (const TextFileDigest& file : content.textFiles)
                named << file.name;
            // The results file always; the filtered and spectrum files when the rows allow.
            QCOMPARE(named.size() - named.filter("_psd.txt").size() -
                         named.filter("_filt.txt").size(),
                     1);
            for (const TextFileDigest& file : content.textFiles) {
                QCOMPARE(file.sha256, sha256Hex(saves + "/" + file.name));
                files.removeAll(file.name);
            }
            QCOMPARE(files, QStringList{QFileInfo(recorded.path).fileName()});

            const qint64 rows = content.linesReceived;
            QCOMPARE(qint64(content.block->counts.size()), 2 * rows);
            for (qint64 i = 0; i < rows; ++i) {
                QCOMPARE(int(content.block->counts[2 * i]), int(i % 65536));
                QCOMPARE(int(content.block->counts[2 * i + 1]), 2000);
            }
            QVERIFY2(rows <= sentAtKill,
                     qPrintable(QString("%1 rows, %2 sent").arg(rows).arg(sentAtKill)));
            if (held) {
                QCOMPARE(rows, target);
            } else {
                // Lines sent and not kept, in milliseconds of the board's pace.
                const double shortfallMs = double(sentAtKill - rows) * 1000.0 / kRate;
                worstShortfallMs = std::max(worstShortfallMs, shortfallMs);
                totalShortfallMs += shortfallMs;
                ++flowing;
            }
        }
        if (flowing > 0)
            qInfo("lines lost to a kill while they flowed: mean %.1f ms, worst %.1f ms of the "
                  "board's output (%d kills)",
                  totalShortfallMs / flowing, worstShortfallMs, flowing);
    }
};

QTEST_GUILESS_MAIN(TestCrashRecovery)
#include "test_crash_recovery.moc"
