// SPDX-License-Identifier: GPL-3.0-or-later
// A long live view at 400 Hz on sixteen channels, the board served by korvane-devsim in
// another process and paced in real time, so that this process's memory and CPU are the
// window's own. Every sampling interval it prints the cycles done, the resident size, the
// CPU time used and the longest event-loop stall; at the end, the cycle period against the
// 1 s block + 0.1 s pause, the CPU per cycle, and the growth of memory against the one row
// per cycle the live window gains.
//   QT_QPA_PLATFORM=offscreen soak_live_view [--minutes=10] [--sample-s=60] [--rate=400]

#include "acquisition/memory_reuse.h"
#include "app_session.h"

#include <QApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>

using namespace korvane;
using namespace korvane::bench;

namespace {

// User plus system time of this process over all its threads; korvane-devsim, a child process, is
// not in RUSAGE_SELF.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The two microsecond parts may add up to more than a million, which the division carries
    // over: 1.7 s user and 0.6 s system give 1 + 1300000 / 1e6 = 2.3.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The first match wins and the arguments stay as they are. The test for '=' right after the name
// keeps "--rate" from matching a longer name that starts the same way.
double flag(int argc, char** argv, const char* name, double fallback) {
    const std::size_t length = std::strlen(name);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
            return std::atof(argv[i] + length + 1);
    return fallback;
}

} // namespace

int main(int argc, char** argv) {
    korvane::keepFreedMemoryForReuse(); // as the program does
    const double minutes = flag(argc, argv, "--minutes", 10);
    const double sampleS = flag(argc, argv, "--sample-s", 60);
    const int rate = int(flag(argc, argv, "--rate", 400));
    TimedApplication app(argc, argv);

    QProcess devsim;
    // Only the error output is passed through; standard output stays readable here, because the
    // port's name arrives on it.
    devsim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    devsim.start(KORVANE_DEVSIM, {});
    if (!devsim.waitForStarted(5000) || !devsim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "korvane-devsim did not start\n");
        return 1;
    }
    const QString port = QString::fromLocal8Bit(devsim.readLine()).trimmed();

    SessionOptions options;
    options.externalPort = port;
    options.settings = sixteenChannels(rate, 1);
    Session session(std::move(options));
    if (!waitUntil([&] { return session.window().isConnected(); }, 10000)) {
        std::fprintf(stderr, "no connection to %s\n", qPrintable(port));
        return 1;
    }
    // The condition never holds, so this lasts the full 500 ms and keeps start-up work out of the
    // baselines taken below.
    waitUntil([] { return false; }, 500);

    std::printf("live view at %d Hz on 16 channels for %.1f min (board: korvane-devsim, real "
                "time)\n",
                rate, minutes);
    std::printf("%8s %8s %10s %10s %12s %14s %14s\n", "time_s", "cycles", "rss_MB", "cpu_s",
                "window_rows", "max_stall_ms", "own_stall_ms");
    StallProbe probe;
    QElapsedTimer clock;
    clock.start();
    // CPU time and resident size are taken before the click, so that the later figures leave out
    // building the window and connecting.
    const double cpu0 = cpuSeconds();
    const long rss0 = procStatusKb("VmRSS");
    probe.start();
    session.button("btnView")->click();
    struct Sample {
        double t;
        int cycles;
        long rssKb;
        double cpu;
    };
    // Entry 0 is the state before the view starts; the sampling loop appends from index 1.
    std::vector<Sample> samples{{0, 0, rss0, 0}};
    double worstStall = 0, worstOwn = 0;
    int seenCycles = 0;
    // Negative until a first cycle has ended: that one only sets the mark, so n observed ends give
    // n - 1 periods.
    double lastCycleEnd = -1;
    std::vector<double> periods; // from the end of one cycle to the end of the next
    const double endS = minutes * 60;
    for (int k = 1;; ++k) {
        // Counted from the start, not from the previous sample, so lateness does not add up. The
        // cap shortens the last interval: 2.5 minutes at 60 s samples at 60, 120 and 150 s.
        const double next = std::min(k * sampleS, endS);
        // The condition also does the bookkeeping: each time it is evaluated it looks for a
        // changed cycle count and notes the time. Two cycles ending between two evaluations would
        // count as one long period.
        waitUntil(
            [&] {
                if (session.window().viewCount() != seenCycles) {
                    seenCycles = session.window().viewCount();
                    const double now = clock.elapsed() / 1000.0;
                    if (lastCycleEnd >= 0)
                        periods.push_back(now - lastCycleEnd);
                    lastCycleEnd = now;
                }
                return clock.elapsed() >= next * 1000;
            },
            int(sampleS * 1000) + 60000);
        // Stopped while the figures are gathered and printed, so that this work is not measured as
        // a stall.
        probe.stop();
        const Sample s{clock.elapsed() / 1000.0, session.window().viewCount(),
                       procStatusKb("VmRSS"), cpuSeconds() - cpu0};
        samples.push_back(s);
        worstStall = std::max(worstStall, probe.maxGapMs());
        worstOwn = std::max(worstOwn, probe.maxOwnGapMs());
        std::printf("%8.1f %8d %10.1f %10.2f %12zu %14.1f %14.1f\n", s.t, s.cycles,
                    s.rssKb / 1024.0, s.cpu, session.window().viewVals().rows(), probe.maxGapMs(),
                    probe.maxOwnGapMs());
        std::fflush(stdout);
        probe.start();
        // Tested after the row is printed, so the shortened last interval gets one too. std::min
        // returns endS itself at the cap, so the comparison is exact.
        if (next >= endS)
            break;
    }
    // The same button ends the view. The board's process is stopped only after the wait for the
    // run to end, so that the view does not lose its board in the middle of a block.
    session.button("btnView")->click();
    waitUntil([&] { return !session.window().isRunning(); }, 5000);
    probe.stop();
    devsim.terminate();
    devsim.waitForFinished(3000);

    const Sample& last = samples.back();
    // Growth is counted from the first sample, past the view's start. With a single interval that
    // sample is also the last and would give zero growth over zero cycles, so the starting entry
    // is used instead.
    const Sample& first = samples.size() > 2 ? samples[1] : samples.front();
    // The lower bound of 1 avoids a division by zero when no cycle was completed.
    const double period = last.t / std::max(1, last.cycles);
    const double rowBytes = 17 * sizeof(double);
    std::printf("cycles %d in %.1f s: %.3f s a cycle (1 s block + 0.1 s pause + %.0f ms)\n",
                last.cycles, last.t, period, (period - 1.1) * 1000);
    // The median, shortest and longest below are read by position and need this order; for an even
    // number of periods the upper of the two middle ones is taken.
    std::sort(periods.begin(), periods.end());
    const auto longer =
        std::count_if(periods.begin(), periods.end(), [](double p) { return p > 1.5; });
    // Empty when fewer than two cycle ends were seen.
    if (!periods.empty())
        std::printf("cycle to cycle: median %.3f s, shortest %.3f s, longest %.3f s; %ld cycles "
                    "over 1.5 s (a missed or timed-out block)\n",
                    periods[periods.size() / 2], periods.front(), periods.back(), long(longer));
    // The share may exceed 100 %, since the CPU time adds up all threads. For example, 30 s of CPU
    // in 600 s and 500 cycles is 60 ms a cycle and 5 %.
    std::printf("CPU %.1f ms a cycle (%.1f %% of one core)\n",
                1000 * last.cpu / std::max(1, last.cycles), 100 * last.cpu / last.t);
    // Resident sizes are in kB, hence the factor 1024: a growth of 72 kB over 540 cycles is 73728
    // / 540, about 137 B a cycle, close to the 136 B of a row of 17 doubles.
    std::printf("resident size: %.1f MB at the start, %.1f MB after the first sample, %.1f MB at "
                "the end; growth after the first sample %.1f kB over %d cycles (%.0f B a "
                "cycle; one window row is %.0f B)\n",
                rss0 / 1024.0, first.rssKb / 1024.0, last.rssKb / 1024.0,
                double(last.rssKb - first.rssKb), last.cycles - first.cycles,
                1024.0 * double(last.rssKb - first.rssKb) / std::max(1, last.cycles - first.cycles),
                rowBytes);
    for (const auto& slow : app.takeSlowest(5))
        std::printf("slow delivery on the UI thread: %.1f ms %s\n", slow.ms, qPrintable(slow.what));
    std::printf("longest event-loop stall: %.1f ms (%.1f ms leaving out waits for a CPU held by "
                "other processes)\n",
                worstStall, worstOwn);
    return 0;
}
