// SPDX-License-Identifier: GPL-3.0-or-later
// The INI document: lenient reading, the exact written form, and what survives a round trip.
#include "settings/ini_document.h"

#include <QTest>

using korvane::settings::IniDocument;

// Drives IniDocument through parse, set, value, merge and toText, often by comparing the whole
// written text. The parse tables check that loosely written input ends in one fixed form, and that
// text which is not INI is rejected with the number of the offending line. The other tests build
// documents in memory: what set accepts has to read back equal, and what it refuses has to leave
// the document as it was.
class TestIniDocument : public QObject {
    Q_OBJECT

private slots:
    void readsLenientlyAndWritesCanonically_data();
    void readsLenientlyAndWritesCanonically();
    void notIniTakesNothing_data();
    void notIniTakesNothing();
    void continuationLinesJoinWithLineFeed();
    void setKeepsOrderAndWritesEmptyValues();
    void setRefusesNamesThatWouldNotReadBack_data();
    void setRefusesNamesThatWouldNotReadBack();
    void valuesSurviveRoundTrip_data();
    void valuesSurviveRoundTrip();
    void mergeLetsOtherValuesWinAndKeepsOwnKeys();
};

void TestIniDocument::readsLenientlyAndWritesCanonically_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");

    // Text already in the written form has to come back unchanged: one blank on each side of "=",
    // the blank kept after an empty value, and an empty line after each section.
    const QString canonical = "[general]\nc1 = 1\nprefix = run_\ndir = \n\n[other]\nk = v\n\n";
    QTest::newRow("written form is kept") << canonical << canonical;
    QTest::newRow("empty text") << ""
                                << "";
    QTest::newRow("sections and keys keep their order")
        << "[zeta]\nz = 1\na = 2\n[alpha]\nm = 3\n"
        << "[zeta]\nz = 1\na = 2\n\n[alpha]\nm = 3\n\n";
    QTest::newRow("comments and blank lines")
        << "# top\n; also\n\n[general]\n   # indented comment\nrate = 50\n\n\n; end"
        << "[general]\nrate = 50\n\n";
    // A "#" or ";" starts a comment only as the first non-blank character of a line; further on it
    // belongs to the value.
    QTest::newRow("no end-of-line comments") << "[g]\na = 1 ; not a comment # nor this\n"
                                             << "[g]\na = 1 ; not a comment # nor this\n\n";
    // Blanks around names and values are trimmed, but the double blank inside "two  words" is part
    // of the value.
    QTest::newRow("odd spacing and separators")
        << "  [ general ]  \nrate=100\ncut   :   50  \nmy key  =  two  words  \nempty=\n"
        << "[general]\nrate = 100\ncut = 50\nmy key = two  words\nempty = \n\n";
    // Indentation alone does not continue a value: b stands no deeper than a, so it is a key of
    // its own.
    QTest::newRow("equally indented keys are keys") << "[g]\n   a=1\n   b=2\n"
                                                    << "[g]\na = 1\nb = 2\n\n";
    // Whichever separator comes first splits the line, and later ones stay in the value: "dir"
    // keeps its drive colon, "url" its second colon and its "=".
    QTest::newRow("first of = and : splits") << "[g]\ndir = C:\\data\\x\nurl: http://h/?a=1\n"
                                             << "[g]\ndir = C:\\data\\x\nurl = http://h/?a=1\n\n";
    QTest::newRow("keys lower-cased, section case kept") << "[General]\nSAVE = 0\nZero_3 = 1\n"
                                                         << "[General]\nsave = 0\nzero_3 = 1\n\n";
    // A and a are one key once lower-cased, so the third line replaces the value but a keeps its
    // place before b.
    QTest::newRow("duplicate key: first place, last value") << "[g]\na = 1\nb = 2\nA = 3\n"
                                                            << "[g]\na = 3\nb = 2\n\n";
    QTest::newRow("repeated section is merged") << "[g]\na = 1\n[h]\nx = 1\n[g]\nb = 2\na = 9\n"
                                                << "[g]\na = 9\nb = 2\n\n[h]\nx = 1\n\n";
    // All three line ends split lines. The byte-order mark has to be dropped first, or the first
    // line would not begin with a bracket.
    QTest::newRow("CR LF, lone CR and a byte-order mark")
        << QChar(0xFEFF) + QString("[g]\r\na = 1\r\nb = 2\rc = 3")
        << "[g]\na = 1\nb = 2\nc = 3\n\n";
    // b is indented deeper than a and would continue its value, were it not for the blank line
    // between them.
    QTest::newRow("blank line ends a value") << "[g]\na = 1\n\n  b = 2\n"
                                             << "[g]\na = 1\nb = 2\n\n";
    QTest::newRow("text after the section's bracket ignored") << "[g] ; note\na=1\n"
                                                              << "[g]\na = 1\n\n";
    QTest::newRow("empty section kept") << "[g]\n[h]\na=1\n"
                                        << "[g]\n\n[h]\na = 1\n\n";
    // Python's configparser gives both a special meaning, shared defaults and interpolation; here
    // they are an ordinary section and ordinary characters.
    QTest::newRow("DEFAULT and % are plain") << "[DEFAULT]\nx = %(y)s 100%\n"
                                             << "[DEFAULT]\nx = %(y)s 100%\n\n";
}

void TestIniDocument::readsLenientlyAndWritesCanonically() {
    QFETCH(QString, text);
    QFETCH(QString, written);
    const auto parsed = IniDocument::parse(text);
    QVERIFY2(parsed.isIni, qPrintable(parsed.errorReason));
    QCOMPARE(parsed.document.toText(), written);
}

void TestIniDocument::notIniTakesNothing_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("line");

    QTest::newRow("plain text") << "hello world\n" << 1;
    QTest::newRow("key before any section") << "# fine\na = 1\n[g]\nb = 2\n" << 2;
    QTest::newRow("line without separator") << "[g]\na = 1\njunk here\nb = 2\n" << 3;
    QTest::newRow("empty key") << "[g]\n = 1\n" << 2;
    QTest::newRow("empty section name") << "[g]\na = 1\n[  ]\n" << 3;
    QTest::newRow("unclosed section") << "[g]\n[h\n" << 2;
    QTest::newRow("binary") << QString::fromLatin1("\x89PNG\r\n\x1a\n", 8) << 1;
}

void TestIniDocument::notIniTakesNothing() {
    QFETCH(QString, text);
    QFETCH(int, line);
    const auto parsed = IniDocument::parse(text);
    QVERIFY(!parsed.isIni);
    QCOMPARE(parsed.errorLine, line);
    QVERIFY(!parsed.errorReason.isEmpty());
    QVERIFY(parsed.document.isEmpty());
}

void TestIniDocument::continuationLinesJoinWithLineFeed() {
    // Lines indented deeper than the key continue its value, whatever their indent, which is
    // stripped. The comment between them is skipped without ending the value, and the unindented
    // "next" begins a new key.
    const auto parsed = IniDocument::parse(u"[g]\nnote = first\n    second\n\t# skipped\n  third\n"
                                           "next = 1\n");
    QVERIFY(parsed.isIni);
    QCOMPARE(parsed.document.value(u"g", u"note"), QString("first\nsecond\nthird"));
    QCOMPARE(parsed.document.value(u"g", u"next"), QString("1"));
    // Each continuation line is written with a single tab, so that it reads back as part of the
    // value.
    QCOMPARE(parsed.document.toText(),
             QString("[g]\nnote = first\n\tsecond\n\tthird\nnext = 1\n\n"));
}

void TestIniDocument::setKeepsOrderAndWritesEmptyValues() {
    IniDocument doc;
    QVERIFY(doc.set("general", "rate", "100"));
    QVERIFY(doc.set("other", "x", "1"));
    // The key is stored as "dir" and joins the first section, although another section was set in
    // between.
    QVERIFY(doc.set("general", "DIR", ""));
    QVERIFY(doc.set("general", "rate", "200")); // replaced in place
    QCOMPARE(doc.toText(), QString("[general]\nrate = 200\ndir = \n\n[other]\nx = 1\n\n"));
    QCOMPARE(doc.value(u"general", u"Dir"), QString(""));
    // A missing key or section gives nullopt, which differs from the empty string of a key stored
    // without a value.
    QCOMPARE(doc.value(u"general", u"missing"), std::nullopt);
    QCOMPARE(doc.value(u"nosuch", u"rate"), std::nullopt);
    QVERIFY(!doc.hasSection(u"General"));
}

void TestIniDocument::setRefusesNamesThatWouldNotReadBack_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");

    QTest::newRow("empty key") << "general"
                               << "";
    // Reading trims blanks, so " rate" would come back as the different key "rate".
    QTest::newRow("blank around key") << "general"
                                      << " rate";
    // Written out, "a=b = v" would split at the first "=" and come back as key a with the value "b
    // = v".
    QTest::newRow("= in key") << "general"
                              << "a=b";
    QTest::newRow(": in key") << "general"
                              << "a:b";
    QTest::newRow("comment key #") << "general"
                                   << "#a";
    QTest::newRow("comment key ;") << "general"
                                   << ";a";
    // "[a] = v" would read as the header of a section a, since text after the bracket is ignored.
    QTest::newRow("section-like key") << "general"
                                      << "[a]";
    QTest::newRow("line break in key") << "general"
                                       << "a\nb";
    QTest::newRow("empty section") << ""
                                   << "a";
    QTest::newRow("blank around section") << "general "
                                          << "a";
    QTest::newRow("line break in section") << "gen\neral"
                                           << "a";
}

void TestIniDocument::setRefusesNamesThatWouldNotReadBack() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    IniDocument doc;
    QVERIFY(doc.set("general", "rate", "1"));
    // The document already holds an entry, so the comparison also notices a refused set that
    // dropped or altered something stored earlier.
    const IniDocument before = doc;
    QVERIFY(!doc.set(section, key, "v"));
    QCOMPARE(doc, before);
}

void TestIniDocument::valuesSurviveRoundTrip_data() {
    QTest::addColumn<QString>("value");

    QTest::newRow("empty") << "";
    QTest::newRow("separators inside") << "a = b : c";
    QTest::newRow("comment marks inside") << "x # y ; z";
    QTest::newRow("section-like value") << "[general]";
    QTest::newRow("windows path") << "C:\\Users\\lab\\data run";
    QTest::newRow("non-ASCII") << QString::fromUtf8("Messung für Kanal 3 – データ");
    // The second line survives because it is written indented; at the line's start it would be a
    // line without a separator.
    QTest::newRow("two lines") << "first\nsecond";
    QTest::newRow("percent") << "100%";
}

void TestIniDocument::valuesSurviveRoundTrip() {
    QFETCH(QString, value);
    IniDocument doc;
    // The neighbours before and after show whether the value spilled into another entry or
    // swallowed one.
    QVERIFY(doc.set("general", "before", "1"));
    QVERIFY(doc.set("general", "key", value));
    QVERIFY(doc.set("general", "after", "2"));
    // The name itself contains a "]". A reader that cut the header at the first one would get
    // "[odd" back.
    QVERIFY(doc.set("[odd] section", "k", "v"));
    const auto parsed = IniDocument::parse(doc.toText());
    QVERIFY2(parsed.isIni, qPrintable(parsed.errorReason));
    QCOMPARE(parsed.document, doc);
}

void TestIniDocument::mergeLetsOtherValuesWinAndKeepsOwnKeys() {
    IniDocument memory;
    memory.set("general", "a", "1");
    memory.set("general", "b", "2");
    memory.set("mine", "x", "1");
    IniDocument file;
    file.set("other", "k", "v");
    file.set("general", "c", "3");
    file.set("general", "b", "20");

    // Own sections and keys keep their places whatever the order in the other document: b takes 20
    // where it stands, c goes to the end of its section and [other] to the end of the text.
    memory.merge(file);
    QCOMPARE(memory.toText(),
             QString("[general]\na = 1\nb = 20\nc = 3\n\n[mine]\nx = 1\n\n[other]\nk = v\n\n"));
}

QTEST_APPLESS_MAIN(TestIniDocument)
#include "tst_ini_document.moc"
