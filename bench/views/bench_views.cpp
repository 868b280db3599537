// SPDX-License-Identifier: GPL-3.0-or-later
// Redraw costs of the result views, offscreen. Run:
//   QT_QPA_PLATFORM=offscreen build/bin/bench_views --benchmark_repetitions=5
// and read the medians. Times are wall-clock; the CPU column counts every thread.

#include "acquisition/live_window.h"
#include "views/line_index.h"
#include "views/plot_view.h"
#include "views/raw_data_view.h"
#include "views/spectrum_view.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <qcustomplot.h>

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

using namespace korvane;

namespace {

constexpr int kChannels = 16;

// A noisy sine per channel at 400 Hz, as a block of `rows` rows starting at `t0` s.
Table block(int rows, double t0 = 0.0) {
    Table t;
    t.columns.assign(kChannels, std::vector<double>(std::size_t(rows)));
    t.time.resize(std::size_t(rows));
    std::uint32_t noise = 12345;
    for (int i = 0; i < rows; ++i) {
        const double time = t0 + i / 400.0;
        t.time[std::size_t(i)] = time;
        for (int k = 0; k < kChannels; ++k) {
            noise = noise * 1664525u + 1013904223u;
            t.columns[std::size_t(k)][std::size_t(i)] =
                std::sin(time * (k + 1) * 0.7) + 0.2 * k + (noise >> 8) * 1e-8;
        }
    }
    return t;
}

// Shared, as the window hands a block's table to the plot.
std::shared_ptr<const Table> cachedBlock(int rows) {
    static std::map<int, std::shared_ptr<const Table>> cache;
    auto it = cache.find(rows);
    if (it == cache.end())
        it = cache.emplace(rows, std::make_shared<const Table>(block(rows))).first;
    return it->second;
}

std::vector<QString> labels() {
    std::vector<QString> out;
    for (int k = 1; k <= kChannels; ++k)
        out.push_back(QStringLiteral("Chan %1").arg(k));
    return out;
}

// The raw text of an hour at 400 Hz: a comment line, then time and sixteen values per row.
std::shared_ptr<const std::string> hourOfText() {
    static std::shared_ptr<const std::string> text = [] {
        const Table& t = *cachedBlock(1'440'000);
        std::string s = "comment\n";
        s.reserve(std::size_t(1'440'000) * 120);
        char buf[32];
        for (std::size_t i = 0; i < t.rows(); ++i) {
            s.append(buf, std::to_chars(buf, buf + 32, t.time[i], std::chars_format::fixed, 4).ptr);
            for (int k = 0; k < kChannels; ++k) {
                s += '\t';
                s.append(buf, std::to_chars(buf, buf + 32, t.columns[std::size_t(k)][i],
                                            std::chars_format::fixed, 3)
                                  .ptr);
            }
            s += '\n';
        }
        return std::make_shared<const std::string>(std::move(s));
    }();
    return text;
}

struct ShownPlot {
    PlotView view;
    ShownPlot() {
        view.resize(1000, 740);
        view.show();
        QCoreApplication::processEvents();
    }
    // Draws at once instead of on the next event-loop pass, so the cost lands here.
    void replot() { view.customPlot()->replot(QCustomPlot::rpImmediateRefresh); }
};

// drawLines + replot: what one block costs the UI thread, redrawing a block of the size
// already shown (a plot-type change, or the next run with the same rate and time).
void BM_PlotRedraw(benchmark::State& state) {
    const std::shared_ptr<const Table> rows = cachedBlock(int(state.range(0)));
    const auto names = labels();
    ShownPlot plot;
    plot.view.drawLines(rows, names);
    for (auto _ : state) {
        plot.view.drawLines(rows, names);
        plot.replot();
    }
    state.counters["plot_w"] = plot.view.customPlot()->width();
    state.counters["plot_h"] = plot.view.customPlot()->height();
}
BENCHMARK(BM_PlotRedraw)
    ->Arg(24000)
    ->Arg(1'440'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(1.0);

// The first block of its size, after an empty plot.
void BM_PlotFirstDraw(benchmark::State& state) {
    const std::shared_ptr<const Table> rows = cachedBlock(int(state.range(0)));
    const auto empty = std::make_shared<const Table>();
    const auto names = labels();
    ShownPlot plot;
    for (auto _ : state) {
        state.PauseTiming();
        plot.view.drawLines(empty, {}); // lets go of the buffers
        state.ResumeTiming();
        plot.view.drawLines(rows, names);
        plot.replot();
    }
}
BENCHMARK(BM_PlotFirstDraw)
    ->Arg(24000)
    ->Arg(1'440'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(1.0);

// The two halves of the above, to see where the time goes.
void BM_PlotHandOverOnly(benchmark::State& state) {
    const std::shared_ptr<const Table> rows = cachedBlock(int(state.range(0)));
    const auto names = labels();
    ShownPlot plot;
    plot.view.drawLines(rows, names);
    for (auto _ : state)
        plot.view.drawLines(rows, names);
}
BENCHMARK(BM_PlotHandOverOnly)
    ->Arg(24000)
    ->Arg(1'440'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(1.0);

void BM_PlotReplotOnly(benchmark::State& state) {
    ShownPlot plot;
    plot.view.drawLines(cachedBlock(int(state.range(0))), labels());
    for (auto _ : state)
        plot.replot();
}
BENCHMARK(BM_PlotReplotOnly)
    ->Arg(24000)
    ->Arg(1'440'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The worker's share when it prepares the lines: extents and the first view's reduction. The
// previous result is dropped outside the timing.
void BM_PlotPrepareOnly(benchmark::State& state) {
    const std::shared_ptr<const Table> rows = cachedBlock(int(state.range(0)));
    ShownPlot plot;
    const int pixels = plot.view.linePixels();
    std::optional<PreparedLines> prepared;
    for (auto _ : state) {
        state.PauseTiming();
        prepared.reset();
        state.ResumeTiming();
        prepared = PlotView::prepareLines(*rows, pixels);
    }
}
BENCHMARK(BM_PlotPrepareOnly)
    ->Arg(24000)
    ->Arg(1'440'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(20);

// The UI thread's share when the worker has prepared the lines: a shown block of the same
// size is replaced (its table let go on a pool thread) and the new one handed over. With
// `replot`, the first redraw too, which is what the event loop waits for.
void drawPrepared(benchmark::State& state, bool replot) {
    const std::shared_ptr<const Table> rows = cachedBlock(int(state.range(0)));
    const auto names = labels();
    ShownPlot plot;
    const int pixels = plot.view.linePixels();
    plot.view.drawPrepared(PlotView::prepareLines(*rows, pixels), rows, names);
    plot.replot();
    for (auto _ : state) {
        state.PauseTiming();
        PreparedLines next = PlotView::prepareLines(*rows, pixels);
        state.ResumeTiming();
        plot.view.drawPrepared(std::move(next), rows, names);
        if (replot)
            plot.replot();
    }
}
void BM_PlotDrawPreparedOnly(benchmark::State& state) {
    drawPrepared(state, false);
}
BENCHMARK(BM_PlotDrawPreparedOnly)
    ->Arg(24000)
    ->Arg(1'440'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(20);
void BM_PlotDrawPreparedAndReplot(benchmark::State& state) {
    drawPrepared(state, true);
}
BENCHMARK(BM_PlotDrawPreparedAndReplot)
    ->Arg(24000)
    ->Arg(1'440'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(20);

// Rendering the whole figure into a fresh pixmap of the plot's size (what saving a PNG does).
void BM_PlotToPixmap(benchmark::State& state) {
    ShownPlot plot;
    plot.view.drawLines(cachedBlock(int(state.range(0))), labels());
    QCustomPlot* p = plot.view.customPlot();
    for (auto _ : state)
        benchmark::DoNotOptimize(p->toPixmap(p->width(), p->height()));
}
BENCHMARK(BM_PlotToPixmap)
    ->Arg(24000)
    ->Arg(1'440'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// One live-view cycle at 400 Hz on 16 channels in the steady state: window update, lines
// handed over, replot.
void BM_LiveCycle(benchmark::State& state) {
    const auto names = labels();
    ShownPlot plot;
    Table window;
    int viewCount = 0;
    for (; viewCount < 10; ++viewCount)
        window = updateLiveWindow(std::move(window), block(400, viewCount), viewCount);
    const Table cycle = block(400, viewCount);
    for (auto _ : state) {
        window = updateLiveWindow(std::move(window), cycle, viewCount++);
        plot.view.drawLines(window, names);
        plot.replot();
    }
    state.counters["window_rows"] = double(window.rows());
}
BENCHMARK(BM_LiveCycle)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_LineIndexHour(benchmark::State& state) {
    const auto text = hourOfText();
    for (auto _ : state)
        benchmark::DoNotOptimize(buildLineIndex(*text));
    state.counters["lines"] = double(buildLineIndex(*text).lineCount());
    state.counters["MB"] = double(text->size()) / 1e6;
}
BENCHMARK(BM_LineIndexHour)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// setText with the index built on the UI thread, then one paint.
void BM_RawSetTextAndPaint(benchmark::State& state) {
    const auto text = hourOfText();
    RawDataView view;
    view.resize(900, 600);
    view.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        view.setText(text);
        view.viewport()->repaint();
    }
}
BENCHMARK(BM_RawSetTextAndPaint)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The UI thread's share when the worker has built the index: hand-over plus one paint.
void BM_RawSetIndexedTextAndPaint(benchmark::State& state) {
    const auto text = hourOfText();
    const LineIndex index = buildLineIndex(*text);
    RawDataView view;
    view.resize(900, 600);
    view.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        state.PauseTiming();
        LineIndex copy = index;
        state.ResumeTiming();
        view.setText(text, std::move(copy));
        view.viewport()->repaint();
    }
}
BENCHMARK(BM_RawSetIndexedTextAndPaint)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Scrolling to the end of the hour and painting there.
void BM_RawScrollToEndAndPaint(benchmark::State& state) {
    RawDataView view;
    view.resize(900, 600);
    view.setText(hourOfText());
    view.show();
    QCoreApplication::processEvents();
    bool end = false;
    for (auto _ : state) {
        view.setCurrentLine(end ? 0 : view.lineCount() - 1);
        end = !end;
        view.viewport()->repaint();
    }
}
BENCHMARK(BM_RawScrollToEndAndPaint)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Sixteen spectra of 32769 bins (segments of 65536), falling as f^-5/3 with some scatter,
// as the analysis of a long 16-channel block gives them.
const std::vector<analysis::ChannelAnalysis>& sixteenSpectra() {
    static const std::vector<analysis::ChannelAnalysis> spectra = [] {
        constexpr std::size_t bins = 32769;
        std::vector<analysis::ChannelAnalysis> out(kChannels);
        std::uint32_t noise = 4321;
        for (int k = 0; k < kChannels; ++k) {
            analysis::Spectrum& s = out[std::size_t(k)].spectrum;
            s.segmentLength = 65536;
            s.segments = 20;
            for (std::size_t i = 0; i < bins; ++i) {
                noise = noise * 1664525u + 1013904223u;
                const double f = double(i) * 10000.0 / 65536.0;
                const double d = (1.0 + k) * 1e-2 / (1.0 + std::pow(f, 5.0 / 3.0)) *
                                 (0.5 + (noise >> 8) * (1.0 / 16777216.0));
                s.frequency.push_back(f);
                s.density.push_back(d);
                s.lower.push_back(0.7 * d);
                s.upper.push_back(1.5 * d);
            }
        }
        return out;
    }();
    return spectra;
}

// showSpectra + replot: what a block's Spectrum tab costs the UI thread.
void BM_SpectrumShowAndReplot(benchmark::State& state) {
    const auto& spectra = sixteenSpectra();
    std::vector<int> channels;
    for (int k = 1; k <= kChannels; ++k)
        channels.push_back(k);
    SpectrumView view;
    view.resize(1000, 740);
    view.show();
    QCoreApplication::processEvents();
    for (auto _ : state) {
        view.showSpectra(channels, spectra);
        view.customPlot()->replot(QCustomPlot::rpImmediateRefresh);
    }
}
BENCHMARK(BM_SpectrumShowAndReplot)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
