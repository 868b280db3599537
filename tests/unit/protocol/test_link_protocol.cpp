// SPDX-License-Identifier: GPL-3.0-or-later
// The host's side of the link driven without a port: identification, block endings, lines
// split across reads, progress figures and what each ending accounts for.
#include "device/protocol/link_protocol.h"

#include <QTest>

using namespace korvane;
using namespace korvane::protocol;

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// reason added later. The "?" is reached only by a value outside the cases listed.
QString reasonName(BlockEndReason reason) {
    switch (reason) {
    case BlockEndReason::EndLine:
        return "EndLine";
    case BlockEndReason::Silence:
        return "Silence";
    case BlockEndReason::PortLost:
        return "PortLost";
    case BlockEndReason::NotUtf8:
        return "NotUtf8";
    case BlockEndReason::Disconnected:
        return "Disconnected";
    case BlockEndReason::Reset:
        return "Reset";
    case BlockEndReason::NotConnected:
        return "NotConnected";
    case BlockEndReason::Interrupted:
        return "Interrupted";
    case BlockEndReason::Unended:
        return "Unended";
    }
    return "?";
}

// Decodes the stored bytes as UTF-8 into QStrings, so that a failed comparison prints readable
// lines.
QStringList toList(const BlockLines& lines) {
    QStringList list;
    for (const std::string& line : lines)
        list << QString::fromStdString(line);
    return list;
}

// The protocol with a stand-in for the port's owner: it carries the actions out on plain
// values, so a test reads what was written, whether the timer runs and what was reported.
struct Link {
    LinkProtocol protocol;
    // Stands for the real port. The tests set it when they open the link, and only a ClosePort
    // action clears it, so it shows whether the protocol asked for the close.
    bool open = false;
    bool armed = false;
    int armedMs = 0;           // 0: the read time-out
    QList<QByteArray> written; // a drained write ends with "|drain"
    // Counts the clears on their own, while the "|clear" entry in written keeps their place among
    // the writes.
    int clears = 0;
    QStringList events;
    // Copies of the endings in order of arrival. A test can check the size to prove that a block
    // ended exactly once.
    std::vector<BlockEnding> endings;
    QStringList percents; // "data lines read:percent"
    QStringList received; // "run id:data lines", the live counts

    // Carries the actions out in list order, which is what makes the order in events and written
    // meaningful. The generic lambda picks the take() overload by the action's type, so a new
    // action without a matching overload does not compile.
    void apply(const LinkActions& actions) {
        for (const LinkAction& action : actions)
            std::visit([this](const auto& a) { take(a); }, action);
    }
    void take(const link::Write& a) { written << a.bytes + (a.drain ? "|drain" : ""); }
    // The clear is logged in the same list as the writes because its position matters: cleared
    // after a command, the input could lose the answer to it.
    void take(const link::ClearInput&) {
        ++clears;
        written << "|clear";
    }
    void take(const link::ArmSilence& a) {
        armed = true;
        armedMs = a.ms;
    }
    // Leaves armedMs as it was, so that figure describes the last arming and means something only
    // while armed is true.
    void take(const link::CancelSilence&) { armed = false; }
    void take(const link::ClosePort&) { open = false; }
    void take(const link::PortOpened&) { events << "opened"; }
    void take(const link::OpenFailed& a) { events << "open failed:" + a.error; }
    void take(const link::Identified& a) { events << "identified:" + a.reply; }
    void take(const link::IdentificationFailed& a) {
        events << "identification failed:" + a.messages.join('|');
    }
    void take(const link::Progress& a) { percents << QString("%1:%2").arg(a.runId).arg(a.percent); }
    void take(const link::Received& a) {
        received << QString("%1:%2").arg(a.runId).arg(a.dataLines);
    }
    void take(const link::BlockEnded& a) {
        // QVERIFY returns from this helper alone, not from the running test. A null pointer would
        // therefore be recorded as a failure, and the ending would be missing from both events and
        // endings.
        QVERIFY(a.ending.lines);
        events << "ended:" + reasonName(a.ending.reason);
        endings.push_back(a.ending);
    }
    void take(const link::PortLost& a) { events << "port lost:" + a.error; }
    void take(const link::Closed&) { events << "closed"; }

    // Opens the port: the board is stopped and drained, and the quiet that ends the drain
    // starts the identification.
    void connect() {
        open = true;
        apply(protocol.portOpened());
        QCOMPARE(written, (QList<QByteArray>{"|clear", "<0,0,0>"}));
        QCOMPARE(armedMs, kDrainQuietMs);
        // Cleared before the quiet, so the first "<Q>" stays in written and is counted by the
        // tests that compare the number of tries.
        written.clear();
        silence();
        // Back to the ordinary read time-out: the shorter or longer drain interval applies only
        // until the first "<Q>" is out.
        QCOMPARE(armedMs, 0);
    }
    void receive(const QByteArray& bytes, qint64 nowMs = 0) {
        apply(protocol.bytesReceived(bytes, nowMs));
    }
    void silence() {
        // A silence can only come from an armed timer.
        QVERIFY(armed);
        // Disarmed before the protocol runs, as a one-shot timer would be. Done afterwards, it
        // would wipe out a timer that the protocol armed again while handling the silence, for
        // example for the next "<Q>".
        armed = false;
        apply(protocol.silenceExpired());
    }
    // One step of a table row: an empty step is a read time-out, "!text" a port failure
    // with that text, anything else bytes received.
    void step(const QByteArray& step, qint64 nowMs) {
        if (step.isEmpty())
            silence();
        else if (step.startsWith('!'))
            apply(protocol.portError(QString::fromUtf8(step.mid(1))));
        else
            receive(step, nowMs);
    }
    // Leaves the link idle with empty logs, so what a test reads afterwards comes from its own
    // steps. The reply is accepted because it contains "CTA"; other tests identify with that word
    // alone.
    void identify() {
        connect();
        receive("Korvane simulated board CTA 1.0\r\n");
        QCOMPARE(protocol.state(), LinkProtocol::State::Idle);
        written.clear();
        events.clear();
    }
    // A one-second block.
    void start(quint64 runId, qint64 expected, bool progress = true, qint64 nowMs = 0) {
        // The command is the same for every block here. The expected line count is passed
        // separately and need not agree with it, which lets the tests vary progress and bounds
        // freely.
        apply(protocol.startBlock(runId, "<000A,0001,0064>", expected, progress, nowMs));
    }
    // Needs at least one ending: back() on an empty vector is undefined behaviour. Tests check the
    // events or the number of endings first, or drive a step that is bound to end the block.
    const BlockEnding& ending() const { return endings.back(); }
};

// First of the two messages reported when the tries run out. The second is the last reply, and
// join('|') puts the bar between them, right after this line feed.
const QString kUnrecognised = "Unrecognised device - connection closed\n";
const QString kNotUtf8 = "The device sent bytes that are not valid UTF-8";

QList<QByteArray> repeat(int times, const QByteArray& step) {
    QList<QByteArray> steps;
    for (int i = 0; i < times; ++i)
        steps << step;
    return steps;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Every test function builds its own Link, so no row depends on what an earlier one
// left behind.
class TestLinkProtocol : public QObject {
    Q_OBJECT
private slots:
    // The tries column is the number of "<Q>" commands written, including the one that the end of
    // the drain sends before the first step.
    void identification_data() {
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<QString>("event");
        QTest::addColumn<int>("tries");
        QTest::addColumn<bool>("connected");
        const QByteArray good = "Korvane CTA 1.0\r\n";
        const QString identified = "identified:" + QString::fromUtf8(good);
        QTest::newRow("first try") << QList<QByteArray>{good} << identified << 1 << true;
        // The first "<Q>" comes from connect(), "hello" brings the second and the silence the
        // third, which the good reply answers. A wrong reply and a silence both use up one try.
        QTest::newRow("third try")
            << QList<QByteArray>{"hello\n", "", good} << identified << 3 << true;
        // Nine wrong replies leave exactly the tenth and last try, so this row and the ten-failure
        // rows below fix the limit from both sides.
        QTest::newRow("tenth try")
            << repeat(9, "wrong\n") + QList<QByteArray>{good} << identified << 10 << true;
        // The wrong line already triggers a second "<Q>", and the rest of the same read is then
        // taken as the answer to it. Bytes behind a rejected line are not thrown away.
        QTest::newRow("two replies in one read")
            << QList<QByteArray>{"wrong\n" + good} << identified << 2 << true;
        // An unfinished line is neither judged nor counted as a try; the pieces are collected
        // until the line feed.
        QTest::newRow("reply split across reads")
            << QList<QByteArray>{"Korv", "ane C", "TA 1.0\r\n"} << identified << 1 << true;
        // At the time-out the collected bytes are judged as they stand. The reported reply has no
        // line feed because none arrived.
        QTest::newRow("a reply without line feed is taken at the silence")
            << QList<QByteArray>{"board CTA", ""} << "identified:board CTA" << 1 << true;
        // The tenth wrong reply ends the attempt without an eleventh "<Q>". Only the last reply is
        // reported, with its line feed.
        QTest::newRow("ten wrong replies")
            << repeat(10, "wrong\n") << "identification failed:" + kUnrecognised + "|wrong\n"
            << 10 << false;
        // No bytes came, so the reply is empty and the event ends in the bar that joins the two
        // messages.
        QTest::newRow("silence ten times")
            << repeat(10, "") << "identification failed:" + kUnrecognised + "|" << 10 << false;
        // Fails at once instead of using the remaining tries, although the line contains "CTA":
        // the encoding is checked before the content can count.
        QTest::newRow("not UTF-8")
            << QList<QByteArray>{"bad \xff\xfe CTA\n"} << "identification failed:" + kNotUtf8 + "\n"
            << 1 << false;
        // The count is two because the wrong reply had already caused a second "<Q>" when the port
        // failed. The failure itself is not retried.
        QTest::newRow("port failure") << QList<QByteArray>{"wrong\n", "!Input/output error"}
                                      << "identification failed:Input/output error\n"
                                      << 2 << false;
    }
    void identification() {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QString, event);
        QFETCH(int, tries);
        QFETCH(bool, connected);
        Link link;
        link.connect();
        for (const QByteArray& step : steps)
            link.step(step, 0);
        // Compares the whole list, so a second outcome or an additional "closed" event would fail
        // the row as well.
        QCOMPARE(link.events, QStringList({"opened", event}));
        QCOMPARE(link.written, repeat(tries, "<Q>"));
        QCOMPARE(link.open, connected);
        QCOMPARE(link.protocol.state(),
                 connected ? LinkProtocol::State::Idle : LinkProtocol::State::Closed);
        QVERIFY(!link.armed);
        // Once it is over, the board's bytes change nothing.
        link.receive("late CTA\n");
        QCOMPARE(link.events.size(), 2);
    }

    void openFailedReportsTheError() {
        Link link;
        link.apply(link.protocol.openFailed("Permission denied"));
        QCOMPARE(link.events, QStringList{"open failed:Permission denied"});
        // After a failed opening the protocol is still closed, so a block is refused with an
        // ending rather than ignored: the caller gets an answer to each start.
        link.start(1, 10);
        QCOMPARE(link.events.last(), QString("ended:NotConnected"));
    }

    void blockEndings_data() {
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<qint64>("dataLines");
        QTest::addColumn<bool>("endLine");
        QTest::addColumn<QList<QByteArray>>("written"); // after the start command
        QTest::addColumn<bool>("connected");
        const QStringList ended{"ended:EndLine"};
        const QList<QByteArray> none;
        // The carriage return and the trailing spaces are stripped. "ABC" counts as data although
        // it is short, while the end line is kept among the lines but not counted: four lines,
        // three of them data.
        QTest::newRow("end line") << QList<QByteArray>{"0001AAAA\r\n0002BBBB  \n", "ABC\nend 3\n"}
                                  << ended << ""
                                  << QStringList{"0001AAAA", "0002BBBB", "ABC", "end 3"}
                                  << qint64(3) << true << none << true;
        // Both the rest of the read that holds the end line and a later read are ignored. No stop
        // is written, since the board has already finished.
        QTest::newRow("bytes after the end line are dropped")
            << QList<QByteArray>{"0001AAAA\nend\n0002BBBB\n", "0003CCCC\n"} << ended << ""
            << QStringList{"0001AAAA", "end"} << qint64(1) << true << none << true;
        // "00" and "02BB" are joined into "0002BB", which the silence hands over as the second
        // data line.
        QTest::newRow("silence hands over the partial last line")
            << QList<QByteArray>{"0001AAAA\n00", "02BB", ""} << QStringList{"ended:Silence"} << ""
            << QStringList{"0001AAAA", "0002BB"} << qint64(2) << false << none << true;
        // The partial text is tested for being an end line before the reason is chosen, so a lost
        // line feed still gives a regular ending instead of Silence.
        QTest::newRow("silence with an end line without line feed")
            << QList<QByteArray>{"0001AAAA\nend 1", ""} << ended << ""
            << QStringList{"0001AAAA", "end 1"} << qint64(1) << true << none << true;
        // The lines are empty but present: take() requires a non-null pointer for every ending.
        QTest::newRow("silence before any line")
            << QList<QByteArray>{""} << QStringList{"ended:Silence"} << "" << QStringList{}
            << qint64(0) << false << none << true;
        // The literal is split before the "e" because a hex escape takes as many hex digits as
        // follow, and "e" would be read as part of \x9f.
        QTest::newRow("UTF-8 beyond ASCII is a line like any other")
            << QList<QByteArray>{"Gr\xc3\xbc\xc3\x9f"
                                 "e\nend\n"}
            << ended << "" << QStringList{"Grüße", "end"} << qint64(1) << true << none << true;
        // The invalid line and what follows it in the read are dropped, and the line before it is
        // kept. The board is still sending at that point, so it gets the stop command; the port
        // stays open.
        QTest::newRow("not UTF-8 stops the board")
            << QList<QByteArray>{"0001AAAA\n00\xff\x01\n0003CCCC\nend\n"}
            << QStringList{"ended:NotUtf8"} << kNotUtf8 << QStringList{"0001AAAA"} << qint64(1)
            << false << QList<QByteArray>{"<0,0,0>"} << true;
        // A lone \xc3 is the first half of a two-byte character and could still be completed by
        // the next read. Only the silence makes it invalid.
        QTest::newRow("not UTF-8 in the partial line at the silence")
            << QList<QByteArray>{"0001AAAA\n\xc3", ""} << QStringList{"ended:NotUtf8"} << kNotUtf8
            << QStringList{"0001AAAA"} << qint64(1) << false << QList<QByteArray>{"<0,0,0>"}
            << true;
        // Unlike at a silence, the partial "00" is discarded. The block's ending is reported
        // before the lost port, and no stop is written because the port can no longer carry it.
        QTest::newRow("port failure keeps what arrived")
            << QList<QByteArray>{"0001AAAA\n0002BBBB\n00", "!Resource error"}
            << QStringList{"ended:PortLost", "port lost:Resource error"} << "Resource error"
            << QStringList{"0001AAAA", "0002BBBB"} << qint64(2) << false << none << false;
    }
    void blockEndings() {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QStringList, events);
        QFETCH(QString, error);
        QFETCH(QStringList, lines);
        QFETCH(qint64, dataLines);
        QFETCH(bool, endLine);
        QFETCH(QList<QByteArray>, written);
        QFETCH(bool, connected);
        Link link;
        link.identify();
        link.start(5, 100);
        // The input is cleared before the start command, so old bytes cannot be read as the
        // block's first lines and the board's answer is not cleared away.
        QCOMPARE(link.written, QList<QByteArray>({"|clear", "<000A,0001,0064>"}));
        QVERIFY(link.armed);
        link.written.clear();
        for (const QByteArray& step : steps)
            link.step(step, 0);
        QCOMPARE(link.events, events);
        QCOMPARE(link.endings.size(), size_t(1));
        const BlockEnding& ending = link.ending();
        QCOMPARE(ending.runId, quint64(5));
        QCOMPARE(ending.error, error);
        QCOMPARE(toList(*ending.lines), lines);
        QCOMPARE(ending.dataLines, dataLines);
        QCOMPARE(ending.endLineSeen, endLine);
        QCOMPARE(ending.expectedLines, qint64(100));
        QCOMPARE(link.written, written);
        // In these rows the only write that can follow the start is a stop, so an empty list and
        // an unset flag must go together. A stop that the protocol sends by itself counts as
        // requested too.
        QCOMPARE(ending.stopRequested, !written.isEmpty());
        QCOMPARE(link.open, connected);
        QVERIFY(!link.armed);
        // A connected link takes the next block afresh.
        if (connected) {
            // The second block shows that lines, partial text, run id and the stop flag do not
            // carry over, whatever ended the first one.
            link.start(6, 100);
            link.receive("end\n");
            QCOMPARE(toList(*link.ending().lines), QStringList{"end"});
            QCOMPARE(link.ending().runId, quint64(6));
            QVERIFY(!link.ending().stopRequested);
        }
    }

    void linesSplitAtEveryByte_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Covers a split between carriage return and line feed, one inside the end line and one
        // around the empty line. What the empty line becomes is not stated here, only that
        // splitting does not change it.
        QTest::newRow("data, short line, end line")
            << QByteArray("0001AAAA\r\n0002BBBB\nABC\n\nend 3\n");
        // Some splits fall inside a two- or three-byte character, so validity has to be judged on
        // complete lines, not on single reads. The literal breaks before "1234" because "1" would
        // extend the hex escape.
        QTest::newRow("multi-byte characters") << QByteArray("\xc3\xbc\xc3\xbc\xc3\xbc\n"
                                                             "\xe2\x82\xac"
                                                             "1234\nend\n");
    }
    void linesSplitAtEveryByte() {
        QFETCH(QByteArray, bytes);
        // The reference: the same bytes in one read. The loop below compares every split with this
        // result.
        Link whole;
        whole.identify();
        whole.start(1, 3);
        whole.receive(bytes, 7);
        QCOMPARE(whole.events, QStringList{"ended:EndLine"});
        // Runs from 1 to size - 1, so both halves hold at least one byte. Both are given the same
        // time, which leaves the split as the only difference.
        for (qsizetype split = 1; split < bytes.size(); ++split) {
            Link link;
            link.identify();
            link.start(1, 3);
            link.receive(bytes.left(split), 7);
            link.receive(bytes.mid(split), 7);
            QCOMPARE(link.events, whole.events);
            QCOMPARE(toList(*link.ending().lines), toList(*whole.ending().lines));
            QCOMPARE(link.ending().dataLines, whole.ending().dataLines);
            QCOMPARE(link.percents, whole.percents);
        }
    }

    void progressFigures_data() {
        QTest::addColumn<qint64>("expected");
        QTest::addColumn<bool>("report");
        QTest::addColumn<QStringList>("figures"); // data lines read : percent
        QTest::newRow("9 lines") << qint64(9) << true
                                 << QStringList{"1:20", "2:30", "3:40", "4:50", "5:60",
                                                "6:70", "7:80", "8:90", "9:100"};
        QTest::newRow("10 lines") << qint64(10) << true
                                  << QStringList{"2:20", "3:30", "4:40", "5:50",  "6:60",
                                                 "7:70", "8:80", "9:90", "10:100"};
        QTest::newRow("100 lines")
            << qint64(100) << true << QStringList{"12:20", "23:30", "34:40", "45:50",  "56:60",
                                                  "67:70", "78:80", "89:90", "100:100"};
        QTest::newRow("1000 lines")
            << qint64(1000) << true
            << QStringList{"112:20", "223:30", "334:40", "445:50",  "556:60",
                           "667:70", "778:80", "889:90", "1000:100"};
        QTest::newRow("not reported") << qint64(10) << false << QStringList{};
    }
    void progressFigures() {
        QFETCH(qint64, expected);
        QFETCH(bool, report);
        QFETCH(QStringList, figures);
        Link link;
        link.identify();
        link.start(3, expected, report);
        // More lines than expected: the figure stays at 100.
        QStringList got;
        // Sends one line per read, so that each figure can be tied to the line that caused it, and
        // goes 20 lines beyond the expected number to show that no further figure follows 100.
        for (qint64 i = 1; i <= expected + 20; ++i) {
            // Emptied before each line: what is found afterwards was caused by line i.
            link.percents.clear();
            link.receive("0001AAAA\n");
            for (const QString& figure : link.percents) {
                // A recorded figure consists of the run id and the percentage. The id is checked
                // here and cut off below, where the loop's own count takes its place.
                QVERIFY(figure.startsWith("3:"));
                got << QString("%1:%2").arg(i).arg(figure.mid(2));
            }
        }
        QCOMPARE(got, figures);
    }

    // The live count goes out with the first line, then at most once per interval of the
    // lines' arrival times, and only while progress is reported.
    void liveLineCounts_data() {
        QTest::addColumn<bool>("report");
        QTest::addColumn<QList<qint64>>("arrivals"); // ms of each data line
        QTest::addColumn<QStringList>("counts");
        // The first line at 1000 goes out at once. Those at 1100 and 1249 are held back, 1250 is
        // the fourth line and reports 4, and 1500 is the seventh and reports 7. The last line, 1
        // ms later, is not reported.
        QTest::newRow("first line, then every 250 ms")
            << true << QList<qint64>{1000, 1100, 1249, 1250, 1400, 1499, 1500, 1501}
            << QStringList{"4:1", "4:4", "4:7"};
        // The interval is measured between arrival times, so lines with equal times give one count
        // however many there are.
        QTest::newRow("a burst in one instant")
            << true << QList<qint64>{5, 5, 5, 5} << QStringList{"4:1"};
        QTest::newRow("not reported") << false << QList<qint64>{0, 300, 600} << QStringList{};
    }
    void liveLineCounts() {
        QFETCH(bool, report);
        QFETCH(QList<qint64>, arrivals);
        QFETCH(QStringList, counts);
        Link link;
        link.identify();
        link.start(4, 100, report);
        for (qint64 at : arrivals)
            link.receive("0001AAAA\n", at);
        QCOMPARE(link.received, counts);
        // A new block starts its own count, whatever the clock says.
        link.receive("end\n", arrivals.back());
        link.received.clear();
        link.start(5, 100, report);
        // Arrives at the very time of the previous block's last line. If the time of the last
        // report were carried over, this count would be held back as too early.
        link.receive("0001AAAA\n", arrivals.back());
        QCOMPARE(link.received, report ? QStringList{"5:1"} : QStringList{});
    }

    void stopDuringBlock() {
        Link link;
        link.identify();
        link.start(2, 10);
        link.receive("0001AAAA\n");
        link.written.clear();
        // A stop only sends the command; the block stays open until the board answers with its end
        // line. Lines already on their way are therefore still collected.
        link.apply(link.protocol.stopBlock(0));
        QCOMPARE(link.written, QList<QByteArray>{"<0,0,0>"});
        QVERIFY(link.events.isEmpty());
        link.receive("0002BBBB\nend 2\n");
        QCOMPARE(link.events, QStringList{"ended:EndLine"});
        // The reason is EndLine as for a block that ran its full length. This flag is what tells
        // the two apart.
        QVERIFY(link.ending().stopRequested);
        QCOMPARE(toList(*link.ending().lines), QStringList({"0001AAAA", "0002BBBB", "end 2"}));
        // Idle, the stop still goes to the board; closed, nothing is written.
        link.written.clear();
        link.apply(link.protocol.stopBlock(0));
        QCOMPARE(link.written, QList<QByteArray>{"<0,0,0>"});
        link.apply(link.protocol.disconnect());
        link.written.clear();
        link.apply(link.protocol.stopBlock(0));
        QVERIFY(link.written.isEmpty());
    }

    void closingDuringBlock_data() {
        QTest::addColumn<bool>("reset");
        QTest::addColumn<bool>("inBlock");
        QTest::addColumn<QList<QByteArray>>("written");
        QTest::addColumn<QStringList>("events");
        // The stop is written with the drain flag, so the command leaves before the port is
        // closed. The ending comes before "closed", which means the block is accounted for while
        // its link still exists for the listener.
        QTest::newRow("disconnect during a block")
            << false << true << QList<QByteArray>{"<0,0,0>|drain"}
            << QStringList{"ended:Disconnected", "closed"};
        QTest::newRow("reset during a block") << true << true << QList<QByteArray>{"<X>|drain"}
                                              << QStringList{"ended:Reset", "closed"};
        // While idle there is nothing to stop, so a disconnect writes nothing. A reset, in the row
        // below, is sent to the board even then.
        QTest::newRow("disconnect while idle")
            << false << false << QList<QByteArray>{} << QStringList{"closed"};
        QTest::newRow("reset while idle")
            << true << false << QList<QByteArray>{"<X>|drain"} << QStringList{"closed"};
    }
    void closingDuringBlock() {
        QFETCH(bool, reset);
        QFETCH(bool, inBlock);
        QFETCH(QList<QByteArray>, written);
        QFETCH(QStringList, events);
        Link link;
        link.identify();
        if (inBlock) {
            link.start(4, 10);
            // Leaves "0002BB" unfinished on purpose; closing drops it, as the check of the lines
            // further down shows.
            link.receive("0001AAAA\n0002BB");
        }
        link.written.clear();
        link.apply(reset ? link.protocol.reset() : link.protocol.disconnect());
        QCOMPARE(link.written, written);
        QCOMPARE(link.events, events);
        QVERIFY(!link.open);
        QVERIFY(!link.armed);
        QCOMPARE(link.protocol.state(), LinkProtocol::State::Closed);
        if (inBlock) {
            // A close that was asked for is not an error, so the text stays empty and the reason
            // alone says what happened.
            QCOMPARE(link.ending().error, QString());
            QCOMPARE(toList(*link.ending().lines), QStringList{"0001AAAA"});
            // A disconnect stops the board and counts as a stop; a reset sends "<X>" instead and
            // does not.
            QCOMPARE(link.ending().stopRequested, !reset);
        }
        // Closed, a reset does nothing and a disconnect only says so again.
        link.events.clear();
        link.apply(link.protocol.reset());
        link.apply(link.protocol.disconnect());
        QCOMPARE(link.events, QStringList{"closed"});
    }

    void startBlockWhenNotConnected_data() {
        QTest::addColumn<int>("before"); // 0: never opened, 1: identifying, 2: in a block
        QTest::newRow("never opened") << 0;
        QTest::newRow("identifying") << 1;
        QTest::newRow("in a block") << 2;
    }
    void startBlockWhenNotConnected() {
        QFETCH(int, before);
        Link link;
        // connect() alone leaves the identification waiting for a reply, which is the state wanted
        // for the value 1. The value 2 goes on from there into a running block.
        if (before >= 1)
            link.connect();
        if (before == 2) {
            link.receive("CTA\n");
            link.start(1, 10);
            link.receive("0001AAAA\n");
        }
        link.written.clear();
        link.events.clear();
        link.start(9, 10);
        // A start during another block is refused with the same reason and text as one on a closed
        // port. The ending carries the refused run's id, 9, not that of the block under way.
        QCOMPARE(link.events, QStringList{"ended:NotConnected"});
        QCOMPARE(link.ending().runId, quint64(9));
        QCOMPARE(link.ending().error, QString("The device is not connected"));
        QVERIFY(link.ending().lines->empty());
        // This also rules out a cleared input, because a clear is logged in the same list.
        // Clearing here would lose bytes of the exchange in progress.
        QVERIFY(link.written.isEmpty());
        // The exchange under way goes on undisturbed.
        link.events.clear();
        // The same bytes mean different things by state: while identifying they are the reply,
        // within a block they are a data line like any other.
        link.receive("CTA\n");
        if (before == 1)
            QCOMPARE(link.events, QStringList{"identified:CTA\n"});
        if (before == 2) {
            link.receive("end\n");
            QCOMPARE(link.events, QStringList{"ended:EndLine"});
            QCOMPARE(link.ending().runId, quint64(1));
            QCOMPARE(toList(*link.ending().lines), QStringList({"0001AAAA", "CTA", "end"}));
        }
    }

    void arrivalTimes_data() {
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<QList<qint64>>("times"); // one per step
        QTest::addColumn<qint64>("first");
        QTest::addColumn<qint64>("last");
        // The line begun at 90 is complete at 100, which is the first time. The end line counts as
        // a line too, so the last time is 230 and not the 150 of the second data line.
        QTest::newRow("a line is timed by the read that completes it")
            << QList<QByteArray>{"00", "01AAAA\n0002", "BBBB\n", "end\n"}
            << QList<qint64>{90, 100, 150, 230} << qint64(100) << qint64(230);
        // The silence, about two seconds later, leaves the last time at 80. Counting the wait
        // would make the block look longer than it was.
        QTest::newRow("the partial line at the silence: its last bytes")
            << QList<QByteArray>{"0001AAAA\n", "00", "02", ""} << QList<qint64>{40, 60, 80, 2080}
            << qint64(40) << qint64(80);
    }
    void arrivalTimes() {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QList<qint64>, times);
        QFETCH(qint64, first);
        QFETCH(qint64, last);
        Link link;
        link.identify();
        link.start(1, 10);
        for (qsizetype i = 0; i < steps.size(); ++i)
            link.step(steps[i], times[i]);
        QCOMPARE(link.endings.size(), size_t(1));
        QCOMPARE(link.ending().firstLineAtMs, std::optional<qint64>(first));
        QCOMPARE(link.ending().lastLineAtMs, std::optional<qint64>(last));
    }

    void noLinesNoArrivalTimes() {
        Link link;
        link.identify();
        link.start(1, 10);
        link.silence();
        // Without a line the times are unset rather than zero, because zero is a valid arrival
        // time.
        QVERIFY(!link.ending().firstLineAtMs);
        QVERIFY(!link.ending().lastLineAtMs);
    }

    void identificationLeftoversStayOut() {
        Link link;
        link.connect();
        // The reply, a data line and an end line come in one read. What follows the reply must be
        // neither kept for the next block nor allowed to end it.
        link.receive("CTA\n0009ZZZZ\nend\n");
        link.start(1, 10);
        link.receive("0001AAAA\nend\n");
        QCOMPARE(toList(*link.ending().lines), QStringList({"0001AAAA", "end"}));
    }

    // A board left streaming by a crash is stopped and drained before the "<Q>": its data
    // lines are never taken for replies.
    void drainBeforeIdentification_data() {
        QTest::addColumn<QList<QByteArray>>("steps"); // after the stop; "" is the quiet
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QList<QByteArray>>("written");
        // Two of these batches and an end line make 360 + 360 + 4 = 724 bytes, few enough for the
        // drain to wait for the quiet.
        const QByteArray lines = QByteArray("0001AAAA\n").repeated(40);
        // A line is 9 bytes long. The integer division rounds down, so the added line makes the
        // flood exceed kDrainMaxBytes whatever its value.
        const QByteArray flood = QByteArray("0001AAAA\n").repeated(kDrainMaxBytes / 9 + 1);
        QTest::newRow("a quiet board")
            << QList<QByteArray>{"", "CTA\n"} << QStringList{"opened", "identified:CTA\n"}
            << QList<QByteArray>{"<Q>"};
        // The end line that the stop provokes is swallowed with the rest; it does not shorten the
        // drain and does not use up a try.
        QTest::newRow("a streaming board stops")
            << QList<QByteArray>{lines, lines + "end\n", "", "CTA\n"}
            << QStringList{"opened", "identified:CTA\n"} << QList<QByteArray>{"<Q>"};
        // The flood ends the drain without any silence and brings the first "<Q>". The next data
        // line is then judged as a wrong reply and causes the second, while the flood's own lines
        // cost no try.
        QTest::newRow("a board ignoring the stop is identified after the bound")
            << QList<QByteArray>{flood, "0001AAAA\n"} << QStringList{"opened"}
            << QList<QByteArray>{"<Q>", "<Q>"};
        // No "<Q>" has been written yet, but the failure is reported as a failed identification
        // just the same.
        QTest::newRow("the port fails while draining")
            << QList<QByteArray>{lines, "!Input/output error"}
            << QStringList{"opened", "identification failed:Input/output error\n"}
            << QList<QByteArray>{};
    }
    void drainBeforeIdentification() {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QStringList, events);
        QFETCH(QList<QByteArray>, written);
        Link link;
        // Opened by hand instead of through connect(), which would run the quiet itself and leave
        // no drain for the steps to act on.
        link.open = true;
        link.apply(link.protocol.portOpened());
        QCOMPARE(link.written, (QList<QByteArray>{"|clear", "<0,0,0>"}));
        link.written.clear();
        for (const QByteArray& step : steps)
            link.step(step, 0);
        QCOMPARE(link.events, events);
        QCOMPARE(link.written, written);
    }

    // A board that never sends its end line cannot grow a block without limit, nor keep it
    // in Stopping for ever: a bound ends it, the board is stopped, the lines are kept.
    void blockBounds_data() {
        QTest::addColumn<QList<QByteArray>>("steps");
        QTest::addColumn<QList<qint64>>("times"); // one per step
        QTest::addColumn<qint64>("stopAt");       // -1: no stop
        QTest::addColumn<qint64>("dataLines");
        QTest::addColumn<QString>("error"); // the start of it
        const QByteArray line = "0001AAAA\n";
        // Ten lines asked for: the bound is 3 x 10 + 1000 lines.
        QTest::newRow("more lines than the bound")
            << QList<QByteArray>{line.repeated(1000), line.repeated(40)} << QList<qint64>{10, 20}
            << qint64(-1) << qint64(1031)
            << "The board sent more than 1030 data lines without an end line (10 were asked for)";
        // Exactly 1030 lines leave the block running. In the row above, 1040 lines are sent and
        // the 1031st ends it: that line is still kept and the other nine are dropped.
        QTest::newRow("as many lines as the bound")
            << QList<QByteArray>{line.repeated(1030)} << QList<qint64>{10} << qint64(-1)
            << qint64(1030) << QString();
        // A one-second block: 3 x 1 s and 10 s more.
        QTest::newRow("longer than the bound in time")
            << QList<QByteArray>{line, line, line} << QList<qint64>{100, 13000, 13001} << qint64(-1)
            << qint64(3) << "The board did not end the block in 3 times its length and 10 s more";
        // The overlong piece has no line feed and is not handed over, so only the complete line
        // before it counts.
        QTest::newRow("a line without end")
            << QList<QByteArray>{line, QByteArray(kMaxLineBytes + 1, 'A')} << QList<qint64>{1, 2}
            << qint64(-1) << qint64(1) << "The board sent a line longer than 65536 bytes";
        // The stop goes out at 200, so the answer is due by 5200. The line at 5199 is still
        // accepted, and the one at 5200 ends the block and is kept. This limit is reached at
        // equality, while the one on the block's length still lets 13000 pass.
        QTest::newRow("the stop not answered")
            << QList<QByteArray>{line, line, line} << QList<qint64>{100, 5199, 5200} << qint64(200)
            << qint64(3) << "The board did not answer the stop with its end line within 5 s";
    }
    void blockBounds() {
        QFETCH(QList<QByteArray>, steps);
        QFETCH(QList<qint64>, times);
        QFETCH(qint64, stopAt);
        QFETCH(qint64, dataLines);
        QFETCH(QString, error);
        Link link;
        link.identify();
        link.start(1, 10, true, 0);
        link.written.clear();
        bool stopped = false;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            // Sends the stop once, before the first step later than stopAt, and gives it its own
            // time instead of the step's. std::exchange sets the flag only when both conditions
            // before it hold.
            if (stopAt >= 0 && times[i] > stopAt && !std::exchange(stopped, true))
                link.apply(link.protocol.stopBlock(stopAt));
            link.step(steps[i], times[i]);
        }
        if (error.isEmpty()) {
            // For a block within its bounds there is no ending to look at, so the dataLines column
            // is not compared in that row.
            QVERIFY(link.endings.empty());
            QCOMPARE(link.protocol.state(), LinkProtocol::State::Block);
            return;
        }
        QCOMPARE(link.events, QStringList{"ended:Unended"});
        QVERIFY2(link.ending().error.startsWith(error), qPrintable(link.ending().error));
        QCOMPARE(link.ending().dataLines, dataLines);
        QCOMPARE(qint64(link.ending().lines->size()), dataLines);
        // Holds in the rows without a stop from the test as well, because reaching a bound makes
        // the protocol send one itself.
        QVERIFY(link.ending().stopRequested);
        // Only the last write is checked, since the row with an unanswered stop has already
        // written one before the bound was reached.
        QCOMPARE(link.written.last(), QByteArray("<0,0,0>"));
        QCOMPARE(link.protocol.state(), LinkProtocol::State::Idle);
        QVERIFY(!link.armed);
        // What the board goes on sending stays out; the next block is taken afresh.
        link.receive("0001AAAA\n");
        QCOMPARE(link.endings.size(), size_t(1));
        // Starts late on the clock. If the time bound still ran from the first block's start at 0,
        // the read at 20001 would be far beyond it and end this block as well.
        link.start(2, 10, true, 20000);
        link.receive("0002BBBB\nend\n", 20001);
        QCOMPARE(toList(*link.ending().lines), QStringList({"0002BBBB", "end"}));
    }

    void timerRunsOnlyWhileReading() {
        Link link;
        link.connect();
        QVERIFY(link.armed);
        link.receive("CTA\n");
        QVERIFY(!link.armed);
        // Bytes that arrive while idle must not start the timer: no one is waiting for an answer,
        // and a silence then would have nothing to end.
        link.receive("stray bytes\n");
        QVERIFY(!link.armed);
        link.start(1, 10);
        QVERIFY(link.armed);
        // Cleared by hand so that the next check proves a new arming and not merely the one left
        // by the start.
        link.armed = false;
        link.receive("0001");
        QVERIFY(link.armed); // restarted by every byte
        link.receive("AAAA\nend\n");
        QVERIFY(!link.armed);
    }
};

// No application object is created. That is enough here because the timer and the port are plain
// values in Link and no event loop has to run.
QTEST_APPLESS_MAIN(TestLinkProtocol)
#include "test_link_protocol.moc"
