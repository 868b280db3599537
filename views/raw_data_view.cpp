// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/raw_data_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {
// Shows lines of text from a shared line source, painting just the rows in the viewport, and lets
// the user select whole lines, copy them and mark the current one. New content passes through
// setLines, which resets the cursor, anchor and mark and then works out tab stops, content width
// and scroll ranges, each needing the one before. The selection is the span between m_anchor and
// m_cursor; keys and mouse both move it through setCurrentLine. The vertical bar's value is the
// index of the top line, and painting, hit testing and ensureVisible all rely on that.
constexpr int kMargin = 4;
constexpr int kFontSize = 10;
const QColor kMarkColour(0xe9, 0xe9, 0xe9);

// Columns stand this many characters apart.
constexpr int kColumnGap = 2;

// Measuring (lineWidth) and painting both take their layout from here, so a line's computed width
// matches what is drawn. NoWrap keeps each line to one row, which the row arithmetic depends on.
QTextOption lineOption(qreal tabStop, const QList<QTextOption::Tab>& tabs) {
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(tabStop);
    option.setTabs(tabs);
    return option;
}
} // namespace

RawDataView::RawDataView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("txtData"));
    // Fixed-pitch figures: every digit of a column stands under the same digit of the rows
    // above, and a column's width follows from its longest cell.
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setStyleHint(QFont::Monospace);
    f.setPointSize(kFontSize);
    setFont(f);
    setFocusPolicy(Qt::StrongFocus);
    // Bars that came and went would change the viewport size from which updateScrollBars computes
    // their ranges.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette pal = viewport()->palette();
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    viewport()->setPalette(pal);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    // Single shot, and every start replaces the pending one, so a run of key presses leaves one
    // mark, made after the last of them.
    m_markTimer.setSingleShot(true);
    connect(&m_markTimer, &QTimer::timeout, this, &RawDataView::applyMark);
    updateMetrics();
}

void RawDataView::setText(std::shared_ptr<const std::string> text) {
    // Built in a statement of its own: inside the call below, the text might be moved from before
    // it was read.
    LineIndex index = text ? buildLineIndex(*text) : LineIndex{};
    setText(std::move(text), std::move(index));
}

void RawDataView::setText(std::shared_ptr<const std::string> text, LineIndex index) {
    if (!text)
        text = std::make_shared<const std::string>();
    // An index made for some other text would send the painter out of bounds.
    if (index.textSize != text->size() || (text->empty() != index.starts.empty()))
        index = buildLineIndex(*text);
    setLines(std::make_shared<const TextLines>(std::move(text), std::move(index)));
}

void RawDataView::setLines(std::shared_ptr<const LineSource> lines) {
    // A mark still pending from the old content would otherwise land on a line of the new one.
    m_markTimer.stop();
    m_lines = std::move(lines);
    // -1 stands for no line at all; with lines present both start at the first, which means
    // nothing is selected.
    m_cursor = m_anchor = lineCount() > 0 ? 0 : -1;
    m_marked = -1;
    m_dragging = false;
    updateTabs();
    // Only the line the source reports as longest is measured, so the cost does not grow with the
    // line count. paintEvent raises the width if a shown line turns out wider.
    m_contentWidth = lineCount() > 0
                         ? int(std::ceil(lineWidth(lineText(qsizetype(m_lines->longestLine())))))
                         : 0;
    updateScrollBars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

void RawDataView::setText(std::string text) {
    setText(std::make_shared<const std::string>(std::move(text)));
}

void RawDataView::clear() {
    setText(std::shared_ptr<const std::string>{}, LineIndex{});
}

std::shared_ptr<const std::string> RawDataView::text() const {
    // Null when the lines come from another kind of source, which has no single string to hand
    // out.
    const auto* text = dynamic_cast<const TextLines*>(m_lines.get());
    return text ? text->text() : nullptr;
}

QString RawDataView::lineText(qsizetype i) const {
    if (i < 0 || i >= lineCount())
        return {};
    return QString::fromStdString(m_lines->line(std::size_t(i)));
}

// Both ends are inclusive and unchecked; the callers pass the cursor and anchor, which
// setCurrentLine keeps within the lines.
QString RawDataView::linesText(qsizetype first, qsizetype last) const {
    return QString::fromStdString(m_lines->lines(std::size_t(first), std::size_t(last)));
}

std::pair<qsizetype, qsizetype> RawDataView::selectedLines() const {
    // Cursor and anchor on the same line count as no selection, so a selection spans at least two
    // lines. Anchor 7 and cursor 4 give {4, 7}.
    if (m_cursor < 0 || m_anchor == m_cursor)
        return {-1, -1};
    return {std::min(m_cursor, m_anchor), std::max(m_cursor, m_anchor)};
}

QString RawDataView::selectedText() const {
    const auto [first, last] = selectedLines();
    if (first < 0)
        return {};
    return linesText(first, last);
}

void RawDataView::setCurrentLine(qsizetype line, bool extendSelection) {
    if (lineCount() == 0)
        return;
    m_cursor = std::clamp<qsizetype>(line, 0, lineCount() - 1);
    if (!extendSelection)
        m_anchor = m_cursor;
    ensureVisible(m_cursor);
    viewport()->update();
}

void RawDataView::selectAll() {
    if (lineCount() == 0)
        return;
    m_anchor = 0;
    m_cursor = lineCount() - 1;
    ensureVisible(m_cursor);
    viewport()->update();
}

void RawDataView::copy() {
    QString text = selectedText();
    // Without a selection the cursor's line is copied. If that is empty too, the clipboard keeps
    // what it had.
    if (text.isEmpty() && m_cursor >= 0)
        text = linesText(m_cursor, m_cursor);
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

// The line is not fixed here: applyMark reads the cursor when the timer fires, so the mark goes to
// wherever the cursor is by then.
void RawDataView::highlightCurrentLine(int delayMs) {
    if (delayMs <= 0) {
        m_markTimer.stop();
        applyMark();
    } else {
        m_markTimer.start(delayMs);
    }
}

void RawDataView::applyMark() {
    m_marked = m_cursor;
    viewport()->update();
}

void RawDataView::updateMetrics() {
    const QFontMetricsF fm(font());
    // At least 1, because visibleLines and lineAt divide by it.
    m_lineHeight = std::max(1, int(std::ceil(fm.height())));
    // Past the known columns, tab stops every eight average characters, as text panes
    // traditionally place them.
    m_tabStop = 8.0 * fm.averageCharWidth();
    updateTabs();
    if (lineCount() > 0)
        m_contentWidth = int(std::ceil(lineWidth(lineText(qsizetype(m_lines->longestLine())))));
    updateScrollBars();
    viewport()->update();
}

// A tab stop after each column, as far from the last as its widest cell (heading or value)
// and a gap, so headings stand over their values for any channel count and decimal places.
void RawDataView::updateTabs() {
    const QFontMetricsF fm(font());
    // The widest of the characters a cell may hold, should the font not be fixed-pitch.
    qreal charWidth = 0;
    for (QChar c : QStringLiteral("0123456789.-+eEnaifTimeChn_"))
        charWidth = std::max(charWidth, fm.horizontalAdvance(c));
    // Cleared before the check for lines, so stops of earlier content never remain.
    m_tabs.clear();
    qreal x = 0;
    if (!m_lines)
        return;
    for (std::size_t bytes : m_lines->cellBytes()) {
        // The sum stays unrounded and only each stop is rounded up, so rounding does not add up
        // across columns. With 8-pixel characters, cells of 8 and 10 bytes give stops at 80 and
        // 176.
        x += (qreal(bytes) + kColumnGap) * charWidth;
        m_tabs.append(QTextOption::Tab(std::ceil(x), QTextOption::LeftTab));
    }
}

qreal RawDataView::columnStart(int column) const {
    if (column <= 0)
        return 0;
    // Column k begins at the stop that ends column k - 1; -1 means there is no such stop. The
    // position leaves out the margin and the horizontal scroll.
    return column <= int(m_tabs.size()) ? m_tabs[column - 1].position : -1;
}

qreal RawDataView::lineWidth(const QString& line) const {
    return QFontMetricsF(font()).horizontalAdvance(line, lineOption(m_tabStop, m_tabs)) +
           2 * kMargin;
}

int RawDataView::visibleLines() const {
    // Counts whole rows only: 205 pixels at 20 per line make 10. The minimum of 1 keeps Page Up
    // and Page Down moving in a very low viewport.
    return std::max(1, viewport()->height() / m_lineHeight);
}

void RawDataView::updateScrollBars() {
    const int page = visibleLines();
    QScrollBar* v = verticalScrollBar();
    // One step of the vertical bar is one line, so even an hour of data fits its int range.
    v->setRange(0, int(std::max<qsizetype>(0, lineCount() - page)));
    v->setPageStep(page);
    v->setSingleStep(1);
    QScrollBar* h = horizontalScrollBar();
    h->setRange(0, std::max(0, m_contentWidth - viewport()->width()));
    h->setPageStep(std::max(1, viewport()->width()));
    h->setSingleStep(std::max(1, m_lineHeight));
}

void RawDataView::ensureVisible(qsizetype line) {
    QScrollBar* v = verticalScrollBar();
    const int page = visibleLines();
    if (line < v->value())
        v->setValue(int(line));
    else if (line >= v->value() + page)
        v->setValue(int(line - page + 1));
}

QRect RawDataView::lineRect(qsizetype i) const {
    const qsizetype row = i - verticalScrollBar()->value();
    // A row that is only partly visible still has a rectangle. The row is narrowed to int only
    // after this check has bounded it by the viewport height.
    if (i < 0 || i >= lineCount() || row < 0 || row * m_lineHeight >= viewport()->height())
        return {};
    return QRect(0, int(row) * m_lineHeight, viewport()->width(), m_lineHeight);
}

qsizetype RawDataView::lineAt(int y) const {
    // Division truncates toward zero, so -5 / 20 would give the top line; the explicit -1 gives
    // the line above it, which lets a drag scroll upwards. Without lines the result is 0, so
    // callers must know there are some.
    const qsizetype line = verticalScrollBar()->value() + (y < 0 ? -1 : y / m_lineHeight);
    return std::clamp<qsizetype>(line, 0, std::max<qsizetype>(0, lineCount() - 1));
}

void RawDataView::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const QRect area = viewport()->rect();
    p.fillRect(area, Qt::white);
    if (lineCount() == 0)
        return;
    p.setFont(font());
    const QTextOption option = lineOption(m_tabStop, m_tabs);
    const QFontMetricsF fm(font());
    const QPalette& pal = palette();
    const auto [selFirst, selLast] = selectedLines();
    const int first = verticalScrollBar()->value();
    const int x0 = kMargin - horizontalScrollBar()->value();
    int widest = m_contentWidth;
    // Runs until a row starts below the viewport, so a partly visible last row is painted too. The
    // selection's colour wins over the mark's.
    for (qsizetype i = first, y = 0; i < lineCount() && y < area.height(); ++i, y += m_lineHeight) {
        const QRect band(0, int(y), area.width(), m_lineHeight);
        const bool selected = selFirst >= 0 && i >= selFirst && i <= selLast;
        if (selected)
            p.fillRect(band, pal.color(QPalette::Highlight));
        else if (i == m_marked)
            p.fillRect(band, kMarkColour);
        const QString text = lineText(i);
        widest = std::max(widest, int(std::ceil(fm.horizontalAdvance(text, option))) + 2 * kMargin);
        p.setPen(selected ? pal.color(QPalette::HighlightedText) : QColor(Qt::black));
        p.drawText(QRectF(x0, y, widest + area.width(), m_lineHeight), text, option);
        if (i == m_cursor && hasFocus()) {
            p.setPen(QColor(Qt::black));
            // The cursor is a thin bar just left of the text; it scrolls sideways with it and
            // shows only while the view has focus.
            p.drawLine(x0 - 1, int(y) + 1, x0 - 1, int(y) + m_lineHeight - 2);
        }
    }
    // Widths are only known for lines that have been shown; widen the scroll range lazily.
    if (widest > m_contentWidth) {
        m_contentWidth = widest;
        // Put off until control returns to the event loop, since a new range can move the bars and
        // ask for a repaint in the middle of this one.
        QTimer::singleShot(0, this, &RawDataView::updateScrollBars);
    }
}

void RawDataView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void RawDataView::scrollContentsBy(int, int) {
    // No pixels are shifted: paintEvent reads both bars' positions, so repainting is enough.
    viewport()->update();
}

void RawDataView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        updateMetrics();
}

void RawDataView::keyPressEvent(QKeyEvent* event) {
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (event->matches(QKeySequence::Copy)) {
        copy();
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else {
        switch (event->key()) {
        case Qt::Key_Up:
            setCurrentLine(m_cursor - 1, shift);
            break;
        case Qt::Key_Down:
            setCurrentLine(m_cursor + 1, shift);
            break;
        case Qt::Key_PageUp:
            setCurrentLine(m_cursor - visibleLines(), shift);
            break;
        case Qt::Key_PageDown:
            setCurrentLine(m_cursor + visibleLines(), shift);
            break;
        // The cursor has no column, so Home and End go to the first and last line.
        case Qt::Key_Home:
            setCurrentLine(0, shift);
            break;
        case Qt::Key_End:
            setCurrentLine(lineCount() - 1, shift);
            break;
        case Qt::Key_Left:
            // Left and Right scroll sideways by one step and leave the cursor where it is.
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
            break;
        case Qt::Key_Right:
            horizontalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
            break;
        default:
            // Left to the base class, which decides whether the event is accepted; hence the
            // return before accept().
            QAbstractScrollArea::keyPressEvent(event);
            highlightCurrentLine();
            return;
        }
    }
    event->accept();
    highlightCurrentLine();
}

void RawDataView::mousePressEvent(QMouseEvent* event) {
    // Other buttons leave cursor and selection alone, so a right click for the menu keeps what is
    // to be copied.
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (lineCount() > 0) {
        setCurrentLine(lineAt(int(event->position().y())), event->modifiers() & Qt::ShiftModifier);
        // Set only when there are lines, and cleared by setLines, so mouseMoveEvent can count on a
        // valid cursor.
        m_dragging = true;
    }
    highlightCurrentLine();
}

void RawDataView::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !(event->buttons() & Qt::LeftButton))
        return;
    // Dragging past the top or bottom edge walks the selection one line further.
    const int y = int(event->position().y());
    qsizetype line = lineAt(y);
    // Below the edge the step is taken from the cursor, not the mouse position: each move event
    // there adds one line, from 14 to 15 say, up to the last.
    if (y >= viewport()->height())
        line = std::min(lineCount() - 1, m_cursor + 1);
    if (line != m_cursor)
        setCurrentLine(line, true);
}

void RawDataView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_dragging) {
        m_dragging = false;
        // Restarts the delay, so the mark waits for the end of the drag.
        highlightCurrentLine();
    }
}

void RawDataView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* copyAction = menu.addAction(tr("Copy"), this, &RawDataView::copy);
    // The menu exists only until exec returns, so outside it these keys are handled by
    // keyPressEvent.
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(lineCount() > 0);
    QAction* allAction = menu.addAction(tr("Select all"), this, &RawDataView::selectAll);
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(lineCount() > 0);
    menu.exec(event->globalPos());
}

} // namespace korvane
