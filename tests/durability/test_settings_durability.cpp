// The settings file survives the program being killed at any moment of a write: a writer
// process stores every key round after round, through the settings store one key at a time
// or through the settings writer in batches, and is killed with SIGKILL at random moments,
// hundreds of times. After each kill the file must be complete INI, hold every key, and each
// key the value of the round before or of the round under way, the round under way never
// going back.
#include "durability_values.h"
#include "settings/ini_document.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <thread>

using namespace korvane;

namespace {

constexpr int kKills = 400;
constexpr qint64 kBudgetMs = 45000; // ends earlier on a slow machine, with a note
constexpr int kMaxDelayUs = 40000;  // the writer starts writing a few milliseconds in

struct FileState {
    QString error; // empty when the file is as it may be
    qint64 older = 0;
    qint64 newer = 0;
    bool mixed = false; // a round was cut off halfway
};

FileState inspect(const QString& path, const QStringList& keys) {
    FileState state;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        state.error = "cannot open: " + file.errorString();
        return state;
    }
    const QByteArray bytes = file.readAll();
    if (!bytes.endsWith('\n')) {
        state.error =
            "the file does not end with a line feed: " + QString::fromUtf8(bytes.right(80));
        return state;
    }
    const settings::IniParseResult parsed = settings::IniDocument::parse(QString::fromUtf8(bytes));
    if (!parsed.isIni) {
        state.error =
            QString("not INI at line %1: %2").arg(parsed.errorLine).arg(parsed.errorReason);
        return state;
    }
    std::vector<qint64> rounds;
    for (const QString& key : keys) {
        const auto value = parsed.document.value(settings::kGeneral, key);
        if (!value) {
            state.error = "missing key " + key;
            return state;
        }
        const auto round = durability::roundOf(key, *value);
        if (!round) {
            state.error = QString("%1 = \"%2\" is no value the writer stored").arg(key, *value);
            return state;
        }
        rounds.push_back(*round);
    }
    // A first run of keys at round m + 1, the rest at round m.
    state.newer = rounds.front();
    std::size_t k = 0;
    while (k < rounds.size() && rounds[k] == state.newer)
        ++k;
    state.older = k < rounds.size() ? rounds[k] : state.newer;
    state.mixed = k < rounds.size();
    for (; k < rounds.size(); ++k) {
        if (rounds[k] != state.older || state.older + 1 != state.newer) {
            state.error = QString("%1 holds round %2 beside rounds %3 and %4")
                              .arg(keys[qsizetype(k)])
                              .arg(rounds[k])
                              .arg(state.newer)
                              .arg(state.older);
            return state;
        }
    }
    return state;
}

// The two ways the writer process stores the keys.
void addModes() {
    QTest::addColumn<QStringList>("mode");
    QTest::newRow("store, one key at a time") << QStringList();
    QTest::newRow("settings writer, batches") << QStringList{"--batched"};
}

} // namespace

class TestSettingsDurability : public QObject {
    Q_OBJECT
private slots:
    void writerStoresEveryKey_data() { addModes(); }
    void writerStoresEveryKey() {
        // Without kills: two whole rounds leave every key at round 2.
        QFETCH(QStringList, mode);
        QTemporaryDir dir;
        const QString path = dir.path() + "/Korvane/config.ini";
        QProcess writer;
        writer.start(KORVANE_SETTINGS_WRITER, mode + QStringList{path, "2"});
        QVERIFY(writer.waitForFinished(30000));
        QCOMPARE(writer.exitCode(), 0);
        const FileState state = inspect(path, durability::keysInOrder());
        QVERIFY2(state.error.isEmpty(), qPrintable(state.error));
        QCOMPARE(state.newer, qint64(2));
        QVERIFY(!state.mixed);
    }

    void survivesSigkillAtRandomMoments_data() { addModes(); }
    void survivesSigkillAtRandomMoments() {
        QFETCH(QStringList, mode);
        QTemporaryDir dir;
        const QString folder = dir.path() + "/Korvane";
        const QString path = folder + "/config.ini";
        const QStringList keys = durability::keysInOrder();
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        qInfo("seed %u", seed);

        // A first whole round, so that every key is in the file from here on.
        QProcess first;
        first.start(KORVANE_SETTINGS_WRITER, mode + QStringList{path, "1"});
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);

        QElapsedTimer clock;
        clock.start();
        int kills = 0, cutHalfway = 0;
        qint64 lastRound = 1;
        for (; kills < kKills && clock.elapsed() < kBudgetMs; ++kills) {
            QProcess writer;
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start(KORVANE_SETTINGS_WRITER, mode + QStringList{path});
            QVERIFY(writer.waitForStarted(10000));
            std::this_thread::sleep_for(std::chrono::microseconds(random.bounded(kMaxDelayUs)));
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(10000));
            // A writer that stopped by itself met an error; it prints it.
            QVERIFY2(writer.exitStatus() == QProcess::CrashExit,
                     qPrintable(QString("the writer ended with code %1").arg(writer.exitCode())));
            const FileState state = inspect(path, keys);
            QVERIFY2(state.error.isEmpty(),
                     qPrintable(QString("after kill %1: %2").arg(kills + 1).arg(state.error)));
            QVERIFY2(state.newer >= lastRound,
                     qPrintable(QString("after kill %1 the file went back from round %2 to %3")
                                    .arg(kills + 1)
                                    .arg(lastRound)
                                    .arg(state.newer)));
            lastRound = state.newer;
            cutHalfway += state.mixed ? 1 : 0;
        }
        const QStringList left =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        qInfo("%d kills in %lld ms, %d of them halfway through a round, %lld rounds; %lld "
              "unfinished temporary files left beside the settings file",
              kills, qint64(clock.elapsed()), cutHalfway, lastRound, qint64(left.size() - 1));
        if (kills < kKills)
            qInfo("time budget reached before %d kills", kKills);
        // The kills must have landed inside rounds, or the test proved nothing.
        QVERIFY2(kills >= 100, "too few kills in the time budget");
        QVERIFY2(cutHalfway >= kills / 10,
                 qPrintable(QString("only %1 kills cut a round").arg(cutHalfway)));
    }
};

QTEST_GUILESS_MAIN(TestSettingsDurability)
#include "test_settings_durability.moc"
