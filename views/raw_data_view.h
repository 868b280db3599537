// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Raw Data tab's text pane. It holds a text block once (shared, never copied) with its
// line index, or a block's table whose rows it makes into lines as they are drawn, and paints
// only the lines in view, so an hour of samples opens at once. A widget: UI thread only; the
// index and a table's metrics may be made on any thread and handed over.

#include "views/line_index.h"
#include "views/line_source.h"

#include <QAbstractScrollArea>
#include <QTextOption>
#include <QTimer>

#include <memory>
#include <string>
#include <utility>

namespace korvane {

class RawDataView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit RawDataView(QWidget* parent = nullptr);

    // Shows `text`, building its line index here (a few tens of ms for an hour of data).
    void setText(std::shared_ptr<const std::string> text);
    // Shows `text` with an index built beforehand, e.g. on the worker that made the text.
    void setText(std::shared_ptr<const std::string> text, LineIndex index);
    void setText(std::string text);
    // Shows lines from any source (a table's rows as lines, say).
    void setLines(std::shared_ptr<const LineSource> lines);
    void clear();

    // The text shown, when a text block is; null for a table's lines.
    std::shared_ptr<const std::string> text() const;
    qsizetype lineCount() const { return m_lines ? qsizetype(m_lines->lineCount()) : 0; }
    // Line of the cursor, -1 when the pane is empty.
    qsizetype currentLine() const { return m_cursor; }
    // Line carrying the current-line mark, -1 when none.
    qsizetype markedLine() const { return m_marked; }
    // Line i without its line end; empty when out of range.
    QString lineText(qsizetype i) const;
    // First and last selected line, or {-1, -1} when no lines are selected.
    std::pair<qsizetype, qsizetype> selectedLines() const;
    // Where line i is drawn in the viewport (empty when it is scrolled out of view).
    QRect lineRect(qsizetype i) const;
    // The selected lines with their line ends.
    QString selectedText() const;
    // Where the cells of a column start, in pixels from a line's start: 0 for the first
    // column, -1 past the columns of the text.
    qreal columnStart(int column) const;

    void setCurrentLine(qsizetype line, bool extendSelection = false);
    void selectAll();
    // Puts the selected lines on the clipboard, or the cursor's line when none are selected.
    void copy();
    // Marks the cursor's line after `delayMs` (the cursor settles first); 0 marks at once.
    void highlightCurrentLine(int delayMs = 10);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void applyMark();
    void updateMetrics();
    void updateTabs();
    void updateScrollBars();
    void ensureVisible(qsizetype line);
    int visibleLines() const;
    qsizetype lineAt(int y) const;
    QString linesText(qsizetype first, qsizetype last) const;
    qreal lineWidth(const QString& line) const;

    std::shared_ptr<const LineSource> m_lines;
    qsizetype m_cursor = -1;
    qsizetype m_anchor = -1; // other end of the selection; equal to m_cursor when none
    qsizetype m_marked = -1;
    bool m_dragging = false;
    QTimer m_markTimer;

    int m_lineHeight = 16;
    qreal m_tabStop = 64.0;
    QList<QTextOption::Tab> m_tabs; // one after each column of the text
    int m_contentWidth = 0;         // widest line seen so far, in pixels
};

} // namespace korvane
