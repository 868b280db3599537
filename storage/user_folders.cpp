// SPDX-License-Identifier: GPL-3.0-or-later
#include "storage/user_folders.h"

#include <QDir>
#include <QStandardPaths>

namespace korvane::storage {

QString perUserPath(PerUser kind, const QString& leaf) {
    // While APPDATA is set, `kind` has no effect: both kinds share one folder, so their leaves
    // must differ.
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(kind == PerUser::Config
                                                    ? QStandardPaths::GenericConfigLocation
                                                    : QStandardPaths::GenericDataLocation);
    // Cleaning folds doubled slashes: base "/tmp/a/" and leaf "x.ini" give "/tmp/a/Korvane/x.ini".
    // The folder is not created here.
    return QDir::cleanPath(QDir::fromNativeSeparators(base) + QStringLiteral("/Korvane/") + leaf);
}

} // namespace korvane::storage
