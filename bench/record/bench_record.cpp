// SPDX-License-Identifier: GPL-3.0-or-later
// How long the run record of a block takes to write, off the UI thread as in the program:
// the block is processed once (a noisy wave on 16 channels at 400 Hz), then its record is
// written again and again into a temporary folder, synced and renamed as always. Reading it
// back: in this process, and apart in the record reader's own (as the program opens a record).
//   bench_record --benchmark_filter=BM_WriteRecord/3600
//   bench_record --benchmark_filter=BM_ReadRecord
#include "acquisition/processing.h"
#include "device/protocol/protocol.h"
#include "record/record_reader_process.h"
#include "record/run_record.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <random>

namespace {

using namespace korvane;

constexpr int kChannels = 16;
constexpr int kRate = 400;

std::shared_ptr<const BlockResult> processedBlock(int seconds, RunParams& params) {
    for (int n = 1; n <= kChannels; ++n) {
        params.channels.push_back(n);
        params.cals.push_back(0.000157);
        params.zeros.push_back(0.1 * n);
    }
    params.subtractZeros = true;
    params.sampRate = kRate;
    params.sampTime = seconds;
    params.orderText = "3";
    params.cutText = "50";
    params.comment = "bench";
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0, 400);
    BlockLines lines;
    const qint64 rows = qint64(seconds) * kRate;
    lines.reserve(std::size_t(rows) + 1);
    for (qint64 i = 0; i < rows; ++i) {
        std::string line;
        for (int c = 0; c < kChannels; ++c) {
            const double v = 30000 + 2000 * std::sin(0.01 * double(i) + c) + noise(rng);
            protocol::appendGroup(line, std::clamp(int(v), 0, 65535));
        }
        lines.push_back(std::move(line));
    }
    lines.push_back("end");
    return std::make_shared<const BlockResult>(processBlock(lines, params));
}

RecordContent benchContent(int seconds) {
    static std::map<int, std::pair<RunParams, std::shared_ptr<const BlockResult>>> blocks;
    auto& [params, block] = blocks[seconds];
    if (!block)
        block = processedBlock(seconds, params);
    RecordContent c;
    c.programVersion = "bench";
    c.startTime = c.endTime = QDateTime::currentDateTime();
    c.channels = params.channels;
    c.sampRate = params.sampRate;
    c.sampTime = params.sampTime;
    c.linesExpected = c.linesReceived = qint64(block->raw.rows());
    c.endReason = "end line";
    c.cals = params.cals;
    c.zeros = params.zeros;
    c.orderText = params.orderText;
    c.cutText = params.cutText;
    c.block = block;
    return c;
}

void BM_WriteRecord(benchmark::State& state) {
    const RecordContent c = benchContent(int(state.range(0)));
    const std::shared_ptr<const BlockResult>& block = c.block;
    QTemporaryDir dir;
    const QString path = dir.path() + "/run_1_000000.h5";
    qint64 bytes = 0;
    for (auto _ : state) {
        const RecordOutcome outcome = writeRunRecord(path, c);
        if (!outcome.ok) {
            state.SkipWithError(qPrintable(outcome.message));
            return;
        }
        bytes = QFileInfo(path).size();
        // A record is never written over an earlier one: each write finds its name free.
        state.PauseTiming();
        QFile::remove(path);
        state.ResumeTiming();
    }
    state.counters["file_MB"] = double(bytes) / 1e6;
    state.counters["rows"] = double(block->raw.rows());
}
BENCHMARK(BM_WriteRecord)
    ->ArgName("seconds")
    ->Arg(60)
    ->Arg(3600)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Reading a record back; range(1) = 1: apart, in korvane-record-reader beside this program.
void BM_ReadRecord(benchmark::State& state) {
    const RecordContent c = benchContent(int(state.range(0)));
    QTemporaryDir dir;
    const QString path = dir.path() + "/run_1_000000.h5";
    if (!writeRunRecord(path, c).ok) {
        state.SkipWithError("the record could not be written");
        return;
    }
    const QString reader = recordReaderProgram();
    const bool apart = state.range(1) == 1;
    if (apart && reader.isEmpty()) {
        state.SkipWithError("no korvane-record-reader beside this program");
        return;
    }
    for (auto _ : state) {
        QString error;
        const auto read =
            apart ? readRunRecordApart(reader, path, &error) : readRunRecord(path, &error);
        if (!read) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        benchmark::DoNotOptimize(read->content.block->raw.rows());
    }
    state.counters["file_MB"] = double(QFileInfo(path).size()) / 1e6;
}
BENCHMARK(BM_ReadRecord)
    ->ArgNames({"seconds", "apart"})
    ->Args({60, 0})
    ->Args({60, 1})
    ->Args({3600, 0})
    ->Args({3600, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
}
