// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/save_folder.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryFile>

namespace korvane {

qint64 expectedSaveBytes(const SaveSize& size) {
    // A row of text: its time and each value with its places, sign, digits and tab.
    const qint64 rowText = 16 + qint64(size.channels) * (size.decimal + 10);
    const int texts = 1 + (size.filtered ? 1 : 0) + (size.velocity ? 1 : 0);
    // The record keeps counts, scaled and filtered values of every sample.
    const qint64 record = size.record ? qint64(size.channels) * 24 + 16 : 0;
    return size.rows * (rowText * texts + record) + (qint64(1) << 20);
}

QString makeSaveFolder(const QString& dir) {
    if (dir.isEmpty())
        return QStringLiteral("No save directory is set");
    const QString clean = QDir::cleanPath(dir);
    const QFileInfo info(clean);
    if (info.isDir())
        return {};
    if (info.exists())
        return QStringLiteral("The save directory %1 is a file, not a folder").arg(dir);
    const QString parent = info.absolutePath();
    if (!QFileInfo(parent).isDir())
        return QStringLiteral("Could not create the save directory %1: its parent folder %2 does "
                              "not exist")
            .arg(dir, QDir::toNativeSeparators(parent));
    if (!QDir().mkdir(clean))
        return QStringLiteral("Could not create the save directory %1 (is the folder %2 "
                              "writable?)")
            .arg(dir, QDir::toNativeSeparators(parent));
    return {};
}

QString saveFolderProblem(const QString& dir, qint64 bytes) {
    if (const QString problem = makeSaveFolder(dir); !problem.isEmpty())
        return problem;
    // Permissions alone do not tell (a read-only mount, an access list): a file is made.
    QTemporaryFile probe(QDir(QDir::cleanPath(dir)).filePath(QStringLiteral(".korvane-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("The save directory %1 is not writable (%2)")
            .arg(dir, probe.errorString());
    probe.close();
    const QStorageInfo disk(QDir::cleanPath(dir));
    if (disk.isValid() && disk.isReady() && disk.bytesAvailable() >= 0 &&
        disk.bytesAvailable() < bytes)
        return QStringLiteral("The disk of the save directory %1 has %2 MB free, and this block's "
                              "files need about %3 MB")
            .arg(dir)
            .arg(disk.bytesAvailable() >> 20)
            .arg((bytes + (1 << 20) - 1) >> 20);
    return {};
}

} // namespace korvane
