// SPDX-License-Identifier: GPL-3.0-or-later
// Every control of the real window has a tooltip from the one table, and a field's tooltip
// says what it accepts.
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"
#include "app/tooltips.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QRegularExpression>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>

using namespace korvane;

class TestTooltips : public QObject {
    Q_OBJECT
private slots:
    void everyControlSaysWhatItDoes() {
        QTemporaryDir settings;
        qputenv("APPDATA", settings.path().toLocal8Bit());
        AcquisitionWindow w([] { return QList<PortEntry>{}; });
        // No entry of the table names a control that is not there (a renamed control).
        QCOMPARE(applyTooltips(&w), QStringList{});

        QStringList without;
        int controls = 0;
        for (QWidget* widget : w.findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(widget) ||
                                 qobject_cast<QLineEdit*>(widget) ||
                                 qobject_cast<QComboBox*>(widget);
            // Qt's own parts of other controls (the tab bars' scroll arrows, a tool bar's
            // overflow button, a table's corner, the port list's line edit) are not ours.
            const QString name = widget->objectName();
            if (!control || name.isEmpty() || name.startsWith("qt_") ||
                qobject_cast<QTabBar*>(widget->parentWidget()) ||
                qobject_cast<QComboBox*>(widget->parentWidget()))
                continue;
            ++controls;
            if (widget->toolTip().trimmed().isEmpty())
                without << widget->objectName() + " (" + widget->metaObject()->className() + ")";
        }
        QVERIFY(controls > 80); // sixteen channel boxes, zeros and factors among them
        QVERIFY2(without.isEmpty(), qPrintable(without.join(", ")));
    }

    // A field that checks its keys names the range it takes.
    void fieldsGiveTheirRange() {
        QTemporaryDir settings;
        qputenv("APPDATA", settings.path().toLocal8Bit());
        AcquisitionWindow w([] { return QList<PortEntry>{}; });
        for (CheckedLineEdit* field : w.findChildren<CheckedLineEdit*>()) {
            const QString tip = field->toolTip();
            const QString name = field->objectName();
            if (QRegularExpression("^ent(Zero|Cal)\\d+$").match(name).hasMatch())
                QVERIFY2(tip.contains("real number"), qPrintable(name));
            else if (name == "entDec")
                QVERIFY2(tip.contains("0 to 17"), qPrintable(name));
            else if (name == "entConvTarget")
                QVERIFY2(tip.contains("real number above 0 and at most 100"), qPrintable(name));
            else if (name != "entDir" && name != "entPrefix" && name != "entComment" &&
                     name != "entConvQuantity")
                QVERIFY2(tip.contains("whole number"), qPrintable(name + ": " + tip));
        }
        QVERIFY(w.findChild<CheckedLineEdit*>("entZero16")->toolTip().contains("channel 16"));
        QVERIFY(w.findChild<QWidget*>("chkChan9")->toolTip().contains("channel 9"));
    }
};

QTEST_MAIN(TestTooltips)
#include "test_tooltips.moc"
