// SPDX-License-Identifier: GPL-3.0-or-later
// korvane-devsim as a user runs it: the port on the first line, options, a clean end.

#include "../../common/patience.h"
#include "device/protocol/protocol.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSerialPort>
#include <QTest>

#include <csignal>

namespace protocol = korvane::protocol;

namespace {

// Runs the simulator as a separate process and talks to it only through its standard streams, its
// serial port and signals. In the serving tests the tool prints a device path, the test opens it
// as a serial port, sends a command and compares the raw bytes that come back. SIGTERM then ends
// the tool, which must exit with code 0. The other tests let the tool finish by itself and check
// what it printed. Each test starts its own process, so no board state carries over.
const QString kTool = QStringLiteral(KORVANE_BIN_DIR "/korvane-devsim");

// Everything the board sends within `ms` after `command`.
QByteArray exchange(QSerialPort& port, QByteArrayView command, int ms) {
    port.write(command.data(), command.size());
    // No event loop runs during a test function, so the blocking waits are what move the bytes out
    // and in.
    port.waitForBytesWritten(1000);
    QByteArray got;
    QDeadlineTimer deadline(ms);
    // There is no early exit once a reply has come: the full time is spent, so surplus bytes also
    // show up in the comparison and an empty result means silence for all of `ms`.
    while (!deadline.hasExpired())
        if (port.waitForReadyRead(int(deadline.remainingTime())))
            got += port.readAll();
    return got;
}

// The tool's next line of standard output, without its line feed.
QString nextLine(QProcess& tool, int ms = korvane::testing::kPatienceMs) {
    QDeadlineTimer deadline(ms);
    // One read may bring part of a line or several lines, so a complete buffered line is looked
    // for before waiting. When time runs out the result may be empty or partial, which callers
    // catch by checking its prefix.
    while (!tool.canReadLine() && !deadline.hasExpired())
        tool.waitForReadyRead(int(deadline.remainingTime()));
    return QString::fromLocal8Bit(tool.readLine()).trimmed();
}

bool openPort(QSerialPort& port, const QString& path) {
    port.setPortName(path);
    port.setBaudRate(protocol::kDefaultBaud);
    return port.open(QIODevice::ReadWrite);
}

} // namespace

class TestDevsim : public QObject {
    Q_OBJECT
private slots:
    void servesWithOptionsAndEndsCleanly_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("identification")
            << QStringList{"--identification", "Rig 7 CTA"} << QByteArray(protocol::kIdentify)
            << QByteArray("Rig 7 CTA\n");
        // The fields are hexadecimal: tenths of a second, channel mask, lines per second. 0001 at
        // 001E (30 per second) makes three lines, and mask 0003 selects channels 1 and 2. Each
        // line joins the ramp's 0000, 0001, 0002 to the constant 4660, which is 1234 in
        // hexadecimal.
        QTest::newRow("signals per channel")
            << QStringList{"--flat-out", "--signal", "ramp", "--channel", "2:constant,offset=4660"}
            << QByteArray("<0001,0003,001E>") << QByteArray("00001234\n00011234\n00021234\nend\n");
        QTest::newRow("a fault") << QStringList{"--flat-out", "--signal", "ramp",
                                                "--short-line-every", "2"}
                                 << QByteArray("<0001,0001,0028>")
                                 << QByteArray("0000\nABC\n0002\nABC\nend\n");
        QTest::newRow("silent identification") << QStringList{"--silent-identification"}
                                               << QByteArray(protocol::kIdentify) << QByteArray();
    }
    void servesWithOptionsAndEndsCleanly() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, reply);
        QProcess tool;
        tool.start(kTool, arguments);
        QVERIFY2(tool.waitForStarted(), qPrintable(tool.errorString()));
        QVERIFY(tool.waitForReadyRead(korvane::testing::kPatienceMs));
        const QString path = QString::fromLocal8Bit(tool.readLine()).trimmed();
        QVERIFY2(path.startsWith("/dev/"), qPrintable(path));

        QSerialPort port;
        port.setPortName(path);
        port.setBaudRate(protocol::kDefaultBaud);
        QVERIFY2(port.open(QIODevice::ReadWrite), qPrintable(port.errorString()));
        QCOMPARE(exchange(port, command, 300), reply);
        port.close();

        ::kill(static_cast<pid_t>(tool.processId()), SIGTERM);
        QVERIFY(tool.waitForFinished(korvane::testing::kPatienceMs));
        // A process killed by the signal itself would report CrashExit, so this shows that the
        // tool handled SIGTERM and returned normally.
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
    }

    void badOptionsAreRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("signal kind")
            << QStringList{"--signal", "square"} << QByteArray("unknown signal kind \"square\"");
        // 17 is the first number above the accepted range.
        QTest::newRow("channel number")
            << QStringList{"--channel", "17:ramp"} << QByteArray("channels are 1 to 16");
        QTest::newRow("fault count") << QStringList{"--short-line-every", "zero"}
                                     << QByteArray("--short-line-every needs a whole number");
        QTest::newRow("replay file")
            << QStringList{"--replay", "no-such-file.txt"} << QByteArray("no-such-file.txt");
        QTest::newRow("decoy without a return")
            << QStringList{"--decoy", "Rig B CTA"} << QByteArray("--decoy needs --return-after");
    }
    void badOptionsAreRefused() {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, message);
        QProcess tool;
        tool.start(kTool, arguments);
        // The tool has to exit by itself; if it accepted the options and went on serving, this
        // wait would time out and fail.
        QVERIFY(tool.waitForFinished(korvane::testing::kPatienceMs));
        QVERIFY(tool.exitCode() != 0);
        // Standard output is where the port path is announced, so a refusal must leave it empty
        // and explain itself on standard error.
        QCOMPARE(tool.readAllStandardOutput(), QByteArray());
        const QByteArray error = tool.readAllStandardError();
        QVERIFY2(error.contains(message), error.constData());
    }

    void aVanishedBoardReturnsUnderANewPathAfterADecoy() {
        QProcess tool;
        tool.start(kTool, {"--flat-out", "--signal", "ramp", "--vanish-after", "3",
                           "--return-after", "200", "--decoy", "Rig B CTA 2"});
        QVERIFY2(tool.waitForStarted(), qPrintable(tool.errorString()));
        const QString first = nextLine(tool);
        {
            QSerialPort port;
            QVERIFY(openPort(port, first));
            // A tenth of a second at 0064 (100 per second) would be ten lines and an end line.
            // Only three arrive, with no end line, because the board vanishes after the third.
            QCOMPARE(exchange(port, "<0001,0001,0064>", 300), QByteArray("0000\n0001\n0002\n"));
        }
        // Another board appears first, then the board itself elsewhere, without the fault.
        const QString decoyLine = nextLine(tool);
        QVERIFY2(decoyLine.startsWith("decoy /dev/"), qPrintable(decoyLine));
        QSerialPort decoy;
        // "decoy " is six characters long, so the rest of the line is the device path.
        QVERIFY(openPort(decoy, decoyLine.mid(6)));
        QCOMPARE(exchange(decoy, protocol::kIdentify, 200), QByteArray("Rig B CTA 2\n"));
        const QString back = nextLine(tool);
        QVERIFY2(back.startsWith("/dev/") && back != first, qPrintable(back));
        QSerialPort port;
        QVERIFY(openPort(port, back));
        QCOMPARE(exchange(port, protocol::kIdentify, 200),
                 QByteArray("Korvane simulated board CTA 1.0\n"));
        // 000A is one second and 0005 five lines per second. More than three lines shows that the
        // vanishing fault no longer applies, and --flat-out lets a second of data arrive within
        // 300 ms.
        QCOMPARE(exchange(port, "<000A,0001,0005>", 300).count('\n'), 6); // five lines, end
        port.close();
        decoy.close();
        ::kill(static_cast<pid_t>(tool.processId()), SIGTERM);
        QVERIFY(tool.waitForFinished(korvane::testing::kPatienceMs));
        QCOMPARE(tool.exitCode(), 0);
    }

    void helpNamesEveryFault() {
        QProcess tool;
        tool.start(kTool, {"--help"});
        QVERIFY(tool.waitForFinished(korvane::testing::kPatienceMs));
        const QByteArray help = tool.readAllStandardOutput();
        // The list is kept by hand, so an option added to the tool is checked only once it is
        // added here too.
        for (const char* option :
             {"--flat-out", "--seed", "--replay", "--signal", "--channel", "--identification",
              "--silence-after", "--wrong-identification", "--silent-identification",
              "--short-line-every", "--not-hex-line", "--not-utf8-line", "--clip-channel",
              "--garbage-every", "--vanish-after", "--reset-quiet", "--return-after", "--decoy"})
            QVERIFY2(help.contains(option), option);
    }
};

QTEST_GUILESS_MAIN(TestDevsim)
#include "tst_devsim.moc"
