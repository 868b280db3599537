// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the settings writer of the durability test stores: every key of the settings file,
// in a fixed order, and in round n the value of round n. One round sets the keys one after
// another, so a file taken at any moment holds round m + 1 in a first run of keys and round
// m in the rest. Pure; safe from any thread.

#include "settings/settings_keys.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace korvane::durability {

inline QStringList keysInOrder() {
    QStringList keys;
    for (const settings::KeyDefault& key : settings::generalKeys())
        keys << key.key;
    return keys;
}

// The folder key carries letters beyond ASCII, so the file's encoding is part of the check.
inline QString valueText(const QString& key, qint64 round) {
    if (key == settings::keys::kDir)
        return QStringLiteral("Mess\u00e4nger/R\u00e4ume/%1").arg(round);
    return QString::number(round);
}

inline std::optional<qint64> roundOf(const QString& key, const QString& value) {
    QString text = value;
    if (key == settings::keys::kDir) {
        const QString prefix = QStringLiteral("Mess\u00e4nger/R\u00e4ume/");
        if (!text.startsWith(prefix))
            return std::nullopt;
        text = text.mid(prefix.size());
    }
    bool ok = false;
    const qint64 round = text.toLongLong(&ok);
    return ok && round >= 0 && QString::number(round) == text ? std::optional(round) : std::nullopt;
}

} // namespace korvane::durability
