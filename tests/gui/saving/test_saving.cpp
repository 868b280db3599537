// SPDX-License-Identifier: GPL-3.0-or-later
// No block lost to its files: the real window on a simulated board refuses a start whose
// folder cannot take the files before the board is asked for anything, never replaces a file
// of an earlier run, says a failed save until the next run, and keeps every pane message in
// the log file.
#include "../common/run_fixture.h"

#include "journal/journal_file.h"
#include "session/pane_log.h"

#include <QDateTime>
#include <QLabel>
#include <QRegularExpression>

using namespace korvane;
using namespace korvane::testing;

namespace {

// A sample run of one channel for one second, without zeros.
void sampleFields(AcquisitionWindow& w) {
    tickOnly(w, {1});
    if (box(w, "chkSubZeros")->isChecked())
        box(w, "chkSubZeros")->click();
    field(w, "entRate")->setText("50");
    field(w, "entAcqTime")->setText("1");
    field(w, "entPrefix")->setText("run_");
    field(w, "entRun")->setText("1");
}

// The start commands the board received ("<000A,0005,0032>"), not the stop ("<0,0,0>") that
// comes before the identification.
QStringList startCommands(const sim::SimulatedBoard& board) {
    return board.receivedCommands().filter(QRegularExpression("^<[0-9A-F]{4,},"));
}

QString logText(const AcquisitionWindow& w) {
    const_cast<AcquisitionWindow&>(w).session().flushLog();
    QString text;
    const QDir dir(const_cast<AcquisitionWindow&>(w).session().logDir());
    for (const QString& name : dir.entryList({"korvane-*.log"}, QDir::Files, QDir::Name))
        text += readFile(dir.filePath(name));
    return text;
}

// A session killed in the middle of a sample run into a new folder `dir` (prefix "rec_"): its
// block stays in a journal of the default folder, as a crash leaves it.
void leaveJournal(const SettingsFolder& settings, const QString& dir, const QString& runText) {
    QVERIFY(QDir().mkdir(dir));
    auto board = startBoard({}); // in real time: the block is still arriving when it stops
    {
        AcquisitionSession session(SessionTiming{300, 400, 20, 150}, settings.configFile());
        session.readSettings();
        session.setSubtractZeros(false);
        QVERIFY(session.connectTo(board->portPath() + " - sim").accepted());
        QVERIFY(QTest::qWaitFor([&] { return session.phase() == Phase::Idle; }, 5000));
        RunRequest request;
        request.rateText = "100";
        request.timeText = "60";
        request.ticks = {true};
        for (int n = 0; n < kChannelCount; ++n) {
            request.cals[n] = "1";
            request.zeros[n] = "0";
        }
        request.subtractZeros = false;
        request.orderText = "3";
        request.cutText = "20";
        request.dir = dir;
        request.prefix = "rec_";
        request.runText = runText;
        QVERIFY(session.acquireSample(request).accepted());
        QVERIFY(QTest::qWaitFor(
            [&] {
                const auto block = session.statusInputs().block;
                return block && block->receivedLines >= 50;
            },
            10000));
        session.shutdown();
    }
}

} // namespace

class SavingTest : public QObject {
    Q_OBJECT
private slots:
    void unusableFolderIsRefusedBeforeTheBoardIsAsked_data() {
        QTest::addColumn<QString>("dir"); // under the bench's folder; "plain" is a file there
        QTest::addColumn<QString>("reason");
        // The README's traverse example on a machine without /data.
        QTest::newRow("parent missing") << "/data/traverse"
                                        << "does not exist";
        QTest::newRow("a file in the way") << "/plain"
                                           << "is a file, not a folder";
    }
    void unusableFolderIsRefusedBeforeTheBoardIsAsked() {
        QFETCH(QString, dir);
        QFETCH(QString, reason);
        ConnectedBench bench;
        AcquisitionWindow& w = bench.w();
        QFile plain(bench.files.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        sampleFields(w);
        const QString path = bench.files.path() + dir;
        field(w, "entDir")->setText(path);
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        QVERIFY2(panes(w).contains(reason) && panes(w).contains("run not started"),
                 qPrintable(panes(w)));
        QVERIFY(panes(w).contains("WARNING\n"));
        QVERIFY(!panes(w).contains("Acquiring..."));
        QCOMPARE(startCommands(*bench.board), QStringList());
        QVERIFY(button(w, "btnAcq")->isEnabled());
        QCOMPARE(field(w, "entRun")->text(), QString("1")); // no run was taken
        QVERIFY(!QFileInfo(bench.files.path() + "/data").exists());

        // The same window with a usable folder takes the block and saves it.
        field(w, "entDir")->setText(bench.files.filePath("good"));
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        QCOMPARE(startCommands(*bench.board), QStringList({"<000A,0001,0032>"}));
        QCOMPARE(savedFiles(bench.files.filePath("good")).size(), 3);
    }

    // A series run at the same time of day on two days: the names are the same, the earlier
    // day's files stay and the block is saved under the next free run number.
    void existingResultsFileIsNeverReplaced() {
        ConnectedBench bench;
        AcquisitionWindow& w = bench.w();
        sampleFields(w);
        // Run 1's names for every second of the next two minutes are taken.
        const QTime now = QTime::currentTime();
        QStringList earlier;
        for (int s = -2; s < 120; ++s) {
            const QString name = "run_1_" + now.addSecs(s).toString("HHmmss") + ".txt";
            QFile file(bench.files.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("the first day's block\n");
            earlier << name;
        }
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        for (const QString& name : earlier)
            QCOMPARE(readFile(bench.files.filePath(name)), QString("the first day's block\n"));
        const QStringList run2 =
            savedFiles(bench.files.path()).filter(QRegularExpression("^run_2_"));
        QCOMPARE(run2.size(), 3); // results, filtered, spectrum
        QVERIFY(readFile(bench.files.filePath(run2.front())).contains("Chan_1"));
        QVERIFY2(panes(w).contains("exists already - saved as run 2 instead of run 1"),
                 qPrintable(panes(w)));
        QCOMPARE(field(w, "entRun")->text(), QString("3"));
        // The record took run 2's name too, beside its text files.
        QCOMPARE(QDir(bench.files.path()).entryList({"run_2_*.h5"}).size(), 1);
        QCOMPARE(QDir(bench.files.path()).entryList({"run_1_*.h5"}).size(), 0);
    }

    // A save that fails after a good check (a name longer than the system takes): a warning,
    // and "Save failed" in the status bar until the next run.
    void failedSaveIsSaidUntilTheNextRun() {
        ConnectedBench bench;
        AcquisitionWindow& w = bench.w();
        sampleFields(w);
        field(w, "entPrefix")->setText(QString(300, 'p'));
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        QVERIFY2(panes(w).contains("WARNING\nCould not write the results file"),
                 qPrintable(panes(w)));
        auto* figures = control<QLabel>(w, "lblProgress");
        QCOMPARE(figures->text(), QString("Save failed"));
        QCOMPARE(control<QLabel>(w, "lblPhase")->text(), QString("Idle"));
        box(w, "chkSave")->setChecked(false);
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        QCOMPARE(figures->text(), QString());
    }

    // The panes are emptied at a run's start; the log keeps what they said, stamped.
    void paneMessagesReachTheLogFile() {
        ConnectedBench bench;
        AcquisitionWindow& w = bench.w();
        QCOMPARE(QFileInfo(w.session().logDir()).absolutePath(),
                 QFileInfo(w.session().journalDir()).absolutePath());
        sampleFields(w);
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        QVERIFY(!panes(w).contains("Connected!"));
        const QString log = logText(w);
        const QString stamp = "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}  ";
        QVERIFY2(QRegularExpression("(^|\n)" + stamp + "Connecting to .*Connected!")
                     .match(log)
                     .hasMatch(),
                 qPrintable(log));
        // Both runs' files, the first run's no longer in the panes.
        QCOMPARE(log.count(QRegularExpression(stamp + "Written data to .*run_1_\\d{6}\\.txt\n")),
                 1);
        QCOMPARE(log.count(QRegularExpression(stamp + "Written data to .*run_2_\\d{6}\\.txt\n")),
                 1);
        // The progress line as the panes ended it, once.
        QCOMPARE(log.count(QRegularExpression(stamp + "Acquiring\\.\\.\\. percent:  100\n")), 2);
        const QString today = QDate::currentDate().toString("yyyy-MM-dd");
        QVERIFY(
            QFileInfo::exists(QDir(w.session().logDir()).filePath("korvane-" + today + ".log")));
    }

    // A block left in its journal whose folder became unusable: the start offers another
    // folder, saves it there, and only then removes the journal.
    void recoveredBlockCanBeSavedInAnotherFolder() {
        SettingsFolder settings;
        QTemporaryDir files;
        const QString gone = files.filePath("gone");
        leaveJournal(settings, gone, "5");
        const QString journals = journal::defaultDir();
        QCOMPARE(journal::listJournals(journals).size(), 1);
        QVERIFY(QDir(gone).removeRecursively());
        QFile plain(gone);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        AcquisitionWindow w(portsOf({}), fastTiming());
        QPushButton* save = button(w, "btnSaveRecovered");
        QVERIFY(QTest::qWaitFor([&] { return !save->isHidden() && save->isEnabled(); }, 10000));
        QVERIFY2(panes(w).contains("is a file, not a folder") &&
                     panes(w).contains("\"Save recovered block...\""),
                 qPrintable(panes(w)));
        QCOMPARE(journal::listJournals(journals).size(), 1); // kept until saved

        const QString elsewhere = files.filePath("elsewhere");
        w.setDirectoryChooser([&](const QString&) { return elsewhere; });
        save->click();
        QVERIFY(QTest::qWaitFor([&] { return save->isHidden(); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return w.session().phase() == Phase::Disconnected; }, 5000));
        QCOMPARE(QDir(elsewhere).entryList({"rec_5_*.txt"}, QDir::Files).size(), 3);
        QCOMPARE(QDir(elsewhere).entryList({"rec_5_*.h5"}, QDir::Files).size(), 1);
        QVERIFY(journal::listJournals(journals).isEmpty());
    }

    // A save a crash cut short, its names chosen past another run's files: the next start
    // completes it under exactly those names, over its own partly written file, once; the
    // other run's file stays as it was.
    void aCutSaveIsCompletedUnderItsOwnNames() {
        SettingsFolder settings;
        QTemporaryDir files;
        const QString dir = files.filePath("cut");
        leaveJournal(settings, dir, "5");
        const QStringList journals = journal::listJournals(journal::defaultDir());
        QCOMPARE(journals.size(), 1);
        // Run 5's names at 12:34:56 are another run's, so the save had taken run 6's; it was
        // killed in its results file.
        QString error;
        QVERIFY2(journal::readJournal(journals[0]).file->markSaving(QTime(12, 34, 56), "6", &error),
                 qPrintable(error));
        const auto put = [&](const QString& name, const QByteArray& bytes) {
            QFile file(QDir(dir).filePath(name));
            return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
        };
        QVERIFY(put("rec_5_123456.txt", "another run's block\n"));
        QVERIFY(put("rec_6_123456.txt", "a comment\nChan_1 Mean"));

        AcquisitionSession next({}, settings.configFile());
        next.readSettings();
        next.recoverJournals();
        QVERIFY(QTest::qWaitFor([&] { return next.phase() == Phase::Disconnected; }, 30000));
        QVERIFY(journal::listJournals(journal::defaultDir()).isEmpty());
        QCOMPARE(readFile(QDir(dir).filePath("rec_5_123456.txt")),
                 QString("another run's block\n"));
        const QStringList saved = QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        QCOMPARE(saved, QStringList({"rec_5_123456.txt", "rec_6_123456.h5", "rec_6_123456.txt",
                                     "rec_6_123456_filt.txt", "rec_6_123456_psd.txt"}));
        const QString results = readFile(QDir(dir).filePath("rec_6_123456.txt"));
        QVERIFY2(results.contains("Chan_1") && results.count('\n') > 50, qPrintable(results));
    }

    // A zero run's panes end on the zeros it measured.
    void zeroRunShowsItsZeros() {
        ConnectedBench bench;
        AcquisitionWindow& w = bench.w();
        tickOnly(w, {1, 3});
        field(w, "entRate")->setText("50");
        field(w, "entZeroTime")->setText("1");
        button(w, "btnZero")->click();
        QVERIFY(waitRunEnd(w));
        const QString zeros = "Zeros: Chan_1 " + field(w, "entZero1")->text() + ", Chan_3 " +
                              field(w, "entZero3")->text() + "\n";
        QVERIFY2(panes(w).endsWith(zeros), qPrintable(panes(w)));
    }
};

QTEST_MAIN(SavingTest)
#include "test_saving.moc"
