// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/custom_text.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace korvane {

// Shows status text that the user can select but not edit. New text goes in at the document's end,
// the oldest lines are cut once there are too many, and each change of the contents scrolls the
// pane to its end through contentsChanged. highlight_ records the marked range beside the
// formatting itself, so code that removes the marked text must reset it too.
CustomText::CustomText(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setUndoRedoEnabled(false);
    QObject::connect(document(), &QTextDocument::contentsChanged, this,
                     &CustomText::onModification);
}

void CustomText::onModification() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void CustomText::updateText(const QString& text, bool highlight) {
    QTextCursor cursor(document());
    // The explicit plain format keeps the new text from taking on the highlight's colours.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text, QTextCharFormat());
    if (highlight) {
        QTextCursor all(document());
        // Clearing the format of the whole document first leaves one highlight at a time.
        all.select(QTextCursor::Document);
        all.setCharFormat(QTextCharFormat());
        const QTextBlock first = document()->firstBlock();
        // A block's length counts its separator, hence the -1: with "Ready" as first line (length
        // 6), a text of 20 characters marks 5.
        const int length = qMin<int>(text.size(), first.length() - 1);
        QTextCursor mark(document());
        mark.setPosition(0);
        mark.setPosition(length, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setBackground(QColor("yellow"));
        format.setForeground(QColor("red"));
        mark.setCharFormat(format);
        highlight_ = {0, length};
    }
    cutToMaxLines();
    onModification();
}

void CustomText::cutToMaxLines() {
    // With 201 lines the subtraction gives 0, and qMax keeps the cut on the first line.
    const int lines = document()->blockCount();
    if (lines <= kMaxLines)
        return;
    // The characters of lines 1 .. L - 201 go; the line feed of line L - 201 remains.
    const QTextBlock last = document()->findBlockByNumber(qMax(1, lines - kMaxLines - 1) - 1);
    const int end = last.position() + last.length() - 1;
    QTextCursor cursor(document());
    cursor.setPosition(0);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    highlight_ = {0, 0}; // the first line, where the highlight stood, is gone
}

void CustomText::updatePC(const QString& text) {
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // The selection is as long as the new text, so the old figure must have the same length:
    // writing "10%" over "9%" would also take the character before it.
    cursor.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor, text.size());
    cursor.insertText(text);
    onModification();
}

void CustomText::clearText() {
    clear();
    highlight_ = {0, 0};
}

} // namespace korvane
