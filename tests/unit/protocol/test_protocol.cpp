// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes on the wire and the port selector's texts.
#include "device/port_list.h"
#include "device/protocol/protocol.h"

#include <QTest>

using namespace korvane;

// Pins the texts exchanged with the board and the handling of port entries against literal
// expected values. Qt Test runs a slot ending in _data first, then the slot of the same name once
// per row, so the column names and types in the two must agree. Start commands are built and
// parsed back; received lines are classified, then split into counts. The slots share no state, so
// a row can be added without touching the others.
class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void startCommand_data() {
        // The literals' suffixes matter: Qt Test checks a streamed value against its column's
        // exact type, so ull goes with quint64 and u with quint32.
        QTest::addColumn<quint64>("seconds");
        QTest::addColumn<quint32>("mask");
        QTest::addColumn<quint64>("rate");
        QTest::addColumn<QByteArray>("expected");
        // Time travels in tenths of a second: 10 s is 100 tenths, hex 0064. Mask 0x13 has bits 0,
        // 1 and 4 set, one bit below each channel number.
        QTest::newRow("10 s, 100 Hz, channels 1 2 5")
            << 10ull << 0x13u << 100ull << QByteArray("<0064,0013,0064>");
        QTest::newRow("1 s, 500 Hz, all")
            << 1ull << 0xFFFFu << 500ull << QByteArray("<000A,FFFF,01F4>");
        // Four digits are a minimum width, not a limit: 70000 tenths is hex 11170, and nothing may
        // be cut off.
        QTest::newRow("7000 s needs five digits")
            << 7000ull << 1u << 1ull << QByteArray("<11170,0001,0001>");
        QTest::newRow("zero run 5 s channels 1 2")
            << 5ull << 3u << 100ull << QByteArray("<0032,0003,0064>");
        QTest::newRow("no channels") << 1ull << 0u << 200ull << QByteArray("<000A,0000,00C8>");
    }
    void startCommand() {
        QFETCH(quint64, seconds);
        QFETCH(quint32, mask);
        QFETCH(quint64, rate);
        QFETCH(QByteArray, expected);
        const QByteArray command = protocol::startCommand(seconds, mask, rate);
        QCOMPARE(command, expected);
        const auto back = protocol::parseStartCommand(command.toStdString());
        // QVERIFY leaves the function when it fails, so the dereferences below never touch an
        // empty result.
        QVERIFY(back);
        QCOMPARE(back->tenths, seconds * 10);
        QCOMPARE(back->mask, mask);
        QCOMPARE(back->rateHz, rate);
    }

    void parseStartCommandRefusesOtherText_data() {
        QTest::addColumn<QString>("text");
        // Wrong field counts, missing brackets, a digit outside hex, empty fields and a mask wider
        // than 16 bits must each give no result.
        for (const char* text : {"<Q>", "<X>", "<0064,0013>", "<0064,0013,0064,1>", "0064,1,2",
                                 "<00G4,0013,0064>", "<,,>", "<0001,10000,0001>"})
            QTest::newRow(text) << QString(text);
    }
    void parseStartCommandRefusesOtherText() {
        QFETCH(QString, text);
        QVERIFY(!protocol::parseStartCommand(text.toStdString()));
    }

    void lineKinds_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("data");
        QTest::addColumn<bool>("end");
        QTest::newRow("data") << "1A2B00ff7FFF" << true << false;
        QTest::newRow("three characters") << "ABC" << false << false;
        // Six characters long, yet not data: trailing blanks and the carriage return don't count
        // towards the four needed.
        QTest::newRow("three plus blanks") << "ABC  \r" << false << false;
        QTest::newRow("four characters") << "ABCD" << true << false;
        QTest::newRow("end with count") << "end 1000" << false << true;
        // The end mark counts anywhere in the line and wins over data, although the line has eight
        // characters.
        QTest::newRow("end inside") << "0000end0" << false << true;
        QTest::newRow("empty") << "" << false << false;
    }
    void lineKinds() {
        QFETCH(QString, line);
        QFETCH(bool, data);
        QFETCH(bool, end);
        const std::string text = line.toStdString();
        QCOMPARE(protocol::isDataLine(text), data);
        QCOMPARE(protocol::isEndLine(text), end);
    }

    void splitCounts_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<int>>("counts");
        QTest::newRow("three groups, both cases")
            << "1A2B00ff7FFF" << true << QList<int>{6699, 255, 32767};
        QTest::newRow("trailing partial group ignored")
            << "0000FFFFab" << true << QList<int>{0, 65535};
        // Groups before the bad one stay in the output: 0000 gives 0, then 12G4 stops the split.
        QTest::newRow("not hexadecimal") << "000012G4" << false << QList<int>{0};
        QTest::newRow("sign is not a digit") << "-001" << false << QList<int>{};
    }
    void splitCounts() {
        QFETCH(QString, line);
        QFETCH(bool, ok);
        QFETCH(QList<int>, counts);
        std::vector<int> got;
        const auto status = protocol::splitCounts(line.toStdString(), got);
        // Compares only success against failure; which failure status came back is not checked.
        QCOMPARE(status == protocol::SplitStatus::Ok, ok);
        QCOMPARE(QList<int>(got.begin(), got.end()), counts);
    }

    void utf8() {
        QVERIFY(protocol::isValidUtf8("plain ascii\n"));
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // e would become part of \x9f.
        QVERIFY(protocol::isValidUtf8("Gr\xc3\xbc\xc3\x9f"
                                      "e"));
        QVERIFY(!protocol::isValidUtf8("\xff\xfe"
                                       "0000"));
        // A lead byte whose continuation byte is missing at the end of the text.
        QVERIFY(!protocol::isValidUtf8("\xc3"));
    }

    void portNames_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("name");
        QTest::newRow("windows") << "COM3 - Arduino Uno (COM3)"
                                 << "COM3";
        // Dashes inside the path must not end the name; the separator is the dash with blanks
        // around it.
        QTest::newRow("path with dashes") << "/dev/serial/by-id/usb-Arduino-if00 - Arduino Uno"
                                          << "/dev/serial/by-id/usb-Arduino-if00";
        QTest::newRow("typed with dash") << "COM4-x"
                                         << "COM";
        QTest::newRow("typed without dash") << "COM5x"
                                            << "COM5";
        QTest::newRow("empty") << ""
                               << "";
    }
    void portNames() {
        QFETCH(QString, entry);
        QFETCH(QString, name);
        QCOMPARE(portNameFromEntry(entry), name);
    }

    void boardPortIsTheLastArduino() {
        const QList<PortEntry> ports{{"COM1", "Arduino Uno"},
                                     {"COM2", "Modem"},
                                     {"COM3", "Arduino Mega"},
                                     {"COM4", "USB serial"}};
        // Indices 0 and 2 both name an Arduino and the later one wins; without any, the result is
        // -1.
        QCOMPARE(boardPortIndex(ports), 2);
        QCOMPARE(boardPortIndex({{"COM2", "Modem"}}), -1);
        QCOMPARE(portEntryText(ports[0]), QString("COM1 - Arduino Uno"));
    }
};

QTEST_APPLESS_MAIN(TestProtocol)
#include "test_protocol.moc"
