// Cost of one settings write on the UI thread (re-read, merge, rewrite, commit) and of its
// pure parts, for a file holding every key the program stores plus a foreign section.
#include "settings/settings_keys.h"
#include "settings/settings_store.h"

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
    SettingsStore store(dir.path() + "/Korvane/config.ini");
    for (const KeyDefault& entry : generalKeys())
        store.write(entry.key, entry.defaultText);
    int i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(store.write(QString(keys::kRate), QString::number(++i)));
}
BENCHMARK(BM_StoreWrite)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
