// SPDX-License-Identifier: GPL-3.0-or-later
// Reopening saved runs: results files, filtered files and run records written by the program
// read back and processed again with processRows; damaged files refused with the line at fault.
#include "acquisition/processing.h"
#include "acquisition/result_files.h"
#include "acquisition/status_text.h"
#include "acquisition/text_blocks.h"
#include "reopen/saved_run.h"
#include "tests/unit/record/record_fixture.h"
#include "tests/unit/record/record_tamper.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using namespace korvane;
using testing::hexLine;

namespace {

// Each channel climbs at its own slope, with a ripple below 400 counts on top. Row 0 is 20000 on
// every channel; row 1 of three channels is 20040, 20078, 20116. The two terms that depend on the
// row add up to an even number, so all counts are even, which the exact round trip relies on.
BlockLines rampLines(std::size_t rows, std::size_t channels) {
    BlockLines lines;
    for (std::size_t i = 0; i < rows; ++i) {
        std::vector<int> counts;
        for (std::size_t c = 0; c < channels; ++c)
            counts.push_back(static_cast<int>(20000 + 37 * i * (c + 1) + (i * i * (c + 3)) % 400));
        lines.push_back(hexLine(counts));
    }
    return lines;
}

// The factors are sized from p.channels because the parameter has been moved from by then. The
// comment holds a non-ASCII letter, so a reader that gets the encoding wrong shows up in each test
// that uses these params.
RunParams runParams(std::vector<int> channels, int rate, int decimal, double factor) {
    RunParams p;
    p.channels = std::move(channels);
    p.cals.assign(p.channels.size(), factor);
    p.sampRate = rate;
    p.sampTime = 1;
    p.decimal = decimal;
    p.orderText = QStringLiteral("3");
    p.cutText = QStringLiteral("5");
    p.comment = QStringLiteral("Bench test, Kanal ä");
    return p;
}

// A file that cannot be opened gives the text "<missing>" and not an empty array, so it cannot
// pass for an empty file.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Prefix, run number and time are fixed, so two saves differ only by folder, block, comment and
// line ending. With saveFiltered set and a filtered block, written[0] is the results file and
// written[1] the filtered one.
SaveOutcome save(const QString& dir, std::shared_ptr<const BlockResult> block,
                 const QString& comment, const std::string& lineEnding = "\n") {
    SaveRequest request;
    request.dir = dir;
    request.prefix = QStringLiteral("run_");
    request.runText = QStringLiteral("1");
    request.time = QTime(14, 3, 9);
    request.comment = comment;
    request.block = std::move(block);
    request.saveFiltered = true;
    request.lineEnding = lineEnding;
    return saveResults(request);
}

// The reader's params with the filter fields the caller fills from its own fields.
RunParams withFields(RunParams read, const RunParams& fields) {
    // The params come in by value, so the SavedRun keeps what the reader gave it. A results file
    // does not carry these three fields; without them the block would not be filtered with the
    // settings of the original.
    read.orderText = fields.orderText;
    read.cutText = fields.cutText;
    read.lowpass = fields.lowpass;
    return read;
}

// A results file as the program writes it: 3 channels, 20 Hz, 20 rows, 3 places. Its rows
// are lines 10-29; line 10 is time 0.0000, line 14 time 0.2000.
std::string goodText() {
    const RunParams p = runParams({1, 2, 3}, 20, 3, 0.000157);
    const BlockResult r = processBlock(rampLines(20, 3), p);
    return p.comment.toStdString() + "\n" + r.summaryStr + r.rawStr;
}

// Only text closed by a newline counts as a line: "a\n\nb\n" gives "a", "" and "b", while an
// unclosed tail would be dropped. Empty lines are kept, so index + 1 is the line number used in
// the error messages.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// Undoes linesOf for text that ends in a newline, so an edit changes no bytes but those of its own
// line.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

// The good text with line `number` (from 1) replaced by what `edit` makes of it; an edit
// returning nullopt removes the line.
template <typename Edit> QByteArray edited(std::size_t number, Edit edit) {
    std::vector<std::string> lines = linesOf(goodText());
    const std::optional<std::string> line = edit(lines[number - 1]);
    if (line)
        lines[number - 1] = *line;
    else
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(number - 1));
    return QByteArray::fromStdString(joined(lines));
}

// `count` must not exceed the lines there are, or resize would pad the text with empty lines. The
// last line kept still ends in a newline, so the file is short but no line is cut.
QByteArray firstLines(std::size_t count) {
    std::vector<std::string> lines = linesOf(goodText());
    lines.resize(count);
    return QByteArray::fromStdString(joined(lines));
}

// The row with cell k (0 = time) replaced.
std::string withCell(const std::string& row, std::size_t k, const std::string& cell) {
    // Each cell, the last one too, is followed by a tab, which is how rows are written; the loop
    // collects only cells closed that way. `k` must be an existing cell, since it is not checked.
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (std::size_t end; (end = row.find('\t', start)) != std::string::npos; start = end + 1)
        cells.push_back(row.substr(start, end - start));
    cells[k] = cell;
    std::string out;
    for (const auto& c : cells)
        out += c + "\t";
    return out;
}

// A failing QCOMPARE marks the test as failed but returns only from this helper, so the calling
// test runs on to its next step.
void compareProcessed(const BlockResult& again, const BlockResult& original) {
    QCOMPARE(again.summaryStr, original.summaryStr);
    QCOMPARE(again.rawStr, original.rawStr);
    QCOMPARE(again.filtered, original.filtered);
    QCOMPARE(again.filtStr, original.filtStr);
    QCOMPARE(again.summaryVals, original.summaryVals);
    QCOMPARE(again.events, original.events);
}

} // namespace

// Qt Test calls the private slots in the order declared and runs a test once for each row of its
// _data slot. The class has no members: each test builds its own blocks and, where it needs files,
// its own temporary folder, so the tests do not depend on their order.
class SavedRunTest : public QObject {
    Q_OBJECT
private slots:
    void resultsFileRoundTripIsExact_data();
    void resultsFileRoundTripIsExact();
    void printedValuesRoundTrip_data();
    void printedValuesRoundTrip();
    void recordRoundTripIsBitForBit();
    void damagedText_data();
    void damagedText();
    void unreadableFiles();
    void processRowsRefusesRowsThatDoNotFit_data();
    void processRowsRefusesRowsThatDoNotFit();
};

// Factors that are powers of two and rates whose times have few decimals print exactly, so
// the rows read back are the original doubles: processing them again must give the same
// texts, and saving them again the same bytes.
void SavedRunTest::resultsFileRoundTripIsExact_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("decimal");
    QTest::addColumn<double>("factor");
    QTest::newRow("100 Hz, 3 places") << 100 << 3 << 0.25;
    // The smallest factor works with three places only because rampLines gives even counts: an
    // even count times 0.0625 is a multiple of 0.125, such as 20078 * 0.0625 = 1254.875. An odd
    // count would need a fourth place and come back rounded. The times, in steps of 0.0025 s, fit
    // the four places they get.
    QTest::newRow("400 Hz, 3 places") << 400 << 3 << 0.0625;
    QTest::newRow("20 Hz, 2 places") << 20 << 2 << 0.5;
}

void SavedRunTest::resultsFileRoundTripIsExact() {
    QFETCH(int, rate);
    QFETCH(int, decimal);
    QFETCH(double, factor);
    // The channels have gaps and include 16, the highest allowed, so a reader that numbers columns
    // by position would fail.
    const RunParams params = runParams({2, 5, 16}, rate, decimal, factor);
    const auto original =
        std::make_shared<const BlockResult>(processBlock(rampLines(250, 3), params));
    // Without a filtered block the comparison of filtered texts below would prove nothing.
    QVERIFY(original->filtered);
    QTemporaryDir first, second;
    const SaveOutcome saved = save(first.path(), original, params.comment);
    QVERIFY(saved.ok);

    QString error;
    const std::optional<SavedRun> run = readSavedRun(saved.written[0], &error);
    QVERIFY2(run, qPrintable(error));
    QCOMPARE(run->kind, SavedRunKind::Results);
    QCOMPARE(run->path, saved.written[0]);
    QCOMPARE(run->params.channels, params.channels);
    QCOMPARE(run->params.sampRate, rate);
    // The file does not hand back the sampTime of 1 set in runParams; the reader gives the rows'
    // duration rounded up to whole seconds. 250 rows make 3 s at 100 Hz, 1 s at 400 Hz and 13 s at
    // 20 Hz.
    QCOMPARE(run->params.sampTime, (250 + rate - 1) / rate);
    QCOMPARE(run->params.decimal, decimal);
    QCOMPARE(run->params.comment, params.comment);
    // The rows in the file are already calibrated, so the factors must be 1; keeping the original
    // factor would scale the values a second time.
    QCOMPARE(run->params.cals, std::vector<double>(3, 1.0));
    // A text file has no zeros, raw counts or record to give, and these stay empty instead of
    // being made up.
    QVERIFY(run->params.zeros.empty() && run->counts.empty() && !run->record);
    QCOMPARE(run->rows.time, original->raw.time);
    QCOMPARE(run->rows.columns, original->raw.columns);

    // The counts are empty here, which processRows accepts: it then works from the rows alone.
    const auto again = std::make_shared<const BlockResult>(
        processRows(run->rows, run->counts, withFields(run->params, params)));
    compareProcessed(*again, *original);
    // The comment is taken from the run as read, so a comment damaged on the way in would change
    // the saved bytes and the hashes.
    const SaveOutcome resaved = save(second.path(), again, run->params.comment);
    QVERIFY(resaved.ok);
    QCOMPARE(resaved.sha256, saved.sha256);
}

// Ordinary factors: the file holds the values rounded to the decimal places. What is
// printed must come back unchanged (the raw block written again is byte-identical, and so
// are the filtered file's rows), whatever the line endings; the summary can only agree to
// the printed rounding.
void SavedRunTest::printedValuesRoundTrip_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("decimal");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QByteArray>("lineEnding");
    QTest::addColumn<QString>("comment");
    const QString comment = QStringLiteral("Prüfstand Ω, 2 µm – 温度");
    QTest::newRow("LF") << 50 << 3 << 120 << QByteArray("\n") << comment;
    QTest::newRow("CR LF") << 50 << 3 << 120 << QByteArray("\r\n") << comment;
    // Times in a results file have one place more than the values, here one. At 100 Hz about ten
    // rows in succession then print the same time, so the reader must take repeated times and
    // still find 100 Hz from the whole run.
    QTest::newRow("0 places: times repeat") << 100 << 0 << 1000 << QByteArray("\n") << comment;
    QTest::newRow("6 places, 1100 Hz") << 1100 << 6 << 3000 << QByteArray("\r\n") << comment;
    // The first line is the comment whatever it says; a reader that looked for captions by their
    // text alone would take this one for the summary.
    QTest::newRow("comment like a caption") << 50 << 3 << 120 << QByteArray("\n") << "Min";
}

void SavedRunTest::printedValuesRoundTrip() {
    QFETCH(int, rate);
    QFETCH(int, decimal);
    QFETCH(int, rows);
    QFETCH(QByteArray, lineEnding);
    QFETCH(QString, comment);
    RunParams params = testing::recordParams({1, 3, 4}, rate);
    params.decimal = decimal;
    params.comment = comment;
    const auto original = std::make_shared<const BlockResult>(
        processBlock(rampLines(static_cast<std::size_t>(rows), 3), params));
    QVERIFY(original->filtered);
    QTemporaryDir dir;
    const SaveOutcome saved = save(dir.path(), original, params.comment, lineEnding.toStdString());
    // Both files must be there before written[1] is read further down.
    QVERIFY(saved.ok && saved.written.size() == 2);

    QString error;
    const std::optional<SavedRun> run = readSavedRun(saved.written[0], &error);
    QVERIFY2(run, qPrintable(error));
    QCOMPARE(run->params.sampRate, rate);
    QCOMPARE(run->params.decimal, decimal);
    // Rounding a value that is already rounded to the same places changes no digit, so the raw
    // text must match although the doubles differ from the original ones.
    const BlockResult again = processRows(run->rows, {}, withFields(run->params, params));
    QCOMPARE(again.rawStr, original->rawStr);
    // Each printed value is off by at most half a unit of its last place, and so is their mean:
    // 0.0005 for three places, 0.5 for none.
    const double printed = 0.5 * std::pow(10.0, -decimal);
    for (std::size_t c = 0; c < 3; ++c)
        QVERIFY(std::fabs(again.averages[c] - original->averages[c]) <= printed);

    const std::optional<SavedRun> filt = readSavedRun(saved.written[1], &error);
    QVERIFY2(filt, qPrintable(error));
    QCOMPARE(filt->kind, SavedRunKind::Filtered);
    QCOMPARE(filt->params.comment, comment);
    QCOMPARE(filt->params.sampRate, rate);
    QCOMPARE(filt->params.decimal, decimal);
    QCOMPARE(filt->params.channels, params.channels);
    // The filtered rows are only printed again, not processed, since a second pass through the
    // filter would change them.
    QCOMPARE(filteredBlock(blockHeader(params.comment, params.channels), filt->rows, decimal),
             original->filtStr);
}

// A record gives the rows at full precision with their counts and the run's fields, so
// processing it again is processing the original block again.
void SavedRunTest::recordRoundTripIsBitForBit() {
    BlockLines lines = rampLines(300, 3);
    // The G is no hex digit, so the parser skips this line and 299 of the 300 lines become rows.
    // Unlike in a text file, the gap in the times is no reason to refuse the run.
    lines[7] = "0001G0020003"; // left out: its time slot stays a gap
    RunParams params = testing::recordParams({1, 2, 9}, 100);
    params.decimal = 4;
    params.lowpass = false;
    const testing::ProcessedBlock block = testing::processed(lines, params);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run_1_140309.h5"));
    QVERIFY(writeRunRecord(path, testing::contentOf(block)).ok);

    // The same bytes are read under a second name, so the kind of file must be told from its
    // content and not from the .h5 ending.
    for (const QString& name : {path, dir.filePath(QStringLiteral("renamed.dat"))}) {
        // The first pass reads the record itself and skips the copy; only the second name needs
        // one.
        QVERIFY(name == path || QFile::copy(path, name));
        QString error;
        const std::optional<SavedRun> run = readSavedRun(name, &error);
        QVERIFY2(run, qPrintable(error));
        QCOMPARE(run->kind, SavedRunKind::Record);
        const RunParams& p = run->params;
        QCOMPARE(p.channels, block.params.channels);
        QCOMPARE(p.cals, block.params.cals);
        QCOMPARE(p.zeros, block.params.zeros);
        QCOMPARE(p.subtractZeros, true);
        QCOMPARE(p.sampRate, 100);
        QCOMPARE(p.sampTime, 3);
        QCOMPARE(p.decimal, 4);
        QCOMPARE(p.orderText, block.params.orderText);
        QCOMPARE(p.cutText, block.params.cutText);
        QCOMPARE(p.lowpass, false);
        QCOMPARE(p.comment, block.params.comment);
        QVERIFY(run->record && run->record->content.boardIdentification.size() > 0);
        QCOMPARE(run->counts, block.block->counts);
        QCOMPARE(run->rows.time, block.block->raw.time);
        for (std::size_t c = 0; c < 3; ++c) {
            // The sizes are compared first so that memcmp stays within both columns. Comparing
            // bytes is stricter than ==, which takes 0.0 and -0.0 as equal.
            const auto& a = run->rows.columns[c];
            const auto& b = block.block->raw.columns[c];
            QVERIFY(a.size() == b.size() &&
                    std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
        }
        // The params go in as read, without withFields, because a record also stores the order,
        // the cut-off and the lowpass choice.
        const BlockResult again = processRows(run->rows, run->counts, run->params);
        // The note on the left-out line is the parser's; everything after it is the same.
        BlockResult expected = *block.block;
        // The skipped line guarantees a first event, and this check makes sure it is the parser's
        // note before it is erased. processRows gets rows and not lines, so it cannot report that
        // note.
        QCOMPARE(expected.events.front().code, StatusEvent::Code::LinesSkipped);
        expected.events.erase(expected.events.begin());
        compareProcessed(again, expected);
        QCOMPARE(again.counts, block.block->counts);
    }
}

void SavedRunTest::damagedText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    // An empty optional makes edited() remove the line; to("") below leaves an empty line in its
    // place, which is a different fault.
    const auto none = [](const std::string&) { return std::optional<std::string>(); };
    // The text is captured by value because the returned lambda outlives this call.
    const auto to = [](std::string text) {
        return [text](const std::string&) { return std::optional<std::string>(text); };
    };
    const auto cell = [](std::size_t k, std::string text) {
        return [k, text](const std::string& row) { return std::optional(withCell(row, k, text)); };
    };

    QTest::newRow("empty file") << QByteArray() << "The file is empty: it is not a results file.";
    QTest::newRow("settings file")
        << QByteArray("[general]\nc1 = 1\nrate = 100\n")
        << "Line 2: expected the summary line \"Channels\" (or, in a filtered results file, "
           "the column header on line 3): this is not a results file.";
    QTest::newRow("ends in the summary")
        << firstLines(3) << "The file ends after line 3, before the end of the summary.";
    QTest::newRow("summary line missing")
        << edited(4, none) << "Line 4: expected the summary line \"Min\", found \"Max\".";
    QTest::newRow("summary entry missing")
        << edited(6, to("StDev\t0.1\t0.2\t"))
        << "Line 6: the summary line \"StDev\" has 2 entries for 3 channels.";
    QTest::newRow("summary not a number")
        << edited(3, to("Average\t3.2\tx\t3.2\t"))
        << "Line 3: \"x\" in the summary line \"Average\" is not a number.";
    QTest::newRow("header and summary channels differ")
        << edited(9, to("Time\tChan_1\tChan_2\tChan_4\t"))
        << "Line 9: the header's channels (1, 2, 4) are not the summary's (1, 2, 3).";
    QTest::newRow("channel out of range")
        << edited(2, to("Channels\t1\t2\t17\t")) << "Line 2: \"17\" is not a channel from 1 to 16.";
    QTest::newRow("no header") << firstLines(8)
                               << "The file ends after line 8, before the column header.";
    QTest::newRow("no rows") << firstLines(9)
                             << "The file ends after the column header on line 9: it holds no "
                                "data rows.";
    QTest::newRow("one row") << firstLines(10)
                             << "Line 10: the file holds only one data row, and one time gives "
                                "no sample rate.";
    // The search starts before the closing tab and so finds the tab in front of the last cell.
    // Cutting just after it drops Chan_3 and leaves a well-formed row with a time and two values.
    QTest::newRow("row with a missing cell") << edited(12, [](const std::string& row) {
        return std::optional(row.substr(0, row.rfind('\t', row.size() - 2) + 1));
    }) << "Line 12: 2 values, the header has 3 channels.";
    QTest::newRow("empty line among the rows")
        << edited(12, to("")) << "Line 12: 0 values, the header has 3 channels.";
    QTest::newRow("cell not a number")
        << edited(12, cell(2, "3.1x7"))
        << "Line 12: \"3.1x7\" in Chan_2 is not a number in fixed notation.";
    // Common number parsers accept "nan", so a reader that relied on one alone would let it
    // through.
    QTest::newRow("nan in a row") << edited(13, cell(1, "nan"))
                                  << "Line 13: \"nan\" in Chan_1 is not a number in fixed "
                                     "notation.";
    QTest::newRow("decimal places differ")
        << edited(11, cell(3, "3.22"))
        << "Line 11: \"3.22\" in Chan_3 has 2 decimal places, the values before it 3.";
    QTest::newRow("time with the places of a filtered file")
        << edited(10, cell(0, "0.000"))
        << "Line 10: the time \"0.000\" has 3 decimal places; with values of 3 places it has 4.";
    QTest::newRow("time goes backwards")
        << edited(14, cell(0, "0.1000"))
        << "Line 14: the time \"0.1000\" goes back from 0.1500 on the line before.";
    // The step is checked before a faulty row further down is reported.
    QTest::newRow("time off the step")
        <<
        [&] {
            std::vector<std::string> lines = linesOf(goodText());
            lines[14] = withCell(lines[14], 0, "0.2600");
            lines[25] = withCell(lines[25], 2, "?");
            return QByteArray::fromStdString(joined(lines));
        }()
        << "Line 15: the time 0.2600 is not one step of 1/20 s after the row before (the "
           "first and last times give 20 Hz).";
    // A line the board left out keeps its time slot: the gap is no whole-file step.
    QTest::newRow("row left out")
        << edited(15, none)
        << "Line 11: the time 0.0500 is not one step of 1/19 s after the row before (the first "
           "and last times give 19 Hz).";
    // 0.0, 0.1 ... 0.4 fit 10 Hz, and 9 Hz within their rounding as well.
    QTest::newRow("times too coarse for the rate")
        << QByteArray("c\nc\nTime\tChan_1\t\n0.0\t1.0\t\n0.1\t1.0\t\n0.2\t1.0\t\n0.3\t1.0\t\n"
                      "0.4\t1.0\t\n")
        << "Line 8: the times, printed with 1 decimal place, fit 10 Hz as well as 9 Hz, so the "
           "sample rate cannot be told.";
    QTest::newRow("comment not UTF-8")
        << QByteArray("Pr\xfc"
                      "fstand\n")
               .append(edited(1, to("")).mid(1))
        << "Line 1: the comment is not UTF-8 text, as a results file is written.";
    // Eighteen places: more than a run takes (the pane once wrote them into a small buffer).
    QTest::newRow("too many decimal places")
        << QByteArray("c\nc\nTime\tChan_1\t\n0.000000000000000000\t1.000000000000000000\t\n")
        << "Line 4: \"1.000000000000000000\" in Chan_1 has 18 decimal places; a run has at most "
           "17.";
    QTest::newRow("comment too long")
        << edited(1, to(std::string(5000, 'x')))
        << "Line 1: the comment cannot be taken: it has 5000 characters, more than the 4096 a "
           "comment may have.";
    // The bytes hold zeros, so the length is passed along: built from the pointer alone, the array
    // would end at the first zero. The - 1 leaves out the literal's own closing zero.
    static const char elf[] = "\x7f"
                              "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x03\0>\0\n\x01\x02";
    QTest::newRow("binary file")
        << QByteArray(elf, sizeof elf - 1)
        << "Line 1: the comment holds control characters: this is not a text file.";
}

void SavedRunTest::damagedText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QString got;
    // The bytes are parsed without a file, so the message has no path in front; readSavedRun adds
    // "Could not open" and the path, as unreadableFiles shows.
    const std::optional<SavedRun> run = parseResultsText(bytes, &got);
    QVERIFY(!run);
    QCOMPARE(got, error);
}

void SavedRunTest::unreadableFiles() {
    QTemporaryDir dir;
    const testing::ProcessedBlock block =
        testing::processed(rampLines(50, 2), testing::recordParams({1, 2}, 100));
    const QString record = dir.filePath(QStringLiteral("whole.h5"));
    QVERIFY(writeRunRecord(record, testing::contentOf(block)).ok);
    const QByteArray bytes = readAll(record);
    const QString truncated = dir.filePath(QStringLiteral("truncated.h5"));
    QFile file(truncated);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes.left(bytes.size() / 2));
    // Closing flushes the buffered bytes, so the reader meets exactly half a record and not an
    // empty file.
    file.close();

    QString error;
    QVERIFY(!readSavedRun(truncated, &error));
    // Only the start is compared, as the reason after the path is not fixed by this test.
    QVERIFY2(error.startsWith(QStringLiteral("Could not read the run record: ") + truncated + ": "),
             qPrintable(error));

    // A record that claims 1000 decimal places.
    const QString places = dir.filePath(QStringLiteral("places.h5"));
    QVERIFY(writeRunRecord(places, testing::contentOf(block)).ok);
    // The tampering must report success, or the refusal below would be tested on a whole record.
    QVERIFY(testing::tamperRecord(
        places, [](hid_t f) { return testing::setIntAttribute(f, "decimal_places", 1000); }));
    QVERIFY(!readSavedRun(places, &error));
    QCOMPARE(error, QStringLiteral("Could not read the run record: %1: its decimal places are "
                                   "1000, not 0 to 17")
                        .arg(places));

    const QString missing = dir.filePath(QStringLiteral("missing.txt"));
    QVERIFY(!readSavedRun(missing, &error));
    // The system's own reason follows the path and differs between platforms, so it is left out of
    // the comparison.
    QVERIFY2(error.startsWith(QStringLiteral("Could not open ") + missing + ": "),
             qPrintable(error));

    const QString empty = dir.filePath(QStringLiteral("empty.txt"));
    QFile emptyFile(empty);
    QVERIFY(emptyFile.open(QIODevice::WriteOnly));
    emptyFile.close();
    QVERIFY(!readSavedRun(empty, &error));
    QCOMPARE(error, QStringLiteral("Could not open %1. The file is empty: it is not a results "
                                   "file.")
                        .arg(empty));
}

void SavedRunTest::processRowsRefusesRowsThatDoNotFit_data() {
    // The test's params have two channels and its table three rows; each data row breaks one
    // thing. A shortColumn of -1 shortens none, and 0 counts means none are given, which is
    // allowed. Seven counts match neither the 3 rows nor their 6 values.
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("shortColumn");
    QTest::addColumn<int>("counts");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("code");
    using Code = StatusEvent::Code;
    QTest::newRow("a column missing") << 1 << -1 << 0 << 100 << int(Code::RowsMismatch);
    QTest::newRow("a column short") << 2 << 1 << 0 << 100 << int(Code::RowsMismatch);
    QTest::newRow("counts of other rows") << 2 << -1 << 7 << 100 << int(Code::RowsMismatch);
    QTest::newRow("no sample rate") << 2 << -1 << 0 << 0 << int(Code::SampleRateInvalid);
}

void SavedRunTest::processRowsRefusesRowsThatDoNotFit() {
    QFETCH(int, columns);
    QFETCH(int, shortColumn);
    QFETCH(int, counts);
    QFETCH(int, rate);
    QFETCH(int, code);
    RunParams params = runParams({1, 2}, rate, 3, 1.0);
    Table rows;
    rows.time = {0.0, 0.01, 0.02};
    rows.columns.assign(static_cast<std::size_t>(columns), {1.0, 2.0, 3.0});
    if (shortColumn >= 0)
        rows.columns[static_cast<std::size_t>(shortColumn)].pop_back();
    const BlockResult result =
        processRows(rows, std::vector<std::uint16_t>(static_cast<std::size_t>(counts)), params);
    QVERIFY(!result.hasData);
    // A refused block still has one column for each channel of the params, even where the rows
    // brought only one, and its raw text is the bare header. Code that walks the channels
    // therefore finds its columns.
    QCOMPARE(result.raw.columns.size(), std::size_t(2));
    QCOMPARE(result.rawStr, blockHeader(params.comment, params.channels));
    QCOMPARE(result.events.size(), std::size_t(1));
    QCOMPARE(int(result.events[0].code), code);
    QCOMPARE(result.events[0].kind, StatusEvent::Kind::Warning);
    QVERIFY(!statusText(result.events[0]).isEmpty());
}

// The tests run without an application object, so code called from them must not need one or an
// event loop.
QTEST_APPLESS_MAIN(SavedRunTest)
#include "tst_saved_run.moc"
