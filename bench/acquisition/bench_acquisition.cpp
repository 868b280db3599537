// SPDX-License-Identifier: GPL-3.0-or-later
// Speed of block processing (whole block: parsing, statistics, filter, all three text
// blocks) and of the fixed number form against std::to_chars.
#include "acquisition/memory_reuse.h"
#include "acquisition/number_format.h"
#include "acquisition/parallel.h"
#include "acquisition/processing.h"
#include "acquisition/result_files.h"
#include "acquisition/text_blocks.h"
#include "device/protocol/protocol.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

using namespace korvane;

namespace {

// Generates 16-channel blocks of hex counts from fixed random seeds and times how they are
// processed, saved and turned into text. Each benchmark prepares its input before its timing loop,
// so the loop holds the measured call, the release of its result and little else. The benchmarks
// share one set of run parameters and one source of sample numbers, which keeps their figures
// comparable. The main function takes its own two flags out of the argument list, then hands the
// rest to Google Benchmark, which runs whatever has been registered.
BlockLines makeBlock(std::size_t rows, int channels) {
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0.0, 800.0);
    BlockLines lines;
    lines.reserve(rows + 1);
    for (std::size_t i = 0; i < rows; ++i) {
        std::string line;
        line.reserve(4 * channels);
        for (int c = 0; c < channels; ++c) {
            // Channel c runs at c + 1 times the base frequency: one sine period takes about 628
            // rows on channel 0 and about 39 on channel 15.
            const double v = 30000 + 8000 * std::sin(0.01 * i * (c + 1)) + noise(rng);
            // Noise has no bound, so the count is held to the 16-bit range 0 to 65535 before it
            // becomes a hex field.
            const int count = std::clamp(static_cast<int>(v), 0, 65535);
            line += protocol::hexField(static_cast<std::uint64_t>(count)).toStdString();
        }
        lines.push_back(std::move(line));
    }
    // The closing line makes the block one line longer than its rows, hence the reserve of rows +
    // 1 above.
    lines.push_back("end");
    return lines;
}

RunParams sampleParams() {
    RunParams p;
    for (int n = 1; n <= 16; ++n)
        p.channels.push_back(n);
    // One factor and one zero for each of the 16 channels listed above; change the three together,
    // along with the 16 passed to makeBlock.
    p.cals.assign(16, 0.000157);
    p.zeros.assign(16, 0.4);
    p.subtractZeros = true;
    // 400 Hz for 60 s gives 24000 rows, the smallest size measured. The larger sizes change only
    // the number of lines, not these parameters.
    p.sampRate = 400;
    p.sampTime = 60;
    p.orderText = QStringLiteral("3");
    p.cutText = QStringLiteral("50");
    p.comment = QStringLiteral("benchmark block");
    return p;
}

void BM_ProcessBlock(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const BlockLines lines = makeBlock(rows, 16);
    const RunParams params = sampleParams();
    for (auto _ : state) {
        BlockResult result = processBlock(lines, params);
        benchmark::DoNotOptimize(result.rawStr.data());
        benchmark::DoNotOptimize(result.filtStr.data());
    }
    // An item is one row of 16 channels, not one value.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}
BENCHMARK(BM_ProcessBlock)
    ->Arg(24000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
// The long blocks run once per repetition, as a fixed iteration count stops the library from
// repeating them to fill its minimum time.
BENCHMARK(BM_ProcessBlock)
    ->Arg(240000)
    ->Arg(1440000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The same as the program processes a run's block: the tables and the summary, the text
// blocks left to the files (BM_SaveResults/<rows>/1 writes them).
void BM_ProcessBlockAsTheProgram(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    const BlockLines lines = makeBlock(rows, 16);
    RunParams params = sampleParams();
    params.blockTexts = false;
    for (auto _ : state) {
        BlockResult result = processBlock(lines, params);
        // The filtered table is the result to hold on to here, since blockTexts is off.
        benchmark::DoNotOptimize(result.filt.columns.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * rows));
}
BENCHMARK(BM_ProcessBlockAsTheProgram)
    ->Arg(24000)
    ->Arg(1440000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// The block of a file, one line per line: the same block a peer's pipeline reads (see
// compare_numpy.py), processed as a sample block of 16 channels at 400 Hz.
std::string g_blockFile;

void BM_ProcessFile(benchmark::State& state) {
    std::FILE* file = std::fopen(g_blockFile.c_str(), "rb");
    if (!file) {
        state.SkipWithError("cannot open the block file");
        return;
    }
    BlockLines lines;
    std::string line;
    // The character stays an int so that EOF remains distinct from a byte of value 255.
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (c == '\n') {
            // A row is stored when its newline arrives, so the file needs a newline after its last
            // row too.
            lines.push_back(std::move(line));
            // A moved-from string has unspecified contents; clearing it gives the next row an
            // empty start.
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    std::fclose(file);
    lines.push_back("end");
    const RunParams params = sampleParams();
    for (auto _ : state) {
        BlockResult result = processBlock(lines, params);
        benchmark::DoNotOptimize(result.rawStr.data());
        benchmark::DoNotOptimize(result.filtStr.data());
    }
    // Less one for the "end" line added after reading.
    state.counters["rows"] = static_cast<double>(lines.size() - 1);
}

// Both result files of a processed block written, with their digests, to a folder under
// the system's temporary folder (KORVANE_BENCH_DIR to choose another disk): how long the
// files take after processing. The second argument 1 saves as the program does: the
// filtered text was left to the file, whose lines are made while it is written.
void BM_SaveResults(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    RunParams params = sampleParams();
    params.blockTexts = state.range(1) == 0;
    // Processed once, before timing; every request then shares this same constant block.
    const auto block =
        std::make_shared<const BlockResult>(processBlock(makeBlock(rows, 16), params));
    const QByteArray base = qgetenv("KORVANE_BENCH_DIR");
    QTemporaryDir dir(base.isEmpty()
                          ? QDir::tempPath() + QStringLiteral("/korvane-bench")
                          : QString::fromLocal8Bit(base) + QStringLiteral("/korvane-bench"));
    int run = 0;
    for (auto _ : state) {
        SaveRequest request;
        request.dir = dir.path();
        request.prefix = QStringLiteral("bench");
        // Counts up from 1, so each iteration saves under a run text of its own.
        request.runText = QString::number(++run);
        request.time = QTime(12, 0, 0);
        request.comment = params.comment;
        request.block = block;
        request.saveFiltered = true;
        const SaveOutcome outcome = saveResults(request);
        if (!outcome.ok) {
            state.SkipWithError("saving failed");
            // SkipWithError does not leave a range-based loop by itself, so the return is needed.
            return;
        }
        // Deleting the files is kept off the clock, and it stops them piling up on the disk over
        // the iterations.
        state.PauseTiming();
        for (const QString& path : outcome.written)
            QFile::remove(path);
        state.ResumeTiming();
    }
    state.counters["text_held_MB"] =
        static_cast<double>(block->rawStr.size() + block->filtStr.size()) / 1e6;
}
BENCHMARK(BM_SaveResults)
    ->Args({24000, 0})
    ->Args({24000, 1})
    ->Args({1440000, 0})
    ->Args({1440000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// Counts scaled with the factor and zero of sampleParams, so values lie between -0.4 (count 0) and
// about 9.889 (count 65535). The fixed seed gives both number benchmarks identical input.
std::vector<double> sampleValues(std::size_t n) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> count(0, 65535);
    std::vector<double> values(n);
    for (double& v : values)
        v = count(rng) * 0.000157 - 0.4;
    return values;
}

void BM_AppendFixed(benchmark::State& state) {
    const std::vector<double> values = sampleValues(1 << 16);
    const int places = static_cast<int>(state.range(0));
    std::string out;
    for (auto _ : state) {
        // Clearing normally keeps the capacity, so later iterations measure formatting and not the
        // growth of the string.
        out.clear();
        for (const double v : values) {
            appendFixed(out, v, places);
            out += '\t';
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The rate flag multiplies by the iterations and divides by the time, and the invert flag
    // turns numbers per second into seconds per number. For example, 65536 numbers in 1.31 ms give
    // about 2e-8, or 20 ns each.
    state.counters["s_per_number"] = benchmark::Counter(
        static_cast<double>(values.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AppendFixed)->Arg(3)->Arg(4)->Repetitions(5)->ReportAggregatesOnly(true);

// The block path: one line per row into the raw block, as processing builds it.
void BM_RawBlockText(benchmark::State& state) {
    const std::vector<double> values = sampleValues(24000 * 16);
    Table table;
    for (int i = 0; i < 24000; ++i)
        table.time.push_back(i / 400.0);
    table.columns.resize(16);
    // Deals the values out row by row: k = 17 lands in column 1, row 1. The 384000 values fill
    // each column with 24000, matching the time column.
    for (std::size_t k = 0; k < values.size(); ++k)
        table.columns[k % 16].push_back(values[k]);
    const std::string header =
        blockHeader(QStringLiteral("c"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    for (auto _ : state) {
        std::string text = rawBlock(header, table, 3);
        benchmark::DoNotOptimize(text.data());
    }
    // 17 numbers per row: the time and 16 channels.
    state.counters["s_per_number"] = benchmark::Counter(
        24000.0 * 17, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RawBlockText)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ToCharsFixed(benchmark::State& state) {
    const std::vector<double> values = sampleValues(1 << 16);
    const int places = static_cast<int>(state.range(0));
    std::string out;
    char buf[64];
    for (auto _ : state) {
        out.clear();
        for (const double v : values) {
            // to_chars writes no terminating null, so the text ends at res.ptr. With values below
            // 10 and 3 places it takes at most 6 characters, such as "-0.400", well within the
            // buffer.
            const auto res =
                std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, places);
            out.append(buf, res.ptr);
            out += '\t';
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["s_per_number"] = benchmark::Counter(
        static_cast<double>(values.size()),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
// Compare with the 3-place run of BM_AppendFixed, which has the same values and tabs.
BENCHMARK(BM_ToCharsFixed)->Arg(3)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

// --threads=N: the cores processing may use (default: all), to see what a smaller machine
// gets. --block-file=PATH: also BM_ProcessFile, the block of that file (one line per row).
// The program's own allocator settings apply, as in the window.
int main(int argc, char** argv) {
    // Comes first so that the setting is in force before any block is built.
    korvane::keepFreedMemoryForReuse();
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            korvane::setMaxParallelThreads(std::atoi(argv[i] + 10));
            // Closes the gap left by the flag, so the library does not see it. Only the first such
            // flag is taken.
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    // A second pass from the start, so the two flags may come in either order.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--block-file=", 13) == 0) {
            g_blockFile = argv[i] + 13;
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    // Registered at run time because the path is known only now; this has to happen before the
    // benchmarks are run.
    if (!g_blockFile.empty())
        benchmark::RegisterBenchmark("BM_ProcessFile", BM_ProcessFile)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(15)
            ->ReportAggregatesOnly(true);
    // Goes to stderr to keep the report on stdout free of other text.
    std::fprintf(stderr, "processing threads: %d\n", korvane::maxParallelThreads());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
