// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/fields.h"

#include "acquisition/text_blocks.h"
#include "settings/settings_keys.h"

#include <QHash>

#include <cmath>

namespace korvane::automation {

namespace keys = settings::keys;

namespace {

// Keeps the one table of fields and answers from it which keys exist, how a JSON value becomes a
// field's text and whether a text may go in. The list keeps the order of insertion, while the hash
// gives a key's kind without a search. A value passes two stages: fieldText looks at the JSON
// type, then fieldRefusal looks at the characters. readRequest uses the first,
// HeadlessTarget::setField the second.
struct Table {
    QStringList keys;
    QHash<QString, FieldKind> kinds;
    void add(const QString& key, FieldKind kind) {
        keys.append(key);
        kinds.insert(key, kind);
    }
};

const Table& table() {
    // Built on the first call and constant after that. C++ guards the initialisation of a local
    // static, so two threads may make the first call together.
    static const Table t = [] {
        Table t;
        for (int n = 1; n <= settings::kChannelCount; ++n)
            t.add(keys::channel(n), FieldKind::Box);
        for (int n = 1; n <= settings::kChannelCount; ++n)
            t.add(keys::zero(n), FieldKind::Real);
        for (int n = 1; n <= settings::kChannelCount; ++n)
            t.add(keys::cal(n), FieldKind::Real);
        for (QLatin1StringView box :
             {keys::kSave, keys::kFilt, keys::kRecord, keys::kSavePsd, keys::kSubtract})
            t.add(box, FieldKind::Box);
        for (QLatin1StringView whole :
             {keys::kRate, keys::kZeroTime, keys::kMainTime, keys::kDecimal, keys::kOrder,
              keys::kCut, keys::kSegment, keys::kMaxLag})
            t.add(whole, FieldKind::Whole);
        t.add(keys::kFiltType, FieldKind::FilterType);
        t.add(keys::kDir, FieldKind::Directory);
        t.add(keys::kPrefix, FieldKind::FileName);
        t.add(QStringLiteral("run"), FieldKind::Whole);
        t.add(QStringLiteral("comment"), FieldKind::Text);
        return t;
    }();
    return t;
}

bool containsAny(const QString& text, QStringView characters) {
    for (QChar c : characters)
        if (text.contains(c))
            return true;
    return false;
}

} // namespace

const QStringList& fieldKeys() {
    return table().keys;
}

// Unset doubles as the test for an unknown key; HeadlessTarget's constructor uses it to skip
// settings that are no fields.
std::optional<FieldKind> fieldKind(const QString& key) {
    const auto it = table().kinds.constFind(key);
    if (it == table().kinds.constEnd())
        return std::nullopt;
    return *it;
}

FieldText fieldText(const QString& key, const QJsonValue& value) {
    const std::optional<FieldKind> kind = fieldKind(key);
    if (!kind)
        return {{}, QString("unknown field \"%1\"").arg(key)};
    // A string passes whatever the kind: "abc" for a box is taken here and refused by
    // fieldRefusal.
    if (value.isString())
        return {value.toString(), {}};
    if (value.isBool()) {
        if (*kind != FieldKind::Box)
            return {{}, QString("field \"%1\" takes a string, not a boolean").arg(key)};
        return {value.toBool() ? "1" : "0", {}};
    }
    if (value.isDouble()) {
        const double v = value.toDouble();
        if (*kind == FieldKind::Text || *kind == FieldKind::Directory ||
            *kind == FieldKind::FileName || *kind == FieldKind::FilterType || !std::isfinite(v))
            return {{}, QString("field \"%1\" takes a string, not a number").arg(key)};
        // Below 1e15 a double holds every whole number exactly, so the cast loses nothing: 3.0
        // becomes "3", which a digits-only field takes. 2.5 falls through and becomes "2.5".
        if (v == std::floor(v) && std::fabs(v) < 1e15)
            return {QString::number(qint64(v)), {}};
        return {QString::number(v, 'g', QLocale::FloatingPointShortest), {}};
    }
    return {{}, QString("field \"%1\" takes a string").arg(key)};
}

QString fieldRefusal(const QString& key, const QString& text) {
    const std::optional<FieldKind> kind = fieldKind(key);
    if (!kind)
        return QString("unknown field \"%1\"").arg(key);
    const auto refused = [&](const char* what) {
        return QString("\"%1\" cannot go into %2: %3").arg(text, key, QLatin1String(what));
    };
    switch (*kind) {
    case FieldKind::Box:
        return text == "0" || text == "1" ? QString() : refused("a box takes 0 or 1");
    case FieldKind::FilterType:
        return text == "lowpass" || text == "highpass" ? QString() : refused("lowpass or highpass");
    case FieldKind::Whole:
        // Checked character by character, so "-5" and "2.5" are refused, while an empty text has
        // nothing to refuse and passes.
        for (QChar c : text)
            if (c < '0' || c > '9')
                return refused("digits only");
        return {};
    case FieldKind::Real:
        for (QChar c : text)
            if ((c < '0' || c > '9') && c != '.' && c != '-')
                return refused("digits, \".\" and \"-\" only");
        return {};
    case FieldKind::Directory:
        // Colon and both slashes are allowed here because a folder path needs them; the file name
        // case below refuses them.
        return containsAny(text, u"<>\"|?*',") ? refused("none of < > \" | ? * ' ,") : QString();
    // The ".." test matches anywhere in the text, so "a..b" is refused as well.
    case FieldKind::FileName:
        // A part of a file name: nothing that could lead out of the save folder.
        if (containsAny(text, u"<>:\"/|\\?*',") || text.contains(".."))
            return refused("a file name part (no path separator, no \"..\")");
        return {};
    case FieldKind::Text:
        if (const QString problem = commentProblem(text); !problem.isEmpty())
            return QString("the comment cannot be taken: %1").arg(problem);
        return {};
    }
    // Each kind returns inside the switch; only a value outside the enum would get here.
    return {};
}

} // namespace korvane::automation
