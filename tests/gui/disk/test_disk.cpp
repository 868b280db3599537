// SPDX-License-Identifier: GPL-3.0-or-later
// Faults of the disk for a sample run's files, with the real window against the simulated
// board: a save directory that is a file, has no parent or is read-only, or a disk too small
// are found before the block starts; a file-size limit fails the save itself; a name already
// taken moves the run number on. Each time the error's own text is shown, no torn or
// temporary file is left, an earlier file of the same name is untouched, and the next run
// into a good directory saves both files in full.
#include "../../common/disk_faults.h"
#include "../common/fault_fixture.h"

#include <QDateTime>

using namespace korvane;
using namespace korvane::testing;

namespace {

constexpr int kRate = 100;
constexpr int kSeconds = 2;
constexpr int kRows = kRate * kSeconds; // a results file of about 4.5 kB
constexpr int kCount2 = 1000;

enum class Disk {
    DirectoryIsAFile,
    MissingParent,
    ReadOnly,
    FullTmpfs,
    FileSizeLimit,
    FullAfterResults,
    FolderInTheWay,
    OldFileKept
};

using Mount = TmpfsMount;

class Rig {
public:
    Rig() {
        sim::BoardConfig config = rampAndConstantBoard(kCount2);
        config.flatOut = true;
        board_ = startBoard(config);
        std::vector<std::pair<QString, QString>> values = {{"rate", QString::number(kRate)},
                                                           {"maintime", QString::number(kSeconds)},
                                                           {"prefix", "run_"},
                                                           {"subtract", "0"},
                                                           {"save", "1"},
                                                           {"filt", "1"},
                                                           {"cal_1", "1"},
                                                           {"cal_2", "0.5"},
                                                           {"cut", "10"}};
        for (int n = 1; n <= 16; ++n)
            values.emplace_back(QString("c%1").arg(n), n <= 2 ? "1" : "0");
        writeSettingsFile(settings_, values);
        window_ = std::make_unique<AcquisitionWindow>(portsOf({arduino(*board_)}), fastTiming());
        setField(*window_, "entComment", "disk faults");
    }
    AcquisitionWindow& w() { return *window_; }

    // One sample run into `dir`; true when it wound up.
    bool run(const QString& dir) {
        setField(*window_, "entDir", dir);
        if (fieldText(*window_, "entDir") != dir)
            return false;
        QPushButton* acq = button(*window_, "btnAcq");
        if (!acq->isEnabled())
            return false;
        acq->click();
        return waitRunEnd(*window_);
    }

private:
    SettingsFolder settings_;
    std::unique_ptr<sim::SimulatedBoard> board_;
    std::unique_ptr<AcquisitionWindow> window_;
};

// Both files of `run` in `dir`, complete: every row the board sent, both channels right.
QString checkCompleteRun(const QString& dir, int run) {
    const FolderContents folder = folderContents(dir);
    if (!folder.other.isEmpty())
        return "left in the folder: " + folder.other.join(", ");
    const QString results = fileOfRun(folder.results, run);
    const QString filtered = fileOfRun(folder.filtered, run);
    if (results.isEmpty() || filtered.isEmpty())
        return QString("run %1 did not leave both files: %2 %3")
            .arg(run)
            .arg(folder.results.join(','), folder.filtered.join(','));
    for (const auto& [name, summary] : {std::pair{results, true}, std::pair{filtered, false}}) {
        const ResultText text = readResultText(dir + "/" + name, summary);
        if (!text.error.isEmpty())
            return name + ": " + text.error;
        if (text.rows.size() != std::size_t(kRows))
            return QString("%1 holds %2 rows, the board sent %3")
                .arg(name)
                .arg(text.rows.size())
                .arg(kRows);
        for (std::size_t i = 0; i < text.rows.size(); ++i) {
            const double t = cellNumber(text.rows[i][0]).value_or(-1);
            const double v2 = cellNumber(text.rows[i][2]).value_or(-1);
            if (std::abs(t - double(i) / kRate) > 0.0006 || std::abs(v2 - kCount2 * 0.5) > 0.0015 ||
                (summary &&
                 std::abs(cellNumber(text.rows[i][1]).value_or(-1) - double(i)) > 0.0006))
                return QString("%1 row %2 reads %3")
                    .arg(name)
                    .arg(i)
                    .arg(QStringList(text.rows[i].begin(), text.rows[i].end()).join(' '));
        }
    }
    return QString();
}

// The names the results files of `run` get when saved within the next `seconds` seconds.
QStringList comingNames(int run, int seconds) {
    QStringList names;
    const QTime now = QTime::currentTime();
    for (int s = 0; s < seconds; ++s)
        names << QString("run_%1_%2.txt").arg(run).arg(now.addSecs(s).toString("HHmmss"));
    return names;
}

} // namespace

Q_DECLARE_METATYPE(Disk)

class TestDisk : public QObject {
    Q_OBJECT
private slots:
    void diskFaultDuringASave_data() {
        QTest::addColumn<Disk>("disk");
        // The error text the panes must show, besides the folder's or the file's path.
        QTest::addColumn<QString>("reason");
        // The start is refused before the board is asked for the block: the folder's check
        // finds what the save would have met.
        QTest::addColumn<bool>("refused");
        // The run number the block's files took ("" when none was saved whole).
        QTest::addColumn<QString>("savedAs");
        QTest::newRow("the save directory is a file")
            << Disk::DirectoryIsAFile << "not a folder" << true << "";
        QTest::newRow("the parent of the save directory is missing")
            << Disk::MissingParent << "does not exist" << true << "";
        QTest::newRow("the save directory is read-only")
            << Disk::ReadOnly << "Read-only file system" << true << "";
        QTest::newRow("the disk is full") << Disk::FullTmpfs << "MB free" << true << "";
        QTest::newRow("too small a disk for the block's files")
            << Disk::FullAfterResults << "MB free" << true << "";
        QTest::newRow("a file-size limit")
            << Disk::FileSizeLimit << "File too large" << false << "";
        // A taken name moves the run on; nothing is replaced.
        QTest::newRow("a folder stands where the results file goes")
            << Disk::FolderInTheWay << "saved as run 2 instead of run 1" << false << "2";
        QTest::newRow("an earlier results file of the same name, disk full")
            << Disk::OldFileKept << "File too large" << false << "";
    }

    void diskFaultDuringASave() {
        QFETCH(Disk, disk);
        QFETCH(QString, reason);
        QFETCH(bool, refused);
        QFETCH(QString, savedAs);
        Rig rig;
        AcquisitionWindow& w = rig.w();
        QVERIFY(waitConnected(w));
        QTemporaryDir scratch;
        QString dir = scratch.path() + "/save";
        QVERIFY(QDir().mkpath(dir));
        std::unique_ptr<Mount> mount;
        std::unique_ptr<FileSizeLimit> limit;
        QStringList planted; // names that must still be there, unchanged, afterwards
        const QByteArray oldContent = "an earlier results file\n";

        switch (disk) {
        case Disk::DirectoryIsAFile: {
            dir = scratch.path() + "/plain-file";
            QFile file(dir);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a folder\n");
            break;
        }
        case Disk::MissingParent:
            dir = scratch.path() + "/no-such-parent/save";
            break;
        case Disk::ReadOnly:
            mount = std::make_unique<Mount>(dir, MS_RDONLY, "size=64k");
            break;
        case Disk::FullTmpfs:
            mount = std::make_unique<Mount>(dir, 0, "size=4k");
            break;
        case Disk::FullAfterResults:
            // Room for the results file (two pages) and not for the filtered one.
            mount = std::make_unique<Mount>(dir, 0, "size=8k");
            break;
        case Disk::FileSizeLimit:
            limit = std::make_unique<FileSizeLimit>(2048);
            break;
        case Disk::FolderInTheWay:
            planted = comingNames(1, 20);
            for (const QString& name : planted)
                QVERIFY(QDir(dir).mkdir(name));
            break;
        case Disk::OldFileKept:
            planted = comingNames(1, 20);
            for (const QString& name : planted) {
                QFile file(dir + "/" + name);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write(oldContent);
            }
            limit = std::make_unique<FileSizeLimit>(2048);
            break;
        }
        if (mount && !mount->ok())
            QSKIP(qPrintable("cannot mount a tmpfs here: " + mount->error()));

        QVERIFY(rig.run(dir));
        limit.reset();

        // No torn file, no temporary file, the earlier files as they were.
        QStringList torn, stray, changed;
        if (QFileInfo(dir).isDir()) {
            const FolderContents left = folderContents(dir);
            stray = left.other;
            for (const QString& name : left.results + left.filtered) {
                if (planted.contains(name))
                    continue;
                const ResultText text =
                    readResultText(dir + "/" + name, !name.endsWith("_filt.txt"));
                if (!text.error.isEmpty() || text.rows.size() != std::size_t(kRows))
                    torn << QString("%1 (%2, %3 rows)").arg(name, text.error).arg(text.rows.size());
            }
            if (refused)
                QCOMPARE(left.results.size() + left.filtered.size(), qsizetype(0));
            for (const QString& name : planted) {
                const QFileInfo info(dir + "/" + name);
                QFile file(info.filePath());
                if (disk == Disk::FolderInTheWay
                        ? !info.isDir()
                        : !file.open(QIODevice::ReadOnly) || file.readAll() != oldContent)
                    changed << name;
            }
        } else {
            QVERIFY2(!QFileInfo::exists(dir) || disk == Disk::DirectoryIsAFile,
                     "the missing folder was made");
        }
        QVERIFY2(stray.isEmpty(), qPrintable("left in the save folder: " + stray.join(", ")));
        QVERIFY2(torn.isEmpty(), qPrintable("torn: " + torn.join(", ")));
        QVERIFY2(changed.isEmpty(), qPrintable("changed: " + changed.join(", ")));

        // The error's own text, with the folder or file it concerns; nothing claimed that
        // did not happen.
        const QString shown = panes(w);
        QVERIFY2(shown.contains(dir), qPrintable("the panes read:\n" + shown));
        // A write the disk takes only in part ends without an error of its own; the
        // system's reason comes with the write of the rest.
        QVERIFY2(shown.contains(reason), qPrintable("the panes read:\n" + shown));
        const bool falseClaim =
            savedAs.isEmpty() &&
            QRegularExpression("Written data to [^\n]*\\.txt\n").match(shown).hasMatch();
        QVERIFY2(!falseClaim, qPrintable("the panes read:\n" + shown));
        if (refused)
            QVERIFY2(shown.contains("run not started") && !shown.contains("Acquiring..."),
                     qPrintable(shown));
        if (!savedAs.isEmpty()) {
            const QString error = checkCompleteRun(dir, savedAs.toInt());
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        // A refused start takes no run number; a save, whole or not, the one after its own.
        const int next = refused ? 1 : disk == Disk::FileSizeLimit ? 2 : 3;
        QCOMPARE(fieldText(w, "entRun"), QString::number(next));
        QVERIFY(button(w, "btnAcq")->isEnabled());
        QVERIFY(!button(w, "btnStop")->isEnabled());

        mount.reset();

        // The program goes on: the next run saves into a good folder.
        QTemporaryDir good;
        QVERIFY(rig.run(good.path()));
        const QString error = checkCompleteRun(good.path(), next);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(fieldText(w, "entRun"), QString::number(next + 1));
    }
};

QTEST_MAIN(TestDisk)
#include "test_disk.moc"
