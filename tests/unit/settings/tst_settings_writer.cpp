// SPDX-License-Identifier: GPL-3.0-or-later
// The settings writer: coalescing, the file it leaves being the one the store would leave
// writing every value in turn, error texts reaching the owner's thread, and nothing set
// being lost on flush() or destruction.
#include "../../common/patience.h"
#include "settings/settings_writer.h"
#include "settings_files.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

using namespace korvane::settings;

namespace {

SettingsValue general(const QString& key, const QString& value) {
    return {QString(kGeneral), key, value};
}

// "key=value" in general, "section/key=value" elsewhere.
SettingsValue parsed(const QString& text) {
    const qsizetype slash = text.indexOf('/');
    const qsizetype equals = text.indexOf('=');
    const QString section = slash < 0 ? QString(kGeneral) : text.left(slash);
    return {section, text.mid(slash + 1, equals - slash - 1), text.mid(equals + 1)};
}

std::vector<SettingsValue> parsedAll(const QStringList& texts) {
    std::vector<SettingsValue> values;
    for (const QString& text : texts)
        values.push_back(parsed(text));
    return values;
}

// Every text the spy saw, in order, one batch after the other.
QStringList received(const QSignalSpy& spy) {
    QStringList texts;
    for (const QList<QVariant>& call : spy)
        texts += call.at(0).toStringList();
    return texts;
}

} // namespace

class TestSettingsWriter : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void pendingValuesCoalesce_data();
    void pendingValuesCoalesce();
    void oneListIsOneWriteInItsOrder();
    void manySetsLeaveTheLastValuesInFirstOrder();
    void behavesAsTheStore_data();
    void behavesAsTheStore();
    void errorsReachTheOwnersThread_data();
    void errorsReachTheOwnersThread();
    void destructionWritesPendingValues_data();
    void destructionWritesPendingValues();
    void settingsReadAtStartUpStayInMemory();

private:
    QString path(const QString& name = "appdata") const {
        return m_dir->path() + '/' + name + "/Korvane/config.ini";
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestSettingsWriter::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSettingsWriter::cleanup() {
    m_dir.reset();
}

void TestSettingsWriter::pendingValuesCoalesce_data() {
    QTest::addColumn<QStringList>("added");
    QTest::addColumn<QStringList>("taken");

    QTest::newRow("distinct keys keep their order")
        << QStringList{"b=1", "a=2", "c=3"} << QStringList{"b=1", "a=2", "c=3"};
    QTest::newRow("a key set again: first position, last value")
        << QStringList{"a=1", "b=2", "a=3", "c=4", "a=5"} << QStringList{"a=5", "b=2", "c=4"};
    QTest::newRow("letter case of a key does not make a new key")
        << QStringList{"Rate=1", "cut=2", "RATE=3"} << QStringList{"Rate=3", "cut=2"};
    QTest::newRow("the same key in two sections is two keys")
        << QStringList{"k=1", "extra/k=2", "k=3", "extra/k=4"} << QStringList{"k=3", "extra/k=4"};
    QTest::newRow("section names keep their letter case")
        << QStringList{"Mine/k=1", "mine/k=2"} << QStringList{"Mine/k=1", "mine/k=2"};
}

void TestSettingsWriter::pendingValuesCoalesce() {
    QFETCH(QStringList, added);
    QFETCH(QStringList, taken);
    PendingSettings pending;
    QVERIFY(pending.isEmpty());
    for (const QString& text : added)
        pending.add(parsed(text));
    QVERIFY(!pending.isEmpty());
    QCOMPARE(pending.take(), parsedAll(taken));
    QVERIFY(pending.isEmpty());
    // What was taken is gone: a key added again starts a new list.
    pending.add(parsed(added.last()));
    QCOMPARE(pending.take(), parsedAll({added.last()}));
}

// A zero run stores sixteen values at once: one write, the keys in the order given.
void TestSettingsWriter::oneListIsOneWriteInItsOrder() {
    SettingsWriter writer(SettingsStore{path()});
    std::vector<SettingsValue> zeros;
    for (int n = kChannelCount; n >= 1; --n)
        zeros.push_back(general(keys::zero(n), "0.5"));
    zeros.push_back(general(keys::zero(16), "-1.25")); // the later value wins
    writer.set(zeros);
    writer.flush();
    QCOMPARE(writer.writesDone(), quint64(1));
    QByteArray expected = "[general]\n";
    for (int n = kChannelCount; n >= 1; --n)
        expected += "zero_" + QByteArray::number(n) + (n == 16 ? " = -1.25\n" : " = 0.5\n");
    QCOMPARE(readAll(path()), expected + "\n");
}

// However the sets fall into batches, the file after flush() is the one the store leaves
// after writing each value in turn.
void TestSettingsWriter::manySetsLeaveTheLastValuesInFirstOrder() {
    SettingsWriter writer(SettingsStore{path()});
    SettingsStore oneByOne(path("reference"));
    QSignalSpy errors(&writer, &SettingsWriter::writeErrors);
    int sets = 0;
    auto set = [&](const QString& key, const QString& value, const QString& section) {
        writer.set(key, value, section);
        QVERIFY(oneByOne.write(key, value, section).isEmpty());
        ++sets;
    };
    for (int round = 0; round < 25; ++round) {
        for (int n = 1; n <= kChannelCount; ++n)
            set(keys::zero(n), QString::number(round * 100 + n), QString(kGeneral));
        set(keys::kRate, QString::number(round), QString(kGeneral));
        set("note_" + QString::number(round % 3), QString::number(round), "mine");
        if (round == 12)
            writer.flush(); // between batches: the next ones re-read what this one left
    }
    writer.flush();
    QCOMPARE(readAll(path()), readAll(path("reference")));
    QVERIFY(readAll(path()).contains("zero_16 = 2416\nrate = 24\n"));
    QVERIFY(writer.writesDone() >= 2 && writer.writesDone() <= quint64(sets));
    QCOMPARE(errors.count(), 0);
}

// The same changes through the writer and through the store, from the same file, give the
// same file, the same copy of a not-INI file and the same texts.
void TestSettingsWriter::behavesAsTheStore_data() {
    QTest::addColumn<QByteArray>("before");

    QTest::newRow("no file") << QByteArray();
    QTest::newRow("hand-added section and comments")
        << QByteArray("# by hand\n[general]\nRATE: 100\n\n[mine]\nNote = keep me\n");
    QTest::newRow("not INI") << QByteArray("this was never an INI file\n");
    QTest::newRow("8-bit text") << QByteArray("[general]\ndir = C:\\Messungen f\xfcr Kanal\n");
}

void TestSettingsWriter::behavesAsTheStore() {
    QFETCH(QByteArray, before);
    const QString viaStore = path("store"), viaWriter = path("writer");
    if (!before.isEmpty()) {
        writeAll(viaStore, before);
        writeAll(viaWriter, before);
    }
    const QStringList changes = {"rate=200", "extra/k=v", "filttype=lowpass", "mine/note=new",
                                 "rate=300"};

    SettingsStore store(viaStore);
    QStringList storeTexts;
    for (const SettingsValue& v : parsedAll(changes))
        storeTexts += store.write(v.key, v.value, v.section);

    SettingsWriter writer(SettingsStore{viaWriter});
    QSignalSpy spy(&writer, &SettingsWriter::writeErrors);
    for (const SettingsValue& v : parsedAll(changes))
        writer.set(v.key, v.value, v.section);
    writer.flush();

    QCOMPARE(readAll(viaWriter), readAll(viaStore));
    QCOMPARE(QFileInfo::exists(viaWriter + ".bak"), QFileInfo::exists(viaStore + ".bak"));
    if (QFileInfo::exists(viaStore + ".bak"))
        QCOMPARE(readAll(viaWriter + ".bak"), before);
    const QString storeFolder = QDir::toNativeSeparators(m_dir->path() + "/store");
    const QString writerFolder = QDir::toNativeSeparators(m_dir->path() + "/writer");
    QCOMPARE(received(spy), storeTexts.replaceInStrings(storeFolder, writerFolder));
}

// Runs as root in CI, where permissions stop nothing: the location is blocked by the kind of
// file standing in the way.
void TestSettingsWriter::errorsReachTheOwnersThread_data() {
    QTest::addColumn<bool>("folderIsFile");

    QTest::newRow("file where the folder belongs") << true;
    QTest::newRow("folder where the file belongs") << false;
}

void TestSettingsWriter::errorsReachTheOwnersThread() {
    QFETCH(bool, folderIsFile);
    const QString folder = QFileInfo(path()).absolutePath();
    if (folderIsFile)
        writeAll(folder, "blocker");
    else
        QVERIFY(QDir().mkpath(path()));
    // Nothing is written in either case, so the store may try first on the same location.
    const QStringList expected = SettingsStore(path()).write("rate", "100");
    QCOMPARE(expected.size(), 2);

    SettingsWriter writer(SettingsStore{path()});
    QList<QThread*> threads;
    connect(&writer, &SettingsWriter::writeErrors, this,
            [&] { threads << QThread::currentThread(); });
    QSignalSpy spy(&writer, &SettingsWriter::writeErrors);
    writer.set("rate", "100");
    // Without flush(): the texts come through the owner's event loop.
    QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, korvane::testing::kPatienceMs);
    QCOMPARE(received(spy), expected);
    QCOMPARE(threads, QList<QThread*>{QThread::currentThread()});

    // The value stays in memory and is tried again with the next write.
    writer.set("cut", "50");
    writer.flush();
    QCOMPARE(spy.count(), 2); // flush() emits what it waited for, at once
    QCOMPARE(received(spy).mid(2), expected);
}

void TestSettingsWriter::destructionWritesPendingValues_data() {
    QTest::addColumn<bool>("blocked");

    QTest::newRow("writable") << false;
    QTest::newRow("blocked: the texts are still emitted") << true;
}

void TestSettingsWriter::destructionWritesPendingValues() {
    QFETCH(bool, blocked);
    if (blocked)
        QVERIFY(QDir().mkpath(path()));
    auto writer = std::make_unique<SettingsWriter>(SettingsStore{path()});
    QSignalSpy spy(writer.get(), &SettingsWriter::writeErrors);
    for (int n = 1; n <= kChannelCount; ++n)
        writer->set(keys::channel(n), "0");
    writer->set(keys::channel(1), "1");
    writer.reset();
    QByteArray expected = "[general]\nc1 = 1\n";
    for (int n = 2; n <= kChannelCount; ++n)
        expected += "c" + QByteArray::number(n) + " = 0\n";
    if (blocked) {
        QVERIFY(spy.count() >= 1);
        QVERIFY(received(spy).last().startsWith("Cannot write the settings file"));
    } else {
        QCOMPARE(readAll(path()), expected + "\n");
        QCOMPARE(spy.count(), 0);
    }
}

// The store handed over after read() keeps what it read: a file broken afterwards is
// replaced by those settings plus the new value, not by the new value alone.
void TestSettingsWriter::settingsReadAtStartUpStayInMemory() {
    writeAll(path(), "[general]\nrate = 250\ndir = /data/runs\n");
    SettingsStore store(path());
    QCOMPARE(store.read().error, QString());
    SettingsWriter writer(std::move(store));
    QCOMPARE(writer.filePath(), path());
    writeAll(path(), "broken by hand\n");
    QSignalSpy spy(&writer, &SettingsWriter::writeErrors);
    writer.set("cut", "50");
    writer.flush();
    QCOMPARE(readAll(path()), QByteArray("[general]\nrate = 250\ndir = /data/runs\ncut = 50\n\n"));
    QCOMPARE(readAll(path() + ".bak"), QByteArray("broken by hand\n"));
    QCOMPARE(spy.count(), 1);
}

QTEST_GUILESS_MAIN(TestSettingsWriter)
#include "tst_settings_writer.moc"
