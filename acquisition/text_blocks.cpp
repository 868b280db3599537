// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/text_blocks.h"

#include "acquisition/memory_reuse.h"
#include "acquisition/number_format.h"
#include "acquisition/parallel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace korvane {

QString commentProblem(QStringView comment) {
    if (comment.contains(u'\n') || comment.contains(u'\r'))
        return QStringLiteral("it holds a line break, and a comment is one line");
    if (comment.size() > kMaxCommentLength)
        return QStringLiteral("it has %1 characters, more than the %2 a comment may have")
            .arg(comment.size())
            .arg(kMaxCommentLength);
    return {};
}

std::string blockHeader(const QString& comment, const std::vector<int>& channels) {
    std::string header = comment.toStdString();
    header += "\nTime\t";
    for (const int n : channels) {
        header += "Chan_";
        header += std::to_string(n);
        header += '\t';
    }
    header += '\n';
    return header;
}

std::string spectrumBlock(const QString& comment, const std::vector<int>& channels,
                          const std::vector<double>& frequency,
                          const std::vector<const std::vector<double>*>& densities) {
    std::string out = comment.toStdString();
    out += "\nFrequency\t";
    for (const int n : channels) {
        out += "Chan_";
        out += std::to_string(n);
        out += '\t';
    }
    out += '\n';
    char buffer[32];
    const auto put = [&](double v) {
        if (std::isnan(v)) {
            out += "nan";
        } else {
            const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
            out.append(buffer, end);
        }
        out += '\t';
    };
    for (std::size_t i = 0; i < frequency.size(); ++i) {
        put(frequency[i]);
        for (const std::vector<double>* density : densities)
            put(density && i < density->size() ? (*density)[i]
                                               : std::numeric_limits<double>::quiet_NaN());
        out += '\n';
    }
    return out;
}

namespace {

// Rows of at most this many lines make one part of the parallel formatting: big enough that
// handing out a part costs nothing next to it, small enough to spread a short block.
constexpr std::size_t kRowsPerPart = 1024;

char* writeRow(char* p, const Table& rows, std::size_t i, int timePlaces, int valuePlaces) {
    p = writeFixed(p, rows.time[i], timePlaces);
    *p++ = '\t';
    for (const auto& column : rows.columns) {
        p = writeFixed(p, column[i], valuePlaces);
        *p++ = '\t';
    }
    *p++ = '\n';
    return p;
}

} // namespace

std::string rowLine(const Table& rows, std::size_t i, int timePlaces, int valuePlaces) {
    const std::size_t cols = rows.columns.size();
    std::string line(fixedMaxLength(timePlaces) + cols * (fixedMaxLength(valuePlaces) + 1) + 2,
                     '\0');
    char* end = writeRow(line.data(), rows, i, timePlaces, valuePlaces);
    line.resize(static_cast<std::size_t>(end - line.data()) - 1); // without the '\n'
    return line;
}

std::vector<std::size_t> rowCellBytes(const Table& rows, int timePlaces, int valuePlaces) {
    const std::size_t count = rows.rows();
    std::vector<std::size_t> widths(1 + rows.columns.size(), 0);
    if (count == 0)
        return widths;
    // A cell is written to measure it: each column (on its own thread) gets room for the
    // longest fixed form of its places.
    const auto width = [](double v, int places, std::string& room) {
        room.resize(fixedMaxLength(places));
        return static_cast<std::size_t>(writeFixed(room.data(), v, places) - room.data());
    };
    // Rounding keeps the order of magnitudes, so a column's widest cell is that of its largest
    // or its most negative value, or of a NaN or infinity it holds.
    const auto widest = [&](const double* v, std::size_t n, int places) {
        std::string room;
        double lo = std::numeric_limits<double>::infinity(), hi = -lo;
        std::size_t special = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::isfinite(v[i])) {
                lo = std::min(lo, v[i]);
                hi = std::max(hi, v[i]);
            } else {
                special = std::max(special, width(v[i], places, room));
            }
        }
        std::size_t w = special;
        if (std::isfinite(lo))
            w = std::max({w, width(lo, places, room), width(hi, places, room)});
        return w;
    };
    widths[0] = widest(rows.time.data(), count, timePlaces);
    parallelFor(rows.columns.size(), [&](std::size_t k) {
        widths[k + 1] =
            widest(rows.columns[k].data(), std::min(count, rows.columns[k].size()), valuePlaces);
    });
    return widths;
}

namespace {

// The rows' lines, formatted a wave of parts at a time on every core into buffers of their
// own, reused from wave to wave (no fresh pages). `wave` gets each wave's texts in order and
// the rows done so far; false stops.
bool forEachWave(const Table& rows, int timePlaces, int valuePlaces,
                 const std::function<bool(const std::vector<std::string>& texts, std::size_t n,
                                          std::size_t rowsDone)>& wave) {
    const std::size_t count = rows.rows();
    if (count == 0)
        return true;
    const std::size_t cols = rows.columns.size();
    const std::size_t maxLine =
        fixedMaxLength(timePlaces) + cols * fixedMaxLength(valuePlaces) + cols + 2;
    const std::size_t parts = (count + kRowsPerPart - 1) / kRowsPerPart;
    // Two parts a core keep every core busy; more would only hold more text at once (an
    // hour's block writes its two files side by side, each with its own buffers).
    const std::size_t width = std::min(parts, 2 * static_cast<std::size_t>(maxParallelThreads()));
    std::vector<std::string> texts(width);
    for (std::size_t first = 0; first < parts; first += width) {
        const std::size_t n = std::min(width, parts - first);
        parallelFor(n, [&](std::size_t k) {
            std::string& text = texts[k];
            const std::size_t begin = (first + k) * kRowsPerPart;
            const std::size_t end = std::min(count, begin + kRowsPerPart);
            // Room for lines of twice the usual length; more when a line runs longer.
            text.resize(std::min(maxLine, 2 * (12 + 10 * (cols + 1))) * (end - begin) + maxLine);
            std::size_t used = 0;
            for (std::size_t i = begin; i < end; ++i) {
                if (text.size() - used < maxLine)
                    text.resize(2 * text.size() + maxLine);
                used = static_cast<std::size_t>(
                    writeRow(text.data() + used, rows, i, timePlaces, valuePlaces) - text.data());
            }
            text.resize(used);
        });
        if (!wave(texts, n, std::min(count, (first + n) * kRowsPerPart)))
            return false;
    }
    return true;
}

} // namespace

void appendRowLines(std::string& out, const Table& rows, int timePlaces, int valuePlaces) {
    const std::size_t count = rows.rows();
    bool first = true;
    forEachWave(rows, timePlaces, valuePlaces,
                [&](const std::vector<std::string>& texts, std::size_t n, std::size_t done) {
                    if (std::exchange(first, false)) {
                        // The text is sized once, from the first wave: exactly when the block
                        // fits in one. Lines of the rest are as long as these give or take a
                        // little (more digits in later times): an eighth more is room enough,
                        // and any shortfall grows once.
                        std::size_t bytes = 0;
                        for (std::size_t k = 0; k < n; ++k)
                            bytes += texts[k].size();
                        const std::size_t expected =
                            done == count ? bytes
                                          : bytes / done * count + (bytes / done * count) / 8;
                        out.reserve(out.size() + expected);
                        adviseHugePages(out.data(), out.capacity());
                    }
                    for (std::size_t k = 0; k < n; ++k)
                        out += texts[k];
                    return true;
                });
}

bool streamRowLines(const Table& rows, int timePlaces, int valuePlaces,
                    const std::function<bool(std::string_view)>& sink) {
    return forEachWave(rows, timePlaces, valuePlaces,
                       [&](const std::vector<std::string>& texts, std::size_t n, std::size_t) {
                           for (std::size_t k = 0; k < n; ++k)
                               if (!sink(texts[k]))
                                   return false;
                           return true;
                       });
}

std::string rawBlock(const std::string& header, const Table& raw, int decimal) {
    std::string text = header;
    appendRowLines(text, raw, rawPlaces(decimal).time, rawPlaces(decimal).value);
    return text;
}

std::string filteredBlock(const std::string& header, const Table& filt, int decimal) {
    std::string text = header;
    appendRowLines(text, filt, filteredPlaces(decimal).time, filteredPlaces(decimal).value);
    return text;
}

namespace {
void appendShort3Line(std::string& out, const char* caption, const std::vector<double>& values) {
    out += caption;
    out += '\t';
    for (const double v : values) {
        appendShort3(out, v);
        out += '\t';
    }
    out += '\n';
}
} // namespace

std::string summaryBlock(const std::vector<int>& channels, const std::vector<double>& averages,
                         const std::vector<double>& mins, const std::vector<double>& maxes,
                         const std::vector<double>& stdevs,
                         const std::vector<double>& intermittency) {
    std::string text = "Channels\t";
    for (const int n : channels) {
        text += std::to_string(n);
        text += '\t';
    }
    text += '\n';
    appendShort3Line(text, "Average", averages);
    appendShort3Line(text, "Min", mins);
    appendShort3Line(text, "Max", maxes);
    appendShort3Line(text, "StDev", stdevs);
    appendShort3Line(text, "Intermittency", intermittency);
    return text;
}

std::vector<SummaryRow>
summaryRows(const std::vector<int>& channels, const std::vector<double>& averages,
            const std::vector<double>& mins, const std::vector<double>& maxes,
            const std::vector<double>& stdevs, const std::vector<double>& intermittency) {
    std::vector<SummaryRow> rows;
    rows.reserve(channels.size());
    for (std::size_t k = 0; k < channels.size(); ++k) {
        rows.push_back({QString::number(channels[k]), short3Text(averages[k]), short3Text(mins[k]),
                        short3Text(maxes[k]), short3Text(stdevs[k]), short3Text(intermittency[k])});
    }
    return rows;
}

} // namespace korvane
