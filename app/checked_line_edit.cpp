// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/checked_line_edit.h"

#include <QValidator>

namespace korvane {

namespace {
// Qt validators see the whole new text, and during validation the field already holds it;
// the check is about what the edit changed, so it compares with the last accepted text.
class EditValidator : public QValidator {
public:
    EditValidator(EntryCheck check, const QString* accepted, QObject* parent)
        : QValidator(parent), check_(check), accepted_(accepted) {}
    State validate(QString& input, int&) const override {
        return editAllowed(check_, *accepted_, input) ? Acceptable : Invalid;
    }

private:
    EntryCheck check_;
    const QString* accepted_;
};
} // namespace

CheckedLineEdit::CheckedLineEdit(EntryCheck check, QWidget* parent)
    : QLineEdit(parent), check_(check) {
    QObject::connect(this, &QLineEdit::textChanged, this,
                     [this](const QString& text) { accepted_ = text; });
    if (check != EntryCheck::None)
        setValidator(new EditValidator(check, &accepted_, this));
}

void CheckedLineEdit::setCheckedText(const QString& text) {
    if (!checkChanged(check_, this->text()))
        return;
    setText(checkChanged(check_, text) ? text : QString());
}

void CheckedLineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    emit focusLost();
}

} // namespace korvane
