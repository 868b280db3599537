// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of one settings write (re-read, merge, rewrite, commit) and of its pure parts, for a
// file holding every key the program stores plus a foreign section; and what handing a zero
// run's sixteen values to the settings writer costs the calling (UI) thread, the write itself
// being done on the writer's thread. Build in Release and take the medians of ten runs:
//   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-release -j2 --target bench_settings
//   build-release/bin/bench_settings --benchmark_repetitions=10
//       --benchmark_report_aggregates_only=true    (the same command line)
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "settings/settings_writer.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace korvane::settings;

namespace {

IniDocument fullDocument() {
    IniDocument doc;
    for (const KeyDefault& entry : generalKeys())
        doc.set(QString(kGeneral), entry.key, entry.defaultText);
    for (int n = 0; n < 10; ++n)
        doc.set("user notes", "note_" + QString::number(n), "kept by hand");
    return doc;
}

// A store whose file already holds every key, as after the first start-up.
SettingsStore filledStore(const QTemporaryDir& dir) {
    SettingsStore store(dir.path() + "/Korvane/config.ini");
    for (const KeyDefault& entry : generalKeys())
        store.write(entry.key, entry.defaultText);
    return store;
}

void BM_Parse(benchmark::State& state) {
    const QString text = fullDocument().toText();
    for (auto _ : state)
        benchmark::DoNotOptimize(IniDocument::parse(text));
}
BENCHMARK(BM_Parse);

void BM_ToText(benchmark::State& state) {
    const IniDocument doc = fullDocument();
    for (auto _ : state)
        benchmark::DoNotOptimize(doc.toText());
}
BENCHMARK(BM_ToText);

// The whole write as the window's focus-loss handler runs it, committed to disk.
void BM_StoreWrite(benchmark::State& state) {
    QTemporaryDir dir;
    SettingsStore store = filledStore(dir);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.write(QString(keys::kRate), QString::number(++i)));
}
BENCHMARK(BM_StoreWrite)->Unit(benchmark::kMicrosecond);

// The caller's side of storing sixteen zeros through the writer: one set() of the list, or
// sixteen set() calls as one handler per field would make. The writer thread writes
// meanwhile, so the figure includes waiting for its lock.
void BM_WriterSetSixteenZeros(benchmark::State& state) {
    const bool oneByOne = state.range(0) != 0;
    QTemporaryDir dir;
    SettingsWriter writer(filledStore(dir));
    std::vector<SettingsValue> zeros;
    for (int n = 1; n <= kChannelCount; ++n)
        zeros.push_back({QString(kGeneral), keys::zero(n), QStringLiteral("0")});
    for (auto _ : state) {
        if (oneByOne) {
            for (const SettingsValue& zero : zeros)
                writer.set(zero.key, zero.value);
        } else {
            writer.set(zeros);
        }
    }
    writer.flush(); // not timed: the loop is over
    state.counters["writes"] = double(writer.writesDone());
}
BENCHMARK(BM_WriterSetSixteenZeros)
    ->ArgName("oneByOne")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
