// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file as the window reads it at start-up and rewrites it on every change.
#include "../common/run_fixture.h"

#include <QApplication>
#include <QFocusEvent>
#include <QRadioButton>

using namespace korvane;
using namespace korvane::testing;

namespace {
// Replaces the whole settings file, since opening with WriteOnly truncates what was there. The
// folder is made first because QFile does not create missing directories. The QFile destructor
// closes and flushes the file on return, so a window built on the next line reads the complete
// text.
void writeConfigFile(const SettingsFolder& settings, const QString& text) {
    QDir().mkpath(settings.path() + "/Korvane");
    QFile file(settings.configFile());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
}

// setText() alone does not make a QLineEdit emit editingFinished; losing the focus does. The event
// is sent directly and handled before sendEvent() returns, so it works on a window that was never
// shown. The reason matters: Qt emits nothing for a popup or window-activation change, but does
// for Tab.
void leave(QLineEdit* entry) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(entry, &out);
}
} // namespace

// Each test declares its SettingsFolder before the window, because the file is read while the
// window is being built and the folder must outlive it. Anything a test wants loaded is therefore
// written before the constructor runs.
class TestSettingsWindow : public QObject {
    Q_OBJECT
private slots:
    void firstStartWritesTheDefaults() {
        SettingsFolder settings;
        AcquisitionWindow w(portsOf({}), fastTiming());
        // Settings are written off the UI thread, shortly after start-up.
        QTRY_VERIFY_WITH_TIMEOUT(readFile(settings.configFile()).contains("plottype = raw\n"),
                                 korvane::testing::kPatienceMs);
        // The wait above polls for one line only; the remaining checks share this single snapshot
        // of the file.
        const QString text = readFile(settings.configFile());
        QVERIFY2(text.startsWith("[general]\n"), qPrintable(text));
        QVERIFY(text.contains("filttype = lowpass\n"));
        QVERIFY(text.contains("plottype = raw\n"));
        // The section is closed by an empty line, the same shape the other tests use when they
        // write a file by hand.
        QVERIFY(text.endsWith("\n\n"));
        QCOMPARE(field(w, "entRate")->text(), QString("100"));
        QCOMPARE(field(w, "entZeroTime")->text(), QString("5"));
        QCOMPARE(field(w, "entAcqTime")->text(), QString("10"));
        QCOMPARE(field(w, "entPrefix")->text(), QString("run_"));
        QCOMPARE(field(w, "entDec")->text(), QString("3"));
        QCOMPARE(field(w, "entOrder")->text(), QString("3"));
        QCOMPARE(field(w, "entCut")->text(), QString("50"));
        QCOMPARE(field(w, "entDir")->text(), QString());
        QCOMPARE(field(w, "entRun")->text(), QString("1"));
        QCOMPARE(field(w, "entCal16")->text(), QString("0.000157"));
        QVERIFY(control<QRadioButton>(w, "radFiltLow")->isChecked());
        QVERIFY(control<QRadioButton>(w, "radPlotRaw")->isChecked());
        QCOMPARE(w.baud(), 1000000);
    }

    // Each row holds one line for the [general] section, the object name of a widget, and what
    // that widget must show. The last column is read by widget type: literal text for a line edit,
    // checked or unchecked for a button, hidden for anything else.
    void storedValuesAreAppliedOrIgnored_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("shown");
        QTest::newRow("filttype bandpass means highpass") << "filttype = bandpass"
                                                          << "radFiltHigh"
                                                          << "checked";
        QTest::newRow("plottype int") << "plottype = int"
                                      << "radPlotInt"
                                      << "checked";
        QTest::newRow("plottype other means raw") << "plottype = bars"
                                                  << "radPlotRaw"
                                                  << "checked";
        QTest::newRow("zero that is not a number") << "zero_3 = abc"
                                                   << "entZero3"
                                                   << "0";
        // 1e-3 parses as a number, yet the field ends up empty rather than showing 0.001, while
        // the plain decimal 0.25 in the next row is accepted.
        QTest::newRow("factor that is a number") << "cal_2 = 1e-3"
                                                 << "entCal2"
                                                 << "";
        QTest::newRow("factor in the field's alphabet") << "cal_2 = 0.25"
                                                        << "entCal2"
                                                        << "0.25";
        // A refused rate leaves the field blank; it does not fall back to the default of 100.
        QTest::newRow("rate refused by the field check") << "rate = 12a"
                                                         << "entRate"
                                                         << "";
        QTest::newRow("empty value") << "prefix = "
                                     << "entPrefix"
                                     << "";
        QTest::newRow("channel off") << "c7 = 0"
                                     << "chkChan7"
                                     << "unchecked";
        // Only a whole number can switch a channel off here: 0 does in the row above, while a word
        // leaves it on.
        QTest::newRow("channel not a whole number") << "c7 = yes"
                                                    << "chkChan7"
                                                    << "checked";
        QTest::newRow("save off hides the group") << "save = 0"
                                                  << "frmSave"
                                                  << "hidden";
    }
    void storedValuesAreAppliedOrIgnored() {
        QFETCH(QString, stored);
        QFETCH(QString, control);
        QFETCH(QString, shown);
        SettingsFolder settings;
        writeConfigFile(settings, "[general]\n" + stored + "\n\n");
        AcquisitionWindow w(portsOf({}), fastTiming());
        // isVisible() is false for every child of a window that is not shown, so without this the
        // check for a hidden group would pass whatever the setting did.
        w.show();
        QWidget* widget = w.findChild<QWidget*>(control);
        QVERIFY(widget);
        // The most specific types are tried first; a widget that is neither a line edit nor a
        // button is judged by its visibility alone.
        if (auto* entry = qobject_cast<QLineEdit*>(widget))
            QCOMPARE(entry->text(), shown);
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            QCOMPARE(button->isChecked(), shown == "checked");
        else
            QCOMPARE(widget->isVisible(), shown != "hidden");
    }

    // No control is touched: loading the old value is enough to get the file rewritten. The write
    // is asynchronous, hence the polling.
    void bandpassIsRewrittenAsHighpass() {
        SettingsFolder settings;
        writeConfigFile(settings, "[general]\nfilttype = bandpass\n\n");
        AcquisitionWindow w(portsOf({}), fastTiming());
        QTRY_VERIFY_WITH_TIMEOUT(readFile(settings.configFile()).contains("filttype = highpass\n"),
                                 korvane::testing::kPatienceMs);
    }

    void baudAndDebugAreUsed() {
        SettingsFolder settings;
        writeConfigFile(
            settings, "[general]\nbaud = 115200\ndebug = 1\nsubtract = 0\n"
                      "c1 = 1\nc2 = 1\n" +
                          [] {
                              // Switches off channels 3 to 16, so that the saved rows have just
                              // the time and two channel columns.
                              QString off;
                              for (int n = 3; n <= 16; ++n)
                                  off += QString("c%1 = 0\n").arg(n);
                              return off;
                          }() +
                          "cal_1 = 1\ncal_2 = 1\nrate = 50\nmaintime = 1\n\n");
        QTemporaryDir files;
        sim::BoardConfig config;
        config.flatOut = true;
        auto board = startBoard(config);
        AcquisitionWindow w(portsOf({arduino(*board)}), fastTiming());
        QCOMPARE(w.baud(), 115200);
        QVERIFY(waitConnected(w));
        field(w, "entDir")->setText(files.path());
        button(w, "btnAcq")->click();
        QVERIFY(waitRunEnd(w));
        const QStringList saved = savedFiles(files.path());
        QCOMPARE(saved.size(), 3);
        // Synthetic counts: 1000 x the group index, with a random part every tenth line.
        const QStringList lines = readFile(files.path() + "/" + saved[0]).split('\n');
        // Nine header lines come first, so index 9 is row 0 at time zero. At 50 rows per second
        // each row adds 1/50 = 0.02 s, giving 0.0200 and 0.0400 for the next two. With factors of
        // 1 and no subtraction, group indexes 0 and 1 come out as 0.000 and 1000.000.
        QVERIFY(lines[9].startsWith("0.0000\t")); // the first row has a random part
        QCOMPARE(lines[10], QString("0.0200\t0.000\t1000.000\t"));
        QCOMPARE(lines[11], QString("0.0400\t0.000\t1000.000\t"));
    }

    void aRestartRestoresEveryField() {
        SettingsFolder settings;
        const std::pair<const char*, const char*> edits[] = {
            {"entRate", "250"},      {"entZeroTime", "7"},  {"entAcqTime", "42"},
            {"entDir", "/data/lab"}, {"entPrefix", "cal_"}, {"entDec", "5"},
            {"entOrder", "4"},       {"entCut", "20"},      {"entZero4", "-1.5"},
            {"entCal9", "0.002"}};
        {
            // The inner scope destroys the first window before the second one reads the file, so
            // the values compared below can only have come through the settings.
            AcquisitionWindow w(portsOf({}), fastTiming());
            for (const auto& [name, text] : edits) {
                field(w, name)->setText(text);
                leave(field(w, name));
            }
            // click() toggles, so these two boxes go from on to off, which is what the second
            // window must show.
            box(w, "chkChan6")->click();
            box(w, "chkFilt")->click();
            control<QRadioButton>(w, "radFiltHigh")->click();
            control<QRadioButton>(w, "radPlotFilt")->click();
            QCOMPARE(w.decimalPlaces(), 5);
        }
        AcquisitionWindow w(portsOf({}), fastTiming());
        for (const auto& [name, text] : edits)
            QCOMPARE(field(w, name)->text(), QString(text));
        QCOMPARE(field(w, "entZero6")->text(), QString("0")); // cleared by the channel change
        QVERIFY(!box(w, "chkChan6")->isChecked());
        QVERIFY(!box(w, "chkFilt")->isChecked());
        QVERIFY(control<QRadioButton>(w, "radFiltHigh")->isChecked());
        QVERIFY(control<QRadioButton>(w, "radPlotFilt")->isChecked());
        QCOMPARE(w.decimalPlaces(), 5);
    }

    void otherSectionsSurviveAndBadFilesDoNotStopStartUp() {
        SettingsFolder settings;
        writeConfigFile(settings, "[general]\nrate = 80\n\n[lab]\nowner = K. Smith\n\n");
        {
            AcquisitionWindow w(portsOf({}), fastTiming());
            field(w, "entRate")->setText("90");
            leave(field(w, "entRate"));
        }
        // Read without polling, unlike the start-up tests: the edit has to be on disk by the time
        // the window's destructor returns.
        const QString text = readFile(settings.configFile());
        QVERIFY(text.contains("[lab]\nowner = K. Smith\n"));
        QVERIFY(text.contains("rate = 90\n"));

        // This overwrites the valid file from the first half. The new window must still start,
        // name the file in its panes, offer the port prompt, and show the default rate of 100
        // instead of the 90 saved before.
        writeConfigFile(settings, "this is not a settings file\n\x01\x02");
        AcquisitionWindow w(portsOf({}), fastTiming());
        QVERIFY(panes(w).contains("config.ini"));
        QVERIFY(panes(w).contains("Select a COM port to connect to:\n"));
        QCOMPARE(field(w, "entRate")->text(), QString("100"));
    }
};

// Supplies main() with a QApplication, which widgets need. The moc include below must stay because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsWindow)
#include "test_settings_window.moc"
