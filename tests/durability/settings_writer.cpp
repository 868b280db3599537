// SPDX-License-Identifier: GPL-3.0-or-later
// Stores the settings over and over until it is killed: round after round, every key takes
// the round's value. By default through the program's settings store, one key at a time as
// the window does; with --batched through the settings writer, the keys of a round handed
// over a few at a time and coalesced into batches on the writer's thread. It resumes the
// round a kill interrupted, so that the file always holds at most two neighbouring rounds.
// Whenever keys are known to be on disk (after each store write, after each flush of the
// writer) it prints the last of them as "ROUND INDEX" on a line of its own, so that a test
// can time its kills from the writer's own progress rather than from the clock.
// Usage: korvane-settings-writer [--batched] FILE [ROUNDS]
#include "settings/settings_writer.h"
#include "durability_values.h"
#include "settings/settings_store.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstdio>

using namespace korvane;

namespace {

constexpr qsizetype kKeysPerSet = 5;
// More sets than a round takes, so that a batch can run across rounds and take a key twice;
// and not a multiple of them, so that most flushes stop in the middle of a round.
constexpr qint64 kSetsPerFlush = 16;

void progress(qint64 round, qsizetype key) {
    std::printf("%lld %lld\n", static_cast<long long>(round), static_cast<long long>(key));
    std::fflush(stdout);
}

bool report(const QStringList& errors) {
    if (errors.isEmpty())
        return false;
    std::fprintf(stderr, "%s\n", qPrintable(errors.join('\n')));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool batched = args.removeAll(QStringLiteral("--batched")) > 0;
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--batched] FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const qint64 rounds = args.size() > 1 ? args[1].toLongLong() : -1;
    settings::SettingsStore store(args[0]);
    const settings::SettingsStore::ReadResult read = store.read();
    if (report(read.error.isEmpty() ? QStringList() : QStringList{read.error}))
        return 1;
    const QStringList keys = durability::keysInOrder();
    auto roundIn = [&](const QString& key) -> qint64 {
        const auto value = read.document.value(settings::kGeneral, key);
        const auto round = value ? durability::roundOf(key, *value) : std::nullopt;
        return round.value_or(0);
    };
    // Finish the interrupted round first: the first key that still holds the round before.
    qint64 round = roundIn(keys.first());
    qsizetype start = 0;
    while (start < keys.size() && roundIn(keys[start]) == round)
        ++start;
    if (start == keys.size()) {
        ++round;
        start = 0;
    }

    if (!batched) {
        for (qint64 done = 0; rounds < 0 || done < rounds; ++done, ++round, start = 0) {
            for (qsizetype k = start; k < keys.size(); ++k) {
                if (report(store.write(keys[k], durability::valueText(keys[k], round))))
                    return 1;
                progress(round, k);
            }
        }
        return 0;
    }

    // The texts arrive on this thread at each flush; the first one ends the writer.
    settings::SettingsWriter writer(std::move(store));
    bool failed = false;
    QObject::connect(&writer, &settings::SettingsWriter::writeErrors,
                     [&](const QStringList& errors) { failed = report(errors) || failed; });
    qint64 sets = 0;
    for (qint64 done = 0; rounds < 0 || done < rounds; ++done, ++round, start = 0) {
        for (qsizetype k = start; k < keys.size(); k += kKeysPerSet) {
            std::vector<settings::SettingsValue> values;
            for (const QString& key : keys.mid(k, kKeysPerSet))
                values.push_back(
                    {QString(settings::kGeneral), key, durability::valueText(key, round)});
            writer.set(values);
            if (++sets % kSetsPerFlush == 0) {
                writer.flush();
                progress(round, std::min(k + kKeysPerSet, keys.size()) - 1);
            }
            if (failed)
                return 1;
        }
    }
    writer.flush();
    return failed ? 1 : 0;
}
