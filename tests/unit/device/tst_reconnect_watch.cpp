// SPDX-License-Identifier: GPL-3.0-or-later
// Which port is tried while a lost board is awaited, and how the ports are shown and named.
#include "device/reconnect_watch.h"

#include <QTest>

Q_DECLARE_METATYPE(korvane::PortEntry)

using namespace korvane;

namespace {
PortEntry usb(const QString& name, quint16 vendor, quint16 product, const QString& serial) {
    PortEntry port{name, "Arduino Uno"};
    port.vendorId = vendor;
    port.productId = product;
    port.serialNumber = serial;
    return port;
}
const PortEntry kBoard = usb("/dev/ttyACM0", 0x2341, 0x0043, "8503631");
const PortEntry kPty{"/dev/pts/4", "simulated"};

QStringList names(const QList<PortEntry>& ports) {
    QStringList out;
    for (const PortEntry& port : ports)
        out << port.name;
    return out;
}
} // namespace

class TestReconnectWatch : public QObject {
    Q_OBJECT
private slots:
    void usbIdentity_data() {
        QTest::addColumn<PortEntry>("listed");
        QTest::addColumn<int>("match");
        QTest::newRow("same board, new name")
            << usb("/dev/ttyACM1", 0x2341, 0x0043, "8503631") << int(UsbMatch::Same);
        QTest::newRow("same kind, other serial")
            << usb("/dev/ttyACM1", 0x2341, 0x0043, "9999") << int(UsbMatch::Other);
        QTest::newRow("other vendor")
            << usb("/dev/ttyACM1", 0x1a86, 0x0043, "8503631") << int(UsbMatch::Other);
        QTest::newRow("other product, no serial")
            << usb("/dev/ttyACM1", 0x2341, 0x0042, "") << int(UsbMatch::Other);
        // Clones without a serial number: the board's answer decides.
        QTest::newRow("same kind, no serial")
            << usb("/dev/ttyACM1", 0x2341, 0x0043, "") << int(UsbMatch::Unknown);
        QTest::newRow("nothing known of the port") << kPty << int(UsbMatch::Unknown);
        PortEntry serialOnly{"/dev/ttyACM1", "x", {}, "8503631"};
        QTest::newRow("the serial alone proves nothing") << serialOnly << int(UsbMatch::Unknown);
    }
    void usbIdentity() {
        QFETCH(PortEntry, listed);
        QFETCH(int, match);
        QCOMPARE(int(compareUsb(kBoard, listed)), match);
        // Nothing known of the lost board: never proven, never refused by USB.
        QCOMPARE(compareUsb(kPty, listed), UsbMatch::Unknown);
    }

    void portsListedAtTheLossAreLeftAloneUntilTheyGo() {
        const PortEntry modem{"/dev/ttyS0", "Modem"};
        ReconnectWatch watch(kPty, {modem, kPty});
        // The lost name itself is tried, even while its board is away (it may come back
        // there); the modem is not.
        ReconnectWatch::Poll poll = watch.poll({modem, kPty});
        QVERIFY(poll.tryPort);
        QCOMPARE(poll.tryPort->port.name, kPty.name);
        QVERIFY(!poll.tryPort->sameUsb);
        QVERIFY(!watch.poll({modem}).tryPort);
        // The modem went and came back: now it may be the board.
        QVERIFY(!watch.poll({}).tryPort);
        poll = watch.poll({modem});
        QCOMPARE(poll.tryPort->port.name, modem.name);
    }

    void aPortThatAnsweredAsAnotherBoardIsNotAskedAgain() {
        ReconnectWatch watch(kPty, {});
        const PortEntry decoy{"/dev/pts/7", "simulated"}, board{"/dev/pts/8", "simulated"};
        QCOMPARE(watch.poll({decoy}).tryPort->port.name, decoy.name);
        watch.refuse(decoy.name);
        QVERIFY(!watch.poll({decoy}).tryPort);
        QCOMPARE(watch.poll({decoy, board}).tryPort->port.name, board.name);
        // Unplugged and plugged in again, the decoy is asked once more.
        watch.poll({board});
        QCOMPARE(watch.poll({decoy}).tryPort->port.name, decoy.name);
    }

    void usbIdentitiesDecideWithoutOpening() {
        ReconnectWatch watch(kBoard, {});
        const PortEntry other = usb("/dev/ttyACM1", 0x2341, 0x0043, "1111");
        const PortEntry back = usb("/dev/ttyACM2", 0x2341, 0x0043, "8503631");
        ReconnectWatch::Poll poll = watch.poll({other, back});
        QCOMPARE(names(poll.otherUsb), QStringList{other.name});
        QCOMPARE(poll.tryPort->port.name, back.name);
        QVERIFY(poll.tryPort->sameUsb);
        // The other board is named once, not at every listing.
        poll = watch.poll({other});
        QVERIFY(poll.otherUsb.isEmpty());
        QVERIFY(!poll.tryPort);
        QCOMPARE(usbIdentityText(other), QString("USB 2341:0043, serial 1111"));
        QCOMPARE(usbIdentityText(kPty), QString());
    }

    void namesInEitherFormAreOnePort() {
        // What a user types and what the system lists may differ in form only.
#ifdef Q_OS_WIN
        QCOMPARE(canonicalPortName("\\\\.\\COM3"), QString("COM3"));
        QCOMPARE(canonicalPortName("COM3"), QString("COM3"));
#else
        QCOMPARE(canonicalPortName("ttyACM0"), QString("/dev/ttyACM0"));
        QCOMPARE(canonicalPortName("pts/3"), QString("/dev/pts/3"));
        QCOMPARE(canonicalPortName("/dev/ttyACM0"), QString("/dev/ttyACM0"));
        ReconnectWatch watch({"ttyACM0", "typed"}, {{"/dev/ttyACM0", "Arduino"}});
        QCOMPARE(watch.poll({{"/dev/ttyACM0", "Arduino"}}).tryPort->port.name,
                 QString("/dev/ttyACM0"));
#endif
    }

    void entriesShowWhatIsKnown_data() {
        QTest::addColumn<PortEntry>("port");
        QTest::addColumn<QString>("text");
        QTest::newRow("description only")
            << PortEntry{"COM3", "Arduino Uno (COM3)"} << "COM3 - Arduino Uno (COM3)";
        QTest::newRow("manufacturer and serial")
            << PortEntry{"/dev/ttyACM0", "Arduino Uno", "Arduino LLC", "8503631"}
            << "/dev/ttyACM0 - Arduino Uno [Arduino LLC, serial 8503631]";
        QTest::newRow("serial only")
            << PortEntry{"COM4", "USB Serial", {}, "A9"} << "COM4 - USB Serial [serial A9]";
    }
    void entriesShowWhatIsKnown() {
        QFETCH(PortEntry, port);
        QFETCH(QString, text);
        QCOMPARE(portEntryText(port), text);
        // The name comes back out of the entry, whatever follows the description.
        QCOMPARE(portNameFromEntry(text), port.name);
    }
};

QTEST_APPLESS_MAIN(TestReconnectWatch)
#include "tst_reconnect_watch.moc"
