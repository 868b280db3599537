// SPDX-License-Identifier: GPL-3.0-or-later
// The tab-separated text blocks, to the character.
#include "acquisition/text_blocks.h"

#include <QTest>

#include <limits>

using namespace korvane;

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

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
};

void TextBlocksTest::rawBlockExample() {
    const std::string header = blockHeader(QStringLiteral("the comment"), {1, 3});
    QCOMPARE(q(header), QStringLiteral("the comment\nTime\tChan_1\tChan_3\t\n"));
    QCOMPARE(q(rawBlock(header, twoRowsAt100Hz(), 3)), QStringLiteral("the comment\n"
                                                                      "Time\tChan_1\tChan_3\t\n"
                                                                      "0.0000\t0.471\t1.020\t\n"
                                                                      "0.0100\t0.473\t1.018\t\n"));
}

void TextBlocksTest::filteredBlockUsesDecimalPlacesForTime() {
    const std::string header = blockHeader(QStringLiteral("c"), {1, 3});
    QCOMPARE(q(filteredBlock(header, twoRowsAt100Hz(), 2)),
             QStringLiteral("c\nTime\tChan_1\tChan_3\t\n"
                            "0.00\t0.47\t1.02\t\n"
                            "0.01\t0.47\t1.02\t\n"));
    // No rows: the header alone.
    QCOMPARE(q(filteredBlock(header, Table{}, 2)), q(header));
}

void TextBlocksTest::emptyCommentAndNonAsciiComment() {
    QCOMPARE(q(blockHeader(QString(), {16})), QStringLiteral("\nTime\tChan_16\t\n"));
    QCOMPARE(q(blockHeader(QString(), {})), QStringLiteral("\nTime\t\n"));
    const QString comment = QString::fromUtf8("Probe \u00b5-Ω, 20 °C");
    const std::string header = blockHeader(comment, {2});
    QCOMPARE(QString::fromUtf8(header.data(), static_cast<qsizetype>(header.size())),
             comment + QStringLiteral("\nTime\tChan_2\t\n"));
}

void TextBlocksTest::summaryLines() {
    const double nan = std::numeric_limits<double>::quiet_NaN();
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
    QCOMPARE(rows[0], (SummaryRow{"3", "0.457", "0.1", "1.0", "0.5", "0.98"}));
    QCOMPARE(rows[1], (SummaryRow{"10", "1e+02", "-1.0", "2.0", "0.25", "3.0"}));
}

QTEST_APPLESS_MAIN(TextBlocksTest)
#include "tst_text_blocks.moc"
