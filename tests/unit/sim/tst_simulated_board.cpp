// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated board on a real pseudo-terminal, read through a real QSerialPort.

#include "../../common/patience.h"
#include "device/protocol/protocol.h"
#include "device/sim/simulated_board.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSerialPort>
#include <QStringDecoder>
#include <QTemporaryFile>
#include <QTest>

#include <optional>
#include <thread>

using namespace korvane::sim;
namespace protocol = korvane::protocol;

Q_DECLARE_METATYPE(korvane::sim::Faults)
using LineStarts = QList<QPair<int, QByteArray>>; // 1-based line, the bytes it starts with
Q_DECLARE_METATYPE(LineStarts)

namespace {

template <typename T, typename Edit> T with(Edit edit) {
    T value;
    edit(value);
    return value;
}

BoardConfig flatOutConfig(SignalKind kind = SignalKind::Noise) {
    BoardConfig config;
    config.flatOut = true;
    config.defaultSignal.kind = kind;
    return config;
}

// The host's end: a QSerialPort read line by line with a deadline, as the program reads.
class Host {
public:
    explicit Host(const QString& path) {
        port.setPortName(path);
        port.setBaudRate(protocol::kDefaultBaud);
    }
    bool open() { return port.open(QIODevice::ReadWrite); }
    void send(QByteArrayView bytes) {
        port.write(bytes.data(), bytes.size());
        port.waitForBytesWritten(1000);
    }
    // The next line without its line feed; nullopt when none is complete within `ms`.
    std::optional<QByteArray> line(int ms = protocol::kReadTimeoutMs) {
        QDeadlineTimer deadline(ms);
        for (;;) {
            const auto feed = buffer.indexOf('\n', pos);
            if (feed >= 0) {
                QByteArray result = buffer.mid(pos, feed - pos);
                pos = feed + 1;
                if (pos > (1 << 20)) {
                    buffer.remove(0, pos);
                    pos = 0;
                }
                return result;
            }
            if (deadline.hasExpired() || !port.waitForReadyRead(int(deadline.remainingTime())))
                return std::nullopt;
            buffer += port.readAll();
        }
    }
    // Lines up to and including one with "end", or up to a silence of `ms`.
    QList<QByteArray> block(int ms = protocol::kReadTimeoutMs) {
        QList<QByteArray> lines;
        while (auto next = line(ms)) {
            lines << *next;
            if (protocol::isEndLine(next->toStdString()))
                break;
        }
        return lines;
    }
    // Whatever arrives within `ms`, complete lines or not.
    QByteArray drain(int ms) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            if (port.waitForReadyRead(int(deadline.remainingTime())))
                buffer += port.readAll();
        QByteArray rest = buffer.mid(pos);
        buffer.clear();
        pos = 0;
        return rest;
    }

    QSerialPort port;
    QByteArray buffer;
    qsizetype pos = 0;
};

bool validUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes); // decoding happens on this conversion
    return !decoder.hasError();
}

// Upper case only, stricter than protocol::readGroup: the board writes upper case.
bool allHex(const QByteArray& line) {
    return std::all_of(line.begin(), line.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

} // namespace

class TestSimulatedBoard : public QObject {
    Q_OBJECT
private slots:
    void answersIdentification() {
        SimulatedBoard board;
        QString error;
        QVERIFY2(board.start(&error), qPrintable(error));
        QVERIFY(board.portPath().startsWith("/dev/"));
        Host host(board.portPath());
        QVERIFY2(host.open(), qPrintable(host.port.errorString()));
        host.send(protocol::kIdentify);
        const auto reply = host.line();
        QVERIFY(reply);
        QCOMPARE(*reply, QByteArray("Korvane simulated board CTA 1.0"));
        QVERIFY(protocol::isIdentification(QString::fromUtf8(*reply)));
        // Commands come without terminators; two at once are two commands.
        host.send("<Q><Q>");
        QVERIFY(host.line());
        QVERIFY(host.line());
        QCOMPARE(board.receivedCommands(), QStringList({"<Q>", "<Q>", "<Q>"}));
    }

    void ownIdentificationGetsALineFeed() {
        BoardConfig config;
        config.identification = "Bench rig CTA 2";
        SimulatedBoard board(config);
        QVERIFY(board.start());
        Host host(board.portPath());
        QVERIFY(host.open());
        host.send(protocol::kIdentify);
        QCOMPARE(host.line(), std::optional<QByteArray>("Bench rig CTA 2"));
    }

    void realTimeBlockOnChannels125() {
        SimulatedBoard board;
        QVERIFY(board.start());
        Host host(board.portPath());
        QVERIFY(host.open());
        QElapsedTimer clock;
        clock.start();
        host.send(protocol::startCommand(1, 0x13, 100));
        const auto lines = host.block();
        const auto elapsed = clock.elapsed();
        QCOMPARE(lines.size(), 101);
        for (int i = 0; i < 100; ++i) {
            QCOMPARE(lines[i].size(), 12);
            QVERIFY2(allHex(lines[i]), lines[i].constData());
        }
        QCOMPARE(lines.back(), QByteArray("end"));
        // Paced by the clock: not all at once (the bound is loose on purpose).
        QVERIFY2(elapsed > 500, qPrintable(QString::number(elapsed)));
        QCOMPARE(board.receivedCommands(), QStringList{"<000A,0013,0064>"});
        QCOMPARE(board.blocksStarted(), 1);
        QCOMPARE(board.linesSentInBlock(), 100u);
        QVERIFY(!board.blockInProgress());
    }

    void flatOutIsNotPaced() {
        SimulatedBoard board(flatOutConfig());
        QVERIFY(board.start());
        Host host(board.portPath());
        QVERIFY(host.open());
        QElapsedTimer clock;
        clock.start();
        host.send(protocol::startCommand(10, 0xFFFF, 100));
        const auto lines = host.block();
        QCOMPARE(lines.size(), 1001);
        QCOMPARE(lines.back(), QByteArray("end"));
        // Ten seconds of data in far less than ten seconds.
        QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    }

    // A board that cannot keep up: every line comes, at its own pace, even flat out. Line k
    // is due k / 50 s after the start, so the block cannot end before 2 s.
    void aBoardAboveItsLimitFallsBehind() {
        SimulatedBoard board(flatOutConfig());
        QVERIFY(board.start());
        board.setFaults(with<Faults>([](Faults& f) { f.maxRateHz = 50; }));
        Host host(board.portPath());
        QVERIFY(host.open());
        QElapsedTimer clock;
        clock.start();
        host.send(protocol::startCommand(1, 0x3, 100));
        const auto lines = host.block(5000);
        QCOMPARE(lines.size(), 101);
        QCOMPARE(lines.back(), QByteArray("end"));
        QVERIFY2(clock.elapsed() >= 1990, qPrintable(QString::number(clock.elapsed())));
    }

    void stopEndsTheBlockAtOnce() {
        SimulatedBoard board;
        QVERIFY(board.start());
        Host host(board.portPath());
        QVERIFY(host.open());
        host.send(protocol::startCommand(60, 0x1, 100));
        for (int i = 0; i < 20; ++i)
            QVERIFY(host.line());
        QVERIFY(board.blockInProgress());
        host.send(protocol::kStop);
        const auto rest = host.block(1000);
        QVERIFY(!rest.isEmpty());
        QCOMPARE(rest.back(), QByteArray("end"));
        QVERIFY(rest.size() < 40);
        QVERIFY(!board.blockInProgress());
        // Nothing more, and a stop with no block running sends nothing.
        host.send(protocol::kStop);
        QCOMPARE(host.drain(200), QByteArray());
    }

    void newStartReplacesTheBlock() {
        SimulatedBoard board;
        QVERIFY(board.start());
        Host host(board.portPath());
        QVERIFY(host.open());
        host.send(protocol::startCommand(60, 0x3, 100));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(host.line()->size(), 8);
        host.send("<0001,0001,0064>"); // a tenth of a second on channel 1: ten lines
        const auto lines = host.block();
        QCOMPARE(lines.back(), QByteArray("end"));
        // Two-channel lines queued before the change may still come, then ten of one channel.
        qsizetype firstShort = 0;
        while (firstShort < lines.size() && lines[firstShort].size() == 8)
            ++firstShort;
        QVERIFY(firstShort < 5);
        QCOMPARE(lines.size() - firstShort, 11);
        for (qsizetype i = firstShort; i + 1 < lines.size(); ++i)
            QCOMPARE(lines[i].size(), 4);
        QCOMPARE(host.drain(200), QByteArray());
        QCOMPARE(board.blocksStarted(), 2);
    }

    void largeFlatOutBlockArrivesCompleteAndInOrder() {
        SimulatedBoard board(flatOutConfig(SignalKind::Ramp));
        QVERIFY(board.start());
        Host host(board.portPath());
        QVERIFY(host.open());
        constexpr int kLines = 200000;
        QElapsedTimer clock;
        clock.start();
        host.send(protocol::startCommand(200, 0xFFFF, 1000));
        qint64 bytes = 0;
        for (int i = 0; i < kLines; ++i) {
            const auto line = host.line();
            QVERIFY2(line, qPrintable(QString("line %1 missing").arg(i)));
            const QByteArray group = protocol::hexField(i % 65536);
            if (*line != group.repeated(16))
                QFAIL(qPrintable(QString("line %1: %2").arg(i).arg(QString::fromLatin1(*line))));
            bytes += line->size() + 1;
        }
        QCOMPARE(host.line(), std::optional<QByteArray>("end"));
        const double seconds = clock.nsecsElapsed() / 1e9;
        qInfo("%d lines in %.3f s: %.0f lines/s, %.1f MB/s", kLines, seconds, kLines / seconds,
              bytes / seconds / 1e6);
    }

    void blockFaults_data() {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("lines"); // received before the end line or the silence
        QTest::addColumn<bool>("ends");
        QTest::addColumn<LineStarts>("starts");
        QTest::newRow("silence after 30")
            << with<Faults>([](Faults& f) { f.silenceAfterLines = 30; }) << 0x13 << 30 << false
            << LineStarts{};
        QTest::newRow("silence before any line")
            << with<Faults>([](Faults& f) { f.silenceAfterLines = 0; }) << 0x13 << 0 << false
            << LineStarts{};
        QTest::newRow("short line every 10")
            << with<Faults>([](Faults& f) { f.shortLineEvery = 10; }) << 0x13 << 100 << true
            << LineStarts{{10, "ABC"}, {100, "ABC"}};
        QTest::newRow("not hexadecimal in line 7")
            << with<Faults>([](Faults& f) { f.notHexLine = 7; }) << 0x13 << 100 << true
            << LineStarts{{7, "12G4"}};
        QTest::newRow("not UTF-8 in line 5") << with<Faults>([](Faults& f) { f.notUtf8Line = 5; })
                                             << 0x13 << 100 << true << LineStarts{{5, "\xFF\xFE"}};
        QTest::newRow("clipped channel 2")
            << with<Faults>([](Faults& f) { f.clipChannel = 2; }) << 0x2 << 100 << true
            << LineStarts{{1, "EA60"}, {100, "EA60"}};
        QTest::newRow("garbage after every 25th")
            << with<Faults>([](Faults& f) { f.garbageEvery = 25; }) << 0x13 << 104 << true
            << LineStarts{};
    }
    void blockFaults() {
        QFETCH(Faults, faults);
        QFETCH(int, mask);
        QFETCH(int, lines);
        QFETCH(bool, ends);
        QFETCH(LineStarts, starts);
        SimulatedBoard board(flatOutConfig());
        QVERIFY(board.start());
        board.setFaults(faults);
        Host host(board.portPath());
        QVERIFY(host.open());
        host.send(protocol::startCommand(1, std::uint32_t(mask), 100));
        auto received = host.block(300);
        const bool ended = !received.isEmpty() && received.back() == "end";
        if (ended)
            received.removeLast();
        QCOMPARE(ended, ends);
        QCOMPARE(received.size(), lines);
        for (const auto& [number, start] : starts)
            QVERIFY2(received[number - 1].startsWith(start), received[number - 1].constData());
        if (faults.notUtf8Line > 0)
            QVERIFY(!validUtf8(received[faults.notUtf8Line - 1]));
        // A silent board still answers.
        host.send(protocol::kIdentify);
        QVERIFY(host.line()->contains("CTA"));
    }

    void identificationFaults_data() {
        QTest::addColumn<Faults>("faults");
        QTest::addColumn<QList<bool>>("replies"); // true: "CTA" in it; the list ends at silence
        QTest::newRow("first two wrong")
            << with<Faults>([](Faults& f) { f.wrongIdentifications = 2; })
            << QList<bool>{false, false, true, true};
        QTest::newRow("always wrong")
            << with<Faults>([](Faults& f) { f.wrongIdentifications = -1; })
            << QList<bool>{false, false, false, false};
        QTest::newRow("silent") << with<Faults>([](Faults& f) { f.silentIdentification = true; })
                                << QList<bool>{};
    }
    void identificationFaults() {
        QFETCH(Faults, faults);
        QFETCH(QList<bool>, replies);
        SimulatedBoard board(flatOutConfig());
        QVERIFY(board.start());
        board.setFaults(faults);
        Host host(board.portPath());
        QVERIFY(host.open());
        QList<bool> got;
        for (int i = 0; i < 4; ++i) {
            host.send(protocol::kIdentify);
            if (const auto reply = host.line(300))
                got << protocol::isIdentification(QString::fromUtf8(*reply));
        }
        QCOMPARE(got, replies);
        QCOMPARE(board.receivedCommands().size(), 4);
        // Blocks are unaffected.
        host.send(protocol::startCommand(1, 0x1, 10));
        QCOMPARE(host.block().size(), 11);
    }

    // A hung firmware: past the block's length the lines go on without an end line, and the
    // stop changes nothing; a reset ends it.
    void noEndLineGoesOnPastTheBlockAndTheStop() {
        BoardConfig config;
        config.flatOut = true;
        config.faults.noEndLine = true;
        SimulatedBoard board(config);
        QVERIFY(board.start());
        Host host(board.portPath());
        QVERIFY(host.open());
        host.send(protocol::startCommand(1, 0x1, 10));
        for (int i = 0; i < 50; ++i) {
            const auto next = host.line();
            QVERIFY(next);
            QVERIFY2(!protocol::isEndLine(next->toStdString()), next->constData());
        }
        host.send(protocol::kStop);
        QTest::qWait(50);
        QVERIFY(board.blockInProgress());
        QVERIFY(board.linesSentInBlock() > 50);
        host.send(protocol::kReset);
        QVERIFY(QTest::qWaitFor([&] { return !board.blockInProgress(); }, 2000));
    }

    void faultsChangedMidBlockApplyToTheNextBlock() {
        SimulatedBoard board;
        QVERIFY(board.start());
        Host host(board.portPath());
        QVERIFY(host.open());
        host.send(protocol::startCommand(1, 0x1, 100));
        QVERIFY(host.line());
        std::thread other([&board] {
            board.setFaults(with<Faults>([](Faults& f) { f.silenceAfterLines = 5; }));
            board.setFlatOut(true);
        });
        other.join();
        QCOMPARE(host.block().size(), 100); // the 99 other lines and the end line
        host.send(protocol::startCommand(1, 0x1, 100));
        QCOMPARE(host.block(300).size(), 5);
    }

    void resetIgnoresInputForAWhile() {
        BoardConfig config;
        // Long beside the host's pause below, so that its second "<Q>" falls inside the
        // quiet time however busy the machine is.
        config.resetQuietMs = 3000;
        SimulatedBoard board(config);
        QVERIFY(board.start());
        Host host(board.portPath());
        QVERIFY(host.open());
        host.send(protocol::startCommand(60, 0x1, 100));
        for (int i = 0; i < 5; ++i)
            QVERIFY(host.line());
        // The block stops with no end line; input during the reset is lost, even in the
        // same write as the reset.
        host.send(QByteArray(protocol::kReset) + protocol::kIdentify);
        QTest::qWait(100);
        host.send(protocol::kIdentify);
        QTRY_VERIFY_WITH_TIMEOUT(!board.blockInProgress(), korvane::testing::kPatienceMs);
        const std::uint64_t sent = board.linesSentInBlock();
        const QByteArray during = host.drain(200);
        QVERIFY2(!during.contains("end") && !during.contains("CTA"), during.constData());
        QCOMPARE(board.linesSentInBlock(), sent); // not a line after the reset
        // Once the quiet time is over it answers again. Asked until it does: only the
        // "<Q>"s after the quiet time count as received. Lines of the block that were still
        // on their way may come first.
        qint64 late = 0;
        bool answered = false;
        for (QDeadlineTimer limit(korvane::testing::kPatienceMs);
             !answered && !limit.hasExpired();) {
            host.send(protocol::kIdentify);
            while (const auto line = host.line(500)) {
                answered = line->contains("CTA");
                if (answered)
                    break;
                QVERIFY2(!line->contains("end"), line->constData());
                ++late;
            }
        }
        QVERIFY(answered);
        // What the board had queued before the reset, no more.
        const qint64 after = during.count('\n') + late;
        QVERIFY2(std::uint64_t(after) + 5 <= sent,
                 qPrintable(QString("%1 lines after the first 5 of %2 sent").arg(after).arg(sent)));
        const QStringList commands = board.receivedCommands();
        QCOMPARE(commands.mid(0, 3), QStringList({"<0258,0001,0064>", "<X>", "<Q>"}));
        QCOMPARE(commands.count("<Q>"), commands.size() - 2);
    }

    void hostMayCloseAndReopen() {
        SimulatedBoard board;
        QVERIFY(board.start());
        for (int round = 0; round < 3; ++round) {
            Host host(board.portPath());
            QVERIFY2(host.open(), qPrintable(host.port.errorString()));
            host.send(protocol::kIdentify);
            QVERIFY(host.line()->contains("CTA"));
        }
        QVERIFY(board.isRunning());
        QCOMPARE(board.receivedCommands().size(), 3);
    }

    void vanishingPortIsAnErrorForTheHost() {
        SimulatedBoard board(flatOutConfig());
        QVERIFY(board.start());
        board.setFaults(with<Faults>([](Faults& f) { f.vanishAfterLines = 20; }));
        const QString firstPath = board.portPath();
        {
            Host host(firstPath);
            QVERIFY(host.open());
            host.send(protocol::startCommand(10, 0x13, 100));
            // The lines sent before it vanished, then the port fails.
            const auto lines = host.block();
            QCOMPARE(lines.size(), 20);
            QCOMPARE(lines.back().size(), 12);
            const auto error = host.port.error();
            QVERIFY2(error == QSerialPort::ReadError || error == QSerialPort::ResourceError,
                     qPrintable(host.port.errorString()));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!board.isRunning(), korvane::testing::kPatienceMs);
        // A restart brings a port up again, without the fault's block cut short.
        board.setFaults({});
        QVERIFY(board.restart());
        QVERIFY(board.isRunning());
        QVERIFY(board.portPath() != firstPath); // as a board plugged in again may be
        Host host(board.portPath());
        QVERIFY(host.open());
        host.send(protocol::startCommand(1, 0x13, 100));
        QCOMPARE(host.block().size(), 101);
    }

    void replayFileMustBeReadable() {
        BoardConfig config;
        config.defaultSignal.kind = SignalKind::Replay;
        SimulatedBoard withoutFile(config);
        QString error;
        QVERIFY(!withoutFile.start(&error));
        QCOMPARE(error, QString("a replayed channel needs a replay file"));

        config.replayFile = QString(KORVANE_FIXTURES_DIR) + "/no-such-replay.txt";
        SimulatedBoard missing(config);
        QVERIFY(!missing.start(&error));
        QVERIFY2(error.startsWith(config.replayFile), qPrintable(error));
        QVERIFY(!missing.isRunning());

        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n");
        file.close();
        config.replayFile = file.fileName();
        config.flatOut = true;
        SimulatedBoard replaying(config);
        QVERIFY2(replaying.start(&error), qPrintable(error));
        Host host(replaying.portPath());
        QVERIFY(host.open());
        host.send(protocol::startCommand(1, 0x8001, 3));
        QCOMPARE(host.block(), QList<QByteArray>({"00010010", "00010010", "00010010", "end"}));
    }
};

QTEST_GUILESS_MAIN(TestSimulatedBoard)
#include "tst_simulated_board.moc"
