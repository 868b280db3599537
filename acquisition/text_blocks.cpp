// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/text_blocks.h"

#include "acquisition/memory_reuse.h"
#include "acquisition/number_format.h"
#include "acquisition/parallel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace korvane {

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
// starting a part costs nothing next to it, small enough to spread a short block.
constexpr std::size_t kRowsPerPart = 4096;

std::size_t rowLength(const Table& rows, std::size_t i, int timePlaces, int valuePlaces) {
    std::size_t length = fixedLength(rows.time[i], timePlaces) + 2; // tab and newline
    for (const auto& column : rows.columns)
        length += fixedLength(column[i], valuePlaces) + 1;
    return length;
}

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

void appendRowLines(std::string& out, const Table& rows, int timePlaces, int valuePlaces) {
    const std::size_t count = rows.rows();
    if (count == 0)
        return;
    // Measured first, then written in place: the text goes straight into its final buffer,
    // sized exactly, with no growing copies; both passes run on every core.
    const std::size_t parts = (count + kRowsPerPart - 1) / kRowsPerPart;
    std::vector<std::size_t> offsets(parts + 1, 0);
    parallelFor(parts, [&](std::size_t part) {
        const std::size_t end = std::min(count, (part + 1) * kRowsPerPart);
        std::size_t length = 0;
        for (std::size_t i = part * kRowsPerPart; i < end; ++i)
            length += rowLength(rows, i, timePlaces, valuePlaces);
        offsets[part + 1] = length;
    });
    const std::size_t base = out.size();
    for (std::size_t part = 0; part < parts; ++part)
        offsets[part + 1] += offsets[part];
    out.reserve(base + offsets[parts]);
    adviseHugePages(out.data(), out.capacity());
    out.resize(base + offsets[parts]);
    char* const text = out.data() + base;
    parallelFor(parts, [&](std::size_t part) {
        const std::size_t end = std::min(count, (part + 1) * kRowsPerPart);
        char* p = text + offsets[part];
        for (std::size_t i = part * kRowsPerPart; i < end; ++i)
            p = writeRow(p, rows, i, timePlaces, valuePlaces);
    });
}

std::string rawBlock(const std::string& header, const Table& raw, int decimal) {
    std::string text = header;
    appendRowLines(text, raw, decimal + 1, decimal);
    return text;
}

std::string filteredBlock(const std::string& header, const Table& filt, int decimal) {
    std::string text = header;
    appendRowLines(text, filt, decimal, decimal);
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
