// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/socket_name.h"

#include <QtGlobal>

namespace korvane::automation {

QString socketName(const QString& userName) {
    QString safe;
    for (QChar c : userName) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                             (c == '.' && !safe.isEmpty()); // never a leading dot
        if (allowed)
            safe += c;
        if (safe.size() == 64)
            break;
    }
    safe.replace("..", "_");
    return "korvane-" + (safe.isEmpty() ? QStringLiteral("user") : safe);
}

QString defaultSocketName() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    return socketName(user);
}

} // namespace korvane::automation
