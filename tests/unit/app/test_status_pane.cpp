// SPDX-License-Identifier: GPL-3.0-or-later
// The status pane: the 200-line cut, the in-place figure and the highlight.
#include "app/custom_text.h"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

using namespace korvane;

// Drives a CustomText pane through its public calls and inspects the resulting document, where
// each line is a text block. updateText appends a message, optionally highlighted, and cuts old
// lines; updatePC rewrites the figure at the end of the text; clearText empties the pane. Since
// text ending in a line feed leaves an empty last block, the block counts here are one higher than
// the number of line feeds.
class TestStatusPane : public QObject {
    Q_OBJECT
private slots:
    void keepsTheMostRecentLines() {
        CustomText pane;
        for (int i = 1; i <= 250; ++i)
            pane.updateText(QString("message %1\n").arg(i));
        const QTextDocument* doc = pane.document();
        // Messages 51 to 250 make 200 blocks; the emptied first line and the empty block after the
        // last line feed bring the limit to 202.
        QVERIFY(doc->blockCount() <= 202);
        QCOMPARE(doc->firstBlock().text(), QString());
        QCOMPARE(doc->lastBlock().text(), QString()); // text ending in a line feed
        QCOMPARE(doc->lastBlock().previous().text(), QString("message 250"));
        QCOMPARE(doc->firstBlock().next().text(), QString("message 51")); // 200 messages kept
    }

    void cutAtExactly201Lines() {
        CustomText pane;
        // 200 line feeds make 201 blocks, the smallest count that sets off the cut.
        for (int i = 1; i <= 200; ++i)
            pane.updateText(QString("m%1\n").arg(i));
        // 201 lines: line 1 loses its characters, keeps its line feed.
        QCOMPARE(pane.document()->blockCount(), 201);
        QCOMPARE(pane.document()->firstBlock().text(), QString());
        QCOMPARE(pane.document()->firstBlock().next().text(), QString("m2"));
    }

    void figureIsRewrittenInPlace() {
        CustomText pane;
        // The figure is right-aligned in five characters: four spaces and "0", then three and
        // "90", then two and "100". The text before it must not move as the figure gains digits.
        pane.updateText("Acquiring... percent:    0");
        const char* figures[] = {"20", "30", "40", "50", "60", "70", "80", "90"};
        for (const char* figure : figures)
            pane.updatePC(figure);
        QCOMPARE(pane.toPlainText(), QString("Acquiring... percent:   90"));
        pane.updatePC("100");
        QCOMPARE(pane.toPlainText(), QString("Acquiring... percent:  100"));
    }

    void warningIsTheOnlyHighlight() {
        CustomText pane;
        pane.updateText("first\n", true);
        pane.clearText();
        pane.updateText("WARNING\n", true);
        pane.updateText("Maximum sample rate for 16 channels is 400Hz\n");
        // "WARNING" is seven characters, so its line feed is outside the range; the start is 0
        // because the cleared text no longer counts.
        QCOMPARE(pane.highlightRange(), qMakePair(0, 7));
        QTextCursor cursor(pane.document());
        // A cursor's charFormat describes the character before it: position 3 is inside "WARNING",
        // while 12 is in the second message, which starts at 8.
        cursor.setPosition(3);
        QCOMPARE(cursor.charFormat().background().color(), QColor("yellow"));
        QCOMPARE(cursor.charFormat().foreground().color(), QColor("red"));
        cursor.setPosition(12);
        QCOMPARE(cursor.charFormat().background().style(), Qt::NoBrush);
    }

    void showsItsEnd() {
        CustomText pane;
        pane.resize(300, 130);
        // At this height 100 lines cannot fit, so the scroll bar has a real range; with a maximum
        // of 0 the comparison would prove nothing.
        pane.show();
        for (int i = 0; i < 100; ++i)
            pane.updateText(QString("line %1\n").arg(i));
        QCOMPARE(pane.verticalScrollBar()->value(), pane.verticalScrollBar()->maximum());
    }
};

QTEST_MAIN(TestStatusPane)
#include "test_status_pane.moc"
