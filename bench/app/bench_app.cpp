// SPDX-License-Identifier: GPL-3.0-or-later
// How long the window's UI thread goes without turning its event loop (goal: 50 ms at most)
// while it connects to a board that never answers, reads and processes a 60 s and a one-hour
// block at 400 Hz on sixteen channels (board flat out), and runs a live view (board in real
// time). Each benchmark is one pass; use repetitions for medians. "max_stall" is the longest
// gap between two ticks of a 5 ms probe timer; "max_own_stall" leaves out the time the UI
// thread stood runnable while other processes held the CPUs (a shared machine).
//   QT_QPA_PLATFORM=offscreen bench_app --benchmark_repetitions=3 [--id-timeout-ms=2000]
//       [--view-cycles=10] [--explain=N] [--dump-stall-ms=MS] [--pool-threads=N]
// --id-timeout-ms: the read time-out of the identification; ten of them make the silent
// connection (default 2000: the program's own 20 s). --explain: print the N slowest event
// deliveries on the UI thread (receiver class, name, event type) of each benchmark.
// --dump-stall-ms: gdb prints the UI thread's stack when one delivery has run that long.
// --pool-threads: the global thread pool's size, to see whether a stall waits for it.
// KORVANE_BENCH_RECORD=0 in the environment: the same runs without the HDF5 run record.

#include "acquisition/memory_reuse.h"
#include "app_session.h"

#include <QApplication>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

namespace {

using namespace korvane;
using namespace korvane::bench;

int g_idTimeoutMs = 2000;
int g_viewCycles = 10;
int g_explain = 0;     // print the slowest event deliveries of each benchmark
int g_poolThreads = 0; // a diagnosis: this many threads in the global pool
int g_dumpStallMs = 0; // a diagnosis: gdb prints the UI thread's stack in a delivery this long

void explain(const char* name) {
    if (!g_explain)
        return;
    auto* app = static_cast<TimedApplication*>(QCoreApplication::instance());
    std::fprintf(stderr, "slowest event deliveries of %s:\n", name);
    for (const auto& slow : app->takeSlowest(std::size_t(g_explain)))
        std::fprintf(stderr, "  %8.1f ms  %s\n", slow.ms, qPrintable(slow.what));
}

enum Phase { Reading = 0, Processing = 1 };

// The probe alone, no window: the floor that the machine itself sets (other processes,
// a virtual machine's stolen time).
void BM_ProbeAlone(benchmark::State& state) {
    for (auto _ : state) {
        StallProbe probe;
        probe.start();
        waitUntil([] { return false; }, 5000);
        probe.stop();
        state.counters["max_stall_ms"] = probe.maxGapMs();
        state.counters["max_own_stall_ms"] = probe.maxOwnGapMs();
    }
}

void BM_ConnectToASilentBoard(benchmark::State& state) {
    for (auto _ : state) {
        SessionOptions options;
        options.board.faults.silentIdentification = true;
        options.timing.readTimeoutMs = g_idTimeoutMs;
        // Building the window is not part of the identification; the probe starts after it.
        QElapsedTimer clock;
        clock.start();
        Session session(std::move(options));
        state.counters["window_build_ms"] = clock.nsecsElapsed() / 1e6;
        if (auto* app = static_cast<TimedApplication*>(QCoreApplication::instance()))
            app->takeSlowest(0);
        StallProbe probe;
        probe.start();
        const bool refused = waitUntil(
            [&] { return session.panes().contains("Unrecognised device"); }, 15 * g_idTimeoutMs);
        probe.stop();
        if (!refused) {
            state.SkipWithError("the connection attempt did not end");
            return;
        }
        state.counters["identification_s"] = clock.elapsed() / 1000.0;
        state.counters["max_stall_ms"] = probe.maxGapMs();
        state.counters["max_own_stall_ms"] = probe.maxOwnGapMs();
        explain("the silent connection");
    }
}

// A sample run of `seconds` at 400 Hz on sixteen channels: read, processed, shown, saved.
void BM_SampleRun(benchmark::State& state) {
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        SessionOptions options;
        options.board.flatOut = true;
        options.settings = sixteenChannels(400, seconds);
        Session session(std::move(options));
        if (!waitUntil([&] { return session.window().isConnected(); }, 10000)) {
            state.SkipWithError("no connection");
            return;
        }
        waitUntil([] { return false; }, 200); // let the start-up drawing settle
        static_cast<TimedApplication*>(QCoreApplication::instance())->takeSlowest(0);
        state.ResumeTiming();
        resetPeakRss();
        StallProbe probe;
        QElapsedTimer clock;
        clock.start();
        probe.start(Reading);
        session.button("btnAcq")->click();
        qint64 readMs = 0;
        const bool done = waitUntil(
            [&] {
                if (readMs == 0 && session.panes().contains("Processing sample...")) {
                    readMs = clock.elapsed();
                    probe.setPhase(Processing);
                }
                return readMs > 0 && !session.window().isRunning();
            },
            600000);
        probe.stop();
        const qint64 totalMs = clock.elapsed();
        state.PauseTiming();
        const bool saved = session.panes().contains("_filt.txt\n");
        session.clearSaved();
        state.ResumeTiming();
        if (!done || !saved) {
            state.SkipWithError(qPrintable("the run did not end with both files saved:\n" +
                                           session.panes().right(600)));
            return;
        }
        state.counters["read_s"] = readMs / 1000.0;
        state.counters["process_show_save_s"] = (totalMs - readMs) / 1000.0;
        state.counters["max_stall_read_ms"] = probe.maxGapMs(Reading);
        state.counters["max_stall_after_ms"] = probe.maxGapMs(Processing);
        state.counters["max_own_stall_read_ms"] = probe.maxOwnGapMs(Reading);
        state.counters["max_own_stall_after_ms"] = probe.maxOwnGapMs(Processing);
        state.counters["peak_rss_MB"] = procStatusKb("VmHWM") / 1024.0;
        explain(seconds > 60 ? "the long sample run" : "the sample run");
    }
}

// A live view at 400 Hz on sixteen channels, the board in real time.
void BM_LiveView(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        SessionOptions options;
        options.settings = sixteenChannels(400, 1);
        Session session(std::move(options));
        if (!waitUntil([&] { return session.window().isConnected(); }, 10000)) {
            state.SkipWithError("no connection");
            return;
        }
        waitUntil([] { return false; }, 200);
        static_cast<TimedApplication*>(QCoreApplication::instance())->takeSlowest(0);
        state.ResumeTiming();
        StallProbe probe;
        QElapsedTimer clock;
        clock.start();
        probe.start();
        session.button("btnView")->click();
        const bool cycled = waitUntil([&] { return session.window().viewCount() >= g_viewCycles; },
                                      g_viewCycles * 3000 + 5000);
        session.button("btnView")->click();
        waitUntil([&] { return !session.window().isRunning(); }, 5000);
        probe.stop();
        if (!cycled) {
            state.SkipWithError("the view did not cycle");
            return;
        }
        state.counters["cycles"] = session.window().viewCount();
        state.counters["cycle_s"] = clock.elapsed() / 1000.0 / session.window().viewCount();
        state.counters["max_stall_ms"] = probe.maxGapMs();
        state.counters["max_own_stall_ms"] = probe.maxOwnGapMs();
        explain("the live view");
    }
}

BENCHMARK(BM_ProbeAlone)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ConnectToASilentBoard)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SampleRun)->Arg(60)->Arg(3600)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LiveView)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Takes "--name=value" out of the arguments.
bool takeIntFlag(int& argc, char** argv, const char* name, int* value) {
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
            *value = std::atoi(argv[i] + length + 1);
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    korvane::keepFreedMemoryForReuse(); // as the program does
    takeIntFlag(argc, argv, "--id-timeout-ms", &g_idTimeoutMs);
    takeIntFlag(argc, argv, "--view-cycles", &g_viewCycles);
    takeIntFlag(argc, argv, "--explain", &g_explain);
    takeIntFlag(argc, argv, "--pool-threads", &g_poolThreads);
    takeIntFlag(argc, argv, "--dump-stall-ms", &g_dumpStallMs);
    benchmark::Initialize(&argc, argv);
    TimedApplication app(argc, argv);
    if (g_dumpStallMs > 0)
        app.dumpStacksAfter(g_dumpStallMs);
    if (g_poolThreads > 0)
        QThreadPool::globalInstance()->setMaxThreadCount(g_poolThreads);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
