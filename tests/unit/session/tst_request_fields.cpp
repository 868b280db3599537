// SPDX-License-Identifier: GPL-3.0-or-later
// One request from the fields, whoever holds them (the window's widgets, the batch mode's
// values), and what of it a journal keeps, read back from a line as the program writes it.
#include "session/journal_header.h"
#include "session/run_request.h"
#include "settings/settings_keys.h"

#include <QHash>
#include <QTest>

using namespace korvane;
namespace keys = settings::keys;

namespace {

// Follows a run's settings from named text fields into a RunRequest, and from there through a
// journal line and back. The fields made here feed the first two tests, which read them through a
// callback, as any holder of fields could supply them. The journal tests then go both ways: one
// encodes a header built from a request and decodes it, the other starts from a fixed line and
// must write the same bytes again. The texts of the single-value fields differ from one another,
// so a value read from the wrong one shows up in the comparisons.
QHash<QString, QString> someFields() {
    QHash<QString, QString> f{{QString(keys::kRate), "250"},
                              {QString(keys::kZeroTime), "3"},
                              {QString(keys::kMainTime), "60"},
                              {QString(keys::kSubtract), "0"},
                              {QString(keys::kOrder), "4"},
                              {QString(keys::kCut), "12.5"},
                              {QString(keys::kFiltType), "highpass"},
                              {QString(keys::kSave), "1"},
                              {QString(keys::kFilt), "0"},
                              {QString(keys::kRecord), "1"},
                              {QString(keys::kSavePsd), "0"},
                              {QString(keys::kSegment), "1024"},
                              {QString(keys::kMaxLag), "50"},
                              {QString(keys::kDir), "/data/tunnel B"},
                              {QString(keys::kPrefix), "hw_"},
                              {"run", "0042"},
                              {"comment", "x = 0.25 m"}};
    // Channel numbers start at 1, with 2 and 16 ticked. The calibrations of channels 1 and 10 are
    // "0.1" and "0.10", equal as numbers but not as texts, so the request has to hand on the text
    // as typed.
    for (int n = 1; n <= kChannelCount; ++n) {
        f.insert(keys::channel(n), n == 2 || n == 16 ? "1" : "0");
        f.insert(keys::cal(n), QString("0.%1").arg(n));
        f.insert(keys::zero(n), QString("-%1").arg(n));
    }
    return f;
}

} // namespace

class TestRequestFields : public QObject {
    Q_OBJECT
private slots:
    void theRequestIsWhatTheFieldsHold_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("time");
        // The kind picks which time field is used: "3" is the zero time and "60" the main time in
        // someFields. A view and an opened run leave the time empty, although both fields are
        // filled.
        QTest::newRow("zero run: the zero time") << int(RunKind::Zero) << "3";
        QTest::newRow("sample run: the sample time") << int(RunKind::Sample) << "60";
        QTest::newRow("view: no time") << int(RunKind::View) << "";
        QTest::newRow("opened run: no time") << int(RunKind::None) << "";
    }
    void theRequestIsWhatTheFieldsHold() {
        QFETCH(int, kind);
        QFETCH(QString, time);
        const QHash<QString, QString> fields = someFields();
        // An unknown key gives an empty string, so a field asked for under another key fails a
        // comparison below instead of stopping the test here.
        const RunRequest r =
            runRequestFrom([&](const QString& key) { return fields.value(key); }, RunKind(kind));
        QCOMPARE(r.timeText, time);
        QCOMPARE(r.rateText, QString("250"));
        // The request's arrays count from 0, so channel n is at n - 1.
        for (int n = 1; n <= kChannelCount; ++n) {
            QCOMPARE(r.ticks[n - 1], n == 2 || n == 16);
            QCOMPARE(r.cals[n - 1], QString("0.%1").arg(n));
            QCOMPARE(r.zeros[n - 1], QString("-%1").arg(n));
        }
        QVERIFY(!r.subtractZeros);
        QCOMPARE(r.orderText, QString("4"));
        QCOMPARE(r.cutText, QString("12.5"));
        // The filter type is the text "highpass" in the fields and becomes a flag in the request,
        // here false.
        QVERIFY(!r.lowpass);
        QVERIFY(r.save && !r.saveFiltered && r.record && !r.saveSpectrum);
        QCOMPARE(r.segmentText, QString("1024"));
        QCOMPARE(r.maxLagText, QString("50"));
        QCOMPARE(r.dir, QString("/data/tunnel B"));
        QCOMPARE(r.prefix, QString("hw_"));
        // The run number stays a text: as a number, "0042" would lose its leading zeros.
        QCOMPARE(r.runText, QString("0042"));
        QCOMPARE(r.comment, QString("x = 0.25 m"));
    }

    // What the run saves goes through the journal's line and comes back as a request that
    // saves the same way.
    void aJournalKeepsHowTheRunSaves() {
        const QHash<QString, QString> fields = someFields();
        RunRequest asked =
            runRequestFrom([&](const QString& key) { return fields.value(key); }, RunKind::Sample);
        JournalHeader h;
        // Milliseconds and the offset from UTC are part of the text, so parsing needs
        // Qt::ISODateWithMs to keep the .250.
        h.started = QDateTime::fromString("2026-12-16T21:03:11.250+01:00", Qt::ISODateWithMs);
        // 250 lines/s for 60 s make 15000 lines, in step with the rate and time set below.
        h.expectedLines = 15000;
        // The header's parameters list the ticked channels alone, and the lists run in parallel:
        // cals[0] = 0.2 belongs to channel 2 and cals[1] = 0.16 to channel 16, as in someFields.
        h.params.channels = {2, 16};
        h.params.cals = {0.2, 0.16};
        h.params.sampRate = 250;
        h.params.sampTime = 60;
        h.params.comment = asked.comment;
        keepRequest(h, asked);
        QString error;
        const auto back = decodeJournalHeader(encodeJournalHeader(h), &error);
        // QVERIFY2 leaves the test when decoding failed, so the dereference below has a header to
        // read.
        QVERIFY2(back, qPrintable(error));
        const RunRequest kept = keptRequest(*back);
        QCOMPARE(kept.dir, asked.dir);
        QCOMPARE(kept.prefix, asked.prefix);
        QCOMPARE(kept.runText, asked.runText);
        QCOMPARE(kept.comment, asked.comment);
        QCOMPARE(kept.segmentText, asked.segmentText);
        QCOMPARE(kept.maxLagText, asked.maxLagText);
        QCOMPARE(kept.saveFiltered, asked.saveFiltered);
        QCOMPARE(kept.record, asked.record);
        QCOMPARE(kept.saveSpectrum, asked.saveSpectrum);
        QVERIFY(kept.save);
    }

    // A journal line as this program wrote it before (and writes it still) reads back and is
    // written again byte for byte; one without the save boxes ticks them, as they were then.
    void aJournalLineReadsAndWritesTheSame() {
        // The pieces join into one line without breaks. Its entries are in alphabetical order, as
        // QJsonObject writes them, and some numbers, such as expectedLines and the calibrations,
        // are texts. The comparison below is byte for byte, so renaming an entry, changing a
        // number's form or adding an entry to this line's output breaks it.
        const QByteArray line =
            R"({"baud":9600,"dir":"/d","expectedLines":"100","format":1,"identification":"board",)"
            R"("maxLagText":"12","params":{"cals":["0.1","2"],"channels":[1,4],"comment":"c",)"
            R"("cutText":"","debug":0,"decimal":3,"lowpass":true,"orderText":"","sampRate":100,)"
            R"("sampTime":1,"subtractZeros":false,"zeros":["0","1"]},"port":"/dev/x",)"
            R"("prefix":"p_","program":"1.2","record":true,"runText":"7","saveFiltered":false,)"
            R"("saveSpectrum":false,"segmentText":"4096",)"
            R"("started":"2026-12-16T21:03:11.250+01:00","zeroSpread":["0.5","1"],)"
            R"("zeroTime":"2026-12-16T21:03:11.250+01:00"})";
        QString error;
        const auto header = decodeJournalHeader(line, &error);
        QVERIFY2(header, qPrintable(error));
        QCOMPARE(encodeJournalHeader(*header), line);

        // An older line is made by cutting three entries, each with its trailing comma so that the
        // rest stays valid JSON. The first cut matches only while saveFiltered and saveSpectrum
        // stand side by side, both false.
        QByteArray older = line;
        older.replace(R"("saveFiltered":false,"saveSpectrum":false,)", "")
            .replace(R"("record":true,)", "");
        const auto old = decodeJournalHeader(older, &error);
        QVERIFY2(old, qPrintable(error));
        const RunRequest kept = keptRequest(*old);
        // The full line has saveFiltered and saveSpectrum false, so true here can come only from
        // their absence. A default of false would make a run recovered from an older journal save
        // less than it did then.
        QVERIFY(kept.saveFiltered && kept.record && kept.saveSpectrum);
        QCOMPARE(kept.runText, QString("7"));
    }
};

QTEST_GUILESS_MAIN(TestRequestFields)
#include "tst_request_fields.moc"
