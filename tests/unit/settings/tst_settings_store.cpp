// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file on disk: where it lives, the first write, re-read-and-merge, foreign
// sections, unreadable and unwritable locations, and that a failed write leaves the old file.
#include "settings/settings_store.h"
#include "settings_files.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace korvane::settings;

namespace {

QString joined(const QStringList& errors) {
    return errors.join(u" | ");
}

} // namespace

class TestSettingsStore : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void locationFollowsAppData();
    void firstWriteCreatesFolderAndFile();
    void readGivesStoredValuesAndNoErrorWhenMissing();
    void writeMergesFileIntoMemory();
    void handAddedSectionSurvivesEveryRewrite();
    void notIniIsReportedKeptAndReplacedWithCopy();
    void unwritableLocationReportsWithoutCrashing_data();
    void unwritableLocationReportsWithoutCrashing();
    void failedWriteLeavesOldFileIntact();
    void eightBitFileIsKeptOnRewrite();
    void invalidKeyIsRefused();
    void severalValuesGoOutInOneRewrite();
    void invalidValuesInAListAreLeftOut();

private:
    QString path() const { return m_dir->path() + "/appdata/Korvane/config.ini"; }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSettingsStore::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("APPDATA", QFile::encodeName(m_dir->path() + "/appdata"));
}

void TestSettingsStore::cleanup() {
    qunsetenv("APPDATA");
    m_dir.reset();
}

void TestSettingsStore::locationFollowsAppData() {
    QCOMPARE(SettingsStore::defaultFilePath(), path());
    QCOMPARE(SettingsStore().filePath(), path());
    const QString fallback =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        "/Korvane/config.ini";
    qputenv("APPDATA", "");
    QCOMPARE(SettingsStore::defaultFilePath(), fallback);
    qunsetenv("APPDATA");
    QCOMPARE(SettingsStore::defaultFilePath(), fallback);
}

void TestSettingsStore::firstWriteCreatesFolderAndFile() {
    SettingsStore store;
    QVERIFY(!QFileInfo::exists(QFileInfo(path()).absolutePath()));
    QCOMPARE(joined(store.write("filttype", "lowpass")), QString());
    QCOMPARE(readAll(path()), QByteArray("[general]\nfilttype = lowpass\n\n"));
    QCOMPARE(joined(store.write("plottype", "raw")), QString());
    QCOMPARE(joined(store.write("dir", "")), QString());
    QCOMPARE(readAll(path()),
             QByteArray("[general]\nfilttype = lowpass\nplottype = raw\ndir = \n\n"));

    // A new file written to another section first still starts with "general".
    QFile::remove(path());
    SettingsStore fresh;
    QCOMPARE(joined(fresh.write("k", "v", "extra")), QString());
    QCOMPARE(readAll(path()), QByteArray("[general]\n\n[extra]\nk = v\n\n"));
}

void TestSettingsStore::readGivesStoredValuesAndNoErrorWhenMissing() {
    SettingsStore missing;
    const auto none = missing.read();
    QCOMPARE(none.error, QString());
    QVERIFY(none.document.isEmpty());

    writeAll(path(), "; hand-edited\n[general]\nRATE=250\nzero_3 = abc\n");
    SettingsStore store;
    const auto result = store.read();
    QCOMPARE(result.error, QString());
    QCOMPARE(readText(result.document, keys::kRate), QString("250"));
    QVERIFY(!isNumber(*readText(result.document, keys::zero(3))));
    QCOMPARE(readText(result.document, keys::kDir), std::nullopt);
    QCOMPARE(store.document(), result.document);
    QCOMPARE(readAll(path()), QByteArray("; hand-edited\n[general]\nRATE=250\nzero_3 = abc\n"));
}

void TestSettingsStore::writeMergesFileIntoMemory() {
    SettingsStore store;
    QVERIFY(store.write("a", "1").isEmpty());
    QVERIFY(store.write("b", "2").isEmpty());
    // Edited behind the program's back: "a" removed, "b" changed, "c" added.
    writeAll(path(), "[general]\nb = 20\nc = 3\n");
    QVERIFY(store.write("d", "4").isEmpty());
    QCOMPARE(readAll(path()), QByteArray("[general]\na = 1\nb = 20\nc = 3\nd = 4\n\n"));
    QCOMPARE(readText(store.document(), u"b"), QString("20"));
}

void TestSettingsStore::handAddedSectionSurvivesEveryRewrite() {
    writeAll(path(), "[general]\nrate = 100\n\n[mine]\nNote = keep me\n# a comment\nother : x\n");
    SettingsStore store;
    QCOMPARE(store.read().error, QString());
    const QList<std::pair<QString, QString>> writes = {
        {"rate", "200"}, {"filttype", "highpass"}, {"plottype", "raw"}, {"rate", "300"}};
    for (const auto& [key, value] : writes) {
        QCOMPARE(joined(store.write(key, value)), QString());
        const QByteArray text = readAll(path());
        QVERIFY2(text.endsWith("[mine]\nnote = keep me\nother = x\n\n"), text.constData());
    }
    QCOMPARE(joined(store.write("k", "v", "extra")), QString());
    QCOMPARE(readAll(path()), QByteArray("[general]\nrate = 300\nfilttype = highpass\nplottype = "
                                         "raw\n\n[mine]\nnote = keep me\nother = x\n\n"
                                         "[extra]\nk = v\n\n"));
}

void TestSettingsStore::notIniIsReportedKeptAndReplacedWithCopy() {
    const QByteArray junk = "this was never an INI file\n";
    writeAll(path(), junk);
    SettingsStore store;
    const auto result = store.read();
    QVERIFY(result.error.contains("not an INI file"));
    QVERIFY(result.error.contains(QDir::toNativeSeparators(path())));
    QVERIFY(result.document.isEmpty());
    QCOMPARE(readAll(path()), junk); // reading never touches it

    const QStringList errors = store.write("filttype", "lowpass");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains("replaced") && errors[0].contains(".bak"), qPrintable(errors[0]));
    QCOMPARE(readAll(path()), QByteArray("[general]\nfilttype = lowpass\n\n"));
    QCOMPARE(readAll(path() + ".bak"), junk);

    QCOMPARE(joined(store.write("plottype", "raw")), QString()); // reported once only
}

// Runs as root in CI, where permissions stop nothing: the location is blocked by the kind of
// file standing in the way instead.
void TestSettingsStore::unwritableLocationReportsWithoutCrashing_data() {
    QTest::addColumn<bool>("folderIsFile");
    QTest::addColumn<int>("errorCount");

    // Folder cannot be created, and the write fails after it.
    QTest::newRow("file where the folder belongs") << true << 2;
    // The settings file cannot be read, and cannot be replaced.
    QTest::newRow("folder where the file belongs") << false << 2;
}

void TestSettingsStore::unwritableLocationReportsWithoutCrashing() {
    QFETCH(bool, folderIsFile);
    QFETCH(int, errorCount);
    const QString folder = QFileInfo(path()).absolutePath();
    if (folderIsFile)
        writeAll(folder, "blocker");
    else
        QVERIFY(QDir().mkpath(path()));

    SettingsStore store;
    const auto result = store.read();
    QCOMPARE(result.error.isEmpty(), folderIsFile); // a blocked folder just means no file
    QVERIFY(result.document.isEmpty());

    const QStringList errors = store.write("rate", "100");
    QCOMPARE(errors.size(), errorCount);
    for (const QString& error : errors)
        QVERIFY2(error.contains(QDir::toNativeSeparators(folder)), qPrintable(error));
    QVERIFY2(errors.last().startsWith("Cannot write the settings file"),
             qPrintable(joined(errors)));
    if (folderIsFile)
        QCOMPARE(readAll(folder), QByteArray("blocker"));
    else
        QVERIFY(QFileInfo(path()).isDir());
}

// The write is made to fail half-way: a file size limit (which binds root too) stops it after
// a few bytes. Writing in place would leave a torn file holding those bytes.
void TestSettingsStore::failedWriteLeavesOldFileIntact() {
#ifndef Q_OS_UNIX
    QSKIP("needs setrlimit");
#else
    SettingsStore store;
    QVERIFY(store.write("rate", "100").isEmpty());
    QVERIFY(store.write("prefix", "run_").isEmpty());
    const QByteArray old = readAll(path());

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 16;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const QStringList errors = store.write("dir", QString(200, u'd'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].startsWith("Cannot write the settings file"), qPrintable(errors[0]));
    QCOMPARE(readAll(path()), old);
    QCOMPARE(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files | QDir::Hidden),
             QStringList{"config.ini"}); // no temporary file left behind

    // The value is not lost: it stays in memory and goes out with the next write.
    QVERIFY(store.write("cut", "50").isEmpty());
    QCOMPARE(readAll(path()), "[general]\nrate = 100\nprefix = run_\ndir = " +
                                  QByteArray(200, 'd') + "\ncut = 50\n\n");
#endif
}

void TestSettingsStore::eightBitFileIsKeptOnRewrite() {
    writeAll(path(), "[general]\ndir = C:\\Messungen f\xfcr Kanal\n");
    SettingsStore store;
    QCOMPARE(readText(store.read().document, keys::kDir),
             QString::fromUtf8("C:\\Messungen für Kanal"));
    QVERIFY(store.write("rate", "100").isEmpty());
    QCOMPARE(readAll(path()),
             QByteArray("[general]\ndir = C:\\Messungen f\xc3\xbcr Kanal\nrate = 100\n\n"));
}

void TestSettingsStore::invalidKeyIsRefused() {
    SettingsStore store;
    const QStringList errors = store.write("a = b", "1");
    QCOMPARE(errors.size(), 1);
    QVERIFY(!QFileInfo::exists(path()));
    QVERIFY(store.document().isEmpty());
}

// The list is applied as if its values were written one by one: keys already in the file
// stay where they are, new ones follow in the list's order, a repeated key takes its last
// value at its first position, and the file's own edits still win for keys not in the list.
void TestSettingsStore::severalValuesGoOutInOneRewrite() {
    writeAll(path(), "[general]\nrate = 100\nprefix = run_\n\n[mine]\nnote = keep me\n");
    SettingsStore store;
    QCOMPARE(store.read().error, QString());
    writeAll(path(), "[general]\nrate = 100\nprefix = edited\n\n[mine]\nnote = keep me\n");
    const std::vector<SettingsValue> values = {
        {QString(kGeneral), "cut", "40"},   {"extra", "k", "v"},
        {QString(kGeneral), "rate", "200"}, {QString(kGeneral), "Order", "4"},
        {QString(kGeneral), "CUT", "50"},   {"mine", "other", "x"}};
    QCOMPARE(joined(store.write(values)), QString());
    QCOMPARE(readAll(path()), QByteArray("[general]\nrate = 200\nprefix = edited\ncut = 50\n"
                                         "order = 4\n\n[mine]\nnote = keep me\nother = x\n\n"
                                         "[extra]\nk = v\n\n"));

    // The same values one by one give the same file.
    const QString other = m_dir->path() + "/one-by-one/config.ini";
    writeAll(other, "[general]\nrate = 100\nprefix = edited\n\n[mine]\nnote = keep me\n");
    SettingsStore single(other);
    for (const SettingsValue& v : values)
        QCOMPARE(joined(single.write(v.key, v.value, v.section)), QString());
    QCOMPARE(readAll(other), readAll(path()));
}

void TestSettingsStore::invalidValuesInAListAreLeftOut() {
    SettingsStore store;
    const std::vector<SettingsValue> bad = {{QString(kGeneral), "a = b", "1"},
                                            {"two\nlines", "rate", "1"}};
    const QStringList texts = {
        R"(Invalid settings key "a = b" in section "general"; not stored)",
        "Invalid settings key \"rate\" in section \"two\nlines\"; not stored"};
    QCOMPARE(store.write(bad), texts);
    QVERIFY(!QFileInfo::exists(path())); // nothing valid: the file is not even created

    std::vector<SettingsValue> mixed = bad;
    mixed.insert(mixed.begin() + 1, {QString(kGeneral), "rate", "100"});
    QCOMPARE(store.write(mixed), texts);
    QCOMPARE(readAll(path()), QByteArray("[general]\nrate = 100\n\n"));
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settings_store.moc"
