// SPDX-License-Identifier: GPL-3.0-or-later
// The durable write: what is at the target afterwards (the old file or the whole new one,
// never a torn one), the reason when it fails, nothing left beside it; the per-user folders.
#include "storage/durable_write.h"
#include "storage/user_folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#ifdef Q_OS_LINUX
#include "../../common/disk_faults.h"
#endif

using namespace korvane::storage;

namespace {

// Drives writeDurably through success and failure and looks at what is on disk afterwards. A data
// table names, for each case, the mode, whether an old file exists, the fault to provoke and the
// expected outcome; the test body builds that situation, writes in pieces through a sink, then
// checks status, reason, target bytes and folder listing. Two further tests cover replacing
// through a symbolic link and the per-user paths with and without APPDATA. The two disk faults
// need Linux calls and are skipped elsewhere.
enum class Fault { None, MissingFolder, FolderInTheWay, FileSizeLimit, FullDisk, Refused };

// A file that cannot be opened gives an empty array, the same as an empty file. The folder listing
// at the end of the main test is what tells the two apart.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// QFETCH and addColumn keep their cells as type-erased values found by metatype, so each enum used
// as a column is declared here. The macro specialises a Qt template and has to stand outside any
// namespace.
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Existing)
Q_DECLARE_METATYPE(WriteOutcome::Status)

class DurableWriteTest : public QObject {
    Q_OBJECT
private slots:
    void leavesTheOldFileOrTheWholeNewOne_data();
    void leavesTheOldFileOrTheWholeNewOne();
    void replacingKeepsTheFilesPermissionsAndLinks();
    void perUserFolders();
};

void DurableWriteTest::leavesTheOldFileOrTheWholeNewOne_data() {
    QTest::addColumn<Existing>("existing");
    QTest::addColumn<bool>("old");    // a file is at the target before
    QTest::addColumn<Fault>("fault"); // what goes wrong
    QTest::addColumn<WriteOutcome::Status>("status");
    QTest::addColumn<QString>("reason"); // on Linux; elsewhere only that there is one
    using S = WriteOutcome::Status;
    QTest::newRow("replace") << Existing::Replace << true << Fault::None << S::Written << "";
    QTest::newRow("replace, no file yet")
        << Existing::Replace << false << Fault::None << S::Written << "";
    QTest::newRow("never replace, no file yet")
        << Existing::Keep << false << Fault::None << S::Written << "";
    QTest::newRow("never replace over an existing file")
        << Existing::Keep << true << Fault::None << S::Failed
        << "a file of that name exists already";
    QTest::newRow("folder missing") << Existing::Replace << false << Fault::MissingFolder
                                    << S::Failed << "No such file or directory";
    QTest::newRow("a folder in the way, replace")
        << Existing::Replace << false << Fault::FolderInTheWay << S::Failed << "Is a directory";
    // Even in the mode that never replaces, a folder is reported as a folder and not as an
    // existing file of that name.
    QTest::newRow("a folder in the way, never replace")
        << Existing::Keep << false << Fault::FolderInTheWay << S::Failed << "Is a directory";
    QTest::newRow("a write failing half-way (file size limit)")
        << Existing::Replace << true << Fault::FileSizeLimit << S::Failed << "File too large";
    QTest::newRow("the disk fills up, replace")
        << Existing::Replace << true << Fault::FullDisk << S::Failed << "No space left on device";
    // Starts without an old file, since Keep fails over an existing one for the name alone and the
    // full disk would not be what is tested.
    QTest::newRow("the disk fills up, never replace")
        << Existing::Keep << false << Fault::FullDisk << S::Failed << "No space left on device";
    // A refusal is not an error: the status is Skipped, the reason stays empty and the old file
    // has to survive.
    QTest::newRow("the caller refuses the commit")
        << Existing::Replace << true << Fault::Refused << S::Skipped << "";
}

void DurableWriteTest::leavesTheOldFileOrTheWholeNewOne() {
    QFETCH(Existing, existing);
    QFETCH(bool, old);
    QFETCH(Fault, fault);
    QFETCH(WriteOutcome::Status, status);
    QFETCH(QString, reason);
    QTemporaryDir scratch;
    QString folder = scratch.filePath(QStringLiteral("files"));
    QVERIFY(QDir().mkpath(folder));
#ifdef Q_OS_LINUX
    // Declared out here so that the mount lasts until the final checks, and after scratch so that
    // it is destroyed before the temporary folder is removed. It is made before the old file is
    // written, because mounting over the folder later would hide that file.
    std::unique_ptr<korvane::testing::TmpfsMount> mount;
    if (fault == Fault::FullDisk) {
        mount = std::make_unique<korvane::testing::TmpfsMount>(folder, 0, "size=64k");
        if (!mount->ok())
            QSKIP(qPrintable("no tmpfs can be mounted here: " + mount->error()));
    }
#else
    if (fault == Fault::FileSizeLimit || fault == Fault::FullDisk)
        QSKIP("the disk faults are made with Linux calls");
#endif
    if (fault == Fault::MissingFolder)
        folder += QStringLiteral("/absent");
    const QString path = folder + QStringLiteral("/target.txt");
    if (fault == Fault::FolderInTheWay)
        QVERIFY(QDir().mkdir(path));
    const QByteArray before = "the old file\n";
    if (old)
        QVERIFY(writeDurably(path, Existing::Replace, before).isEmpty());
    // Larger than the small disk: it cannot take the whole of it.
    const QByteArray after(fault == Fault::FullDisk ? 256 << 10 : 20000, 'n');

    // 20000 bytes go out as four pieces of 4096 and a last one of 3616. The size limit of 1000 is
    // below one piece, and it is held only while fill runs, so the checks afterwards work without
    // it.
    const auto fill = [&](FileSink& sink) {
#ifdef Q_OS_LINUX
        std::unique_ptr<korvane::testing::FileSizeLimit> limit;
        if (fault == Fault::FileSizeLimit)
            limit = std::make_unique<korvane::testing::FileSizeLimit>(1000);
#endif
        // In pieces, as the result files go out.
        for (qsizetype at = 0; at < after.size(); at += 4096)
            if (!sink.write(after.constData() + at, std::min<qsizetype>(4096, after.size() - at)))
                return false;
        return true;
    };
    int asked = 0;
    const WriteOutcome outcome = writeDurably(path, existing, fill, [&] {
        ++asked;
        return fault != Fault::Refused;
    });
    QCOMPARE(outcome.status, status);
    QCOMPARE(asked, 1); // asked once, whether the write failed or not
#ifdef Q_OS_LINUX
    QCOMPARE(outcome.reason, reason);
#else
    QCOMPARE(outcome.reason.isEmpty(), reason.isEmpty());
#endif
    if (fault == Fault::MissingFolder)
        return;
    // On success the new bytes are expected, otherwise the old ones, or nothing where there was no
    // file. A full disk with Keep, for example, has neither, so the read gives an empty array.
    if (fault == Fault::FolderInTheWay)
        QVERIFY(QFileInfo(path).isDir());
    else
        QCOMPARE(bytesOf(path), outcome.ok() ? after : old ? before : QByteArray());
    // Nothing begun is left beside it.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden),
             fault != Fault::FolderInTheWay && (old || outcome.ok()) ? QStringList{"target.txt"}
                                                                     : QStringList());
}

void DurableWriteTest::replacingKeepsTheFilesPermissionsAndLinks() {
#ifndef Q_OS_UNIX
    QSKIP("permissions and links as Unix has them");
#else
    QTemporaryDir scratch;
    const QString real = scratch.filePath(QStringLiteral("real.ini"));
    const QString link = scratch.filePath(QStringLiteral("link.ini"));
    QVERIFY(writeDurably(real, Existing::Replace, "old").isEmpty());
    // This is mode 0640, which differs from the 0644 a new file gets under the common umask of
    // 022, so permissions that were not carried over would show.
    const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup;
    QVERIFY(QFile::setPermissions(real, own));
    QVERIFY(QFile::link(real, link));
    QVERIFY(writeDurably(link, Existing::Replace, "new").isEmpty());
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(bytesOf(real), QByteArray("new"));
    // Owner, group and others (not the flags of the user the test runs as).
    const QFile::Permissions mask = QFile::Permissions::fromInt(0x7077);
    // The mask drops the 0x0700 user bits; what is compared here is 0x6040, read and write for the
    // owner and read for the group.
    QCOMPARE(QFile::permissions(real) & mask, own & mask);
#endif
}

void DurableWriteTest::perUserFolders() {
    // Null when the variable is not set, in which case the end of the test leaves it unset.
    const QByteArray appdata = qgetenv("APPDATA");
    qputenv("APPDATA", QDir::toNativeSeparators("/tmp/somewhere/").toLocal8Bit());
    // With APPDATA set, data and configuration share one folder, and the trailing slash of the
    // variable must not be doubled. Without it the two go to separate standard locations.
    QCOMPARE(perUserPath(PerUser::Data, "journal"), QString("/tmp/somewhere/Korvane/journal"));
    QCOMPARE(perUserPath(PerUser::Config, "config.ini"),
             QString("/tmp/somewhere/Korvane/config.ini"));
    qunsetenv("APPDATA");
    QCOMPARE(perUserPath(PerUser::Data, "calibrations"),
             QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 "/Korvane/calibrations");
    QCOMPARE(perUserPath(PerUser::Config, "config.ini"),
             QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                 "/Korvane/config.ini");
    if (!appdata.isNull())
        qputenv("APPDATA", appdata);
}

QTEST_GUILESS_MAIN(DurableWriteTest)
#include "tst_durable_write.moc"
