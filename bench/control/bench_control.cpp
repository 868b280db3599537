// SPDX-License-Identifier: GPL-3.0-or-later
// Automation's costs, measured on the real programs:
// - RequestRoundTrip: one "status" request and its reply over the control socket of an idle
//   window (korvane-demo offscreen, connected to its simulated board); goal: 1 ms median.
// - BatchPointOverhead: what a batch series costs per point beyond its blocks' own duration
//   (a 1 s block of 4 channels at 1000 Hz from a board in real time, saved with its record
//   and spectrum): (time of a 6-point plan - time of a 1-point plan) / 5 - 1 s, so that start,
//   connection and the first block's set-up cancel; goal: 50 ms.
// Reproduce:
//   QT_QPA_PLATFORM=offscreen build/bin/bench_control --benchmark_repetitions=5 \
//       --benchmark_report_aggregates_only=true
#include "control/socket_name.h"
#include "device/sim/simulated_board.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

// Settings, journals and the socket of the program under measure, apart from the user's.
QProcessEnvironment isolated(const QTemporaryDir& dir, const QString& user) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("APPDATA", dir.filePath("appdata"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("USER", user);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

void RequestRoundTrip(benchmark::State& state) {
    QTemporaryDir dir;
    const QString user = QString("bench-%1").arg(QCoreApplication::applicationPid());
    QProcess window;
    window.setProcessEnvironment(isolated(dir, user));
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.start(KORVANE_DEMO, {});
    QLocalSocket socket;
    QElapsedTimer waited;
    waited.start();
    const QByteArray status = "{\"id\":1,\"cmd\":\"status\"}\n";
    // Until the window listens and has connected to its board.
    for (;;) {
        if (socket.state() != QLocalSocket::ConnectedState) {
            socket.connectToServer(korvane::automation::socketPlace("korvane-" + user).path);
            socket.waitForConnected(100);
        }
        if (socket.state() == QLocalSocket::ConnectedState) {
            socket.write(status);
            while (!socket.canReadLine() && socket.waitForReadyRead(1000)) {
            }
            if (socket.readLine().contains("\"phase\":\"Idle\""))
                break;
        }
        if (waited.elapsed() > 60000) {
            state.SkipWithError("the window did not become idle");
            return;
        }
        QThread::msleep(50);
    }
    for (auto _ : state) {
        socket.write(status);
        socket.flush();
        while (!socket.canReadLine())
            socket.waitForReadyRead(5000);
        benchmark::DoNotOptimize(socket.readLine());
    }
    socket.disconnectFromServer();
    window.terminate();
    window.waitForFinished(20000);
}
BENCHMARK(RequestRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// Wall time of one batch run of `points` one-second blocks.
double batchSeconds(const QString& port, int points, const QTemporaryDir& dir) {
    QString list;
    for (int p = 0; p < points; ++p)
        list += QString("%1{\"label\": \"p%2\"}").arg(p ? "," : "").arg(p);
    const QString out = dir.filePath(QString("out%1").arg(points));
    const QString planPath = dir.filePath(QString("plan%1.json").arg(points));
    QFile plan(planPath);
    plan.open(QIODevice::WriteOnly);
    plan.write(QString(R"({"port": "%1", "settings": {"subtract": "0", "rate": "1000",
        "maintime": "1", "dir": "%2", "c1": "1", "c2": "1", "c3": "1", "c4": "1", "c5": "0",
        "c6": "0", "c7": "0", "c8": "0", "c9": "0", "c10": "0", "c11": "0", "c12": "0",
        "c13": "0", "c14": "0", "c15": "0", "c16": "0"}, "points": [%3]})")
                   .arg(port, out, list)
                   .toUtf8());
    plan.close();
    QProcess batch;
    batch.setProcessEnvironment(
        isolated(dir, QString("bench-batch-%1").arg(QCoreApplication::applicationPid())));
    QElapsedTimer timer;
    timer.start();
    batch.start(KORVANE_PROGRAM, {"--batch", planPath});
    batch.waitForFinished(600000);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (batch.exitCode() != 0)
        std::fprintf(stderr, "batch failed: %s\n", batch.readAllStandardError().constData());
    return batch.exitCode() == 0 ? seconds : -1;
}

void BatchPointOverhead(benchmark::State& state) {
    korvane::sim::SimulatedBoard board{korvane::sim::BoardConfig{}};
    if (!board.start()) {
        state.SkipWithError("no simulated board");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        const double one = batchSeconds(board.portPath(), 1, dir);
        const double six = batchSeconds(board.portPath(), 6, dir);
        if (one < 0 || six < 0) {
            state.SkipWithError("a batch run failed");
            break;
        }
        state.SetIterationTime((six - one) / 5 - 1.0);
    }
    board.stop();
}
BENCHMARK(BatchPointOverhead)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    std::printf("Reproduce: QT_QPA_PLATFORM=offscreen %s --benchmark_repetitions=5 "
                "--benchmark_report_aggregates_only=true\n",
                argv[0]);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
