// SPDX-License-Identifier: GPL-3.0-or-later
// How fast the device link takes in a block from a board that sends flat out: the link on
// its own thread, as in the program, the block handed over by its signal. Every line is
// checked afterwards: all of them there, in order, each group the line's index (a ramp).
// With the journal on (second argument 1), every byte also goes to a journal in a temporary
// folder, as for a sample run that saves, and the journal is checked to hold every line.
// Also: one listing of the ports while a lost board is awaited.
// Run: bench_link [--benchmark_repetitions=5]

#include "device/device_link.h"
#include "device/sim/simulated_board.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace korvane;

// The link on a thread of its own, connected to a board; events for its answers are
// taken by a local event loop on the calling thread.
class LinkOnThread {
public:
    explicit LinkOnThread(const QString& port) {
        link_ = new DeviceLink(2000);
        link_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, link_, &QObject::deleteLater);
        thread_.start();
        QEventLoop loop;
        QObject::connect(link_, &DeviceLink::identified, &loop, [&] {
            connected_ = true;
            loop.quit();
        });
        QObject::connect(link_, &DeviceLink::identificationFailed, &loop, &QEventLoop::quit);
        QObject::connect(link_, &DeviceLink::openFailed, &loop, &QEventLoop::quit);
        DeviceLink* link = link_;
        QMetaObject::invokeMethod(
            link, [link, port] { link->connectDevice(port, protocol::kDefaultBaud); });
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ~LinkOnThread() {
        DeviceLink* link = link_;
        QMetaObject::invokeMethod(
            link, [link] { link->disconnectDevice(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    bool connected() const { return connected_; }

    // Reads one block; the lines and the error text of its end.
    std::pair<BlockPtr, QString> block(quint64 id, const QByteArray& command, qint64 expected,
                                       const JournalStart& journal = {}) {
        BlockPtr lines;
        QString error;
        QEventLoop loop;
        QObject::connect(link_, &DeviceLink::journalClosed, &loop,
                         [&](quint64, const journal::JournalPtr& closed) { journal_ = closed; });
        QObject::connect(link_, &DeviceLink::journalProblem, &loop,
                         [&](quint64, const QString& problem) { error = problem; });
        QObject::connect(link_, &DeviceLink::blockFinished, &loop, [&](const BlockEnding& ending) {
            if (ending.runId != id)
                return;
            lines = ending.lines;
            if (error.isEmpty())
                error = ending.error;
            loop.quit();
        });
        DeviceLink* link = link_;
        QMetaObject::invokeMethod(link,
                                  [=] { link->startBlock(id, command, expected, true, journal); });
        loop.exec();
        return {lines, error};
    }
    // The journal of the last block, once it has ended.
    journal::JournalPtr takeJournal() { return std::exchange(journal_, nullptr); }

private:
    QThread thread_;
    DeviceLink* link_ = nullptr;
    journal::JournalPtr journal_;
    bool connected_ = false;
};

// Every data line is sixteen groups of the line's index modulo 65536, then the end line.
std::string checkRamp(const BlockLines& lines, qint64 expected) {
    if (qint64(lines.size()) != expected + 1)
        return "got " + std::to_string(lines.size()) + " lines, expected " +
               std::to_string(expected + 1);
    if (!protocol::isEndLine(lines.back()))
        return "the last line is not the end line";
    std::vector<int> counts;
    for (qint64 i = 0; i < expected; ++i) {
        counts.clear();
        const std::string& line = lines[std::size_t(i)];
        if (line.size() != 64 || protocol::splitCounts(line, counts) != protocol::SplitStatus::Ok)
            return "line " + std::to_string(i) + " is not sixteen groups: " + line;
        for (int c : counts)
            if (c != int(i % 65536))
                return "line " + std::to_string(i) + " is out of order: " + line;
    }
    return {};
}

void BM_LinkReadsAFlatOutBlock(benchmark::State& state) {
    const int seconds = int(state.range(0));
    const bool journaled = state.range(1) != 0;
    QTemporaryDir folder;
    const JournalStart journal =
        journaled ? JournalStart{folder.path(), "bench", "{}"} : JournalStart{};
    constexpr int kRate = 1000;
    sim::BoardConfig config;
    config.flatOut = true;
    config.defaultSignal.kind = sim::SignalKind::Ramp;
    sim::SimulatedBoard board(config);
    QString error;
    if (!board.start(&error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    LinkOnThread link(board.portPath());
    if (!link.connected()) {
        state.SkipWithError("no identification");
        return;
    }
    const qint64 expected = qint64(seconds) * kRate;
    const QByteArray command = protocol::startCommand(std::uint64_t(seconds), 0xFFFF, kRate);
    qint64 lines = 0, bytes = 0;
    quint64 id = 0;
    for (auto _ : state) {
        auto [block, text] = link.block(++id, command, expected, journal);
        state.PauseTiming();
        if (!block || !text.isEmpty()) {
            state.SkipWithError(qPrintable("the block ended with: " + text));
            return;
        }
        if (const std::string problem = checkRamp(*block, expected); !problem.empty()) {
            state.SkipWithError(problem.c_str());
            return;
        }
        if (journaled) {
            // The header, then every line the block held, as it came.
            const journal::JournalPtr closed = link.takeJournal();
            QFile file(closed ? closed->path() : QString());
            const qint64 header = qint64(sizeof journal::kMagic) + 3;
            if (!closed || file.size() < header + expected * 65 + 4) {
                state.SkipWithError("the journal does not hold every line");
                return;
            }
            closed->remove();
        }
        lines += expected;
        bytes += expected * 65 + 4;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(lines);
    state.SetBytesProcessed(bytes);
    state.counters["lines/s"] = benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
}
// 200,000 and 1,000,000 sixteen-channel lines a block.
BENCHMARK(BM_LinkReadsAFlatOutBlock)
    ->ArgNames({"seconds", "journal"})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One listing of the system's ports and the choice of a port to try, as the device thread
// does about once a second while it waits for a lost board.
void BM_ListPortsWhileWaiting(benchmark::State& state) {
    ReconnectWatch watch({"/dev/ttyACM0", "Arduino Uno"}, systemPorts());
    std::size_t ports = 0;
    for (auto _ : state) {
        const QList<PortEntry> listed = systemPorts();
        benchmark::DoNotOptimize(watch.poll(listed));
        ports = std::size_t(listed.size());
    }
    state.counters["ports"] = double(ports);
}
BENCHMARK(BM_ListPortsWhileWaiting)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    QCoreApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
