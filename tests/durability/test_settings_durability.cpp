// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file survives the program being killed at any moment of a write: a writer
// process stores every key round after round, through the settings store one key at a time
// or through the settings writer in batches, and is killed with SIGKILL at random moments,
// hundreds of times. After each kill the file must be complete INI, hold every key, and each
// key the value of the round before or of the round under way, the round under way never
// going back; and it must hold at least what the writer had reported stored.
#include "durability_values.h"
#include "settings/ini_document.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

using namespace korvane;

namespace {

constexpr int kKills = 300;
// A kill waits for 1 to this many of the writer's reports.
constexpr qint64 kReportsBeforeKill = 8;

struct FileState {
    QString error; // empty when the file is as it may be
    qint64 older = 0;
    qint64 newer = 0;
    qint64 newerKeys = 0; // how many keys, from the first, hold round `newer`
    bool mixed = false;   // a round was cut off halfway
};

// The writer's "ROUND INDEX" lines: the last key it reported stored.
struct ProgressReader {
    qint64 round = -1;
    qint64 key = -1;
    QString error;
    QByteArray pending;

    // Takes more output; returns the number of whole lines read.
    qint64 take(const QByteArray& bytes) {
        pending += bytes;
        qint64 lines = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QList<QByteArray> fields = pending.left(end).split(' ');
            pending.remove(0, end + 1);
            bool roundOk = false, keyOk = false;
            if (fields.size() == 2) {
                round = fields[0].toLongLong(&roundOk);
                key = fields[1].toLongLong(&keyOk);
            }
            if (!roundOk || !keyOk)
                error = "the writer printed a line that is no progress report";
            ++lines;
        }
        return lines;
    }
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
    state.newerKeys = qint64(k);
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
        const bool batched = !mode.isEmpty();
        QTemporaryDir dir;
        const QString folder = dir.path() + "/Korvane";
        const QString path = folder + "/config.ini";
        const QStringList keys = durability::keysInOrder();
        const qint64 keyCount = keys.size();
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator random(seed);
        qInfo("seed %u", seed);

        // A first whole round, so that every key is in the file from here on.
        QProcess first;
        first.start(KORVANE_SETTINGS_WRITER, mode + QStringList{path, "1"});
        QVERIFY(first.waitForFinished(30000));
        QCOMPARE(first.exitCode(), 0);

        // The kills are timed from the writer's own reports, not from the clock: each one
        // waits for a few stores, then strikes at a random moment of one of the next writes.
        // The file must then match the reported progress exactly, however fast or slow the
        // machine is. The writer goes on where the last one was cut off, so that the kills
        // walk through every key of round after round, across the rounds' ends too, with a
        // few writes each (a whole round of durable writes per kill made the test minutes
        // long on a busy disk).
        QElapsedTimer clock;
        clock.start();
        qint64 writingNs = 0, writes = 0; // between a kill's first and last awaited report
        qint64 cutHalfway = 0, lastRound = 1;
        for (int kill = 1; kill <= kKills; ++kill) {
            QProcess writer;
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start(KORVANE_SETTINGS_WRITER, mode + QStringList{path});
            QVERIFY(writer.waitForStarted(30000));
            const qint64 awaited = 1 + random.bounded(kReportsBeforeKill);
            ProgressReader progress;
            qint64 reports = 0;
            QElapsedTimer writing;
            while (reports < awaited) {
                QVERIFY2(writer.waitForReadyRead(30000),
                         qPrintable(QString("kill %1: the writer reported no progress").arg(kill)));
                const qint64 lines = progress.take(writer.readAllStandardOutput());
                QVERIFY2(progress.error.isEmpty(), qPrintable(progress.error));
                if (reports == 0 && lines > 0)
                    writing.start();
                reports += lines;
            }
            writingNs += writing.nsecsElapsed();
            writes += reports - 1;
            const qint64 meanWriteUs =
                std::max<qint64>(1, writingNs / 1000 / std::max<qint64>(1, writes));
            std::this_thread::sleep_for(
                std::chrono::microseconds(random.bounded(2 * meanWriteUs + 1)));
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished(30000));
            // A writer that stopped by itself met an error; it prints it.
            QVERIFY2(writer.exitStatus() == QProcess::CrashExit,
                     qPrintable(QString("the writer ended with code %1").arg(writer.exitCode())));
            progress.take(writer.readAllStandardOutput());
            QVERIFY2(progress.error.isEmpty(), qPrintable(progress.error));

            const FileState state = inspect(path, keys);
            QVERIFY2(state.error.isEmpty(),
                     qPrintable(QString("after kill %1: %2").arg(kill).arg(state.error)));
            QVERIFY2(state.newer >= lastRound,
                     qPrintable(QString("after kill %1 the file went back from round %2 to %3")
                                    .arg(kill)
                                    .arg(lastRound)
                                    .arg(state.newer)));
            // Stored are the reported keys, and one at a time the one whose report the kill
            // cut; batches may have gone further, never less far.
            const qint64 written = progress.key + 1;
            const bool asReported = state.newer == progress.round && state.newerKeys == written;
            const bool oneMore =
                written < keyCount ? state.newer == progress.round && state.newerKeys == written + 1
                                   : state.newer == progress.round + 1 && state.newerKeys == 1;
            const bool further = state.newer > progress.round ||
                                 (state.newer == progress.round && state.newerKeys >= written);
            QVERIFY2(batched ? further : asReported || oneMore,
                     qPrintable(QString("after kill %1 the writer had stored %2 keys of round "
                                        "%3, the file holds %4 keys of round %5")
                                    .arg(kill)
                                    .arg(written)
                                    .arg(progress.round)
                                    .arg(state.newerKeys)
                                    .arg(state.newer)));
            lastRound = state.newer;
            cutHalfway += state.mixed ? 1 : 0;
        }
        const QStringList left =
            QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        qInfo("%d kills in %lld ms, %lld of them halfway through a round, %lld rounds; %lld "
              "unfinished temporary files left beside the settings file",
              kKills, qint64(clock.elapsed()), cutHalfway, lastRound, qint64(left.size() - 1));
    }
};

QTEST_GUILESS_MAIN(TestSettingsDurability)
#include "test_settings_durability.moc"
