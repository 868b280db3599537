// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: reading a results file or a filtered results file back (reopen/saved_run.h).
// The input is the file's bytes. A text that is read must be consistent: one column per
// channel and one value per row in each, times on the step of the rate it gives, and the
// rows printed again the way the program prints them must read back as the same rows. The
// raw data pane's lines of the run are then measured and made as the window does it.

#include "acquisition/text_blocks.h"
#include "fuzz/fuzz_check.h"
#include "reopen/saved_run.h"
#include "views/line_source.h"

#include <QByteArrayView>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace korvane;

namespace {

void checkRun(const SavedRun& run) {
    KORVANE_FUZZ_CHECK(run.kind == SavedRunKind::Results || run.kind == SavedRunKind::Filtered);
    const RunParams& p = run.params;
    const std::size_t nch = p.channels.size();
    const std::size_t rows = run.rows.rows();
    KORVANE_FUZZ_CHECK(nch >= 1 && nch <= 16);
    KORVANE_FUZZ_CHECK(std::is_sorted(p.channels.begin(), p.channels.end()));
    KORVANE_FUZZ_CHECK(std::adjacent_find(p.channels.begin(), p.channels.end()) ==
                       p.channels.end());
    KORVANE_FUZZ_CHECK(p.channels.front() >= 1 && p.channels.back() <= 16);
    KORVANE_FUZZ_CHECK(p.cals == std::vector<double>(nch, 1.0) && p.zeros.empty());
    KORVANE_FUZZ_CHECK(run.counts.empty() && !run.record);
    KORVANE_FUZZ_CHECK(rows >= 2 && run.rows.columns.size() == nch);
    for (const auto& column : run.rows.columns) {
        KORVANE_FUZZ_CHECK(column.size() == rows);
        KORVANE_FUZZ_CHECK(
            std::all_of(column.begin(), column.end(), [](double v) { return std::isfinite(v); }));
    }
    const auto& time = run.rows.time;
    KORVANE_FUZZ_CHECK(std::is_sorted(time.begin(), time.end()) && time.back() > time.front());
    KORVANE_FUZZ_CHECK(p.sampRate >= 1 && p.decimal >= 0);
    KORVANE_FUZZ_CHECK(p.sampTime >= 1 &&
                       static_cast<std::size_t>(p.sampTime) * std::size_t(p.sampRate) >= rows);
    // Every time within the printed rounding (half a unit each, the first and this one) of
    // one step per row from the first.
    const int places = p.decimal + (run.kind == SavedRunKind::Results ? 1 : 0);
    const double tolerance = std::pow(10.0, -places) * (1.0 + 1e-6) + 1e-9 * std::fabs(time.back());
    for (std::size_t i = 0; i < rows; ++i)
        KORVANE_FUZZ_CHECK(std::fabs(time[i] - time[0] - static_cast<double>(i) / p.sampRate) <=
                           tolerance);
}

// The run as the program would write it.
std::string reprinted(const SavedRun& run) {
    const RunParams& p = run.params;
    const std::string header = blockHeader(p.comment, p.channels);
    const std::string comment = p.comment.toStdString() + '\n';
    if (run.kind == SavedRunKind::Filtered)
        return comment + filteredBlock(header, run.rows, p.decimal);
    const std::vector<double> nan(p.channels.size(), std::numeric_limits<double>::quiet_NaN());
    return comment + summaryBlock(p.channels, nan, nan, nan, nan, nan) +
           rawBlock(header, run.rows, p.decimal);
}

// The pane's widths hold every cell of the lines it makes (first, last and a middle row).
void checkPaneLines(const SavedRun& run) {
    auto block = std::make_shared<BlockResult>();
    block->decimal = run.params.decimal;
    block->textHeader = blockHeader(run.params.comment, run.params.channels);
    block->raw = run.rows;
    const TableLineMetrics metrics = rawLineMetrics(*block);
    const std::shared_ptr<const TableLines> lines = rawLines(block, metrics);
    const std::size_t head = lines->lineCount() - run.rows.rows();
    KORVANE_FUZZ_CHECK(metrics.cellBytes.size() == run.params.channels.size() + 1);
    for (const std::size_t i : {std::size_t(0), run.rows.rows() / 2, run.rows.rows() - 1}) {
        const std::string line = lines->line(head + i);
        std::size_t k = 0;
        for (std::size_t start = 0, tab; (tab = line.find('\t', start)) != std::string::npos;
             start = tab + 1, ++k)
            KORVANE_FUZZ_CHECK(k < metrics.cellBytes.size() && tab - start <= metrics.cellBytes[k]);
        KORVANE_FUZZ_CHECK(k == metrics.cellBytes.size());
    }
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(data, static_cast<qsizetype>(size));
    QString error;
    const std::optional<SavedRun> run = parseResultsText(bytes, &error);
    if (!run) {
        // One sentence, naming the line when one applies.
        KORVANE_FUZZ_CHECK(!error.isEmpty() && error.endsWith(u'.'));
        KORVANE_FUZZ_CHECK(!error.contains(u'\n'));
        return 0;
    }
    checkRun(*run);
    checkPaneLines(*run);

    // The printed form is a fixed point: the same rows, the same rate and places.
    const std::string text = reprinted(*run);
    const std::optional<SavedRun> again =
        parseResultsText(QByteArrayView(text.data(), qsizetype(text.size())), &error);
    KORVANE_FUZZ_CHECK(again.has_value());
    KORVANE_FUZZ_CHECK(again->kind == run->kind);
    KORVANE_FUZZ_CHECK(again->params.channels == run->params.channels);
    KORVANE_FUZZ_CHECK(again->params.sampRate == run->params.sampRate);
    KORVANE_FUZZ_CHECK(again->params.decimal == run->params.decimal);
    KORVANE_FUZZ_CHECK(sameBits(again->rows.time, run->rows.time));
    for (std::size_t c = 0; c < run->rows.columns.size(); ++c)
        KORVANE_FUZZ_CHECK(sameBits(again->rows.columns[c], run->rows.columns[c]));
    return 0;
}
