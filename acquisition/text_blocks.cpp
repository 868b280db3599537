// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/text_blocks.h"

#include "acquisition/number_format.h"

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

void appendRowLines(std::string& out, const Table& rows, int timePlaces, int valuePlaces) {
    const std::size_t count = rows.rows();
    if (count == 0)
        return;
    // Lines are written into a scratch buffer that is appended whenever it cannot take
    // another line of the longest possible length.
    const std::size_t cols = rows.columns.size();
    const std::size_t maxLine =
        fixedMaxLength(timePlaces) + cols * fixedMaxLength(valuePlaces) + cols + 2;
    const std::size_t bufferSize = std::max<std::size_t>(64 * 1024, 2 * maxLine);
    std::vector<char> buffer(bufferSize);
    char* const begin = buffer.data();
    char* const flushAt = begin + bufferSize - maxLine;
    char* p = begin;
    bool reserved = false;
    for (std::size_t i = 0; i < count; ++i) {
        p = writeFixed(p, rows.time[i], timePlaces);
        *p++ = '\t';
        for (const auto& column : rows.columns) {
            p = writeFixed(p, column[i], valuePlaces);
            *p++ = '\t';
        }
        *p++ = '\n';
        if (p > flushAt || i + 1 == count) {
            if (!reserved) {
                // Sized from the lines so far so that a long block is not copied as it grows.
                const std::size_t perLine = static_cast<std::size_t>(p - begin) / (i + 1);
                out.reserve(out.size() + perLine * count * 9 / 8 + 64);
                reserved = true;
            }
            out.append(begin, static_cast<std::size_t>(p - begin));
            p = begin;
        }
    }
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
