// SPDX-License-Identifier: GPL-3.0-or-later
// The save chain: a block's files in order, the record under the names the text files took,
// and what is left unwritten when a step before it fails.
#include "session/save_chain.h"

#include "tests/unit/record/record_fixture.h"

#ifdef Q_OS_LINUX
#include "../../common/disk_faults.h"
#endif

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace korvane;
using namespace korvane::testing;

namespace {

testing::ProcessedBlock smallBlock() {
    BlockLines lines;
    for (int i = 0; i < 300; ++i)
        lines.push_back(hexLine({(i * 7919) % 65536, 1000 + (i * i) % 5000, 4242}));
    lines.push_back("end");
    return processed(std::move(lines), recordParams({1, 2, 3}, 100));
}

// A whole job for the block in `dir`: results, filtered and spectrum files, and the record.
SaveJob jobFor(const testing::ProcessedBlock& run, const QString& dir) {
    SaveJob job;
    job.files.dir = dir;
    job.files.prefix = QStringLiteral("chain_");
    job.files.runText = QStringLiteral("7");
    job.files.time = QTime(14, 5, 9);
    job.files.comment = QStringLiteral("save chain");
    job.files.block = run.block;
    job.files.saveFiltered = true;
    job.files.lineEnding = "\n";
    RecordContent content = contentOf(run);
    content.textFiles.clear();
    content.settingsText.clear();
    job.spectrum = content.analysis;
    job.record = content;
    return job;
}

QStringList namesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

class TstSaveChain : public QObject {
    Q_OBJECT

private slots:
    // Every file in order, then the record beside them, holding their digests and the
    // settings file's text.
    void aWholeJobWritesEveryFileThenTheRecord() {
        QTemporaryDir dir;
        const testing::ProcessedBlock run = smallBlock();
        SaveJob job = jobFor(run, dir.path());
        QFile settings(dir.filePath("config.ini"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write("[general]\nrate = 100\n");
        settings.close();
        job.settingsPath = settings.fileName();

        const RunSaved saved = runSaveJob(job);
        QVERIFY2(saved.ok(),
                 qPrintable(saved.files.messages.empty() ? saved.recordFailure
                                                         : saved.files.messages.back()));
        const QString base = dir.filePath("chain_7_140509");
        QCOMPARE(saved.files.written,
                 (std::vector<QString>{base + ".txt", base + "_filt.txt", base + "_psd.txt"}));
        QVERIFY(saved.record);
        QCOMPARE(saved.record->path, base + ".h5");
        QCOMPARE(namesIn(dir.path()),
                 (QStringList{"chain_7_140509.h5", "chain_7_140509.txt", "chain_7_140509_filt.txt",
                              "chain_7_140509_psd.txt", "config.ini"}));

        QString error;
        const std::optional<RecordRead> read = readRunRecord(saved.record->path, &error);
        QVERIFY2(read, qPrintable(error));
        QCOMPARE(read->content.settingsText, QStringLiteral("[general]\nrate = 100\n"));
        QCOMPARE(read->content.textFiles.size(), std::size_t(3));
        for (std::size_t k = 0; k < 3; ++k) {
            QCOMPARE(read->content.textFiles[k].name, QFileInfo(saved.files.written[k]).fileName());
            QCOMPARE(read->content.textFiles[k].sha256, sha256Hex(saved.files.written[k]));
        }
    }

    // A run number whose names are taken moves on, and the record moves with the text files.
    void theRecordFollowsTheRunNumberTheFilesTook() {
        QTemporaryDir dir;
        QFile taken(dir.filePath("chain_7_140509_psd.txt"));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        const RunSaved saved = runSaveJob(jobFor(smallBlock(), dir.path()));
        QVERIFY(saved.ok());
        QCOMPARE(saved.files.runText, QStringLiteral("8"));
        QVERIFY(saved.record);
        QCOMPARE(saved.record->path, dir.filePath("chain_8_140509.h5"));
        QVERIFY(QFileInfo::exists(saved.record->path));
        QCOMPARE(QFileInfo(taken.fileName()).size(), qint64(0)); // never replaced
    }

    // Text files that fail: an opened record saved again waits for them (it may be the file in
    // their way); any other record is tried all the same, so the block is not lost.
    void aRecordThatNeedsTheFilesIsNotTriedWhenTheyFail_data() {
        QTest::addColumn<bool>("needsFiles");
        QTest::addColumn<bool>("recordTried");
        QTest::newRow("an opened record saved again") << true << false;
        QTest::newRow("an acquired block") << false << true;
    }
    void aRecordThatNeedsTheFilesIsNotTriedWhenTheyFail() {
#ifdef Q_OS_LINUX
        QFETCH(bool, needsFiles);
        QFETCH(bool, recordTried);
        QTemporaryDir dir;
        SaveJob job = jobFor(smallBlock(), dir.path());
        job.recordNeedsFiles = needsFiles;
        RunSaved saved;
        {
            const FileSizeLimit limit(1000); // the results file is some 10 kB
            saved = runSaveJob(job);
        }
        QVERIFY(!saved.files.ok);
        QVERIFY(!saved.ok());
        QCOMPARE(saved.files.runText, QStringLiteral("7"));
        QCOMPARE(bool(saved.record), recordTried);
        QVERIFY(!QFileInfo::exists(dir.filePath("chain_7_140509_psd.txt")));
        QCOMPARE(namesIn(dir.path()), QStringList());
#else
        QSKIP("file size limits are a Linux test fixture");
#endif
    }

    // An analysis without any spectrum: no spectrum file, and the panes say why.
    void noSpectrumIsSaid() {
        QTemporaryDir dir;
        const testing::ProcessedBlock run = smallBlock();
        SaveJob job = jobFor(run, dir.path());
        auto none = std::make_shared<std::vector<analysis::ChannelAnalysis>>(*job.spectrum);
        for (analysis::ChannelAnalysis& channel : *none)
            channel.spectrum = analysis::Spectrum{};
        job.spectrum = none;
        job.record.reset();
        const RunSaved saved = runSaveJob(job);
        QVERIFY(saved.ok());
        QVERIFY(!saved.record);
        QCOMPARE(saved.files.written.size(), std::size_t(2));
        QCOMPARE(saved.files.messages.back(),
                 QStringLiteral("No channel of this block has a spectrum, so no spectrum file "
                                "was written.\n"));
    }
};

QTEST_GUILESS_MAIN(TstSaveChain)
#include "tst_save_chain.moc"
