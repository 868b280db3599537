// SPDX-License-Identifier: GPL-3.0-or-later
// The tab-separated text blocks, to the character.
#include "acquisition/text_blocks.h"

#include "acquisition/number_format.h"

#include <QTest>

#include <limits>

using namespace korvane;

namespace {

// Pins the layout of the text blocks: a comment line, a heading line, then one line per sample,
// each cell followed by a tab, the last one too. The tests build a header with blockHeader, hand
// it with a small Table to rawBlock or filteredBlock, and compare the whole string. Others cover
// the summary in its block and row forms, the cell widths the pane measures, and which comments
// are refused. This helper turns the UTF-8 results into QString, so that a failed comparison
// prints readable text.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Columns are stored per channel, not per row: the first inner list holds both samples of the
// first channel. Times 0.01 s apart make 100 Hz.
Table twoRowsAt100Hz() {
    Table t;
    t.time = {0.0, 0.01};
    t.columns = {{0.4712, 0.4731}, {1.0204, 1.0181}};
    return t;
}

} // namespace

class TextBlocksTest : public QObject {
    Q_OBJECT
private slots:
    void rawBlockExample();
    void filteredBlockUsesDecimalPlacesForTime();
    void emptyCommentAndNonAsciiComment();
    void summaryLines();
    void summaryRowsMatchSummaryBlock();
    void cellWidthsOfHugeValuesAndManyPlaces_data();
    void cellWidthsOfHugeValuesAndManyPlaces();
    void commentProblems_data();
    void commentProblems();
};

void TextBlocksTest::rawBlockExample() {
    const std::string header = blockHeader(QStringLiteral("the comment"), {1, 3});
    QCOMPARE(q(header), QStringLiteral("the comment\nTime\tChan_1\tChan_3\t\n"));
    // Three places for the values give four for the time, so 0.4712 becomes 0.471 while 0.01
    // becomes 0.0100.
    QCOMPARE(q(rawBlock(header, twoRowsAt100Hz(), 3)), QStringLiteral("the comment\n"
                                                                      "Time\tChan_1\tChan_3\t\n"
                                                                      "0.0000\t0.471\t1.020\t\n"
                                                                      "0.0100\t0.473\t1.018\t\n"));
}

void TextBlocksTest::filteredBlockUsesDecimalPlacesForTime() {
    const std::string header = blockHeader(QStringLiteral("c"), {1, 3});
    // Here the 2 places hold for the time as well. Both samples of a channel round to the same
    // text, 0.4712 and 0.4731 to 0.47, so only the time tells the rows apart.
    QCOMPARE(q(filteredBlock(header, twoRowsAt100Hz(), 2)),
             QStringLiteral("c\nTime\tChan_1\tChan_3\t\n"
                            "0.00\t0.47\t1.02\t\n"
                            "0.01\t0.47\t1.02\t\n"));
    // No rows: the header alone.
    QCOMPARE(q(filteredBlock(header, Table{}, 2)), q(header));
}

void TextBlocksTest::emptyCommentAndNonAsciiComment() {
    // An empty comment still takes up its line, which keeps the headings on the second line; with
    // no channels the Time heading stays alone.
    QCOMPARE(q(blockHeader(QString(), {16})), QStringLiteral("\nTime\tChan_16\t\n"));
    QCOMPARE(q(blockHeader(QString(), {})), QStringLiteral("\nTime\t\n"));
    const QString comment = QString::fromUtf8("Probe \u00b5-Ω, 20 °C");
    const std::string header = blockHeader(comment, {2});
    QCOMPARE(QString::fromUtf8(header.data(), static_cast<qsizetype>(header.size())),
             comment + QStringLiteral("\nTime\tChan_2\t\n"));
}

void TextBlocksTest::summaryLines() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Figures are cut to three significant digits but keep a decimal: 0.99951 rounds up to 1.0,
    // 123.4 turns to exponent form as 1.23e+02, and an undefined figure is written as nan.
    QCOMPARE(q(summaryBlock({2, 5}, {123.4, 5.0}, {-3.14159, 0.0}, {0.99951, 12.0},
                            {0.000157, 1.234e-05}, {1.0, nan})),
             QStringLiteral("Channels\t2\t5\t\n"
                            "Average\t1.23e+02\t5.0\t\n"
                            "Min\t-3.14\t0.0\t\n"
                            "Max\t1.0\t12.0\t\n"
                            "StDev\t0.000157\t1.23e-05\t\n"
                            "Intermittency\t1.0\tnan\t\n"));
    QCOMPARE(q(summaryBlock({}, {}, {}, {}, {}, {})),
             QStringLiteral("Channels\t\nAverage\t\nMin\t\nMax\t\nStDev\t\nIntermittency\t\n"));
}

void TextBlocksTest::summaryRowsMatchSummaryBlock() {
    const auto rows =
        summaryRows({3, 10}, {0.4567, 100.0}, {0.1, -1.0}, {1.0, 2.0}, {0.5, 0.25}, {0.98, 3.0});
    QCOMPARE(rows.size(), std::size_t(2));
    // The same figures turned round, one row per channel instead of one line per figure. The
    // parentheses keep the macro from splitting the braced list at its commas.
    QCOMPARE(rows[0], (SummaryRow{"3", "0.457", "0.1", "1.0", "0.5", "0.98"}));
    QCOMPARE(rows[1], (SummaryRow{"10", "1e+02", "-1.0", "2.0", "0.25", "3.0"}));
}

void TextBlocksTest::cellWidthsOfHugeValuesAndManyPlaces_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("places");
    // A factor of 1e70 on a live run; the largest double; a record's decimal places of 1000.
    QTest::newRow("1e70, 3 places") << 1e70 << 3;
    QTest::newRow("-max, 17 places") << -std::numeric_limits<double>::max() << 17;
    QTest::newRow("1e300, 1000 places") << 1e300 << 1000;
    QTest::newRow("tiny, 1000 places") << 1e-300 << 1000;
}

// The pane measures its columns by writing their widest cells: as wide as the line has them.
void TextBlocksTest::cellWidthsOfHugeValuesAndManyPlaces() {
    QFETCH(double, value);
    QFETCH(int, places);
    Table t;
    t.time = {0.0, 0.5};
    t.columns = {{value, 1.0}, {-value, std::numeric_limits<double>::quiet_NaN()}};
    const std::vector<std::size_t> widths = rowCellBytes(t, places + 1, places);
    QCOMPARE(widths.size(), std::size_t(3));
    // Row 0 holds the value and its negative, the widest cell of each value column; the 1.0 and
    // nan of row 1 are no wider.
    const std::string line = rowLine(t, 0, places + 1, places);
    std::vector<std::size_t> cells;
    // Every cell ends in a tab, so the distance from start to the next tab is its width, and the
    // closing line feed is never counted. A line such as 0.0000, 0.471, 1.020 would give 6, 5 and
    // 5.
    for (std::size_t start = 0, tab; (tab = line.find('\t', start)) != std::string::npos;
         start = tab + 1)
        cells.push_back(tab - start);
    QCOMPARE(cells.size(), std::size_t(3));
    QCOMPARE(widths[1], cells[1]);
    QCOMPARE(widths[2], cells[2]);
    QCOMPARE(widths[0], formatFixed(0.5, places + 1).size());
}

void TextBlocksTest::commentProblems_data() {
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("problem"); // a part of it; empty when the comment is taken
    QTest::newRow("plain") << QStringLiteral("probe 3, 20 °C") << QString();
    QTest::newRow("the longest") << QString(kMaxCommentLength, u'x') << QString();
    QTest::newRow("line feed") << QStringLiteral("a\nb") << QStringLiteral("line break");
    QTest::newRow("carriage return") << QStringLiteral("a\rb") << QStringLiteral("line break");
    // The message is spelled out with its numbers, so a change of kMaxCommentLength must be made
    // here too.
    QTest::newRow("one too long") << QString(kMaxCommentLength + 1, u'x')
                                  << QStringLiteral("4097 characters, more than the 4096");
}

void TextBlocksTest::commentProblems() {
    QFETCH(QString, comment);
    QFETCH(QString, problem);
    const QString got = commentProblem(comment);
    // An accepted comment needs its own branch, since contains() is true for an empty part and
    // would let any message through.
    if (problem.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
}

QTEST_APPLESS_MAIN(TextBlocksTest)
#include "tst_text_blocks.moc"
