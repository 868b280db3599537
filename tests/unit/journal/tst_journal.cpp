// SPDX-License-Identifier: GPL-3.0-or-later
// The journal of a block in flight: what is written is read back whole, a journal another
// instance owns is left alone, a damaged one is named and kept, and the replay of its bytes
// gives the lines the link would have kept.
#include "device/protocol/link_protocol.h"
#include "journal/journal_file.h"
#include "session/journal_header.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>

#include <cmath>
#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif
#include <limits>

using namespace korvane;

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList lineList(const BlockLines& lines) {
    QStringList out;
    for (const std::string& line : lines)
        out << QString::fromStdString(line);
    return out;
}

} // namespace

class TestJournal : public QObject {
    Q_OBJECT
private slots:
    void whatIsWrittenIsReadBack() {
        QTemporaryDir dir;
        const QString folder = dir.path() + "/data/Korvane/journal"; // made when missing
        journal::JournalWriter writer;
        QString error;
        QVERIFY2(writer.open(folder, "block", R"({"a":1})", &error), qPrintable(error));
        // Chunks as the port hands them over: lines split anywhere.
        QVERIFY(writer.append("0001,00"));
        QVERIFY(writer.append("02\n0003,0004\n00"));
        QVERIFY(writer.append(""));
        const QString path = writer.path();
        QCOMPARE(journal::listJournals(folder), QStringList{path});
        // On disk as soon as it is appended: a crash of the program from here loses nothing.
        QVERIFY(readAll(path).endsWith("0003,0004\n00"));
        {
            const journal::JournalContents busy = journal::readJournal(path);
            QVERIFY2(busy.inUse, "a journal being written was taken over");
            QVERIFY(!busy.file);
        }
        writer.endLastLine(); // the link took "00" as a line when the board fell silent
        journal::JournalPtr closed = writer.close();
        QVERIFY(closed);
        QCOMPARE(closed->path(), path);
        QVERIFY(journal::readJournal(path).inUse); // still owned until the files are saved
        closed.reset();                            // the run ended; the journal stays behind

        const journal::JournalContents back = journal::readJournal(path);
        QVERIFY2(back.error.isEmpty(), qPrintable(back.error));
        QVERIFY(!back.inUse);
        QCOMPARE(back.header, QByteArray(R"({"a":1})"));
        QCOMPARE(back.data, QByteArray("0001,0002\n0003,0004\n00\n"));
        QVERIFY(back.lastWritten.isValid());
        QVERIFY(back.file->remove(&error));
        QVERIFY(!QFile::exists(path));
        QVERIFY(QDir(folder).isEmpty()); // the lock file went with it
    }

    void aJournalThatCannotBeMadeLeavesNothing() {
        QTemporaryDir dir;
        const QString blocker = dir.path() + "/journal";
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly)); // a file where the folder should be
        file.close();
        journal::JournalWriter writer;
        QString error;
        QVERIFY(!writer.open(blocker, "block", "{}", &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!writer.isOpen());
        QVERIFY(!writer.append("0001\n"));
        QVERIFY(!writer.close());
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{"journal"});
    }

    void damagedJournalsAreNamedAndKept_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("another file") << QByteArray("[general]\nrate = 100\n");
        QTest::newRow("torn header") << QByteArray("Korvane journal 1\n{\"format\":1,\"pro");
    }
    void damagedJournalsAreNamedAndKept() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const QString path = dir.path() + "/x.journal";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        const journal::JournalContents read = journal::readJournal(path);
        QVERIFY(!read.error.isEmpty());
        QVERIFY(!read.file);
        QCOMPARE(readAll(path), bytes);
    }

    // A journal that is not a regular file is never read: a link to /dev/zero once took
    // gigabytes, a FIFO would block for ever.
    void journalsThatAreNoRegularFilesAreNotRead() {
#if defined(Q_OS_UNIX)
        QTemporaryDir dir;
        const QString zero = dir.path() + "/zero.journal";
        QVERIFY(QFile::link("/dev/zero", zero));
        const QString fifo = dir.path() + "/fifo.journal";
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QString& path : {zero, fifo}) {
            const journal::JournalContents read = journal::readJournal(path);
            QCOMPARE(read.error, QString("it is not a regular file"));
            QVERIFY(!read.file);
        }
#else
        QSKIP("FIFOs and /dev/zero are POSIX's");
#endif
    }

    // The save's mark: read back with the journal, gone with it, and a stray one removed.
    void aSaveMarkTravelsWithItsJournal() {
        QTemporaryDir dir;
        journal::JournalWriter writer;
        QString error;
        QVERIFY2(writer.open(dir.path(), "block", "{}", &error), qPrintable(error));
        QVERIFY(writer.append("0001\n"));
        journal::JournalPtr closed = writer.close();
        QVERIFY(journal::readJournal(closed->path()).savingAt.isNull());
        const QTime at(13, 4, 5, 678);
        QVERIFY2(closed->markSaving(at, "12", &error), qPrintable(error));
        const QString path = closed->path();
        closed.reset();
        journal::removeStaleFiles(dir.path()); // the journal is there: its mark stays
        journal::JournalContents back = journal::readJournal(path);
        QCOMPARE(back.savingAt, at);
        QCOMPARE(back.savingRun, QString("12")); // the run number the save had chosen
        QVERIFY(back.file->remove(&error));
        QVERIFY2(QDir(dir.path()).isEmpty(), qPrintable(QDir(dir.path()).entryList().join(' ')));
        // A mark whose journal is gone, and one torn while written.
        for (const char* name : {"/gone.journal.saving", "/torn.journal.saving.part"}) {
            QFile stray(dir.path() + name);
            QVERIFY(stray.open(QIODevice::WriteOnly));
        }
        journal::removeStaleFiles(dir.path());
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    // The same lines the link keeps: up to the end line, stripped, and never a line that
    // may be torn or is not UTF-8.
    void replayKeepsTheLinesTheLinkWould_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<qint64>("dataLines");
        QTest::addColumn<int>("reason");
        const int interrupted = int(BlockEndReason::Interrupted);
        QTest::newRow("whole block")
            << QByteArray("0001\r\n0002\nend 2\n0009\n") << QStringList{"0001", "0002", "end 2"}
            << qint64(2) << int(BlockEndReason::EndLine);
        QTest::newRow("torn last line") << QByteArray("0001\n0002\n00")
                                        << QStringList{"0001", "0002"} << qint64(2) << interrupted;
        QTest::newRow("bad bytes end it")
            << QByteArray("0001\n\xff\xfe"
                          "02\n0003\n")
            << QStringList{"0001"} << qint64(1) << int(BlockEndReason::NotUtf8);
        QTest::newRow("nothing arrived")
            << QByteArray() << QStringList{} << qint64(0) << interrupted;
    }
    void replayKeepsTheLinesTheLinkWould() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QFETCH(qint64, dataLines);
        QFETCH(int, reason);
        const BlockEnding ending = protocol::replayBlock(bytes, 100);
        QCOMPARE(lineList(*ending.lines), lines);
        QCOMPARE(ending.dataLines, dataLines);
        QCOMPARE(int(ending.reason), reason);
        QCOMPARE(ending.endLineSeen, reason == int(BlockEndReason::EndLine));
        QCOMPARE(ending.expectedLines, qint64(100));
    }

    // The link ends a block that runs past its line bound and stops the board, but the journal
    // already holds the whole chunk it was reading: the replay must end where the link did,
    // not hand the next start a longer block than the one that was cut.
    void replayEndsAtTheLinksLineBound() {
        const qint64 expected = 10;
        const qint64 bound = expected * protocol::kBoundFactor + protocol::kBoundSlackLines;
        QByteArray bytes;
        for (qint64 i = 0; i < bound + 50; ++i)
            bytes += QByteArray::number(i % 0x10000, 16).rightJustified(4, '0') + "\r\n";
        bytes += "end\r\n";
        const BlockEnding ending = protocol::replayBlock(bytes, expected);
        QCOMPARE(ending.dataLines, bound + 1);
        QCOMPARE(qint64(ending.lines->size()), bound + 1);
        QCOMPARE(int(ending.reason), int(BlockEndReason::Unended));
        QVERIFY(!ending.endLineSeen);
        QVERIFY2(ending.error.contains(QString("more than %1 data lines").arg(bound)),
                 qPrintable(ending.error));
        // Up to the bound nothing changes: the end line still ends the block.
        QByteArray within = bytes.left(bytes.indexOf("\n") + 1).repeated(int(bound)) + "end\n";
        const BlockEnding whole = protocol::replayBlock(within, expected);
        QCOMPARE(whole.dataLines, bound);
        QCOMPARE(int(whole.reason), int(BlockEndReason::EndLine));
    }

    void theHeaderKeepsEveryBit() {
        JournalHeader h;
        h.programVersion = "1.6";
        h.started = QDateTime::fromString("2026-12-16T21:03:11.250+01:00", Qt::ISODateWithMs);
        h.identification = "Korvane simulated board CTA 1.0";
        h.port = "/dev/pts/3";
        h.baud = 1000000;
        h.expectedLines = 1440000;
        h.params.channels = {1, 4, 16};
        h.params.cals = {0.1 + 0.2, 1e-300, 0.000157};
        h.params.zeros = {-0.0, 1234.56789012345678, 5e-324};
        h.params.sampRate = 400;
        h.params.sampTime = 3600;
        h.params.subtractZeros = true;
        h.params.decimal = 17;
        h.params.orderText = "3";
        h.params.cutText = "10.50";
        h.params.lowpass = false;
        h.params.comment = "tunnel \"B\", run à 20 m/s\ttab";
        h.dir = "/data/hot wire";
        h.prefix = "run_";
        h.runText = "0099";
        h.saveFiltered = false;
        h.record = true;
        h.saveSpectrum = false;
        h.segmentText = "4096";
        h.zeroTime = h.started.addSecs(-60);
        h.zeroSpread = {0.5, std::numeric_limits<double>::quiet_NaN(), 2.0};

        const QByteArray line = encodeJournalHeader(h);
        QVERIFY(!line.contains('\n'));
        QString error;
        const auto back = decodeJournalHeader(line, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->started, h.started);
        QCOMPARE(back->started.offsetFromUtc(), 3600);
        QCOMPARE(back->expectedLines, h.expectedLines);
        QCOMPARE(back->params.channels, h.params.channels);
        for (std::size_t k = 0; k < 3; ++k) {
            QCOMPARE(std::bit_cast<quint64>(back->params.cals[k]),
                     std::bit_cast<quint64>(h.params.cals[k]));
            QCOMPARE(std::bit_cast<quint64>(back->params.zeros[k]),
                     std::bit_cast<quint64>(h.params.zeros[k]));
        }
        QVERIFY(std::isnan(back->zeroSpread[1]));
        QCOMPARE(back->zeroSpread[2], 2.0);
        QCOMPARE(*back->zeroTime, *h.zeroTime);
        QCOMPARE(back->params.comment, h.params.comment);
        QCOMPARE(back->params.cutText, h.params.cutText);
        QCOMPARE(back->params.decimal, 17);
        QVERIFY(!back->params.lowpass);
        QCOMPARE(back->runText, h.runText);
        QCOMPARE(back->dir, h.dir);
        QVERIFY(!back->saveFiltered);
        QVERIFY(!back->saveSpectrum);
        QCOMPARE(back->segmentText, QString("4096"));
        QCOMPARE(back->identification, h.identification);
    }

    void headersThatCannotBeUsedAreRefused_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("not JSON") << QByteArray("{\"format\":1,");
        QTest::newRow("a later format") << QByteArray(R"({"format":2})");
        const QByteArray good =
            R"({"format":1,"started":"2026-12-16T21:03:11.250Z",)"
            R"("expectedLines":"100","dir":"/d","params":{"channels":[1,2],)"
            R"("cals":["1","1"],"zeros":["0","0"],"sampRate":100,"sampTime":1}})";
        QTest::newRow("usable") << good; // the rows below differ from it in one place
        QTest::newRow("factors short") << QByteArray(good).replace(R"(["1","1"])", R"(["1"])");
        QTest::newRow("channel 17") << QByteArray(good).replace("[1,2]", "[1,17]");
        QTest::newRow("factor not a number")
            << QByteArray(good).replace(R"(["1","1"])", R"(["1","x"])");
        QTest::newRow("no folder") << QByteArray(good).replace(R"("dir":"/d",)", "");
        QTest::newRow("no rate") << QByteArray(good).replace(R"("sampRate":100)",
                                                             R"("sampRate":0)");
        // Each once crashed every start: the pane measured 1000 places in a small buffer, and
        // a comment of two lines wrote files that cannot be reopened.
        QTest::newRow("1000 decimal places")
            << QByteArray(good).replace(R"("sampTime":1)", R"("sampTime":1,"decimal":1000)");
        QTest::newRow("comment of two lines")
            << QByteArray(good).replace(R"("sampTime":1)", R"("sampTime":1,"comment":"a\nb")");
    }
    void headersThatCannotBeUsedAreRefused() {
        QFETCH(QByteArray, line);
        QString error;
        const auto header = decodeJournalHeader(line, &error);
        if (QByteArray(QTest::currentDataTag()) == "usable") {
            QVERIFY2(header, qPrintable(error));
            return;
        }
        QVERIFY(!header);
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
