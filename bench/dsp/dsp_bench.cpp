// SPDX-License-Identifier: GPL-3.0-or-later
// Cost of the per-channel work of a sample block: filter design, zero-phase filtering and
// statistics. A 60 s block at 400 Hz is 24000 rows; at 16 channels the whole block must be
// processed well within 20 ms. 1,440,000 samples is one hour of one channel at 400 Hz.
//
//   korvane_dsp_bench --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include "acquisition/dsp/butterworth.h"
#include "acquisition/dsp/filtfilt.h"
#include "acquisition/dsp/statistics.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using namespace korvane::dsp;

namespace {

constexpr int kChannels = 16;

// Scaled readings: an offset, noise and a slow wave, different on every channel.
std::vector<std::vector<double>> makeChannels(int channels, std::size_t rows) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> noise(0.0, 0.3);
    std::vector<std::vector<double>> out(static_cast<std::size_t>(channels),
                                         std::vector<double>(rows));
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < rows; ++i)
            out[std::size_t(c)][i] = 1200.0 + 100.0 * c + noise(rng) + std::sin(0.01 * double(i));
    return out;
}

void BM_Design(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(butter(int(state.range(0)), 0.1, FilterType::Lowpass));
}
BENCHMARK(BM_Design)->Arg(3)->Arg(8);

// Design once per block (as a block does), then filter every channel.
void BM_DesignFiltfilt(benchmark::State& state) {
    const auto channels = makeChannels(int(state.range(1)), std::size_t(state.range(0)));
    for (auto _ : state) {
        const auto design = butter(3, 0.1, FilterType::Lowpass);
        for (const auto& x : channels)
            benchmark::DoNotOptimize(filtfilt(*design, x));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_DesignFiltfilt)
    ->Args({24000, 1})
    ->Args({24000, kChannels})
    ->Args({1440000, 1})
    ->Unit(benchmark::kMicrosecond);

void BM_Statistics(benchmark::State& state) {
    const auto channels = makeChannels(int(state.range(1)), std::size_t(state.range(0)));
    for (auto _ : state)
        for (const auto& x : channels)
            benchmark::DoNotOptimize(blockStatistics(x));
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_Statistics)
    ->Args({24000, 1})
    ->Args({24000, kChannels})
    ->Args({1440000, 1})
    ->Unit(benchmark::kMicrosecond);

// All of a channel's numeric work: statistics of the readings, the filter, and the
// statistics (flatness) of the filtered signal.
void BM_ChannelWork(benchmark::State& state) {
    const auto channels = makeChannels(int(state.range(1)), std::size_t(state.range(0)));
    for (auto _ : state) {
        const auto design = butter(3, 0.1, FilterType::Lowpass);
        for (const auto& x : channels) {
            benchmark::DoNotOptimize(blockStatistics(x));
            const auto f = filtfilt(*design, x);
            benchmark::DoNotOptimize(blockStatistics(*f));
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * state.range(1));
}
BENCHMARK(BM_ChannelWork)
    ->Args({24000, 1})
    ->Args({24000, kChannels})
    ->Args({1440000, 1})
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
