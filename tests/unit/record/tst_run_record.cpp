// SPDX-License-Identifier: GPL-3.0-or-later
// The run record: what is written reads back bit for bit; contents that do not fit the
// block are refused; a fault of the disk leaves no temporary file and an earlier record
// untouched; writes from several threads at once.
#include "record/record_reader_process.h"
#include "record_fixture.h"
#include "record_tamper.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <bit>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <thread>

#ifdef Q_OS_LINUX
#include "../../common/disk_faults.h"
#endif

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

using namespace korvane;
using namespace korvane::testing;

using Spoil = std::function<void(RecordContent&)>;
// Q_DECLARE_METATYPE has to stand at global scope, after the type is complete. It lets a test
// table carry a Spoil as a column, so that a row can hold the very change it makes to a record.
Q_DECLARE_METATYPE(Spoil)

namespace {

// rows data lines on channels 1, 4, 9 and 16 (9 constant, so its intermittency is nan),
// with a line that is not hexadecimal and one too short among them.
ProcessedBlock signalBlock(int rows) {
    BlockLines lines;
    for (int i = 0; i < rows; ++i) {
        // The two bad lines are added beside the row's good line, not in its place, so the block
        // still gets as many rows as were asked for: 20 rows make 22 lines before the end line.
        // With 10 rows only the first bad line occurs, since i never reaches 15.
        if (i == 3)
            lines.push_back("0001000Z00030004");
        if (i == 15)
            lines.push_back("000100020003");
        // In 64 bits: i * i * 31 passes the int range in the 9000-row block.
        const long long n = i;
        // Row 1 gives 7919, 65535, 4242 and 30031. The second column swings between the two ends
        // of the 16-bit range, and the fourth stays within 30000 to 38999, so each value fits in
        // four hexadecimal digits.
        lines.push_back(hexLine({int((n * 7919) % 65536), i % 2 == 0 ? 0 : 65535, 4242,
                                 int(30000 + (n * n * 31) % 9000)}));
    }
    lines.push_back("end");
    return processed(std::move(lines), recordParams({1, 4, 9, 16}, 100));
}

// A difference in any bit, nan included; empty when equal.
QString bitDifference(const std::vector<double>& got, const std::vector<double>& expected) {
    // The sizes are settled first, so that the loop below can index both vectors by the length of
    // one.
    if (got.size() != expected.size())
        return QStringLiteral("%1 values, expected %2").arg(got.size()).arg(expected.size());
    // Comparing the bit patterns lets a nan equal the same nan, which == would not, and tells 0.0
    // from -0.0, which == would not either. Only the first difference is reported, with 17
    // significant digits, enough to tell any two distinct finite doubles apart.
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<std::uint64_t>(got[i]) != std::bit_cast<std::uint64_t>(expected[i]))
            return QStringLiteral("value %1 is %2, expected %3")
                .arg(i)
                .arg(got[i], 0, 'g', 17)
                .arg(expected[i], 0, 'g', 17);
    return {};
}

// The do-while makes the macro one statement, so it can be the body of an if or a for without
// braces. On a difference QVERIFY2 returns from the function it stands in: inside a helper such as
// compareContent that ends only the helper, while the test is already marked as failed.
#define COMPARE_BITS(got, expected)                                                                \
    do {                                                                                           \
        const QString difference = bitDifference(got, expected);                                   \
        QVERIFY2(difference.isEmpty(), qPrintable(#got ": " + difference));                        \
    } while (false)

// Two QDateTime values are equal when they name the same instant, so 12:00 at +02:00 equals 10:00
// UTC. The offset is therefore compared on its own; a record that kept only the instant would pass
// the first check and fail the second.
void compareTimes(const QDateTime& got, const QDateTime& expected) {
    QCOMPARE(got, expected);
    QCOMPARE(got.offsetFromUtc(), expected.offsetFromUtc());
}

// The velocities of a hot wire on the block's second channel: a made-up column of the rows'
// length and a calibration text with characters outside ASCII.
RecordVelocity velocityOf(const RecordContent& c) {
    // The content needs a block and at least two channels: at() throws on a shorter list, and the
    // block pointer is followed for the row count.
    RecordVelocity v;
    v.channels = {c.channels.at(1)};
    std::vector<double> u;
    // One value per row, the first 10.333... and the second 10.334333.... The third has no exact
    // binary form, so a value stored with fewer digits than a double holds would not come back
    // equal.
    for (std::size_t i = 0; i < c.block->raw.rows(); ++i)
        u.push_back(10.0 + 0.001 * double(i) + 1.0 / 3.0);
    v.columns = {u};
    v.calibrations = {QStringLiteral("{\"probe\": \"Sonde ä\", \"version\": 1}")};
    v.ambientC = 21.25;
    v.ambientSource = QStringLiteral("channel 1");
    v.outsideShare = {0.125};
    // These figures are not computed from the column: its smallest value is above 10.33, yet the
    // mean is 10.1. They come back as given only if the record stores them instead of working them
    // out again on reading.
    v.mean = {10.1};
    v.stdev = {0.2};
    v.intensity = {0.02};
    return v;
}

// The fields of the run come first, then the block, then the analysis. The first mismatch among
// the checks made directly here ends the comparison, and the later steps count on that: sizes and
// presence are checked before anything is indexed or dereferenced.
void compareContent(const RecordContent& got, const RecordContent& expected) {
    QVERIFY(got.velocity == expected.velocity);
    QCOMPARE(got.programVersion, expected.programVersion);
    QCOMPARE(got.boardIdentification, expected.boardIdentification);
    QCOMPARE(got.port, expected.port);
    QCOMPARE(got.baud, expected.baud);
    compareTimes(got.startTime, expected.startTime);
    compareTimes(got.endTime, expected.endTime);
    QCOMPARE(got.channels, expected.channels);
    QCOMPARE(got.sampRate, expected.sampRate);
    QCOMPARE(got.sampTime, expected.sampTime);
    QCOMPARE(got.linesExpected, expected.linesExpected);
    QCOMPARE(got.linesReceived, expected.linesReceived);
    QCOMPARE(got.endReason, expected.endReason);
    QCOMPARE(got.endLineSeen, expected.endLineSeen);
    QCOMPARE(got.stopRequested, expected.stopRequested);
    QCOMPARE(got.firstLineAtMs, expected.firstLineAtMs);
    QCOMPARE(got.lastLineAtMs, expected.lastLineAtMs);
    // Presence is compared before the value. A mismatch returns here, so the dereference of got
    // below happens only when both sides hold a rate.
    QCOMPARE(got.deliveredRateHz.has_value(), expected.deliveredRateHz.has_value());
    if (expected.deliveredRateHz)
        COMPARE_BITS(std::vector{*got.deliveredRateHz}, std::vector{*expected.deliveredRateHz});
    QCOMPARE(got.skippedLines, expected.skippedLines);
    QCOMPARE(got.ignoredLines, expected.ignoredLines);
    QCOMPARE(got.firstSkippedLines, expected.firstSkippedLines);
    COMPARE_BITS(got.cals, expected.cals);
    COMPARE_BITS(got.zeros, expected.zeros);
    QCOMPARE(got.zerosSubtracted, expected.zerosSubtracted);
    QCOMPARE(got.syntheticCounts, expected.syntheticCounts);
    // As with the delivered rate, a zero time on one side only ends the comparison before either
    // optional is dereferenced.
    QCOMPARE(got.zeroTime.has_value(), expected.zeroTime.has_value());
    if (expected.zeroTime)
        compareTimes(*got.zeroTime, *expected.zeroTime);
    COMPARE_BITS(got.zeroSpread, expected.zeroSpread);
    QCOMPARE(got.lowpass, expected.lowpass);
    QCOMPARE(got.orderText, expected.orderText);
    QCOMPARE(got.cutText, expected.cutText);
    QCOMPARE(got.cutHz, expected.cutHz);
    QCOMPARE(got.orderUsed, expected.orderUsed);
    QCOMPARE(got.decimal, expected.decimal);
    QCOMPARE(got.comment, expected.comment);
    QCOMPARE(got.settingsText, expected.settingsText);
    QCOMPARE(got.textFiles, expected.textFiles);

    // Both contents must hold a block, since the pointers are followed without a check. The counts
    // are compared as well as the values made from them, so a fault in one cannot hide behind the
    // other.
    const BlockResult& a = *got.block;
    const BlockResult& b = *expected.block;
    QVERIFY(a.hasData);
    QCOMPARE(a.actualChans, b.actualChans);
    QCOMPARE(a.counts, b.counts);
    COMPARE_BITS(a.raw.time, b.raw.time);
    // An equal number of columns is what keeps a.raw.columns[c] within range in the loop, which
    // runs over the expected columns.
    QCOMPARE(a.raw.columns.size(), b.raw.columns.size());
    for (std::size_t c = 0; c < b.raw.columns.size(); ++c)
        COMPARE_BITS(a.raw.columns[c], b.raw.columns[c]);
    QCOMPARE(a.filtered, b.filtered);
    // The same guard for the filtered columns. When the expected block has none, the loop does not
    // run and this size check alone makes sure that none were read.
    QCOMPARE(a.filt.columns.size(), b.filt.columns.size());
    for (std::size_t c = 0; c < b.filt.columns.size(); ++c)
        COMPARE_BITS(a.filt.columns[c], b.filt.columns[c]);
    COMPARE_BITS(a.averages, b.averages);
    COMPARE_BITS(a.mins, b.mins);
    COMPARE_BITS(a.maxes, b.maxes);
    COMPARE_BITS(a.stdevs, b.stdevs);
    COMPARE_BITS(a.intermittency, b.intermittency);

    // The analysis, bit for bit; NaN-padded where a channel's curve is missing or shorter.
    QCOMPARE(bool(got.analysis), bool(expected.analysis));
    // The check above has shown that both sides have an analysis or neither has, so without one
    // there is nothing left to compare.
    if (!expected.analysis)
        return;
    QCOMPARE(got.analysis->size(), expected.analysis->size());
    for (std::size_t k = 0; k < expected.analysis->size(); ++k) {
        const analysis::ChannelAnalysis& x = (*got.analysis)[k];
        const analysis::ChannelAnalysis& y = (*expected.analysis)[k];
        // A non-empty undefined marks a channel whose spectrum could not be formed. Its curves are
        // then left out of the comparison, while its statistics are still compared below.
        if (y.spectrum.undefined.empty()) {
            COMPARE_BITS(x.spectrum.frequency, y.spectrum.frequency);
            COMPARE_BITS(x.spectrum.density, y.spectrum.density);
            COMPARE_BITS(x.spectrum.lower, y.spectrum.lower);
            COMPARE_BITS(x.spectrum.upper, y.spectrum.upper);
            QCOMPARE(x.spectrum.segments, y.spectrum.segments);
        }
        // The curve read back may carry padding at its end, so a copy is cut to the expected
        // length first: 80 values read for 50 expected are compared over the first 50. A curve
        // that is too short is filled with 0.0 by resize and so still differs wherever the
        // expected value is not 0.0.
        std::vector<double> rho = x.statistics.autocorrelation;
        rho.resize(y.statistics.autocorrelation.size());
        COMPARE_BITS(rho, y.statistics.autocorrelation);
        // The nine figures go into one vector because a braced list with commas cannot be passed
        // to COMPARE_BITS directly: the preprocessor would split it into several arguments. The
        // position in a failure message follows this order, so value 3 is the skewness.
        const auto figures = [](const analysis::TurbulenceStatistics& s) {
            return std::vector{s.mean,
                               s.stdev,
                               s.intensity,
                               s.skewness,
                               s.flatness,
                               s.integralTimeScale,
                               s.taylorMicroscale,
                               s.independentSamples,
                               s.standardErrorOfMean};
        };
        COMPARE_BITS(figures(x.statistics), figures(y.statistics));
    }
}

// Every entry of a folder, hidden ones included.
QStringList entries(const QString& dir) {
    // Hidden entries are asked for because a leftover temporary file may have a name that starts
    // with a dot. Sorting by name gives a fixed order, so the result can be compared with a list
    // written out in a test.
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A file that cannot be opened gives the same empty array as an empty file, so a comparison proves
// something only when the expected bytes are not empty.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Wine keeps a job's limits but does not hold a process to its memory limit (the reader
// then grows until it is stopped by time, after taking gigabytes).
bool underWine() {
#if defined(Q_OS_WIN)
    // Wine's own ntdll exports wine_get_version and that of Windows does not, so finding the
    // function is the test. ntdll is loaded in every Windows process, which is why asking for its
    // handle is enough and nothing has to be loaded or released.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

// Open descriptors of the process, -1 where that cannot be seen.
int openDescriptors() {
#if defined(Q_OS_LINUX) // under Wine the folder is Wine's own, not the test's
    const QDir fds(QStringLiteral("/proc/self/fd"));
    // Only the difference between two calls means something: whatever the listing itself opens is
    // counted in both. Where the count is not available both calls give -1, and a comparison of
    // the two passes without checking anything.
    return fds.exists()
               ? static_cast<int>(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size())
               : -1;
#else
    return -1;
#endif
}

#ifdef Q_OS_LINUX
using Mount = TmpfsMount;
#endif

// The first three faults are made with ordinary files and folders on any platform. The last three
// need Linux calls, and their rows are skipped elsewhere.
enum class Fault {
    MissingFolder,
    FileInPlaceOfFolder,
    FolderInPlaceOfRecord,
    FileSizeLimit,
    FullDisk,
    ReadOnlyDisk
};

} // namespace

// This stands outside the unnamed namespace because the macro specialises a Qt template and must
// be used at global scope.
Q_DECLARE_METATYPE(Fault)

class RunRecordTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in the order they are declared. A slot whose name ends in
    // _data is not a test but fills the table for the test of the same name; the pair is matched
    // by name, so the two need not stand next to each other.
    void writtenRecordReadsBackBitForBit_data();
    void writtenRecordReadsBackBitForBit();
    void contentsThatDoNotFitAreRefused_data();
    void contentsThatDoNotFitAreRefused();
    void aFaultOfTheDiskLeavesTheEarlierRecord_data();
    void aFaultOfTheDiskLeavesTheEarlierRecord();
    void aWriteRefusedPartWayLeavesNothing_data();
    void aWriteRefusedPartWayLeavesNothing();
    void aRecordLargerThanItsDiskIsRefusedBeforeWriting();
    void writesFromSeveralThreadsAtOnce();
    void readingSomethingElseFails();
    void hostileRecordsAreRefused_data();
    void aRecordReadApartIsTheSame();
    void aReaderGoneWrongIsARefusal_data();
    void aReaderGoneWrongIsARefusal();
    void flippedBytesReadApart();
    void hostileRecordsAreRefused();
    void sha256OfAFile_data();
    void sha256OfAFile();
};

// The filtered column is what the row count should lead to, not a setting handed to the block; the
// test checks it before writing. Of the 9000 rows of the last case, two chunks take 8192 and the
// third holds 808.
void RunRecordTest::writtenRecordReadsBackBitForBit_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("filtered");
    QTest::addColumn<bool>("optionalFields");
    QTest::newRow("filtered, every optional field set") << 200 << true << true;
    // Order 3 needs more than 12 rows.
    QTest::newRow("not filtered, no optional field") << 10 << false << false;
    // Rows in chunks of 4096: the last one partly filled.
    QTest::newRow("more rows than two chunks") << 9000 << true << true;
}

void RunRecordTest::writtenRecordReadsBackBitForBit() {
    QFETCH(int, rows);
    QFETCH(bool, filtered);
    QFETCH(bool, optionalFields);
    const ProcessedBlock run = signalBlock(rows);
    // These two checks secure the premises of the row: the bad lines have not become data rows,
    // and the block was or was not filtered as the table says. Without them a change in the
    // processing could quietly empty a case of its meaning.
    QCOMPARE(run.block->raw.rows(), std::size_t(rows));
    QCOMPARE(run.block->filtered, filtered);
    RecordContent content = contentOf(run);
    if (optionalFields)
        content.velocity = velocityOf(content);
    // Each of these has to come back as absent or empty, not as a zero or a default value.
    // Clearing the zeros is allowed, whereas a list of the wrong length is refused in
    // contentsThatDoNotFitAreRefused.
    if (!optionalFields) {
        content.firstLineAtMs.reset();
        content.lastLineAtMs.reset();
        content.deliveredRateHz.reset();
        content.zeroTime.reset();
        content.zeroSpread.clear();
        content.zeros.clear();
        content.cutHz.reset();
        content.orderUsed.reset();
        content.firstSkippedLines.clear();
        content.textFiles.clear();
        content.endReason.clear();
        content.settingsText.clear();
    }

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run_1_195002.h5"));
    const RecordOutcome outcome = writeRunRecord(path, content);
    QVERIFY2(outcome.ok, qPrintable(outcome.message));
    QCOMPARE(outcome.path, path);
    QCOMPARE(outcome.message, "Written record to " + path + "\n");
    // The record is the only entry, so a temporary file used on the way must be gone after a
    // successful write too.
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("run_1_195002.h5")});

    QString error;
    const std::optional<RecordRead> read = readRunRecord(path, &error);
    QVERIFY2(read, qPrintable(error));
    QCOMPARE(read->format, 1);
    compareContent(read->content, content);
}

// Each change starts from a sound content of 20 rows and 4 channels and breaks one thing, so the
// reason in the message can come from that alone. The numbers in the reasons follow from this size
// and change with it.
void RunRecordTest::contentsThatDoNotFitAreRefused_data() {
    QTest::addColumn<Spoil>("spoil");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no block") << Spoil([](RecordContent& c) { c.block.reset(); })
                              << "there is no block to record";
    QTest::newRow("a zero run") << Spoil([](RecordContent& c) {
        RunParams p = recordParams(c.channels, 100);
        p.isZero = true;
        c.block = processed({hexLine({1, 2, 3, 4})}, p).block;
    }) << "a zero run is not recorded";
    // One line is too short, one is not hexadecimal and the last is the end line. A block
    // therefore exists but has no rows, which is a different case from having no block.
    QTest::newRow("no data rows") << Spoil([](RecordContent& c) {
        c.block =
            processed({"ABC", "0001zzzz00030004", "end"}, recordParams(c.channels, 100)).block;
    }) << "the block holds no data rows";
    QTest::newRow("one channel fewer than the block")
        << Spoil([](RecordContent& c) { c.channels.pop_back(); }) << "the run lists 3 channels";
    // The number still matches the block, so a check of the count alone would let this through:
    // the run now lists 15 where the block has 16.
    QTest::newRow("the same number of channels, other ones")
        << Spoil([](RecordContent& c) { c.channels.back() = 15; }) << "other ones";
    // The block is copied, changed and put back, so the one that c.block pointed to stays as it
    // was. 20 rows of 4 channels need 80 counts, and taking one off leaves the 79 of the message.
    QTest::newRow("fewer counts than values") << Spoil([](RecordContent& c) {
        auto block = std::make_shared<BlockResult>(*c.block);
        block->counts.pop_back();
        c.block = block;
    }) << "the block holds 79 counts for 20 rows of 4 channels";
    QTest::newRow("a calibration factor short")
        << Spoil([](RecordContent& c) { c.cals.pop_back(); })
        << "3 calibration factors for 4 channels";
    QTest::newRow("zeros of other channels")
        << Spoil([](RecordContent& c) { c.zeros.push_back(1.0); }) << "5 zeros for 4 channels";
    // The velocity is built to fit first and then loses one value, so its single column has 19
    // values against 20 rows.
    QTest::newRow("velocities a row short") << Spoil([](RecordContent& c) {
        c.velocity = velocityOf(c);
        c.velocity->columns[0].pop_back();
    }) << "the velocities are not one column of 20 rows per calibrated channel";
    QTest::newRow("velocities without their calibration") << Spoil([](RecordContent& c) {
        c.velocity = velocityOf(c);
        c.velocity->calibrations.clear();
    }) << "the velocities are not one column";
}

void RunRecordTest::contentsThatDoNotFitAreRefused() {
    QFETCH(Spoil, spoil);
    QFETCH(QString, reason);
    RecordContent content = contentOf(signalBlock(20));
    spoil(content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run_2_101010.h5"));
    {
        // The inner scope closes the file before the write is tried; until then its text might
        // still sit in the buffer.
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier record");
    }
    const RecordOutcome outcome = writeRunRecord(path, content);
    QVERIFY(!outcome.ok);
    const QString lead = "Could not write the run record: " + path + ": ";
    QVERIFY2(outcome.message.startsWith(lead) && outcome.message.contains(reason) &&
                 outcome.message.endsWith(u'\n'),
             qPrintable(outcome.message));
    // A refusal must not touch what already stands under the name, and the listing below shows
    // that no second file was left beside it.
    QCOMPARE(bytesOf(path), QByteArray("an earlier record"));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("run_2_101010.h5")});
}

// The reasons are the texts of system errors, looked for anywhere in the message. They tell the
// faults apart: a write that failed for another cause than the one set up would fail the row.
void RunRecordTest::aFaultOfTheDiskLeavesTheEarlierRecord_data() {
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<QString>("reason");
    // Windows names both a missing folder and a file in its place so.
#ifdef Q_OS_WIN
    const QString noFolder = QStringLiteral("Path not found"), notFolder = noFolder;
#else
    const QString noFolder = QStringLiteral("No such file or directory"),
                  notFolder = QStringLiteral("Not a directory");
#endif
    QTest::newRow("the folder does not exist") << Fault::MissingFolder << noFolder;
    QTest::newRow("a file stands where the folder is") << Fault::FileInPlaceOfFolder << notFolder;
    QTest::newRow("a folder stands where the record goes")
        << Fault::FolderInPlaceOfRecord << "Is a directory";
    QTest::newRow("a file-size limit") << Fault::FileSizeLimit << "File too large";
    QTest::newRow("the disk fills up") << Fault::FullDisk << "No space left on device";
    QTest::newRow("a read-only disk") << Fault::ReadOnlyDisk << "Read-only file system";
}

// The steps depend on their order. The disk is mounted first, the small earlier record is written
// while the disk still accepts it, and only then is the disk made read-only or the file size
// limited. The large record is the one meant to fail.
void RunRecordTest::aFaultOfTheDiskLeavesTheEarlierRecord() {
    QFETCH(Fault, fault);
    QFETCH(QString, reason);
    // Large enough to pass the limits below (about 1 MB of rows).
    const ProcessedBlock big = signalBlock(20000);
    const RecordContent small = contentOf(signalBlock(30));
    QTemporaryDir scratch;
    QString folder = scratch.filePath(QStringLiteral("save"));
    QVERIFY(QDir().mkpath(folder));
    const QString name = QStringLiteral("run_3_120000.h5");
    QString path = folder + u'/' + name;
    bool earlier = true; // an earlier record of the same name is there
    // What the folder must hold after the failed write, and nothing else. The cases below change
    // it where no earlier record is planted.
    QStringList planted{name};
#ifdef Q_OS_LINUX
    // Both are declared after scratch and so are destroyed before it: the mount is gone by the
    // time the temporary folder is removed, also when a check or a skip leaves the function early.
    std::unique_ptr<Mount> mount;
    std::unique_ptr<FileSizeLimit> limit;
#endif

    switch (fault) {
    case Fault::MissingFolder:
        path = folder + QStringLiteral("/absent/") + name;
        earlier = false;
        planted.clear();
        break;
    case Fault::FileInPlaceOfFolder: {
        QFile file(folder + QStringLiteral("/plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        path = file.fileName() + u'/' + name;
        earlier = false;
        planted = {QStringLiteral("plain")};
        break;
    }
    // The planted list stays as it is, since the folder carries the record's name and shows up in
    // the listing like a file would.
    case Fault::FolderInPlaceOfRecord:
        QVERIFY(QDir().mkdir(path));
        earlier = false;
        break;
    case Fault::FileSizeLimit:
    case Fault::FullDisk:
    case Fault::ReadOnlyDisk:
#ifdef Q_OS_LINUX
        // The disk that will be read-only is also mounted writable, because the earlier record has
        // still to be written to it. The file-size limit needs no disk of its own and passes
        // straight to the break.
        if (fault == Fault::FullDisk || fault == Fault::ReadOnlyDisk) {
            mount = std::make_unique<Mount>(folder, 0, "size=256k");
            if (!mount->ok())
                QSKIP(qPrintable("no tmpfs can be mounted here: " + mount->error()));
        }
        break;
#else
        QSKIP("the disk faults are made with Linux calls");
#endif
    }
    // The earlier record has 30 rows, few enough to fit on the 256 KB disk that the 20000 rows
    // overrun.
    if (earlier) {
        const RecordOutcome first = writeRunRecord(path, small);
        QVERIFY2(first.ok, qPrintable(first.message));
    }
    const QByteArray before = earlier ? bytesOf(path) : QByteArray();
#ifdef Q_OS_LINUX
    if (fault == Fault::ReadOnlyDisk)
        QVERIFY(mount->remountReadOnly());
    if (fault == Fault::FileSizeLimit)
        limit = std::make_unique<FileSizeLimit>(256 * 1024);
#endif
    // Counted after the set-up and before the write, so that a difference later on can only come
    // from the write.
    const int descriptors = openDescriptors();

    const RecordOutcome outcome = writeRunRecord(path, contentOf(big));
#ifdef Q_OS_LINUX
    // The limit is lifted before the checks, as the record written at the end of the test has the
    // same 20000 rows and would run into it too. For the other faults the pointer is empty and
    // this does nothing.
    limit.reset();
#endif
    QVERIFY(!outcome.ok);
    QVERIFY2(outcome.message.startsWith("Could not write the run record: " + path + ": ") &&
                 outcome.message.contains(reason) && outcome.message.endsWith(u'\n'),
             qPrintable(outcome.message));
    QCOMPARE(entries(folder), planted);
    if (earlier)
        QVERIFY(bytesOf(path) == before);
    // A folder in the record's place must neither be replaced nor have anything put into it.
    if (fault == Fault::FolderInPlaceOfRecord)
        QVERIFY(QFileInfo(path).isDir() && entries(path).isEmpty());
    QCOMPARE(openDescriptors(), descriptors); // the failed file is not left open

    // The library is not left in a bad state: the next record is written.
    const QString next = scratch.filePath(QStringLiteral("next.h5"));
    // The next record goes into scratch itself, outside the folder with the fault, so a full or
    // read-only disk there has no part in the result.
    const RecordOutcome after = writeRunRecord(next, contentOf(big));
    QVERIFY2(after.ok, qPrintable(after.message));
    QVERIFY(readRunRecord(next));
}

// The disk refuses a write at a point of the file (its length limited there): early in the
// counts, halfway through the tables, at the last bytes (the metadata the close writes).
void RunRecordTest::aWriteRefusedPartWayLeavesNothing_data() {
    // The share of the whole file's size at which writing is cut off. A negative share stands for
    // one byte less than the whole.
    QTest::addColumn<double>("share");
    QTest::newRow("early") << 0.1;
    QTest::newRow("halfway") << 0.5;
    QTest::newRow("at the last bytes") << -1.0;
}

void RunRecordTest::aWriteRefusedPartWayLeavesNothing() {
#ifndef Q_OS_LINUX
    QSKIP("the disk faults are made with Linux calls");
#else
    QFETCH(double, share);
    const ProcessedBlock big = signalBlock(20000);
    const RecordContent content = contentOf(big);
    QTemporaryDir scratch;
    const QString whole = scratch.filePath(QStringLiteral("whole.h5"));
    QVERIFY(writeRunRecord(whole, content).ok);
    const qint64 size = QFileInfo(whole).size();
    // The same content is written once without a limit to learn its size. For a file of 1000000
    // bytes the limits would be 100000, 500000 and 999999. The last case counts on the second
    // write being no smaller than the first; otherwise the limit would never be met.
    const qint64 limit = share < 0 ? size - 1 : qint64(double(size) * share);
    const QString folder = scratch.filePath(QStringLiteral("save"));
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/run_4_130000.h5");
    const int descriptors = openDescriptors();
    RecordOutcome outcome;
    {
        // The limit lasts for this scope only. It must be gone before the same record is written
        // again below.
        const FileSizeLimit limited{rlim_t(limit)};
        outcome = writeRunRecord(path, content);
    }
    QVERIFY(!outcome.ok);
    QVERIFY2(outcome.message == "Could not write the run record: " + path + ": File too large\n",
             qPrintable(outcome.message));
    QCOMPARE(entries(folder), QStringList{});
    QCOMPARE(openDescriptors(), descriptors);
    // Nothing of the file is left open in the library (a failed close leaves it dangling),
    // and the same record now writes in full.
    QCOMPARE(H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL), ssize_t(0));
    const RecordOutcome after = writeRunRecord(path, content);
    QVERIFY2(after.ok, qPrintable(after.message));
    QCOMPARE(entries(folder), QStringList{QFileInfo(path).fileName()});
    QString error;
    const auto read = readRunRecord(path, &error);
    QVERIFY2(read, qPrintable(error));
    // The counts and the last channel are enough to show that the record is whole;
    // writtenRecordReadsBackBitForBit compares the rest.
    QCOMPARE(read->content.block->counts, big.block->counts);
    COMPARE_BITS(read->content.block->raw.columns[3], big.block->raw.columns[3]);
#endif
}

// The free space is looked at first: a disk with half the record's room refuses it with
// both sizes and nothing written; one with twice its room takes it (the margin is no
// larger than that).
void RunRecordTest::aRecordLargerThanItsDiskIsRefusedBeforeWriting() {
#ifndef Q_OS_LINUX
    QSKIP("the disk faults are made with Linux calls");
#else
    const RecordContent content = contentOf(signalBlock(20000));
    QTemporaryDir scratch;
    const QString whole = scratch.filePath(QStringLiteral("whole.h5"));
    QVERIFY(writeRunRecord(whole, content).ok);
    // Whole kilobytes, rounded down: a record of 1100000 bytes gives 1074, so the two disks are
    // made with 537 KB and 2148 KB.
    const qint64 kb = QFileInfo(whole).size() / 1024;
    const QString small = scratch.filePath(QStringLiteral("small")),
                  large = scratch.filePath(QStringLiteral("large"));
    QVERIFY(QDir().mkpath(small) && QDir().mkpath(large));
    const Mount half(small, 0, qPrintable(QStringLiteral("size=%1k").arg(kb / 2)));
    if (!half.ok())
        QSKIP(qPrintable("no tmpfs can be mounted here: " + half.error()));
    const Mount twice(large, 0, qPrintable(QStringLiteral("size=%1k").arg(kb * 2)));
    // A failure here is no reason to skip, since the first mount has just shown that a tmpfs can
    // be mounted.
    QVERIFY(twice.ok());

    const QString refusedPath = small + QStringLiteral("/run_5_140000.h5");
    const RecordOutcome refused = writeRunRecord(refusedPath, content);
    QVERIFY(!refused.ok);
    // The two sizes set this refusal apart from a disk that fills up during the write, where the
    // system's text could stand alone. Each size must have exactly one decimal, and the message
    // must end after the second one.
    static const QRegularExpression sizes(
        QStringLiteral(": No space left on device: the disk has [0-9]+\\.[0-9] MB free, and the "
                       "record needs about [0-9]+\\.[0-9] MB\n$"));
    QVERIFY2(refused.message.startsWith("Could not write the run record: " + refusedPath) &&
                 sizes.match(refused.message).hasMatch(),
             qPrintable(refused.message));
    QCOMPARE(entries(small), QStringList{});

    const RecordOutcome taken = writeRunRecord(large + QStringLiteral("/run_5_140000.h5"), content);
    QVERIFY2(taken.ok, qPrintable(taken.message));
#endif
}

void RunRecordTest::writesFromSeveralThreadsAtOnce() {
    const ProcessedBlock run = signalBlock(3000);
    const RecordContent content = contentOf(run);
    QTemporaryDir dir;
    constexpr int kThreads = 4;
    constexpr int kEach = 3;
    // One slot per write, made before the threads start, so the vector never grows while they run.
    // Thread 2 puts its write 1 into slot 2 * 3 + 1 = 7; no two threads share a slot and no lock
    // is needed.
    std::vector<RecordOutcome> outcomes(kThreads * kEach);
    {
        // The threads are joined when this vector is destroyed at the end of the scope, so all
        // twelve outcomes are in place before the loop below reads them.
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                // t is captured by value because the loop outside goes on changing its own. The
                // outcomes are only stored here and checked later on the test's own thread, since
                // a QVERIFY in this lambda would return from the lambda alone.
                for (int k = 0; k < kEach; ++k) {
                    const QString path = dir.filePath(QStringLiteral("run_%1_%2.h5").arg(t).arg(k));
                    outcomes[t * kEach + k] = writeRunRecord(path, content);
                }
            });
    }
    for (const RecordOutcome& outcome : outcomes) {
        QVERIFY2(outcome.ok, qPrintable(outcome.message));
        QString error;
        const auto read = readRunRecord(outcome.path, &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->content.block->counts, run.block->counts);
        COMPARE_BITS(read->content.block->raw.columns[3], run.block->raw.columns[3]);
    }
    QCOMPARE(entries(dir.path()).size(), qsizetype(kThreads * kEach));
}

void RunRecordTest::readingSomethingElseFails() {
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("run_1_000000.txt"));
    {
        QFile file(text);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("Comment\nChannels\t1\t\n");
    }
    // Two different failures, a file that is not HDF5 and a file that is not there, must both name
    // the path in the same way.
    for (const QString& path : {text, dir.filePath(QStringLiteral("absent.h5"))}) {
        QString error;
        QVERIFY(!readRunRecord(path, &error));
        QVERIFY2(error.startsWith("Could not read the run record: " + path + ": "),
                 qPrintable(error));
    }
}

void RunRecordTest::hostileRecordsAreRefused_data() {
    QTest::addColumn<QString>("attack");
    QTest::addColumn<QString>("reason");
    // 10^12 rows from a file of a few kilobytes: allocated as claimed, they ended the program.
    QTest::newRow("counts claim 1e12 rows") << "claim"
                                            << "its \"counts\" claims more values than a file of";
    // An external link opens whatever it names (a FIFO hangs the library with its lock held).
    QTest::newRow("summary is an external link") << "external"
                                                 << "its \"summary\" is a link to elsewhere";
    QTest::newRow("a directory") << "directory"
                                 << "it is not a regular file";
}

void RunRecordTest::hostileRecordsAreRefused() {
    QFETCH(QString, attack);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run_1_000000.h5"));
    const QString other = dir.filePath(QStringLiteral("other.h5"));
    QVERIFY(writeRunRecord(path, contentOf(signalBlock(40))).ok);
    // The copy is a sound record, so a link to it would lead to a valid summary. The refusal
    // therefore has to come from the link itself and not from what it points to.
    QVERIFY(QFile::copy(path, other));
    QString target = path;
    if (attack == "claim")
        QVERIFY(tamperRecord(path, [](hid_t f) {
            return claimDims(f, "counts", {hsize_t(1e12), 4});
        }));
    else if (attack == "external")
        QVERIFY(tamperRecord(path, [&](hid_t f) { return externalLink(f, "summary", other); }));
    else
        target = dir.filePath(QStringLiteral("folder.h5"));
    // The folder is made in every row but is the target only in the directory row; in the others
    // it merely stands beside the record.
    QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("folder.h5"))));
    QString error;
    QVERIFY(!readRunRecord(target, &error));
    // The reason must follow the path at once, so the refusal has to be this one and not a later
    // error that happens to mention the same words.
    QVERIFY2(error.startsWith("Could not read the run record: " + target + ": " + reason),
             qPrintable(error));
}

namespace {
QString realReader() {
    // The two literals are joined by the compiler, so KORVANE_BIN_DIR must be defined by the build
    // as a string literal, and the reader must have been built into that folder before the test
    // runs.
    return QStringLiteral(KORVANE_BIN_DIR "/korvane-record-reader");
}
} // namespace

void RunRecordTest::aRecordReadApartIsTheSame() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run_1_000000.h5"));
    const RecordContent content = contentOf(signalBlock(300));
    QVERIFY(writeRunRecord(path, content).ok);
    QString error;
    // The same file is read by the separate program and in this process, and the two results are
    // compared with each other. Anything lost or altered on the way back from the reader shows up
    // as a difference.
    const auto apart = readRunRecordApart(realReader(), path, &error);
    QVERIFY2(apart, qPrintable(error));
    const auto here = readRunRecord(path, &error);
    QVERIFY2(here, qPrintable(error));
    QCOMPARE(apart->format, here->format);
    compareContent(apart->content, here->content);
    // Its refusals are the reader's own words.
    const QString other = dir.filePath(QStringLiteral("run_2_000000.h5"));
    QVERIFY(QFile::copy(path, other));
    QVERIFY(tamperRecord(other, [](hid_t f) {
        return claimDims(f, "counts", {hsize_t(1e12), 4});
    }));
    QVERIFY(!readRunRecordApart(realReader(), other, &error));
    QVERIFY2(error.startsWith("Could not read the run record: " + other +
                              ": its \"counts\" claims more values"),
             qPrintable(error));
}

// The time limits are chosen so that each row ends for its own reason. The loop has to run into
// its limit, and the 2 in the message is that limit, so both change together. The growth in memory
// gets 120 s to reach the memory limit first, since running out of time would give another
// message.
void RunRecordTest::aReaderGoneWrongIsARefusal_data() {
    QTest::addColumn<QByteArray>("behaviour");
    QTest::addColumn<int>("seconds"); // the time limit
    QTest::addColumn<QString>("reason");
    QTest::newRow("a fault") << QByteArray("fault") << 60 << "the HDF5 library failed on it";
    QTest::newRow("a loop") << QByteArray("loop") << 2
                            << "the HDF5 library had not read it after 2 s";
    QTest::newRow("memory without end")
        << QByteArray("memory") << 120 << "the HDF5 library failed on it";
    QTest::newRow("a short answer")
        << QByteArray("short") << 60 << "the reader's answer is not a whole record";
    QTest::newRow("garbage") << QByteArray("garbage") << 60
                             << "the reader's answer is not a whole record";
}

void RunRecordTest::aReaderGoneWrongIsARefusal() {
    QFETCH(QByteArray, behaviour);
    QFETCH(int, seconds);
    QFETCH(QString, reason);
    if (kSanitizedBuild && (behaviour == "fault" || behaviour == "memory"))
        QSKIP("a fault or an unbounded growth in the child is the sanitizer's own finding");
    if (behaviour == "memory" && underWine())
        QSKIP("Wine does not enforce a job's memory limit");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run_1_000000.h5"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The word in this file is the only way the row's behaviour reaches the fake reader: the
        // call below passes a path and limits, but no behaviour.
        file.write(behaviour + "\n");
    }
    RecordReaderLimits limits;
    limits.baseSeconds = seconds;
    // 512 shifted by 20 bits is 536870912 bytes, or 512 MB. The cast comes before the shift, so
    // that a larger figure such as 4096 would not overflow an int.
    limits.baseBytes = qint64(512) << 20;
    QString error;
    QVERIFY(!readRunRecordApart(QStringLiteral(KORVANE_BIN_DIR "/fake_record_reader"), path, &error,
                                limits));
    QVERIFY2(error.startsWith("Could not read the run record: " + path + ": " + reason),
             qPrintable(error));
}

// A record with bytes flipped, read by the real reader apart: a record or a refusal, always,
// and in bounded time (the library's own faults and loops end in the reader).
void RunRecordTest::flippedBytesReadApart() {
    if (kSanitizedBuild)
        QSKIP("the HDF5 library's own faults on flipped bytes are the sanitizer's findings");
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("whole.h5"));
    QVERIFY(writeRunRecord(path, contentOf(signalBlock(200))).ok);
    QFile whole(path);
    QVERIFY(whole.open(QIODevice::ReadOnly));
    const QByteArray bytes = whole.readAll();
    // A new seed each time covers different damage from run to run. It is logged so that a failing
    // run can be repeated by putting the logged number in its place.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    RecordReaderLimits limits;
    limits.baseSeconds = 20;
    int read = 0, refused = 0;
    for (int k = 0; k < 60; ++k) {
        QByteArray flipped = bytes;
        // One to four flips, each of one bit in one byte at a random place. The same bit can be
        // hit twice and so be restored, which is one more reason why a record that still reads is
        // an accepted result.
        for (int n = 1 + int(random.bounded(4)); n > 0; --n)
            flipped[int(random.bounded(quint32(flipped.size())))] ^= char(1 << random.bounded(8));
        const QString damaged = dir.filePath(QStringLiteral("damaged.h5"));
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(flipped);
        // Closed before the reader starts, because another process sees only what has left this
        // one's buffer.
        file.close();
        QString error;
        // A record that is read is not compared with the original: a flipped bit may lie in the
        // data and change a value without making the file unreadable. A refusal has to carry the
        // usual message with the path.
        if (readRunRecordApart(realReader(), damaged, &error, limits))
            ++read;
        else {
            QVERIFY2(error.startsWith("Could not read the run record: " + damaged + ": "),
                     qPrintable(error));
            ++refused;
        }
    }
    // The split between the two is only reported. It depends on the seed, so no number of either
    // can be required.
    qInfo("%d damaged records read, %d refused", read, refused);
}

// Both digests are the well-known SHA-256 values for these inputs, so the function is held to the
// standard and not to its own earlier output. The empty file covers the case where no data is ever
// read.
void RunRecordTest::sha256OfAFile_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("digest");
    QTest::newRow("empty") << QByteArray()
                           << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    QTest::newRow("abc") << QByteArray("abc")
                         << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
}

void RunRecordTest::sha256OfAFile() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, digest);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cal.txt"));
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QString error;
    // Success leaves the error text empty, while a file that cannot be read gives an empty digest
    // and an error naming it. A caller can thus tell the two apart by the digest alone, as even an
    // empty file has one.
    QCOMPARE(sha256Hex(path, &error), digest);
    QVERIFY(error.isEmpty());
    QVERIFY(sha256Hex(dir.filePath(QStringLiteral("absent.txt")), &error).isEmpty());
    QVERIFY2(error.contains(dir.filePath(QStringLiteral("absent.txt"))), qPrintable(error));
}

// This main creates no application object, so nothing in these tests may count on one or on its
// event loop.
QTEST_APPLESS_MAIN(RunRecordTest)
#include "tst_run_record.moc"
