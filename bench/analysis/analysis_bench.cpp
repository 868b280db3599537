// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the analysis of a block: the Welch spectra of one hour of 16 channels at 400 Hz
// (1,440,000 rows, the default 65536-sample segments), and the whole analysis (spectra,
// statistics, autocorrelation, histogram) of a minute, 24,000 x 16.
//
//   korvane_analysis_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true
//   korvane_analysis_bench --compare-scipy
//
// --compare-scipy times welchSpectra and scipy.signal.welch on the same hour block in the
// same run and prints the ratio. It runs the Python named by KORVANE_PYTHON, by default
// Debian's /usr/bin/python3 (python3-scipy), on a raw copy of the block in the temporary
// folder.

#include "analysis/block_analysis.h"
#include "analysis/spectrum.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

using namespace korvane::analysis;

namespace {

constexpr int kChannels = 16;
constexpr double kRate = 400.0;
constexpr std::size_t kHour = 1440000;
constexpr std::size_t kMinute = 24000;

// Hot-wire-like voltages: an offset, correlated noise (a first-order autoregression, so the
// autocorrelation has a zero crossing some lags out) and a tone, different on each channel.
std::vector<std::vector<double>> makeChannels(std::size_t rows) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<std::vector<double>> out(kChannels, std::vector<double>(rows));
    for (int c = 0; c < kChannels; ++c) {
        double state = 0.0;
        for (std::size_t i = 0; i < rows; ++i) {
            state = 0.9 * state + noise(rng);
            out[std::size_t(c)][i] =
                1.5 + 0.1 * c + 0.05 * state +
                0.02 * std::sin(2.0 * 3.141592653589793 * 17.0 * double(i) / kRate);
        }
    }
    return out;
}

using Block = std::vector<std::vector<double>>;

const Block& hourBlock() {
    static const auto block = makeChannels(kHour);
    return block;
}

// One of the analysis functions on a block of `rows` rows x 16 channels.
void BM_Block(benchmark::State& state, std::size_t rows, void (*analyse)(const Block&)) {
    const Block block = rows == kHour ? Block{} : makeChannels(rows);
    const Block& x = rows == kHour ? hourBlock() : block;
    for (auto _ : state)
        analyse(x);
    state.SetItemsProcessed(state.iterations() * std::int64_t(rows) * kChannels);
}

BENCHMARK_CAPTURE(BM_Block, WelchHour, kHour, [](const Block& x) {
    benchmark::DoNotOptimize(welchSpectra(x, kRate));
})->Unit(benchmark::kMillisecond);
// The same one channel after another on this thread, as on a machine of one core.
BENCHMARK_CAPTURE(BM_Block, WelchHourOneThread, kHour, [](const Block& x) {
    for (const auto& channel : x)
        benchmark::DoNotOptimize(welchSpectrum(channel, kRate));
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Block, AnalyseMinute, kMinute, [](const Block& x) {
    benchmark::DoNotOptimize(analyseBlock(x, kRate));
})->Unit(benchmark::kMillisecond);
// What a live view adds to every cycle: the whole analysis of one second, and of the six
// seconds the live window holds.
BENCHMARK_CAPTURE(BM_Block, AnalyseViewCycle, std::size_t(kRate), [](const Block& x) {
    benchmark::DoNotOptimize(analyseBlock(x, kRate));
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Block, AnalyseViewWindow, std::size_t(6 * kRate), [](const Block& x) {
    benchmark::DoNotOptimize(analyseBlock(x, kRate));
})->Unit(benchmark::kMillisecond);
// The two parts of the minute's analysis.
BENCHMARK_CAPTURE(BM_Block, WelchMinute, kMinute, [](const Block& x) {
    benchmark::DoNotOptimize(welchSpectra(x, kRate));
})->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Block, TurbulenceMinute, kMinute, [](const Block& x) {
    benchmark::DoNotOptimize(blockTurbulenceStatistics(x, kRate));
})->Unit(benchmark::kMillisecond);

double medianOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int compareWithScipy() {
    constexpr int kRuns = 5;
    const auto& block = hourBlock();
    std::vector<double> ours;
    std::vector<Spectrum> spectra;
    for (int r = 0; r < kRuns; ++r) {
        const auto start = std::chrono::steady_clock::now();
        spectra = welchSpectra(block, kRate);
        ours.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    const auto dir = std::filesystem::temp_directory_path();
    const auto data =
        dir / ("korvane_analysis_bench_" + std::to_string(std::random_device{}()) + ".f64");
    const auto result = std::filesystem::path(data).replace_extension(".txt");
    {
        std::ofstream out(data, std::ios::binary);
        for (const auto& x : block)
            out.write(reinterpret_cast<const char*>(x.data()),
                      std::streamsize(x.size() * sizeof(double)));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", data.c_str());
            return 1;
        }
    }
    const char* python = std::getenv("KORVANE_PYTHON");
    const std::string script =
        "import sys, timeit, numpy as np\n"
        "from scipy import signal\n"
        "x = np.fromfile(sys.argv[1], dtype='<f8').reshape(" +
        std::to_string(kChannels) +
        ", -1)\n"
        "n = " +
        std::to_string(spectra.front().segmentLength) +
        "\n"
        "t = timeit.repeat(lambda: signal.welch(x, " +
        std::to_string(kRate) + ", nperseg=n, axis=-1), number=1, repeat=" + std::to_string(kRuns) +
        ")\n"
        "f, p = signal.welch(x, " +
        std::to_string(kRate) +
        ", nperseg=n, axis=-1)\n"
        "with open(sys.argv[2], 'w') as out:\n"
        "    out.write(repr(sorted(t)[len(t) // 2]) + '\\n')\n"
        "    for row in p: out.write(' '.join(repr(v) for v in row) + '\\n')\n";
    const auto scriptPath = std::filesystem::path(data).replace_extension(".py");
    std::ofstream(scriptPath) << script;
    const std::string command = std::string(python ? python : "/usr/bin/python3") + " " +
                                scriptPath.string() + " " + data.string() + " " + result.string();
    const int status = std::system(command.c_str());
    std::filesystem::remove(data);
    std::filesystem::remove(scriptPath);
    std::ifstream in(result);
    double scipy = 0.0;
    if (status != 0 || !(in >> scipy)) {
        std::fprintf(stderr, "the SciPy run failed: %s\n", command.c_str());
        std::filesystem::remove(result);
        return 1;
    }
    // The same numbers, or the ratio means nothing.
    double worst = 0.0;
    for (const auto& s : spectra) {
        const double peak = *std::max_element(s.density.begin(), s.density.end());
        for (double d : s.density) {
            double v = 0.0;
            in >> v;
            worst = std::max(worst, std::abs(v - d) / peak);
        }
    }
    std::filesystem::remove(result);
    const double median = medianOf(ours);
    std::printf("Welch PSD, %d channels x %zu rows, nperseg %zu, %zu segments, median of %d runs:\n"
                "  korvane_analysis %.1f ms\n  scipy.signal.welch %.1f ms\n  ratio %.2f x\n"
                "  largest difference %.3g of a channel's peak density\n",
                kChannels, kHour, spectra.front().segmentLength, spectra.front().segments, kRuns,
                1e3 * median, 1e3 * scipy, scipy / median, worst);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--compare-scipy") == 0)
            return compareWithScipy();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
