// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The per-edit character checks of the entry fields. Pure; safe from any thread.

#include <QString>
#include <QStringView>

namespace korvane {

enum class EntryCheck { None, RealNumber, PositiveInteger, FileName, Directory };

// Per-edit character checks, not a number grammar: parseReal and parseWholeNumber read numbers.
bool validateFloat(QStringView changed);  // digits, "." and "-"
bool validatePosInt(QStringView changed); // digits
bool validateFile(QStringView changed);   // none of < > : " / | \ ? * ' ,
bool validateDir(QStringView changed);    // none of < > " | ? * ' ,

bool checkChanged(EntryCheck check, QStringView changed);

// The text an edit from `before` to `after` removed and the text it inserted.
struct EditDiff {
    QString removed;
    QString inserted;
};
EditDiff diffEdit(const QString& before, const QString& after);

// An edit passes when both the removed and the inserted text pass the check.
bool editAllowed(EntryCheck check, const QString& before, const QString& after);

} // namespace korvane
