// SPDX-License-Identifier: GPL-3.0-or-later
// Reading stored values: real numbers as Python's float() takes them, whole numbers as int()
// does, the option values, and the key table itself.
#include "settings/settings_keys.h"

#include <QSet>
#include <QTest>

#include <cmath>
#include <limits>

using namespace korvane::settings;

// Checks how stored text becomes numbers and option values, and that the key table fits the file
// format. Two tables hold isNumber, toNumber and toWholeNumber to the syntax of Python's float()
// and int(). The later tests read through an IniDocument, where a value that is not a whole number
// counts as absent and value_or supplies the default. The last one sends each default from
// generalKeys through the written text and back.
class TestSettingsKeys : public QObject {
    Q_OBJECT

private slots:
    void isNumberFollowsPythonFloat_data();
    void isNumberFollowsPythonFloat();
    void wholeNumberFollowsPythonInt_data();
    void wholeNumberFollowsPythonInt();
    void readWholeNumberTreatsOthersAsAbsent();
    void optionValuesFallBack_data();
    void optionValuesFallBack();
    void everyKeySurvivesTheFile();
};

void TestSettingsKeys::isNumberFollowsPythonFloat_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<double>("value");

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto yes = [](const char* name, const QString& text, double value) {
        QTest::newRow(name) << text << true << value;
    };
    // The 0.0 only fills the column; the test returns before it looks at the value of an invalid
    // text.
    auto no = [](const char* name, const QString& text) {
        QTest::newRow(name) << text << false << 0.0;
    };
    yes("zero", "0", 0.0);
    yes("default factor", "0.000157", 0.000157);
    yes("negative", "-12.5", -12.5);
    yes("plus sign", "+3", 3.0);
    yes("blanks around", " \t 3.5 \n", 3.5);
    // The no-break space is trimmed like other white space, as Python does.
    yes("no-break space around", QString(QChar(0xA0)) + "1" + QChar(0xA0), 1.0);
    yes("leading point", ".5", 0.5);
    yes("trailing point", "5.", 5.0);
    yes("exponent", "1e-3", 0.001);
    yes("exponent upper case with sign", "-2.5E+10", -2.5e10);
    yes("exponent after point", "1.e2", 100.0);
    // An underscore is accepted only between two digits. The invalid rows below put it at an end,
    // double it, or set it beside a point or an "e".
    yes("underscores between digits", "1_000.2_5", 1000.25);
    yes("underscore in exponent", "1e1_0", 1e10);
    yes("leading zeros", "007", 7.0);
    yes("inf", "inf", inf);
    yes("signed infinity any case", "-InFiNiTy", -inf);
    yes("nan", "nan", nan);
    yes("signed nan upper case", "-NAN", nan);
    // Too large is still a valid number: the result is an infinity, not a refusal, so a caller can
    // get inf from a text made of digits alone.
    yes("overflow gives inf", "1e400", inf);
    // A 1 with 400 zeros and no exponent; the largest double is about 1.8e308.
    yes("long digits overflow", "1" + QString(400, u'0'), inf);
    yes("negative overflow", "-1e400", -inf);
    yes("underflow gives zero", "1e-400", 0.0);
    yes("fraction underflow", "0." + QString(400, u'0') + "1", 0.0);
    // This is the smallest positive double, which must not be taken for an underflow and become
    // zero.
    yes("subnormal", "4.9e-324", 4.9e-324);
    no("empty", "");
    no("blank", "   ");
    no("two points", "1.2.3");
    no("double minus", "--");
    no("double sign", "+-1");
    no("blank after sign", "- 1");
    no("inner blank", "1 2");
    no("lone point", ".");
    no("exponent only", "e3");
    no("exponent without digits", "1e");
    no("exponent sign without digits", "1e+");
    // Only the point is a decimal mark.
    no("decimal comma", "1,5");
    no("hexadecimal", "0x10");
    no("trailing underscore", "1_");
    no("leading underscore", "_1");
    no("double underscore", "1__0");
    no("underscore before point", "1_.5");
    no("underscore after point", "1._5");
    no("underscore after e", "1e_1");
    // C's strtod takes this form, and hexadecimal too; Python's float() refuses both.
    no("nan with payload", "nan(1)");
    no("partial infinity", "infinit");
    no("letters", "abc");
    no("trailing letter", "1a");
    // Digits of other scripts count by their decimal value, here one and two, giving 12.
    yes("other script digits", QString::fromUtf8("١٢"), 12.0); // as float() takes them
    // The text is two characters long. A conversion by way of a C string would stop at the NUL and
    // accept the 1.
    no("nul", QString("1") + QChar(0));
}

void TestSettingsKeys::isNumberFollowsPythonFloat() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(double, value);
    QCOMPARE(isNumber(text), valid);
    const std::optional<double> got = toNumber(text);
    QCOMPARE(got.has_value(), valid);
    if (!valid)
        return;
    // A NaN is not equal to itself under ==, so this only asks whether the result is one; the sign
    // of "-NAN" is not checked.
    if (std::isnan(value))
        QVERIFY(std::isnan(*got));
    else
        QCOMPARE(*got, value);
}

void TestSettingsKeys::wholeNumberFollowsPythonInt_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("value");

    QTest::newRow("zero") << "0" << true << qint64(0);
    QTest::newRow("one") << "1" << true << qint64(1);
    QTest::newRow("baud") << "115200" << true << qint64(115200);
    QTest::newRow("blanks around") << "  3\t" << true << qint64(3);
    QTest::newRow("signs") << "-4" << true << qint64(-4);
    QTest::newRow("plus") << "+4" << true << qint64(4);
    QTest::newRow("leading zeros") << "007" << true << qint64(7);
    QTest::newRow("underscores") << "1_000_000" << true << qint64(1000000);
    QTest::newRow("largest") << "9223372036854775807" << true << std::numeric_limits<qint64>::max();
    // One more than the largest qint64. Python's int() has no such limit; here the text is refused
    // rather than wrapped to a negative number.
    QTest::newRow("too large") << "9223372036854775808" << false << qint64(0);
    // A valid real number, but not a whole one: the text is refused, not cut to 1.
    QTest::newRow("real") << "1.0" << false << qint64(0);
    QTest::newRow("exponent") << "1e3" << false << qint64(0);
    QTest::newRow("empty") << "" << false << qint64(0);
    QTest::newRow("word") << "true" << false << qint64(0);
    QTest::newRow("hexadecimal") << "0x1" << false << qint64(0);
    QTest::newRow("trailing underscore") << "1_" << false << qint64(0);
    QTest::newRow("inner blank") << "1 0" << false << qint64(0);
}

void TestSettingsKeys::wholeNumberFollowsPythonInt() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, value);
    const std::optional<qint64> got = toWholeNumber(text);
    QCOMPARE(got.has_value(), valid);
    if (valid)
        QCOMPARE(*got, value);
}

void TestSettingsKeys::readWholeNumberTreatsOthersAsAbsent() {
    const auto parsed = IniDocument::parse(u"[general]\nc1 = 0\nc2 = 1.0\nbaud = 115200\n"
                                           "debug = yes\n[other]\nc3 = 0\n");
    QVERIFY(parsed.isIni);
    const IniDocument& doc = parsed.document;
    // A stored 0 is a value in its own right and must not be mistaken for an absent key.
    QCOMPARE(readWholeNumber(doc, keys::channel(1)), qint64(0));
    QCOMPARE(readWholeNumber(doc, keys::channel(2)), std::nullopt);
    QCOMPARE(readWholeNumber(doc, keys::channel(3)), std::nullopt); // only in another section
    QCOMPARE(readWholeNumber(doc, keys::kBaud).value_or(defaults::kBaud), 115200);
    // "yes" is no whole number, so the default takes over. The stored text is still there for
    // readText, as the next check shows.
    QCOMPARE(readWholeNumber(doc, keys::kDebug).value_or(defaults::kDebug), defaults::kDebug);
    QCOMPARE(readText(doc, keys::kDebug), QString("yes"));
}

void TestSettingsKeys::optionValuesFallBack_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("filtType");
    QTest::addColumn<QString>("plotType");

    // For the filter type, absent and empty differ: without a key it is lowpass, while an empty
    // text gives highpass. The plot type is raw in both cases.
    QTest::newRow("absent") << false << ""
                            << "lowpass"
                            << "raw";
    QTest::newRow("empty") << true << ""
                           << "highpass"
                           << "raw";
    QTest::newRow("lowpass") << true << "lowpass"
                             << "lowpass"
                             << "raw";
    QTest::newRow("highpass") << true << "highpass"
                              << "highpass"
                              << "raw";
    // Of the texts in this table only the exact "lowpass" gives lowpass; the others, this one
    // included, end as highpass.
    QTest::newRow("bandpass") << true << "bandpass"
                              << "highpass"
                              << "raw";
    QTest::newRow("other case") << true << "LOWPASS"
                                << "highpass"
                                << "raw";
    // One stored text goes to both functions, so a word that only one of them knows also shows the
    // fallback of the other.
    QTest::newRow("filt") << true << "filt"
                          << "highpass"
                          << "filt";
    QTest::newRow("int") << true << "int"
                         << "highpass"
                         << "int";
    QTest::newRow("FILT") << true << "FILT"
                          << "highpass"
                          << "raw";
}

void TestSettingsKeys::optionValuesFallBack() {
    QFETCH(bool, present);
    QFETCH(QString, stored);
    QFETCH(QString, filtType);
    QFETCH(QString, plotType);
    // A QString column cannot say "no key", so the separate flag does, and the stored column is
    // then ignored.
    const std::optional<QString> value = present ? std::optional<QString>(stored) : std::nullopt;
    QCOMPARE(filtTypeFrom(value), filtType);
    QCOMPARE(plotTypeFrom(value), plotType);
}

// A key that is not lower case or not unique would be lost or overwritten on the way
// through the file; a default that does not read back would differ after the first start.
void TestSettingsKeys::everyKeySurvivesTheFile() {
    IniDocument doc;
    QSet<QString> seen;
    const QList<KeyDefault> list = generalKeys();
    for (const KeyDefault& entry : list) {
        // Uniqueness is checked before set, which would replace the earlier value without failing.
        QVERIFY2(!seen.contains(entry.key), qPrintable(entry.key));
        seen.insert(entry.key);
        QVERIFY2(doc.set(kGeneral, entry.key, entry.defaultText), qPrintable(entry.key));
    }
    // No file is touched: toText and parse are the two halves of the way through one.
    const auto parsed = IniDocument::parse(doc.toText());
    QVERIFY(parsed.isIni);
    // Compared only after the whole text is parsed, so that an entry damaged by a neighbour shows
    // up too.
    for (const KeyDefault& entry : list)
        QCOMPARE(readText(parsed.document, entry.key), entry.defaultText);
    // The table keeps the default as text and defaults::kChannel keeps it as a number; this ties
    // the two together.
    QCOMPARE(readWholeNumber(parsed.document, keys::channel(16)), qint64(defaults::kChannel));
    // The default only has to read as a number; which number is not fixed here.
    QVERIFY(isNumber(*readText(parsed.document, keys::cal(1))));
}

QTEST_APPLESS_MAIN(TestSettingsKeys)
#include "tst_settings_keys.moc"
