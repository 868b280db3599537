// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A single-line entry whose every edit, typed, pasted or made by the program, passes its
// character check. UI thread only.

#include "app/entry_checks.h"

#include <QLineEdit>

namespace korvane {

class CheckedLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CheckedLineEdit(EntryCheck check, QWidget* parent = nullptr);

    EntryCheck check() const { return check_; }
    // Program-made replacement: the old text is deleted, then the new text inserted, each
    // step subject to the check; a refused insertion leaves the field empty.
    void setCheckedText(const QString& text);

signals:
    void focusLost();

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    EntryCheck check_;
    QString accepted_; // the text before the edit being validated
};

} // namespace korvane
