// SPDX-License-Identifier: GPL-3.0-or-later
// What the Windows port takes from the system and sets in the driver, tested wherever it
// builds: the USB identity in a device's ids, and the line settings over a driver state
// that another program left behind.
#include "device/hardware_id.h"
#include "device/line_settings.h"

#include <QTest>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace korvane;

Q_DECLARE_METATYPE(korvane::UsbIds)

namespace {
UsbIds ids(quint16 vendor, quint16 product, const QString& serial) {
    return UsbIds{vendor, product, serial};
}

#ifdef Q_OS_WIN
using Dcb = DCB;
using Timeouts = COMMTIMEOUTS;
#else
// Win32's DCB and COMMTIMEOUTS, the fields the settings touch (bit fields as there).
struct Dcb {
    std::uint32_t DCBlength, BaudRate;
    std::uint32_t fBinary : 1, fParity : 1, fOutxCtsFlow : 1, fOutxDsrFlow : 1, fDtrControl : 2,
        fDsrSensitivity : 1, fTXContinueOnXoff : 1, fOutX : 1, fInX : 1, fErrorChar : 1, fNull : 1,
        fRtsControl : 2, fAbortOnError : 1, fDummy2 : 17;
    std::uint16_t wReserved, XonLim, XoffLim;
    std::uint8_t ByteSize, Parity, StopBits;
    char XonChar, XoffChar, ErrorChar, EofChar, EvtChar;
    std::uint16_t wReserved1;
};
struct Timeouts {
    std::uint32_t ReadIntervalTimeout, ReadTotalTimeoutMultiplier, ReadTotalTimeoutConstant,
        WriteTotalTimeoutMultiplier, WriteTotalTimeoutConstant;
};
#endif

// What a terminal program with hardware and software flow control, 7E2 and abort on
// error leaves in the driver.
Dcb leftBehind(unsigned rts) {
    Dcb dcb{};
    dcb.DCBlength = sizeof(Dcb);
    dcb.BaudRate = 9600;
    dcb.ByteSize = 7;
    dcb.Parity = 2;   // even
    dcb.StopBits = 2; // two
    dcb.fBinary = 0;
    dcb.fParity = 1;
    dcb.fOutxCtsFlow = 1;
    dcb.fOutxDsrFlow = 1;
    dcb.fDtrControl = 2; // handshake
    dcb.fDsrSensitivity = 1;
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.fErrorChar = 1;
    dcb.fNull = 1;
    dcb.fAbortOnError = 1;
    dcb.fRtsControl = rts;
    dcb.fTXContinueOnXoff = 1;
    dcb.XonLim = 2048;
    dcb.XoffLim = 512;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    return dcb;
}
} // namespace

class TestWindowsPort : public QObject {
    Q_OBJECT
private slots:
    void usbIds_data() {
        QTest::addColumn<QStringList>("hardwareIds");
        QTest::addColumn<QString>("instanceId");
        QTest::addColumn<UsbIds>("expected");
        QTest::newRow("Arduino Uno")
            << QStringList{"USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043"}
            << "USB\\VID_2341&PID_0043\\85734323430351D0E1B1"
            << ids(0x2341, 0x0043, "85734323430351D0E1B1");
        QTest::newRow("lower case, serial kept as written")
            << QStringList{"usb\\vid_1a86&pid_7523&rev_0264"} << "usb\\vid_1a86&pid_7523\\ab12cd"
            << ids(0x1a86, 0x7523, "ab12cd");
        // Windows makes an instance id up for a device without a serial number.
        QTest::newRow("no serial: made-up instance")
            << QStringList{"USB\\VID_1A86&PID_7523&REV_0264"}
            << "USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2" << ids(0x1a86, 0x7523, "");
        QTest::newRow("an interface of a composite device")
            << QStringList{"USB\\VID_2341&PID_8036&REV_0100&MI_00", "USB\\VID_2341&PID_8036&MI_00"}
            << "USB\\VID_2341&PID_8036&MI_00\\6&1B2C3D4E&0&0000" << ids(0x2341, 0x8036, "");
        QTest::newRow("FTDI's own bus")
            << QStringList{"FTDIBUS\\COMPORT&VID_0403&PID_6001"}
            << "FTDIBUS\\VID_0403+PID_6001+A6008ISPA\\0000" << ids(0x0403, 0x6001, "A6008ISPA");
        QTest::newRow("ids only in the instance id")
            << QStringList{} << "FTDIBUS\\VID_0403+PID_6015+DN04ABCDA\\0000"
            << ids(0x0403, 0x6015, "DN04ABCDA");
        QTest::newRow("a built-in port")
            << QStringList{"ACPI\\PNP0501", "*PNP0501"} << "ACPI\\PNP0501\\1" << UsbIds{};
        QTest::newRow("an emulated port") << QStringList{} << QString() << UsbIds{};
        QTest::newRow("not four hex digits")
            << QStringList{"USB\\VID_23&PID_0043", "USB\\VID_2341&PID_00431"} << "ROOT\\PORTS\\0000"
            << UsbIds{};
        QTest::newRow("an instance id of too many parts")
            << QStringList{"USB\\VID_2341&PID_0043"} << "USB\\VID_2341&PID_0043\\1234\\5"
            << ids(0x2341, 0x0043, "");
    }
    void usbIds() {
        QFETCH(QStringList, hardwareIds);
        QFETCH(QString, instanceId);
        QFETCH(UsbIds, expected);
        const UsbIds got = parseUsbIds(hardwareIds, instanceId);
        QCOMPARE(got.vendorId, expected.vendorId);
        QCOMPARE(got.productId, expected.productId);
        QCOMPARE(got.serialNumber, expected.serialNumber);
    }

    // 8N1 without flow control whatever the driver held; what is not the line's stays.
    void lineSettingsOverWhatAnotherProgramLeft_data() {
        QTest::addColumn<unsigned>("rtsBefore");
        QTest::addColumn<unsigned>("rtsAfter");
        QTest::newRow("RTS handshake is flow control") << 2u << 0u;
        QTest::newRow("RTS toggle is flow control") << 3u << 0u;
        QTest::newRow("RTS raised stays raised") << 1u << 1u;
        QTest::newRow("RTS down stays down") << 0u << 0u;
    }
    void lineSettingsOverWhatAnotherProgramLeft() {
        QFETCH(unsigned, rtsBefore);
        QFETCH(unsigned, rtsAfter);
        Dcb dcb = leftBehind(rtsBefore);
        line::applyLine(dcb, 1000000);
        QCOMPARE(quint32(dcb.BaudRate), 1000000u);
        QCOMPARE(int(dcb.ByteSize), 8);
        QCOMPARE(int(dcb.Parity), 0);
        QCOMPARE(int(dcb.StopBits), 0);
        QCOMPARE(int(dcb.fBinary), 1);
        for (const unsigned flag :
             {unsigned(dcb.fParity), unsigned(dcb.fOutxCtsFlow), unsigned(dcb.fOutxDsrFlow),
              unsigned(dcb.fDtrControl), unsigned(dcb.fDsrSensitivity), unsigned(dcb.fOutX),
              unsigned(dcb.fInX), unsigned(dcb.fErrorChar), unsigned(dcb.fNull),
              unsigned(dcb.fAbortOnError)})
            QCOMPARE(flag, 0u);
        QCOMPARE(unsigned(dcb.fRtsControl), rtsAfter);
        QCOMPARE(quint32(dcb.DCBlength), quint32(sizeof(Dcb)));
        QCOMPARE(int(dcb.XonLim), 2048);
        QCOMPARE(int(dcb.XoffLim), 512);
        QCOMPARE(int(dcb.fTXContinueOnXoff), 1);
    }

    // A read returns soon after bytes come, and an idle one ends, so that neither a line of
    // the board waits for more nor a close waits for a read; a write is never cut short.
    void readsReturnWithWhatArrived() {
        Timeouts t{line::kMaxDword, line::kMaxDword, 7, 4, 5};
        line::applyTimeouts(t);
        QVERIFY(t.ReadIntervalTimeout > 0 && t.ReadIntervalTimeout < 20);
        QCOMPARE(quint32(t.ReadTotalTimeoutMultiplier), 0u);
        QVERIFY(t.ReadTotalTimeoutConstant > 0 && t.ReadTotalTimeoutConstant <= 250);
        QCOMPARE(quint32(t.WriteTotalTimeoutMultiplier), 0u);
        QCOMPARE(quint32(t.WriteTotalTimeoutConstant), 0u);
    }
};

QTEST_GUILESS_MAIN(TestWindowsPort)
#include "tst_windows_port.moc"
