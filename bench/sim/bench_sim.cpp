// SPDX-License-Identifier: GPL-3.0-or-later
// How fast a flat-out simulated board fills a QSerialPort reader with 16-channel lines.

#include "device/protocol/protocol.h"
#include "device/sim/simulated_board.h"

#include <QCoreApplication>
#include <QSerialPort>

#include <benchmark/benchmark.h>

namespace {

using korvane::sim::SignalKind;

// Measures a start-to-end exchange with a simulated board over a serial port: each iteration sends
// one start command and reads lines until one begins with "end". The board and the port are set up
// once, before timing, and the line and byte totals run on across iterations, so the reported
// rates cover the whole run. The signal kind is the only thing that differs between the registered
// cases.
void flatOutSixteenChannels(benchmark::State& state, SignalKind kind) {
    korvane::sim::BoardConfig config;
    config.flatOut = true;
    config.defaultSignal.kind = kind;
    korvane::sim::SimulatedBoard board(config);
    QString error;
    if (!board.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    QSerialPort port;
    port.setPortName(board.portPath());
    port.setBaudRate(korvane::protocol::kDefaultBaud);
    if (!port.open(QIODevice::ReadWrite)) {
        state.SkipWithError(qPrintable(port.errorString()));
        return;
    }
    // 100 s at 1000 Hz: 100,000 lines of 64 hex digits and a line feed.
    const QByteArray start = korvane::protocol::startCommand(100, 0xFFFF, 1000);
    std::int64_t lines = 0;
    std::int64_t bytes = 0;
    for (auto _ : state) {
        port.write(start);
        // No event loop runs here, so the blocking wait is what pushes the buffered command out to
        // the board.
        port.waitForBytesWritten(1000);
        bool ended = false;
        while (!ended) {
            // Lines already buffered are taken first, because waitForReadyRead reports only newly
            // arrived data. Two seconds without any ends the benchmark with an error instead of
            // hanging.
            if (!port.canReadLine() && !port.waitForReadyRead(2000)) {
                state.SkipWithError("the board went quiet");
                return;
            }
            while (port.canReadLine()) {
                const QByteArray line = port.readLine();
                // Counted before the end test, so the closing line adds to the bytes but not to
                // the lines.
                bytes += line.size();
                if (line.startsWith("end")) {
                    ended = true;
                    break;
                }
                ++lines;
            }
        }
    }
    state.SetBytesProcessed(bytes);
    state.SetItemsProcessed(lines);
    state.counters["lines/s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(flatOutSixteenChannels, ramp, SignalKind::Ramp)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(flatOutSixteenChannels, noise, SignalKind::Noise)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // QSerialPort's notifiers want an application object.
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
