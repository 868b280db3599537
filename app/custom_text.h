// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A status pane: messages are appended, a figure at the end can be rewritten in place,
// the pane keeps its last 200 lines and always shows its end. UI thread only.

#include <QPlainTextEdit>

namespace korvane {

class CustomText : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 200;

    explicit CustomText(QWidget* parent = nullptr);

    // Appends `text`; with `highlight`, the pane's highlight moves to the first
    // len(text) characters of its first line (red on yellow).
    void updateText(const QString& text, bool highlight = false);
    // Replaces the last len(text) characters with `text`.
    void updatePC(const QString& text);
    void clearText();

    // The highlighted range as (start, length); length 0 when nothing is highlighted.
    QPair<int, int> highlightRange() const { return highlight_; }

private:
    void onModification();
    void cutToMaxLines();

    QPair<int, int> highlight_{0, 0};
};

} // namespace korvane
