// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, port selection, identification, disconnect, reset and an unplugged board, with
// the real window against the simulated board over a real pseudo-terminal.
#include "../common/gui_fixture.h"

#include <QComboBox>

using namespace korvane;
using namespace korvane::testing;

// Drives a real acquisition window through its port list and buttons, then judges it by the pane
// text, the state and look of its controls, and the commands the board received. In each test the
// settings folder comes first, so that APPDATA is in place before the window is built, and a board
// is declared before its window so that it outlives it. A listed Arduino port is connected to
// without a click. Connecting needs the event loop, so the tests wait on a pane or on
// isConnected() before they check the result.
class TestConnection : public QObject {
    Q_OBJECT
private slots:
    // There is no wait here: the whole text is compared right after construction, so the
    // constructor itself must fill the panes and set the buttons.
    void startUpWithoutPortsSaysSo() {
        SettingsFolder settings;
        AcquisitionWindow window(portsOf({}), fastTiming());
        QCOMPARE(panes(window), QString("Korvane v1.6\n\nSelect a COM port to connect to:\n"
                                        "No COM ports found.\n"));
        // All three information panes carry the same text, so a message is visible whichever one
        // the user is looking at.
        for (const char* pane : {"txtInfo2", "txtInfo3"})
            QCOMPARE(control<CustomText>(window, pane)->toPlainText(), panes(window));
        QVERIFY(!button(window, "btnConnect")->isEnabled());
        // The look is a style name kept apart from the enabled flag, so both are checked; one
        // could change without the other.
        QCOMPARE(look(window, "btnConnect"), QString("off"));
        QVERIFY(!button(window, "btnReset")->isEnabled());
        for (const char* name : {"btnAcq", "btnZero", "btnStop", "btnView"})
            QVERIFY(!button(window, name)->isEnabled());
    }

    // Two boards stand either side of a modem. The descriptions decide which entries count as an
    // Arduino, and the last of those wins.
    void connectsToTheLastArduinoPort() {
        SettingsFolder settings;
        auto first = startBoard();
        auto second = startBoard();
        AcquisitionWindow window(
            portsOf({arduino(*first), {"/dev/null", "Modem"}, arduino(*second)}), fastTiming());
        // Index 0 is the first board, 1 the modem and 2 the second board. The choice is checked
        // before any waiting, so it has to be made during construction.
        QCOMPARE(control<QComboBox>(window, "cmbComs")->currentIndex(), 2);
        QVERIFY(waitForPane(window, "CTA"));
        QVERIFY(window.isConnected());
        // The exact list fixes the order as well: a stop first, which ends a block that may still
        // be running, then a single identification query.
        QCOMPARE(second->receivedCommands(), (QStringList{"<0,0,0>", "<Q>"}));
        // The board that was not chosen must not receive even a stop command, since it could be
        // busy with something else.
        QVERIFY(first->receivedCommands().isEmpty());
        QCOMPARE(button(window, "btnConnect")->text(), QString("Disconnect"));
        // A connected window keeps this button enabled, as it now disconnects, but gives it the
        // "busy" look.
        QCOMPARE(look(window, "btnConnect"), QString("busy"));
        QVERIFY(!button(window, "btnRefresh")->isEnabled());
        QVERIFY(button(window, "btnReset")->isEnabled());
        QVERIFY(button(window, "btnView")->isEnabled());
        // "Subtract zeros?" is ticked by default: zeros come first.
        QVERIFY(button(window, "btnZero")->isEnabled());
        QVERIFY(!button(window, "btnAcq")->isEnabled());
    }

    // Two wrong replies and then the right one make three <Q> queries, while the stop command is
    // sent only once, ahead of them.
    void identifiesOnTheThirdReply() {
        SettingsFolder settings;
        sim::BoardConfig config;
        config.faults.wrongIdentifications = 2;
        auto board = startBoard(config);
        AcquisitionWindow window(portsOf({arduino(*board)}), fastTiming());
        QVERIFY(waitForPane(window, "CTA"));
        QCOMPARE(board->receivedCommands(), (QStringList{"<0,0,0>", "<Q>", "<Q>", "<Q>"}));
        // The expected text runs from the attempt to the identity, so endsWith also proves that
        // the two wrong replies left no message in between.
        const QString expected = QString("Connecting to %1 - Arduino (simulated board) ..."
                                         "Connected! \nKorvane simulated board CTA 1.0\n\n")
                                     .arg(board->portPath());
        QVERIFY2(panes(window).endsWith(expected), qPrintable(panes(window)));
    }

    void refusesAnUnknownDeviceAfterTenReplies() {
        SettingsFolder settings;
        sim::BoardConfig config;
        // With -1 the board goes on answering wrongly through all ten queries, unlike the count of
        // 2 in identifiesOnTheThirdReply.
        config.faults.wrongIdentifications = -1;
        auto board = startBoard(config);
        AcquisitionWindow window(portsOf({arduino(*board)}), fastTiming());
        QVERIFY(waitForPane(window, "Unrecognised device - connection closed\n"));
        // The last reply is shown after the message, which tells the user what is really on that
        // port. startBoard takes its configuration by value, so this copy still holds the text.
        QVERIFY(panes(window).endsWith("Unrecognised device - connection closed\n" +
                                       config.wrongIdentification));
        QCOMPARE(board->receivedCommands().count("<Q>"), 10);
        QVERIFY(!window.isConnected());
        // The buttons are as they were before the attempt.
        QVERIFY(button(window, "btnConnect")->isEnabled());
        QVERIFY(button(window, "btnRefresh")->isEnabled());
        QCOMPARE(button(window, "btnConnect")->text(), QString("Connect"));
    }

    // Ten silent reads of 300 ms take about 3 s. A timer that fires every 50 ms during that time
    // shows whether the window's thread is free.
    void silentDeviceKeepsTheWindowAnswering() {
        SettingsFolder settings;
        sim::BoardConfig config;
        config.faults.silentIdentification = true;
        auto board = startBoard(config);
        WindowTiming timing = fastTiming();
        timing.readTimeoutMs = 300; // silence is what this test waits for, ten times
        AcquisitionWindow window(portsOf({arduino(*board)}), timing);
        // Identification is under way on the device thread; the window still runs its loop.
        QVERIFY(!button(window, "btnConnect")->isEnabled());
        QVERIFY(!button(window, "btnRefresh")->isEnabled());
        int ticksWhileIdentifying = 0;
        QTimer probe;
        // Ticks count only while Connect is disabled, that is, while the attempt lasts; later
        // ticks would prove nothing.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (!button(window, "btnConnect")->isEnabled())
                ++ticksWhileIdentifying;
        });
        probe.start(50);
        QVERIFY(waitForPane(window, "Unrecognised device - connection closed\n"));
        // A loop blocked until the end would have run the timer once at most, however long
        // the machine took.
        QVERIFY(ticksWhileIdentifying >= 2);
        // A silent device sent no reply to show, so here the message itself is the end of the
        // pane.
        QVERIFY(panes(window).endsWith("Unrecognised device - connection closed\n"));
        QVERIFY(button(window, "btnConnect")->isEnabled());
    }

    // The description contains "Arduino", so the window tries this port by itself and no click is
    // needed to reach the failure.
    void aPortThatCannotBeOpenedIsReported() {
        SettingsFolder settings;
        AcquisitionWindow window(portsOf({{"/dev/korvane-no-such-port", "Arduino Uno"}}),
                                 fastTiming());
        QVERIFY(waitForPane(window, "Cannot connect to COM port \n"));
        QVERIFY(!window.isConnected());
        QVERIFY(button(window, "btnConnect")->isEnabled());
        QVERIFY(!button(window, "btnReset")->isEnabled());
        QVERIFY(button(window, "btnRefresh")->isEnabled());
    }

    void disconnectDisablesEveryRunButton() {
        SettingsFolder settings;
        auto board = startBoard();
        AcquisitionWindow window(portsOf({arduino(*board)}), fastTiming());
        QVERIFY(
            QTest::qWaitFor([&] { return window.isConnected(); }, korvane::testing::kPatienceMs));
        // With zeros to be subtracted, btnZero is enabled while connected, so the loop below sees
        // a real change and not a button that was off all along.
        QVERIFY(control<QCheckBox>(window, "chkSubZeros")->isChecked());
        button(window, "btnConnect")->click();
        // This is read straight after the click, so disconnecting has to be complete when the
        // click handler returns.
        QVERIFY(panes(window).endsWith("Disconnected. \n"));
        QVERIFY(!window.isConnected());
        for (const char* name : {"btnAcq", "btnZero", "btnStop", "btnView"}) {
            QVERIFY2(!button(window, name)->isEnabled(), name);
            QCOMPARE(look(window, name), QString("off"));
        }
        QCOMPARE(button(window, "btnConnect")->text(), QString("Connect"));
        QVERIFY(button(window, "btnRefresh")->isEnabled());
        QVERIFY(!button(window, "btnReset")->isEnabled());
        // And it connects again.
        button(window, "btnConnect")->click();
        QVERIFY(
            QTest::qWaitFor([&] { return window.isConnected(); }, korvane::testing::kPatienceMs));
    }

    // A reset takes the connection down within the click and brings it back later without another
    // one. Both halves are checked, the first without waiting.
    void resetReconnects() {
        SettingsFolder settings;
        auto board = startBoard();
        AcquisitionWindow window(portsOf({arduino(*board)}), fastTiming());
        QVERIFY(
            QTest::qWaitFor([&] { return window.isConnected(); }, korvane::testing::kPatienceMs));
        button(window, "btnReset")->click();
        QVERIFY(panes(window).contains("Resetting device... \n"));
        QVERIFY(!window.isConnected());
        QCOMPARE(button(window, "btnReset")->text(), QString("Reset device"));
        // Connect stays disabled while the reset is under way, so the user cannot start a second
        // connection beside the automatic one.
        QVERIFY(!button(window, "btnConnect")->isEnabled());
        QVERIFY(
            QTest::qWaitFor([&] { return window.isConnected(); }, korvane::testing::kPatienceMs));
        QVERIFY(board->receivedCommands().contains("<X>"));
        // A <Q> after the <X> shows that the board was identified afresh and not just assumed to
        // be the same one.
        QCOMPARE(board->receivedCommands().last(), QString("<Q>"));
    }

    // Manufacturer and serial number are added in brackets when they are known; the modem entry
    // has neither and gets no brackets.
    void theListShowsWhatIsKnownOfEachPort() {
        SettingsFolder settings;
        auto board = startBoard();
        PortEntry known = arduino(*board);
        known.manufacturer = "Korvane";
        known.serialNumber = "SIM-1";
        AcquisitionWindow window(portsOf({{"/dev/null", "Modem"}, known}), fastTiming());
        const QComboBox* ports = control<QComboBox>(window, "cmbComs");
        QCOMPARE(ports->itemText(0), QString("/dev/null - Modem"));
        QCOMPARE(ports->itemText(1),
                 board->portPath() + " - Arduino (simulated board) [Korvane, serial SIM-1]");
        // The board's port is still chosen and connected by itself.
        QCOMPARE(ports->currentIndex(), 1);
        QVERIFY(waitForPane(window, "CTA"));
        QVERIFY(window.isConnected());
    }

    void aTypedNameConnectsInEitherForm_data() {
        QTest::addColumn<bool>("shortForm");
        QTest::newRow("as a path") << false;
        QTest::newRow("without /dev/") << true; // as QSerialPortInfo::portName() has it
    }
    // The port list is empty, so the name can only come from the edited text. For /dev/pts/7 the
    // short form typed is "pts/7 - sim", and the window has to drop the description and find the
    // device.
    void aTypedNameConnectsInEitherForm() {
        QFETCH(bool, shortForm);
        SettingsFolder settings;
        auto board = startBoard();
        AcquisitionWindow window(portsOf({}), fastTiming());
        QString name = board->portPath();
        if (shortForm)
            name.remove(0, QString("/dev/").size());
        control<QComboBox>(window, "cmbComs")->setEditText(name + " - sim");
        button(window, "btnConnect")->click();
        QVERIFY(
            QTest::qWaitFor([&] { return window.isConnected(); }, korvane::testing::kPatienceMs));
        QCOMPARE(board->receivedCommands(), (QStringList{"<0,0,0>", "<Q>"}));
    }

    void closingDuringABlockStopsTheBoard() {
        SettingsFolder settings;
        auto board = startBoard();
        auto window = std::make_unique<AcquisitionWindow>(portsOf({arduino(*board)}), fastTiming());
        QVERIFY(
            QTest::qWaitFor([&] { return window->isConnected(); }, korvane::testing::kPatienceMs));
        // Without subtraction no zeros are needed first, which is what makes btnAcq available
        // right after connecting.
        control<QCheckBox>(*window, "chkSubZeros")->click();
        control<QCheckBox>(*window, "chkSave")->click(); // no folder chooser before the run
        // A block of 60 s is still far from its end when the first ten lines have gone out, so the
        // close falls in the middle of it.
        window->findChild<QLineEdit*>("entAcqTime")->setText("60");
        button(*window, "btnAcq")->click();
        QVERIFY(QTest::qWaitFor([&] { return board->linesSentInBlock() > 10; },
                                korvane::testing::kPatienceMs));
        window->close();
        window.reset();
        // Once the window is destroyed nothing more can be sent, so the stop must have reached the
        // board by now.
        QCOMPARE(board->receivedCommands().last(), QString("<0,0,0>"));
        // The board ends its block in its own time after receiving the stop, hence a wait and not
        // a direct check.
        QVERIFY(QTest::qWaitFor([&] { return !board->blockInProgress(); },
                                korvane::testing::kPatienceMs));
    }

    // There is nothing to compare at the end: the test passes if the window can be destroyed while
    // its device thread still waits for a reply, without hanging or crashing.
    void closingDuringIdentificationEndsCleanly() {
        SettingsFolder settings;
        sim::BoardConfig config;
        config.faults.silentIdentification = true;
        auto board = startBoard(config);
        auto window = std::make_unique<AcquisitionWindow>(portsOf({arduino(*board)}), fastTiming());
        window->show();
        // This gives the identification time to get under way, so that the close interrupts it.
        QTest::qWait(100);
        window->close();
        window.reset();
    }
};

// QTEST_MAIN creates the application object that widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestConnection)
#include "test_connection.moc"
