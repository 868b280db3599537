// SPDX-License-Identifier: GPL-3.0-or-later
// The per-edit character checks, on their own and in a real field (typed, pasted, set by
// the program).
#include "app/checked_line_edit.h"
#include "app/entry_checks.h"

#include <QApplication>
#include <QClipboard>
#include <QTest>

using namespace korvane;

// Tests the entry checks at three levels: checkChanged judges a run of characters, diffEdit finds
// the run that an edit removed and inserted, and CheckedLineEdit applies a check to a live field.
// The first two are plain functions driven by tables, the check travelling as a metatype column.
// The field tests then show that a refused keystroke or paste keeps the old text, while refused
// text from setCheckedText leaves the field empty.
Q_DECLARE_METATYPE(korvane::EntryCheck)

class TestEntryChecks : public QObject {
    Q_OBJECT
private slots:
    void checks_data() {
        QTest::addColumn<EntryCheck>("check");
        QTest::addColumn<QString>("changed");
        QTest::addColumn<bool>("allowed");
        using C = EntryCheck;
        QTest::newRow("real: digits point minus") << C::RealNumber << "-1.25" << true;
        // Characters are judged one by one, not the number they form, so a passed check does not
        // mean that the text converts to a number.
        QTest::newRow("real: 1.2.3 passes the check") << C::RealNumber << "1.2.3" << true;
        QTest::newRow("real: exponent refused") << C::RealNumber << "1e-3" << false;
        QTest::newRow("real: blank refused") << C::RealNumber << " " << false;
        QTest::newRow("int: digits") << C::PositiveInteger << "0123" << true;
        QTest::newRow("int: letter") << C::PositiveInteger << "12a" << false;
        QTest::newRow("int: minus") << C::PositiveInteger << "-1" << false;
        // U+0663 is a decimal digit in Unicode, so a test such as QChar::isDigit would let it in;
        // the check must accept 0 to 9 alone.
        QTest::newRow("int: other script digit") << C::PositiveInteger << "\u0663" << false;
        QTest::newRow("file: plain") << C::FileName << "run_ 1.a" << true;
        for (const char* bad : {"<", ">", ":", "\"", "/", "|", "\\", "?", "*", "'", ","})
            QTest::newRow(qPrintable(QString("file: %1").arg(bad))) << C::FileName << bad << false;
        // A path needs the colon and both slashes, which a file name refuses; that is why the list
        // below is shorter than the one above by these three.
        QTest::newRow("dir: drive and slashes") << C::Directory << "C:\\data/runs" << true;
        for (const char* bad : {"<", ">", "\"", "|", "?", "*", "'", ","})
            QTest::newRow(qPrintable(QString("dir: %1").arg(bad))) << C::Directory << bad << false;
        QTest::newRow("none: anything") << C::None << "<>,'*" << true;
        // With no characters there is nothing to refuse; an edit that just deletes inserts an
        // empty run like this.
        QTest::newRow("empty change always passes") << C::PositiveInteger << "" << true;
    }
    void checks() {
        QFETCH(EntryCheck, check);
        QFETCH(QString, changed);
        QFETCH(bool, allowed);
        QCOMPARE(checkChanged(check, changed), allowed);
    }

    void diffFindsTheChangedRun_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("removed");
        QTest::addColumn<QString>("inserted");
        QTest::newRow("append") << "12"
                                << "12a"
                                << ""
                                << "a";
        QTest::newRow("insert middle") << "1234"
                                       << "12x34"
                                       << ""
                                       << "x";
        QTest::newRow("delete") << "12345"
                                << "125"
                                << "34"
                                << "";
        // The shared start "a" and the shared end "f" are set aside, and what lies between them is
        // the removed and the inserted run.
        QTest::newRow("replace selection") << "abcdef"
                                           << "aXYf"
                                           << "bcde"
                                           << "XY";
        // The common start and the common end could each claim all three letters of "aaa". They
        // must not overlap, or the removed run would get a negative length.
        QTest::newRow("repeated letters") << "aaa"
                                          << "aaaa"
                                          << ""
                                          << "a";
    }
    void diffFindsTheChangedRun() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, removed);
        QFETCH(QString, inserted);
        const EditDiff diff = diffEdit(before, after);
        QCOMPARE(diff.removed, removed);
        QCOMPARE(diff.inserted, inserted);
    }

    void typingIntoAFieldRefusesTheBadCharacter() {
        CheckedLineEdit field(EntryCheck::PositiveInteger);
        field.show();
        // Each key is a separate edit, so "1" and "2" are already in the field when "a" is
        // refused.
        QTest::keyClicks(&field, "12a");
        QCOMPARE(field.text(), QString("12"));
    }

    void pastingIsRefusedAsAWhole() {
        CheckedLineEdit field(EntryCheck::RealNumber);
        field.setCheckedText("0");
        field.show();
        field.selectAll();
        // Just the "e" is bad, but the paste is not filtered down to "1-3": the selected "0" must
        // still be there afterwards.
        QApplication::clipboard()->setText("1e-3");
        field.paste();
        QCOMPARE(field.text(), QString("0"));
        QApplication::clipboard()->setText("-0.5");
        // Selected again so that the paste replaces the "0"; inserted beside it, the text could
        // become "0-0.5", whose characters all pass the check.
        field.selectAll();
        field.paste();
        QCOMPARE(field.text(), QString("-0.5"));
    }

    void programMadeTextIsChecked() {
        CheckedLineEdit cut(EntryCheck::PositiveInteger);
        cut.setCheckedText("50");
        QCOMPARE(cut.text(), QString("50"));
        cut.setCheckedText("-1"); // a negative corrected cut-off: refused, field left empty
        // The earlier "50" must not stay, or an outdated value would look like the new one.
        QCOMPARE(cut.text(), QString());
        CheckedLineEdit dir(EntryCheck::Directory);
        // One apostrophe refuses the whole path; no shortened path may appear in its place.
        dir.setCheckedText("/data/it's here");
        QCOMPARE(dir.text(), QString());
    }
};

// Widgets and the clipboard need a running QApplication, which this main creates.
QTEST_MAIN(TestEntryChecks)
#include "test_entry_checks.moc"
