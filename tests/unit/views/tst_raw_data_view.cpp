// SPDX-License-Identifier: GPL-3.0-or-later
#include "../../common/patience.h"
#include "acquisition/text_blocks.h"
#include "views/line_index.h"
#include "views/raw_data_view.h"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <charconv>
#include <cmath>
#include <memory>

using korvane::buildLineIndex;
using korvane::LineIndex;
using korvane::RawDataView;

namespace {

// "line 0\tv0\n" ... : every line names its own number.
std::string numberedLines(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + "\t" + std::to_string(i * 3) + "\n";
    return text;
}

// The line as the view returns it, without its line end. The format must stay in step with
// numberedLines(), since the tests compare the two.
QString expectedLine(int i) {
    return QStringLiteral("line %1\t%2").arg(i).arg(i * 3);
}

// Samples the background near the right edge, at half the line's height, where the short numbered
// lines leave no text. The grab renders the viewport anew, so the pixel shows the view's present
// state. The line has to be in view, or its rectangle gives no usable point.
QColor pixelRightOf(RawDataView& view, qsizetype line) {
    const QRect r = view.lineRect(line);
    const QImage image = view.viewport()->grab().toImage();
    return image.pixelColor(r.right() - 3, r.center().y());
}

// A shown pane of `lines` numbered lines with the keyboard focus.
struct ShownPane {
    RawDataView view;
    // Shows the pane but does not wait for the window system. Tests that need it on screen call
    // qWaitForWindowExposed() themselves before they send mouse or key events.
    explicit ShownPane(int lines) {
        view.resize(500, 300);
        view.setText(numberedLines(lines));
        view.show();
        view.activateWindow();
        view.setFocus();
    }
};

} // namespace

// Qt Test runs each private slot as a test; a slot with a `_data` partner runs once for every row
// the partner adds. The first tests check the line index and column widths built from plain text,
// the later ones a RawDataView: its layout, its painting, and its cursor, mark and selection under
// mouse and keys. Each test builds its own view, so only the system clipboard outlives a test.
class RawDataViewTest : public QObject {
    Q_OBJECT
private slots:
    void lineIndex_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("lines");
        // The number of the longest line, not its length. Where two lines tie, as "a" and "b" do
        // in "a\n\n\nb", the first one counts.
        QTest::addColumn<int>("longest");
        QTest::newRow("empty") << QByteArray("") << QStringList{} << 0;
        QTest::newRow("one line, no end") << QByteArray("abc") << QStringList{"abc"} << 0;
        QTest::newRow("final end closes the last line")
            << QByteArray("a\nbcd\n") << QStringList{"a", "bcd"} << 1;
        QTest::newRow("empty lines inside")
            << QByteArray("a\n\n\nb") << QStringList{"a", "", "", "b"} << 0;
        // A line end with nothing before it still closes a line, so this text has one empty line,
        // while the empty text has none.
        QTest::newRow("only a line end") << QByteArray("\n") << QStringList{""} << 0;
        // The carriage return belongs to the line end and must not show up in the line's text.
        QTest::newRow("CRLF ends")
            << QByteArray("ab\r\ncdef\r\n") << QStringList{"ab", "cdef"} << 1;
        // The escape \xb5 ends before the V because V is no hex digit; a letter from A to F there
        // would be read as part of the escape.
        QTest::newRow("UTF-8") << QByteArray("\xc2\xb5V\n\xe2\x82\xac") << QStringList{"µV", "€"}
                               << 0;
    }
    void lineIndex() {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, lines);
        QFETCH(int, longest);
        const std::string s = text.toStdString();
        const LineIndex index = buildLineIndex(s);
        QCOMPARE(int(index.lineCount()), int(lines.size()));
        // The size counts the bytes of the whole text, line ends included, so it differs from the
        // summed lengths of the lines.
        QCOMPARE(index.textSize, s.size());
        // An empty text has no longest line, so the value in its row goes unchecked.
        if (!lines.isEmpty())
            QCOMPARE(int(index.longestLine), longest);

        RawDataView view;
        view.setText(s);
        QCOMPARE(int(view.lineCount()), int(lines.size()));
        // Setting a text puts the cursor on the first line; without lines there is no cursor and
        // the value is -1.
        QCOMPARE(view.currentLine(), lines.isEmpty() ? -1 : 0);
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(view.lineText(i), lines[i]);
        // One past the last line and -1 are both out of range and must give an empty string.
        QCOMPARE(view.lineText(lines.size()), QString());
        QCOMPARE(view.lineText(-1), QString());
    }

    // The widest cell of each tab-ended column; lines without a tab stand outside them.
    void cellWidths_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<int>>("widths");
        QTest::newRow("no tab") << QByteArray("a comment\nanother\n") << QList<int>{};
        // The 19 characters of the comment line do not count, as it has no tab. "Time" (4) beats
        // "0.0" (3) in the first column, and "-123.456" (8) beats "Chan_10" (7) in the second.
        QTest::newRow("comment, heading, rows")
            << QByteArray("a long comment line\nTime\tChan_10\t\n0.0\t-123.456\t\n")
            << QList<int>{4, 8};
        QTest::newRow("text after the last tab is no column")
            << QByteArray("a\tbb\tcccccc\n") << QList<int>{1, 2};
        // A row may have fewer cells than another: the first sets only column 0 to 1, the second
        // raises the widths to 2, 3 and 1, and the empty cells of the third change nothing.
        QTest::newRow("rows of different lengths")
            << QByteArray("x\t\nxx\tyyy\tz\t\n\t\t\t\n") << QList<int>{2, 3, 1};
        QTest::newRow("empty") << QByteArray("") << QList<int>{};
    }
    void cellWidths() {
        QFETCH(QByteArray, text);
        QFETCH(QList<int>, widths);
        const LineIndex index = buildLineIndex(text.toStdString());
        QList<int> got;
        for (std::size_t w : index.cellBytes)
            got << int(w);
        QCOMPARE(got, widths);
    }

    // A raw block as processing makes it: every heading stands over its column and every
    // value fits before the next column starts, for one channel and for sixteen, at any
    // number of decimal places. The text itself is shown unchanged.
    void headingsStandOverTheirColumns_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("decimal");
        QTest::addColumn<double>("value");
        QTest::newRow("1 channel, 3 places") << 1 << 3 << 3.137;
        QTest::newRow("1 channel, 0 places, big") << 1 << 0 << -65535.0;
        QTest::newRow("16 channels, 3 places") << 16 << 3 << 3.137;
        QTest::newRow("16 channels, 0 places") << 16 << 0 << 2.0;
        QTest::newRow("16 channels, 10 places, negative") << 16 << 10 << -1234.5678901234;
        QTest::newRow("16 channels, 17 places") << 16 << 17 << 0.1;
    }
    void headingsStandOverTheirColumns() {
        QFETCH(int, channels);
        QFETCH(int, decimal);
        QFETCH(double, value);
        std::vector<int> numbers;
        korvane::Table rows;
        for (int n = 1; n <= channels; ++n)
            numbers.push_back(n);
        for (int r = 0; r < 50; ++r) {
            rows.time.push_back(r * 0.01);
        }
        // Odd channels get the value and even ones a seventh of it with the sign turned, so
        // neighbouring columns differ in width. With 3.137 these are 3.137 and about -0.448.
        for (int n = 1; n <= channels; ++n)
            rows.columns.push_back(std::vector<double>(50, n % 2 ? value : -value / 7));
        const std::string text =
            korvane::rawBlock(korvane::blockHeader("Bench test", numbers), rows, decimal);
        RawDataView view;
        view.resize(700, 400);
        view.setText(text);
        const QFontMetricsF fm(view.font());
        QTextOption noTabs;
        QCOMPARE(view.lineText(0), QStringLiteral("Bench test"));
        QVERIFY(view.lineText(1).startsWith("Time\tChan_1\t"));
        for (qsizetype i = 1; i < view.lineCount(); ++i) {
            const QStringList cells = view.lineText(i).split('\t');
            QCOMPARE(cells.size(), channels + 2); // the time, the channels, the empty end
            QCOMPARE(cells.back(), QString());
            // Stops before the empty cell behind the last tab. The last pass compares the last
            // channel with the start of that empty end, so `columnStart` must know one position
            // more than there are filled columns.
            for (int c = 0; c + 1 < int(cells.size()); ++c) {
                const qreal start = view.columnStart(c);
                const qreal next = view.columnStart(c + 1);
                QVERIFY2(start >= 0 && next > start, qPrintable(QString("column %1").arg(c)));
                // At least a blank's width between a cell's end and the next column.
                const qreal room = next - start - fm.horizontalAdvance(cells[c], noTabs);
                QVERIFY2(room >= fm.horizontalAdvance(QLatin1Char(' ')),
                         qPrintable(QString("line %1: \"%2\" runs into column %3")
                                        .arg(i)
                                        .arg(cells[c])
                                        .arg(c + 1)));
            }
        }
        // Valid positions run from 0 to channels + 1. With one channel these are the time, the
        // channel and the empty end, so 3 is the first that gives -1.
        QCOMPARE(view.columnStart(channels + 2), qreal(-1));
    }

    // An index built elsewhere (the worker) is used as given; one that does not describe
    // the text is not trusted.
    void handedOverIndex() {
        auto text = std::make_shared<const std::string>(numberedLines(30));
        RawDataView view;
        view.setText(text, buildLineIndex(*text));
        QCOMPARE(view.lineCount(), 30);
        QCOMPARE(view.text().get(), text.get()); // held, not copied
        QCOMPARE(view.lineText(29), expectedLine(29));

        // This index describes 2 lines in 4 bytes, far from the 30 lines of the text. The view
        // must still show all 30.
        view.setText(text, buildLineIndex("a\nb\n"));
        QCOMPARE(view.lineCount(), 30);
        QCOMPARE(view.lineText(17), expectedLine(17));
    }

    // A block's rows shown as lines made while they are drawn look and copy exactly as its
    // text does: every line, the column widths, the picture at the top and the bottom, and a
    // selection copied.
    void rowsShowAsTheirText_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("decimal");
        QTest::newRow("no rows") << 0 << 3;
        QTest::newRow("one row") << 1 << 3;
        QTest::newRow("wide and narrow values") << 3000 << 2;
    }
    void rowsShowAsTheirText() {
        QFETCH(int, rows);
        QFETCH(int, decimal);
        korvane::Table t;
        // Sized before the loop, so that the case without rows still has a column for each of the
        // three channels in the header.
        t.columns.resize(3);
        for (int i = 0; i < rows; ++i) {
            t.time.push_back(i * 0.0125);
            t.columns[0].push_back(std::sin(i * 0.05));
            // The values run from -25000 to 3490.5 over 3000 rows, so sign and number of digits
            // change on the way, and row 17 has no number at all.
            t.columns[1].push_back(i == 17 ? std::nan("") : -25000.0 + 9.5 * i);
            // At two places 99.996 rounds up to 100.00, one character wider than its whole part
            // suggests. A width taken from the unrounded value would be too small.
            t.columns[2].push_back(i % 7 == 0 ? 99.996 : 0.25);
        }
        const std::string header = korvane::blockHeader(QStringLiteral("a\tcomment"), {1, 2, 16});
        const auto text =
            std::make_shared<const std::string>(korvane::rawBlock(header, t, decimal));
        const auto table = std::make_shared<const korvane::Table>(t);
        // The same two numbers of places go to measure() and to the constructor; with different
        // ones the measured widths would not belong to the lines made.
        const korvane::TableLines fromRows(
            header, table, decimal + 1, decimal,
            korvane::TableLines::measure(header, t, decimal + 1, decimal));
        const korvane::TextLines fromText(text, buildLineIndex(*text));
        QCOMPARE(fromRows.lineCount(), fromText.lineCount());
        for (std::size_t i = 0; i < fromText.lineCount(); ++i)
            QCOMPARE(fromRows.line(i), fromText.line(i));
        // The comment and heading are there even without rows, so lineCount() - 1 cannot wrap
        // below zero. The range includes its last line and that line's end, which makes it equal
        // to the whole text.
        QCOMPARE(fromRows.lines(0, fromRows.lineCount() - 1), *text);
        QCOMPARE(fromRows.cellBytes(), fromText.cellBytes());

        RawDataView a, b;
        for (RawDataView* v : {&a, &b}) {
            v->resize(700, 300);
            v->show();
        }
        QVERIFY(QTest::qWaitForWindowExposed(&b));
        a.setText(text);
        b.setLines(std::make_shared<const korvane::TableLines>(fromRows));
        QCOMPARE(b.lineCount(), a.lineCount());
        // Where the last channel starts depends on the widths of all columns before it, so one
        // comparison covers them together.
        QCOMPARE(b.columnStart(3), a.columnStart(3));
        QCOMPARE(b.viewport()->grab().toImage(), a.viewport()->grab().toImage());
        for (RawDataView* v : {&a, &b}) {
            v->setCurrentLine(v->lineCount() - 1);
            v->setCurrentLine(std::max<qsizetype>(0, v->lineCount() - 40), true);
        }
        QCOMPARE(b.selectedText(), a.selectedText());
        QCOMPARE(b.viewport()->grab().toImage(), a.viewport()->grab().toImage());
    }

    void clickMarksExactlyThatLine() {
        ShownPane pane(40);
        RawDataView& view = pane.view;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QColor mark(0xe9, 0xe9, 0xe9);
        QCOMPARE(view.markedLine(), -1);

        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.lineRect(4).center());
        QCOMPARE(view.currentLine(), 4);
        QCOMPARE(view.markedLine(), -1); // the mark follows after 10 ms
        QTRY_COMPARE_WITH_TIMEOUT(view.markedLine(), 4, korvane::testing::kPatienceMs);
        QCOMPARE(pixelRightOf(view, 4), mark);
        // The neighbours stay white, which shows that the mark covers neither more nor less than
        // its own line.
        QCOMPARE(pixelRightOf(view, 3), QColor(Qt::white));
        QCOMPARE(pixelRightOf(view, 5), QColor(Qt::white));

        // A second click moves the mark; the first line loses it.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.lineRect(9).center());
        QTRY_COMPARE_WITH_TIMEOUT(view.markedLine(), 9, korvane::testing::kPatienceMs);
        QCOMPARE(pixelRightOf(view, 9), mark);
        QCOMPARE(pixelRightOf(view, 4), QColor(Qt::white));
        // Plain clicks move the cursor without selecting; -1 as the first line means there is no
        // selection.
        QCOMPARE(view.selectedLines().first, -1);
    }

    void keyNavigation_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("line"); // -2: the page size; -3: the last line
        QTest::newRow("down three") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Down} << 3;
        QTest::newRow("up at the top stays") << QList<int>{Qt::Key_Up} << 0;
        QTest::newRow("down then up") << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << 1;
        QTest::newRow("end") << QList<int>{Qt::Key_End} << -3;
        QTest::newRow("end, down stays") << QList<int>{Qt::Key_End, Qt::Key_Down} << -3;
        QTest::newRow("end, home") << QList<int>{Qt::Key_End, Qt::Key_Home} << 0;
        QTest::newRow("page down") << QList<int>{Qt::Key_PageDown} << -2;
        QTest::newRow("page down, page up") << QList<int>{Qt::Key_PageDown, Qt::Key_PageUp} << 0;
    }
    void keyNavigation() {
        QFETCH(QList<int>, keys);
        QFETCH(int, line);
        // 200 lines are several pages, so one page down is not cut short by the end of the text,
        // and the last line is 199.
        ShownPane pane(200);
        RawDataView& view = pane.view;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Whole lines that fit the viewport; integer division drops a partly visible one. The
        // height of a line depends on the font, so the page is worked out here and the data row
        // carries only a placeholder.
        const int page = view.viewport()->height() / view.lineRect(0).height();
        for (int key : keys)
            QTest::keyClick(&view, Qt::Key(key));
        const int expected = line == -2 ? page : line == -3 ? 199 : line;
        QCOMPARE(view.currentLine(), expected);
        QTRY_COMPARE_WITH_TIMEOUT(view.markedLine(), expected, korvane::testing::kPatienceMs);
        // The cursor's line is in view and its mark painted.
        QVERIFY(!view.lineRect(expected).isEmpty());
        QCOMPARE(pixelRightOf(view, expected), QColor(0xe9, 0xe9, 0xe9));
    }

    void selectAndCopy() {
        ShownPane pane(40);
        RawDataView& view = pane.view;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QClipboard* clipboard = QGuiApplication::clipboard();
        // Both ends are included, and each line, the last one too, ends in a line end as in the
        // copied text.
        const auto lines = [](int from, int to) {
            QString s;
            for (int i = from; i <= to; ++i)
                s += expectedLine(i) + QLatin1Char('\n');
            return s;
        };

        // Shift-click extends from the cursor.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.lineRect(2).center());
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          view.lineRect(5).center());
        // The pair is ordered from top to bottom, whichever way the selection was made: the upward
        // drag below gives 6 and 8, not 8 and 6.
        QCOMPARE(view.selectedLines(), std::make_pair(qsizetype(2), qsizetype(5)));
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), lines(2, 5));

        // Dragging upwards selects from the press to the release line.
        QTest::mousePress(view.viewport(), Qt::LeftButton, {}, view.lineRect(8).center());
        QTest::mouseMove(view.viewport(), view.lineRect(7).center());
        QTest::mouseMove(view.viewport(), view.lineRect(6).center());
        QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, view.lineRect(6).center());
        QCOMPARE(view.selectedLines(), std::make_pair(qsizetype(6), qsizetype(8)));
        QCOMPARE(view.currentLine(), 6);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), lines(6, 8));

        // Shift with the arrows extends too; a plain arrow drops the selection.
        QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(view.selectedLines(), std::make_pair(qsizetype(7), qsizetype(8)));
        QTest::keyClick(&view, Qt::Key_Down);
        QCOMPARE(view.selectedLines().first, -1);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), lines(8, 8)); // nothing selected: the cursor's line

        QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(clipboard->text(), QString::fromStdString(numberedLines(40)));
    }

    void clearEmptiesThePane() {
        ShownPane pane(10);
        RawDataView& view = pane.view;
        // Gives the pane a mark without any wait, so that clear() has one to remove.
        view.highlightCurrentLine(0);
        QCOMPARE(view.markedLine(), 0);
        view.clear();
        QCOMPARE(view.lineCount(), 0);
        QCOMPARE(view.currentLine(), -1);
        QCOMPARE(view.markedLine(), -1);
        // Moving and copying in an empty pane must leave the cursor at -1 and not reach for a
        // line.
        QTest::keyClick(&view, Qt::Key_Down);
        QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(view.currentLine(), -1);
        QTRY_COMPARE_WITH_TIMEOUT(view.markedLine(), -1, korvane::testing::kPatienceMs);
    }

    // An hour at 400 Hz: the pane takes it and scrolls to the last line.
    void hourLongBlockLoadsAndScrollsToTheEnd() {
        // 3600 seconds times 400 rows.
        constexpr int kLines = 1'440'000;
        std::string text;
        // The longest line takes 19 bytes: 7 digits and 12 for the rest with its line end. 24 per
        // line is therefore enough to build the text without growing the buffer again.
        text.reserve(std::size_t(kLines) * 24);
        char buf[32];
        for (int i = 0; i < kLines; ++i) {
            // to_chars writes no closing zero, so the digits are appended by the range up to
            // `r.ptr`. They number 7 at most and fit the buffer.
            const auto r = std::to_chars(buf, buf + sizeof buf, i);
            text.append(buf, r.ptr);
            text += "\t0.125\t-3.5\n";
        }
        ShownPane pane(0);
        RawDataView& view = pane.view;
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.setText(std::move(text));
        QCOMPARE(view.lineCount(), kLines);
        QTest::keyClick(&view, Qt::Key_End);
        QCOMPARE(view.currentLine(), kLines - 1);
        // The cursor on the last line is not enough; the scroll bar must have reached its end as
        // well, for the line to be in view.
        QCOMPARE(view.verticalScrollBar()->value(), view.verticalScrollBar()->maximum());
        QVERIFY(!view.lineRect(kLines - 1).isEmpty());
        QCOMPARE(view.lineText(kLines - 1), QStringLiteral("1439999\t0.125\t-3.5"));
        QTRY_COMPARE_WITH_TIMEOUT(view.markedLine(), kLines - 1, korvane::testing::kPatienceMs);
        QCOMPARE(pixelRightOf(view, kLines - 1), QColor(0xe9, 0xe9, 0xe9));
    }
};

// Supplies main() with the application object that widgets need. The .moc include has to follow,
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(RawDataViewTest)
#include "tst_raw_data_view.moc"
