// SPDX-License-Identifier: GPL-3.0-or-later
// The check of a save folder before a block starts: what a lab user meets (the folder is
// missing, its parent is missing, a file is in the way, the folder cannot be written, the
// disk is too small) is found before the block, with the reason.
#include "acquisition/save_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace korvane;

class SaveFolderTest : public QObject {
    Q_OBJECT
private slots:
    void check_data();
    void check();
    void unwritableFolder();
};

void SaveFolderTest::check_data() {
    QTest::addColumn<QString>("dir"); // under a fresh folder; "<file>" is a plain file there
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("problem"); // a part of the reason; empty: usable
    QTest::addColumn<bool>("exists");     // the folder is there afterwards
    QTest::newRow("there") << "" << qint64(1000) << "" << true;
    QTest::newRow("made one level") << "/new" << qint64(1000) << "" << true;
    QTest::newRow("parent missing") << "/missing/new" << qint64(1000) << "does not exist" << false;
    QTest::newRow("a file in the way")
        << "/<file>" << qint64(1000) << "is a file, not a folder" << false;
    QTest::newRow("disk too small") << "" << (qint64(1) << 60) << "MB free" << true;
}

void SaveFolderTest::check() {
    QFETCH(QString, dir);
    QFETCH(qint64, bytes);
    QFETCH(QString, problem);
    QFETCH(bool, exists);
    QTemporaryDir tmp;
    if (dir.contains("<file>")) {
        QFile file(tmp.filePath("plain"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        dir.replace("<file>", "plain");
    }
    const QString path = tmp.path() + dir;
    // The room is checked only where the system tells it (a chroot's mounts may not show).
    const QStorageInfo disk(tmp.path());
    if (problem == "MB free" && !(disk.isValid() && disk.isReady() && disk.bytesAvailable() >= 0))
        QSKIP("the system does not tell how much room this disk has");
    const QString found = saveFolderProblem(path, bytes);
    if (problem.isEmpty())
        QVERIFY2(found.isEmpty(), qPrintable(found));
    else
        QVERIFY2(found.contains(problem) && found.contains(path), qPrintable(found));
    QCOMPARE(QFileInfo(path).isDir(), exists);
    // The probe leaves nothing behind.
    if (exists)
        QCOMPARE(QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
}

void SaveFolderTest::unwritableFolder() {
#ifdef Q_OS_UNIX
    if (::geteuid() == 0)
        QSKIP("root writes into any folder");
#endif
#ifdef Q_OS_WIN
    QSKIP("a folder's read-only flag does not keep files out of it on Windows (its ACL does)");
#endif
    QTemporaryDir tmp;
    const QString path = tmp.filePath("locked");
    QVERIFY(QDir().mkdir(path));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner));
    const QString found = saveFolderProblem(path, 1000);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY2(found.contains("is not writable"), qPrintable(found));
}

QTEST_GUILESS_MAIN(SaveFolderTest)
#include "tst_save_folder.moc"
