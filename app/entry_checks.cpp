// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/entry_checks.h"

#include <algorithm>

namespace korvane {

namespace {
// Decides whether an edit of an entry field may stand, looking only at the characters it changed.
// editAllowed reduces the old and new text to one removed and one inserted piece with diffEdit,
// and checkChanged sends each piece to the rule of the field's kind. An empty piece passes every
// rule except for an unknown kind, so a pure insertion is judged by its inserted text alone.
bool isDigit(QChar c) {
    return c >= '0' && c <= '9';
}

bool noneOf(QStringView changed, QStringView forbidden) {
    return std::none_of(changed.begin(), changed.end(),
                        [&](QChar c) { return forbidden.contains(c); });
}
} // namespace

bool validateFloat(QStringView changed) {
    return std::all_of(changed.begin(), changed.end(),
                       [](QChar c) { return isDigit(c) || c == '.' || c == '-'; });
}

bool validatePosInt(QStringView changed) {
    return std::all_of(changed.begin(), changed.end(), isDigit);
}

bool validateFile(QStringView changed) {
    return noneOf(changed, u"<>:\"/|\\?*',");
}

bool validateDir(QStringView changed) {
    return noneOf(changed, u"<>\"|?*',");
}

bool checkChanged(EntryCheck check, QStringView changed) {
    switch (check) {
    case EntryCheck::None:
        return true;
    case EntryCheck::RealNumber:
        return validateFloat(changed);
    case EntryCheck::PositiveInteger:
        return validatePosInt(changed);
    case EntryCheck::FileName:
        return validateFile(changed);
    case EntryCheck::Directory:
        return validateDir(changed);
    }
    // Reached only by a value outside the enumeration, which is refused.
    return false;
}

// Strips the common start, then the common end. "1.5" to "1.75" shares "1." and "5", so nothing
// was removed and "7" was inserted.
EditDiff diffEdit(const QString& before, const QString& after) {
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix])
        ++prefix;
    // The suffix may not reach into the prefix: for "11" to "111" the prefix takes both
    // characters, the suffix stays 0 and "1" is inserted. Without the bound the two would overlap
    // and the lengths below turn negative.
    qsizetype suffix = 0;
    while (suffix < shorter - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    return {before.mid(prefix, before.size() - prefix - suffix),
            after.mid(prefix, after.size() - prefix - suffix)};
}

bool editAllowed(EntryCheck check, const QString& before, const QString& after) {
    const EditDiff diff = diffEdit(before, after);
    // Replacing "a" by "5" in a digits-only field is refused, because the removed "a" fails.
    return checkChanged(check, diff.removed) && checkChanged(check, diff.inserted);
}

} // namespace korvane
