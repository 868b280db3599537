// SPDX-License-Identifier: GPL-3.0-or-later
// Result file names, saving both files atomically with their exact content, the failures a
// lab user meets (missing parent folder, a name that cannot be written), that no file of an
// earlier run is ever replaced, and the run number.
#include "acquisition/result_files.h"
#include "acquisition/text_blocks.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace korvane;

namespace {

// Builds a filled block of two channels (1 and 3) and two rows. The raw table stays local: the
// block carries its texts, not its numbers. Each call makes a new block, so a test may alter what
// it gets.
std::shared_ptr<BlockResult> sampleBlock(const QString& comment) {
    auto block = std::make_shared<BlockResult>();
    block->hasData = true;
    block->filtered = true;
    const std::string header = blockHeader(comment, {1, 3});
    Table raw;
    raw.time = {0.0, 0.01};
    raw.columns = {{0.4712, 0.4731}, {1.0204, 1.0181}};
    block->rawStr = rawBlock(header, raw, 3);
    // The filtered text comes from the same table as the raw one, so both files show equal
    // readings and differ in their time column: 0.0100 in the raw text, 0.010 in the filtered one.
    block->filtStr = filteredBlock(header, raw, 3);
    // The summary is cut to three significant digits where the data rows have three decimals, so
    // 1.01925 shows as 1.02 in the summary while 1.0204 shows as 1.020 in a row.
    block->summaryStr = summaryBlock({1, 3}, {0.47215, 1.01925}, {0.4712, 1.0181}, {0.4731, 1.0204},
                                     {0.0013, 0.0016}, {1.0, 1.0});
    return block;
}

// A file that cannot be opened gives the marker text instead of an empty array, so a missing file
// never compares equal to an empty one.
QByteArray readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<missing>";
    return file.readAll();
}

// The request has its own comment, apart from the one inside the block's texts. A test that passes
// sampleBlock({}) therefore still gets "the comment" as the first line of its files unless it
// changes request.comment as well.
SaveRequest requestFor(const QString& dir, std::shared_ptr<const BlockResult> block) {
    SaveRequest request;
    request.dir = dir;
    request.prefix = QStringLiteral("run_");
    request.runText = QStringLiteral("7");
    // A fixed time keeps the names predictable: run 7 at 14:03:09 gives run_7_140309, which the
    // tests below spell out.
    request.time = QTime(14, 3, 9);
    request.comment = QStringLiteral("the comment");
    request.block = std::move(block);
    request.saveFiltered = true;
    // The line ending is set explicitly so that the expected bytes are the same on every platform.
    request.lineEnding = "\n";
    return request;
}

QStringList toList(const std::vector<QString>& v) {
    return QStringList(v.begin(), v.end());
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table of
// rows for the slot named before the suffix. The class has no fields, so no test depends on what
// another one left behind.
class ResultFilesTest : public QObject {
    Q_OBJECT
private slots:
    void fileNames();
    void savesBothFilesWithExactContent();
    void textsLeftToTheFilesGiveTheSameFiles_data();
    void textsLeftToTheFilesGiveTheSameFiles();
    void windowsLineEndings();
    void emptyCommentStartsWithEmptyLine();
    void createsMissingDirectoryOneLevel();
    void missingParentIsAnError();
    void directoryPathThatIsAFile();
    void emptyDirectory();
    void resultsFileThatCannotBeWritten();
    void filteredFileThatCannotBeWritten();
    void neverReplacesAFileOfARun_data();
    void neverReplacesAFileOfARun();
    void takenNameWithARunNumberThatCannotMoveOn();
    void aCompletedCutSaveReplacesOnlyItsOwnNames();
    void commitNeverReplacesAFileThatAppeared();
    void unfilteredBlockWritesNoFilteredFile();
    void nextRunNumber_data();
    void nextRunNumber();
};

// Names are worked out from the arguments alone, so the folder "D" need not exist.
void ResultFilesTest::fileNames() {
    const ResultPaths paths = resultFilePaths(QStringLiteral("D"), QStringLiteral("run_"),
                                              QStringLiteral("7"), QTime(14, 3, 9));
    QCOMPARE(paths.results, QStringLiteral("D/run_7_140309.txt"));
    QCOMPARE(paths.filtered, QStringLiteral("D/run_7_140309_filt.txt"));
    // An empty prefix and run number still leave the underscore before the time, and the time
    // keeps its leading zeros: five seconds past midnight becomes 000005.
    QCOMPARE(resultFilePaths(QStringLiteral("C:/data"), {}, {}, QTime(0, 0, 5)).results,
             QStringLiteral("C:/data/_000005.txt"));
}

void ResultFilesTest::savesBothFilesWithExactContent() {
    QTemporaryDir tmp;
    const auto block = sampleBlock(QStringLiteral("the comment"));
    const SaveOutcome outcome = saveResults(requestFor(tmp.path(), block));
    const QString results = tmp.path() + QStringLiteral("/run_7_140309.txt");
    const QString filtered = tmp.path() + QStringLiteral("/run_7_140309_filt.txt");
    QVERIFY(outcome.ok);
    // The order matters here: the results file is reported first and the filtered file second, in
    // the messages as in the list of written paths.
    QCOMPARE(toList(outcome.messages), QStringList({"Written data to " + results + "\n",
                                                    "Written data to " + filtered + "\n"}));
    QCOMPARE(toList(outcome.written), QStringList({results, filtered}));
    // The comment appears twice because the first line comes from the request and the eighth from
    // the header inside the raw text. The six summary lines stand between them.
    QCOMPARE(readAll(results), QByteArray("the comment\n"
                                          "Channels\t1\t3\t\n"
                                          "Average\t0.472\t1.02\t\n"
                                          "Min\t0.471\t1.02\t\n"
                                          "Max\t0.473\t1.02\t\n"
                                          "StDev\t0.0013\t0.0016\t\n"
                                          "Intermittency\t1.0\t1.0\t\n"
                                          "the comment\n"
                                          "Time\tChan_1\tChan_3\t\n"
                                          "0.0000\t0.471\t1.020\t\n"
                                          "0.0100\t0.473\t1.018\t\n"));
    // The filtered file has no summary, so the request's comment and the header's comment follow
    // each other directly.
    QCOMPARE(readAll(filtered), QByteArray("the comment\n"
                                           "the comment\n"
                                           "Time\tChan_1\tChan_3\t\n"
                                           "0.000\t0.471\t1.020\t\n"
                                           "0.010\t0.473\t1.018\t\n"));
    // Nothing but the two files is left behind (no temporary files).
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// A block whose texts processing left to the files: the files made while they are written
// are the ones the texts would give, byte for byte and digest for digest, over many parts.
void ResultFilesTest::textsLeftToTheFilesGiveTheSameFiles_data() {
    // The column names and types must match the QFETCH calls in the test itself, as Qt looks them
    // up by name at run time.
    QTest::addColumn<int>("rows");
    QTest::addColumn<QByteArray>("lineEnding");
    QTest::newRow("two rows") << 2 << QByteArray("\n");
    QTest::newRow("many parts") << 50000 << QByteArray("\n");
    // With CR LF the line endings have to come out right across the borders between parts too,
    // which the two-row case is too short to show.
    QTest::newRow("many parts, CR LF") << 50000 << QByteArray("\r\n");
}
// Saves the same tables twice, once with finished texts and once with the texts left to the
// writer, and compares the two results. The finished texts are the reference.
void ResultFilesTest::textsLeftToTheFilesGiveTheSameFiles() {
    QFETCH(int, rows);
    QFETCH(QByteArray, lineEnding);
    Table raw, filt;
    raw.columns.resize(3);
    filt.columns.resize(3);
    for (int i = 0; i < rows; ++i) {
        raw.time.push_back(i * 0.0025);
        filt.time.push_back(i * 0.0025);
        raw.columns[0].push_back(std::cos(i * 0.02) * 3.25);
        // One gap per table, in row 9 here and in row 7 of the filtered table, checks that a NaN
        // is written alike on both ways. The two-row case ends before either.
        raw.columns[1].push_back(i == 9 ? std::nan("") : 0.002 * i);
        // The values shrink from -100000 in the first row to -2 in row 50000, so the lines differ
        // in length and the parts cannot all break at the same place in a line.
        raw.columns[2].push_back(-1e5 / (i + 1));
        filt.columns[0].push_back(std::sin(i * 0.01) * 12.5);
        filt.columns[1].push_back(i == 7 ? std::nan("") : -0.001 * i);
        filt.columns[2].push_back(1e6 / (i + 1));
    }
    const std::string header = blockHeader(QStringLiteral("the comment"), {1, 3, 9});
    // The sample block lends its flags and its summary. Its two texts are replaced below by those
    // of the larger tables.
    auto withText = sampleBlock(QStringLiteral("the comment"));
    withText->raw = raw;
    withText->filt = filt;
    withText->rawStr = rawBlock(header, raw, 4);
    withText->filtStr = filteredBlock(header, filt, 4);
    // The copy is made after the tables are set, so both blocks share the same numbers and summary
    // and differ just in where the text comes from.
    auto left = std::make_shared<BlockResult>(*withText);
    left->rawStr.clear();
    left->filtStr.clear();
    left->textsLeft = true;
    // The header and the number of decimals must be the ones given to rawBlock and filteredBlock
    // above, or the two ways would rightly give different files.
    left->textHeader = header;
    left->decimal = 4;

    // Two folders are needed because both saves use the same names. In one folder the second save
    // would find run 7 taken and move on to run 8.
    QTemporaryDir a, b;
    SaveRequest first = requestFor(a.path(), withText);
    SaveRequest second = requestFor(b.path(), left);
    first.lineEnding = second.lineEnding = lineEnding.toStdString();
    const SaveOutcome made = saveResults(first);
    const SaveOutcome streamed = saveResults(second);
    QVERIFY(made.ok && streamed.ok);
    for (const char* name : {"/run_7_140309.txt", "/run_7_140309_filt.txt"}) {
        QCOMPARE(readAll(b.path() + name), readAll(a.path() + name));
        // Two missing files would both read as the marker text and compare equal. The size check
        // rules that out: two rows need more than 40 bytes, 50000 rows more than a million.
        QVERIFY(readAll(b.path() + name).size() > rows * 20);
    }
    // Equal digests show that the digest taken while streaming covers the same bytes as the one
    // taken from finished texts.
    QCOMPARE(streamed.sha256, made.sha256);
}

// The sample texts are built without being told the line ending, so the change to CR LF has to
// happen during the save.
void ResultFilesTest::windowsLineEndings() {
    QTemporaryDir tmp;
    SaveRequest request = requestFor(tmp.path(), sampleBlock(QStringLiteral("c")));
    request.comment = QStringLiteral("c");
    request.lineEnding = "\r\n";
    QVERIFY(saveResults(request).ok);
    const QByteArray filt = readAll(tmp.path() + QStringLiteral("/run_7_140309_filt.txt"));
    QCOMPARE(filt, QByteArray("c\r\nc\r\nTime\tChan_1\tChan_3\t\r\n"
                              "0.000\t0.471\t1.020\t\r\n0.010\t0.473\t1.018\t\r\n"));
    const QByteArray results = readAll(tmp.path() + QStringLiteral("/run_7_140309.txt"));
    // Eleven lines are one comment, six summary lines, the header's comment, the column titles and
    // two data rows. The equal count of plain line feeds below shows that none lacks its carriage
    // return.
    QCOMPARE(results.count("\r\n"), 11);
    QCOMPARE(results.count('\n'), 11);
}

// An empty comment must keep its line, so that a reader who counts lines still finds the summary
// at index 1 and the column titles at index 8.
void ResultFilesTest::emptyCommentStartsWithEmptyLine() {
    QTemporaryDir tmp;
    SaveRequest request = requestFor(tmp.path(), sampleBlock(QString()));
    request.comment.clear();
    QVERIFY(saveResults(request).ok);
    const QList<QByteArray> lines =
        readAll(tmp.path() + QStringLiteral("/run_7_140309.txt")).split('\n');
    // value() gives an empty array for an index past the end instead of asserting, so a file that
    // is too short fails a later check rather than ending the test program.
    QCOMPARE(lines.value(0), QByteArray());
    QVERIFY(lines.value(1).startsWith("Channels\t"));
    QVERIFY(lines.value(6).startsWith("Intermittency\t"));
    QCOMPARE(lines.value(7), QByteArray());
    QVERIFY(lines.value(8).startsWith("Time\t"));
}

// The parent exists and just the last folder is missing, which the save creates by itself.
void ResultFilesTest::createsMissingDirectoryOneLevel() {
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/new");
    const SaveOutcome outcome = saveResults(requestFor(dir, sampleBlock({})));
    QVERIFY(outcome.ok);
    QVERIFY(QFile::exists(dir + QStringLiteral("/run_7_140309.txt")));
    QVERIFY(QFile::exists(dir + QStringLiteral("/run_7_140309_filt.txt")));
}

// Two levels are missing here. Creating both could hide a mistyped path, so the save has to fail
// with one message.
void ResultFilesTest::missingParentIsAnError() {
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/missing/new");
    const SaveOutcome outcome = saveResults(requestFor(dir, sampleBlock({})));
    QVERIFY(!outcome.ok);
    // QCOMPARE leaves the test when it fails, so the first message is sure to exist when it is
    // read below.
    QCOMPARE(outcome.messages.size(), std::size_t(1));
    const QString text = outcome.messages[0];
    QVERIFY2(text.startsWith(QStringLiteral("Could not create the save directory ") + dir),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("does not exist")), qPrintable(text));
    QVERIFY(text.endsWith(u'\n'));
    QVERIFY(outcome.written.empty());
    // The upper level must not have been created either, as a half-made path would remain after a
    // failed save.
    QVERIFY(!QFileInfo::exists(tmp.path() + QStringLiteral("/missing")));
}

// A plain file occupies the folder's path. This gets its own message, different from the one for a
// missing parent.
void ResultFilesTest::directoryPathThatIsAFile() {
    QTemporaryDir tmp;
    const QString dir = tmp.path() + QStringLiteral("/plain");
    QFile file(dir);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const SaveOutcome outcome = saveResults(requestFor(dir, sampleBlock({})));
    QVERIFY(!outcome.ok);
    QCOMPARE(toList(outcome.messages),
             QStringList({"The save directory " + dir +
                          " is a file, not a folder - the results were not saved.\n"}));
}

// With no folder set the save is refused with a single message, so no temporary folder is needed.
void ResultFilesTest::emptyDirectory() {
    const SaveOutcome outcome = saveResults(requestFor(QString(), sampleBlock({})));
    QVERIFY(!outcome.ok);
    QCOMPARE(toList(outcome.messages),
             QStringList({"No save directory is set - the results were not saved.\n"}));
}

// A name the system cannot take (longer than a file name may be) makes a write fail on any
// system and for any user, root included.
void ResultFilesTest::resultsFileThatCannotBeWritten() {
    // The name comes to 312 characters, 300 from the prefix and 12 from "7_140309.txt", where
    // common file systems allow 255.
    QTemporaryDir tmp;
    SaveRequest request = requestFor(tmp.path(), sampleBlock({}));
    request.prefix = QString(300, u'p');
    const ResultPaths paths =
        resultFilePaths(tmp.path(), request.prefix, request.runText, request.time);
    const SaveOutcome outcome = saveResults(request);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.messages.size(), std::size_t(2));
    QVERIFY2(
        outcome.messages[0].startsWith("Could not write the results file " + paths.results + ": "),
        qPrintable(outcome.messages[0]));
    // When the results file fails, the filtered one is not attempted, and the second message says
    // so, leaving the user with an account of both files.
    QCOMPARE(outcome.messages[1], "The filtered results file " + paths.filtered +
                                      " was skipped because of that error.\n");
    // Nothing is left behind, not even a file begun.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The opposite case to the test above: the first file is already in place when the second fails,
// so it is kept and listed as written although the outcome as a whole is not ok.
void ResultFilesTest::filteredFileThatCannotBeWritten() {
    QTemporaryDir tmp;
    // The part after the prefix, "7_140309.txt", has 12 characters, so a prefix of 243 gives a
    // results name of exactly 255. The filtered name adds "_filt" and reaches 260.
    SaveRequest request = requestFor(tmp.path(), sampleBlock({}));
    // The results file's name is as long as a name may be; the filtered file's is longer.
    request.prefix = QString(255 - 12, u'p');
    const ResultPaths paths =
        resultFilePaths(tmp.path(), request.prefix, request.runText, request.time);
    const SaveOutcome outcome = saveResults(request);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.messages.size(), std::size_t(2));
    QCOMPARE(outcome.messages[0], "Written data to " + paths.results + "\n");
    QVERIFY2(outcome.messages[1].startsWith("Could not write the filtered results file " +
                                            paths.filtered + ": "),
             qPrintable(outcome.messages[1]));
    QVERIFY(outcome.messages[1].endsWith(u'\n'));
    QCOMPARE(toList(outcome.written), QStringList({paths.results}));
    // The finished results file is the sole entry, so the failed filtered file leaves no temporary
    // behind.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({QFileInfo(paths.results).fileName()}));
}

// A series run at the same time of day on two days gives the same names: the second run
// moves on to the first run number whose files are all free, and says so.
void ResultFilesTest::neverReplacesAFileOfARun_data() {
    QTest::addColumn<QStringList>("existing"); // names in the folder before the save
    QTest::addColumn<bool>("folderInTheWay");  // the first name is a folder, not a file
    QTest::addColumn<QString>("savedAs");
    QTest::newRow("results file") << QStringList{"run_7_140309.txt"} << false << "8";
    // This save writes just the two text files, yet a record, velocity or spectrum file of run 7
    // also counts as taken. Otherwise the files of two runs would mix under one number.
    QTest::newRow("record only") << QStringList{"run_7_140309.h5"} << false << "8";
    QTest::newRow("velocity only") << QStringList{"run_7_140309_vel.txt"} << false << "8";
    QTest::newRow("spectrum only") << QStringList{"run_7_140309_psd.txt"} << false << "8";
    // Run 8 is taken by its filtered file alone, which is enough to pass it over, so the search
    // ends at 9.
    QTest::newRow("runs 7 and 8") << QStringList{"run_7_140309.txt", "run_8_140309_filt.txt"}
                                  << false << "9";
    QTest::newRow("a folder in the way") << QStringList{"run_7_140309.txt"} << true << "8";
    // One second's difference gives other names, so run 7 is free and nothing moves.
    QTest::newRow("another time of day") << QStringList{"run_7_140310.txt"} << false << "7";
}

void ResultFilesTest::neverReplacesAFileOfARun() {
    QFETCH(QStringList, existing);
    QFETCH(bool, folderInTheWay);
    QFETCH(QString, savedAs);
    QTemporaryDir tmp;
    for (const QString& name : existing) {
        const QString path = tmp.filePath(name);
        if (folderInTheWay && name == existing.front()) {
            QVERIFY(QDir().mkdir(path));
            continue;
        }
        QFile old(path);
        // The file is closed, and its bytes reach the disk, when it goes out of scope at the end
        // of each turn, before the save looks at the folder.
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("an earlier run's file\n");
    }
    SaveRequest request = requestFor(tmp.path(), sampleBlock({}));
    // The journal marks the names the save takes: the moved-on ones.
    QString marked;
    // The hook holds a reference to the local variable, which outlives the call to saveResults.
    request.beforeWriting = [&](const QString& runText) { marked = runText; };
    const SaveOutcome outcome = saveResults(request);
    QVERIFY(outcome.ok);
    QCOMPARE(outcome.runText, savedAs);
    QCOMPARE(marked, savedAs);
    // A folder has no content to read back, so the blocking entry is left out of this check.
    for (const QString& name : existing)
        if (!(folderInTheWay && name == existing.front()))
            QCOMPARE(readAll(tmp.filePath(name)), QByteArray("an earlier run's file\n"));
    const ResultPaths paths = resultFilePaths(tmp.path(), "run_", savedAs, QTime(14, 3, 9));
    QCOMPARE(toList(outcome.written), QStringList({paths.results, paths.filtered}));
    QVERIFY(readAll(paths.results).startsWith("the comment\nChannels\t"));
    // An unmoved save reports its two files and nothing more. A moved one puts the notice about
    // the new run number in front of them, making three.
    if (savedAs == "7") {
        QCOMPARE(outcome.messages.size(), std::size_t(2));
        return;
    }
    QCOMPARE(outcome.messages.size(), std::size_t(3));
    QVERIFY2(outcome.messages[0].contains("exists already - saved as run " + savedAs +
                                          " instead of run 7"),
             qPrintable(outcome.messages[0]));
}

// "A" has no next number, so the save cannot step aside from the taken name. It is refused as a
// whole, with the old file intact and no new one beside it.
void ResultFilesTest::takenNameWithARunNumberThatCannotMoveOn() {
    QTemporaryDir tmp;
    QFile old(tmp.filePath("run_A_140309.txt"));
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an earlier run's file\n");
    old.close();
    SaveRequest request = requestFor(tmp.path(), sampleBlock({}));
    request.runText = "A";
    const SaveOutcome outcome = saveResults(request);
    QVERIFY(!outcome.ok);
    QCOMPARE(outcome.messages.size(), std::size_t(1));
    QVERIFY2(outcome.messages[0].contains("exists already, and the run number \"A\" is not a "
                                          "whole number"),
             qPrintable(outcome.messages[0]));
    QCOMPARE(readAll(tmp.filePath("run_A_140309.txt")), QByteArray("an earlier run's file\n"));
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList({"run_A_140309.txt"}));
}

// A save a crash cut short is completed under its own names: what it left under them (a torn
// results file, a whole record) goes, the run number stays, and the files of another run
// number, or of another time of day, are never touched. The journal's hook hears the run
// number before any file of it is written.
void ResultFilesTest::aCompletedCutSaveReplacesOnlyItsOwnNames() {
    QTemporaryDir tmp;
    // The lambda returns a bool for the caller to check, since QVERIFY expands to a plain return
    // and cannot be used in a function that gives back a value. The file closes on return.
    const auto put = [&](const QString& name, const QByteArray& bytes) {
        QFile file(tmp.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    // These are the closest neighbours: the run numbers on either side at the same second, and the
    // same run one second later.
    const QStringList others{"run_6_140309.txt", "run_8_140309.txt", "run_7_140310.txt"};
    for (const QString& name : others)
        QVERIFY(put(name, "another run's file\n"));
    // The text stops in the middle of the word "Channels", as a write that was cut off would leave
    // it.
    QVERIFY(put("run_7_140309.txt", "the comment\nChann"));
    QVERIFY(put("run_7_140309.h5", "a record of the cut save"));
    SaveRequest request = requestFor(tmp.path(), sampleBlock({}));
    // Without this flag the taken names would push the save on to run 9, because run 8 is taken as
    // well.
    request.completesCutSave = true;
    QStringList heard;
    // The hook also reads the results file at the moment it is called. Finding it missing shows
    // that the torn file is already gone and that the new one is not yet in place.
    request.beforeWriting = [&](const QString& runText) {
        heard << runText << QString::fromLatin1(readAll(tmp.filePath("run_7_140309.txt")));
    };
    const SaveOutcome outcome = saveResults(request);
    QVERIFY2(outcome.ok, qPrintable(toList(outcome.messages).join("")));
    QCOMPARE(outcome.runText, QString("7"));
    // Exactly two entries also show that the hook ran once.
    QCOMPARE(heard, QStringList({"7", "<missing>"}));
    for (const QString& name : others)
        QCOMPARE(readAll(tmp.filePath(name)), QByteArray("another run's file\n"));
    QVERIFY(readAll(tmp.filePath("run_7_140309.txt")).startsWith("the comment\nChannels\t"));
    QVERIFY(!QFileInfo::exists(tmp.filePath("run_7_140309.h5"))); // its writer writes it again
    QCOMPARE(outcome.messages.size(), std::size_t(2)); // the two files written, nothing moved
}

// The commit itself never replaces a file, even one that appeared after the names were
// checked: the last line of defence against a race with another program.
void ResultFilesTest::commitNeverReplacesAFileThatAppeared() {
    QTemporaryDir tmp;
    // The staged file lies in the same folder as its targets, so the rename stays within one file
    // system.
    QFile staged(tmp.filePath(".staged"));
    QVERIFY(staged.open(QIODevice::WriteOnly));
    staged.write("new\n");
    staged.close();
    QFile there(tmp.filePath("target.txt"));
    QVERIFY(there.open(QIODevice::WriteOnly));
    there.write("there first\n");
    there.close();
    QString error;
    QVERIFY(!renameNoReplace(tmp.filePath(".staged"), tmp.filePath("target.txt"), &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readAll(tmp.filePath("target.txt")), QByteArray("there first\n"));
    // This second rename uses the same staged file, so it also shows that the refused one left the
    // source where it was.
    QVERIFY(renameNoReplace(tmp.filePath(".staged"), tmp.filePath("free.txt"), &error));
    QCOMPARE(readAll(tmp.filePath("free.txt")), QByteArray("new\n"));
}

// The request still asks for a filtered file, but the block has none to give. The save writes the
// results file and explains the missing one in a message.
void ResultFilesTest::unfilteredBlockWritesNoFilteredFile() {
    QTemporaryDir tmp;
    auto block = sampleBlock({});
    block->filtered = false;
    block->filtStr.clear();
    const SaveOutcome outcome = saveResults(requestFor(tmp.path(), block));
    QCOMPARE(outcome.messages.size(), std::size_t(2));
    QCOMPARE(outcome.messages[0],
             "Written data to " + tmp.path() + QStringLiteral("/run_7_140309.txt\n"));
    QCOMPARE(outcome.messages[1], QStringLiteral("The block could not be filtered, so no "
                                                 "filtered results file was written.\n"));
    QVERIFY(!QFileInfo::exists(tmp.path() + QStringLiteral("/run_7_140309_filt.txt")));

    // A block without data rows is never saved.
    auto empty = std::make_shared<BlockResult>();
    // The folder already holds run 7 from the save above, yet the one message is about the missing
    // rows and no move to another run number is reported.
    const SaveOutcome none = saveResults(requestFor(tmp.path(), empty));
    QVERIFY(!none.ok);
    QCOMPARE(toList(none.messages),
             QStringList({"This block holds no data rows - nothing was saved.\n"}));
}

void ResultFilesTest::nextRunNumber_data() {
    QTest::addColumn<QString>("run");
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("message");

    QTest::newRow("7") << "7"
                       << "8"
                       << "";
    QTest::newRow("carry") << "9"
                           << "10"
                           << "";
    QTest::newRow("zero") << "0"
                          << "1"
                          << "";
    // The result is written as a plain number, so the width of the input is not kept: 0099 gives
    // 100.
    QTest::newRow("leading zeros dropped") << "0099"
                                           << "100"
                                           << "";
    // Twenty nines exceed the largest unsigned 64-bit value, 18446744073709551615, so a plain
    // integer conversion would fail or overflow here.
    QTest::newRow("beyond 64 bits") << "99999999999999999999"
                                    << "100000000000000000000"
                                    << "";
    // Text that cannot be advanced comes back unchanged together with a message, so the caller
    // keeps what the user typed and can say why.
    QTest::newRow("empty is kept") << ""
                                   << ""
                                   << "The run number is empty, so it was not "
                                      "advanced.\n";
    QTest::newRow("non-numeric is kept")
        << "7b"
        << "7b"
        << "The run number \"7b\" is not a whole number, so it was not advanced.\n";
}

void ResultFilesTest::nextRunNumber() {
    QFETCH(QString, run);
    QFETCH(QString, next);
    QFETCH(QString, message);
    // The namespace is spelled out because the test method of the same name hides the free
    // function inside this class.
    const NextRunNumber result = korvane::nextRunNumber(run);
    QCOMPARE(result.text, next);
    // A missing message is treated as an empty text, which matches the rows whose last column is
    // empty.
    QCOMPARE(result.message.value_or(QString()), message);
}

// This main creates no application object, so the tests must not come to need an event loop. The
// moc file is included below because the Q_OBJECT class is defined in this source file and not in
// a header.
QTEST_APPLESS_MAIN(ResultFilesTest)
#include "tst_result_files.moc"
