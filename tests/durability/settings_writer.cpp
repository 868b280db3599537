// Stores the settings over and over through the program's settings store, one key at a
// time as the window does, until it is killed: round after round, every key takes the
// round's value. It resumes the round a kill interrupted, so that the file always holds at
// most two neighbouring rounds. After each key it prints "ROUND INDEX" on its own line, so
// a test can time its kills from the writer's own progress rather than from the clock.
// Usage: korvane-settings-writer FILE [ROUNDS]
#include "durability_values.h"
#include "settings/settings_store.h"

#include <QCoreApplication>

#include <cstdio>

using namespace korvane;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const qint64 rounds = argc > 2 ? QString::fromLocal8Bit(argv[2]).toLongLong() : -1;
    settings::SettingsStore store(QString::fromLocal8Bit(argv[1]));
    const settings::SettingsStore::ReadResult read = store.read();
    if (!read.error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(read.error));
        return 1;
    }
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
    for (qint64 done = 0; rounds < 0 || done < rounds; ++done, ++round, start = 0) {
        for (qsizetype k = start; k < keys.size(); ++k) {
            const QStringList errors = store.write(keys[k], durability::valueText(keys[k], round));
            if (!errors.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(errors.join('\n')));
                return 1;
            }
            std::printf("%lld %lld\n", static_cast<long long>(round), static_cast<long long>(k));
            std::fflush(stdout);
        }
    }
    return 0;
}
