// SPDX-License-Identifier: GPL-3.0-or-later
// A block that ends short is never reported as whole: the figure shows what arrived and the
// message names both numbers and the cause, unless the user stopped it.
#include "session/block_accounting.h"

#include <QTest>

using namespace korvane;

// Checks the percentage and the messages derived from how a block ended, with one table for short
// blocks and one for slow boards. Every row fills a BlockEnding by hand, so neither a board nor a
// clock is needed. The message functions return an optional text, which the tests turn into an
// empty string when there is none; an empty text in a table therefore stands for no message.
class TestBlockAccounting : public QObject {
    Q_OBJECT
private slots:
    void shortBlocksAreNamed_data() {
        QTest::addColumn<int>("reason");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<bool>("view");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("text");
        // The reason goes through the table as an int and is cast back in the test. The received
        // counts are out of the 1000 lines that the test sets as expected.
        auto row = [](const char* name, BlockEndReason reason, qint64 received, bool stopped,
                      bool view, int percent, const char* text) {
            QTest::newRow(name) << int(reason) << received << stopped << view << percent
                                << QString(text);
        };
        row("whole", BlockEndReason::EndLine, 1000, false, false, 100, "");
        // 1010 of 1000 would be 101 %; the figure stops at 100 and the surplus is not reported.
        row("more than asked", BlockEndReason::EndLine, 1010, false, false, 100, "");
        row("silent after 300", BlockEndReason::Silence, 300, false, false, 30,
            "Block incomplete: 300 of 1000 lines received - the board fell silent.\n");
        // 999 of 1000 is 99.9 %, which rounding would show as 100. The fraction has to be dropped,
        // so that 100 is kept for blocks that are whole.
        row("one line short is not 100", BlockEndReason::Silence, 999, false, false, 99,
            "Block incomplete: 999 of 1000 lines received - the board fell silent.\n");
        row("nothing at all", BlockEndReason::Silence, 0, false, false, 0,
            "Block incomplete: 0 of 1000 lines received - the board fell silent.\n");
        row("port lost", BlockEndReason::PortLost, 40, false, false, 4,
            "Block incomplete: 40 of 1000 lines received - the port was lost.\n");
        // 12 of 1000 is 1.2 %, shown as 1.
        row("bad bytes", BlockEndReason::NotUtf8, 12, false, false, 1,
            "Block incomplete: 12 of 1000 lines received - the board sent bytes that are not "
            "UTF-8.\n");
        // A proper end line does not make a block whole: the line count decides, and the reason
        // supplies the cause in the text.
        row("end line early", BlockEndReason::EndLine, 500, false, false, 50,
            "Block incomplete: 500 of 1000 lines received - the board ended the block early.\n");
        // The same ending as the row above, but stopped by the user: the message goes, while the
        // figure still shows the 50 % that arrived.
        row("stopped by the user", BlockEndReason::EndLine, 500, true, false, 50, "");
        // A view changes the opening words of the message, not the count or the cause.
        row("a short view cycle", BlockEndReason::Silence, 250, false, true, 25,
            "Short cycle: 250 of 1000 lines received - the board fell silent.\n");
    }
    void shortBlocksAreNamed() {
        QFETCH(int, reason);
        QFETCH(qint64, received);
        QFETCH(bool, stopped);
        QFETCH(bool, view);
        QFETCH(int, percent);
        QFETCH(QString, text);
        BlockEnding ending;
        ending.reason = BlockEndReason(reason);
        ending.dataLines = received;
        ending.expectedLines = 1000;
        QCOMPARE(arrivedPercent(ending), percent);
        QCOMPARE(shortBlockText(ending, stopped, view).value_or(QString()), text);
    }

    // The time column assumes the requested rate, so a board that fell behind is named;
    // the arrival jitter of a short block is not taken for one.
    void slowBoardsAreNamed_data() {
        QTest::addColumn<qint64>("lines");
        QTest::addColumn<qint64>("spanMs"); // first to last line's arrival
        QTest::addColumn<QString>("text");
        // The rate comes from the gaps between lines, not from the lines: 1001 lines have 1000
        // gaps, and 1000 gaps in 10000 ms are exactly 100 lines/s.
        QTest::newRow("on time") << qint64(1001) << qint64(10000) << QString();
        // 1000 gaps in 10.2 s are about 98.0 lines/s, still near enough to 100 Hz to pass without
        // a message.
        QTest::newRow("2 % late is tolerated") << qint64(1001) << qint64(10200) << QString();
        // 1000 gaps in 10.5 s are 95.24 lines/s, given as 95.2.
        QTest::newRow("5 % late") << qint64(1001) << qint64(10500)
                                  << QString("Board slower than requested: 95.2 lines/s "
                                             "delivered, 100 Hz requested - the time column "
                                             "assumes 100 Hz.\n");
        // 10 gaps in 140 ms are about 71 lines/s, far slower than the 5 % row, yet the block is a
        // mere 40 ms behind its nominal 100 ms. A test of the ratio alone would report it.
        QTest::newRow("short block within the jitter") << qint64(11) << qint64(140) << QString();
        QTest::newRow("faster than asked") << qint64(1001) << qint64(9000) << QString();
        // No gap and no span: a rate worked out here would be 0 divided by 0.
        QTest::newRow("one line has no rate") << qint64(1) << qint64(0) << QString();
    }
    void slowBoardsAreNamed() {
        QFETCH(qint64, lines);
        QFETCH(qint64, spanMs);
        QFETCH(QString, text);
        BlockEnding ending;
        ending.dataLines = lines;
        // Expected equals received, so the block counts as whole and its speed is the one thing in
        // question.
        ending.expectedLines = lines;
        // The start is not zero, so the span has to be taken as last minus first. Using the last
        // time alone would make the on-time row 15 s long and wrongly slow.
        ending.firstLineAtMs = 5000;
        ending.lastLineAtMs = 5000 + spanMs;
        QCOMPARE(slowBoardText(ending, 100).value_or(QString()), text);
    }
};

QTEST_GUILESS_MAIN(TestBlockAccounting)
#include "tst_block_accounting.moc"
