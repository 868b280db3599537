// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/series_file.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane::automation {

namespace {

// Builds the text of a batch's results table and the names of its files, without touching the
// disk. Titles and rows come from separate calls that walk the same channel lists and the same two
// column tables in the same order, so a caller must pass both the same `channels`,
// `velocityChannels` and `converge`, or cells land under the wrong titles. Whatever a block lacks
// becomes empty cells, which keeps the rows as wide as the header.
QString number(const std::vector<double>& values, std::size_t k) {
    if (k >= values.size())
        return {};
    const double v = values[k];
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

using analysis::TurbulenceScales;
// Header and row both loop over this table, so moving or adding an entry shifts titles and cells
// together.
constexpr std::pair<const char*, double TurbulenceScales::*> kScaleColumns[] = {
    {"U", &TurbulenceScales::meanVelocity},
    {"L", &TurbulenceScales::integralLength},
    {"lambda", &TurbulenceScales::taylorLength},
    {"eps_iso", &TurbulenceScales::dissipationIsotropic},
    {"eps_fit", &TurbulenceScales::dissipationSpectral},
    {"eta", &TurbulenceScales::kolmogorovLength},
    {"re_lambda", &TurbulenceScales::taylorReynolds}};

using analysis::Convergence;
constexpr std::pair<const char*, double Convergence::*> kConvergeColumns[] = {
    {"pooled_mean", &Convergence::mean},
    {"pooled_sd", &Convergence::stdev},
    {"pooled_t_int", &Convergence::integralTimeScale},
    {"pooled_sem", &Convergence::standardError},
    {"pooled_sem_percent", &Convergence::percent}};

} // namespace

QString seriesFileName(const QString& prefix, const QDateTime& started) {
    return prefix + "series_" + started.toString("yyyyMMdd_HHmmss") + ".txt";
}

QString campaignFilePath(const QString& seriesPath) {
    // Whichever separator comes last counts; with none, slash is -1, so the whole string is the
    // name and the folder part is empty.
    const qsizetype slash = std::max(seriesPath.lastIndexOf('/'), seriesPath.lastIndexOf('\\'));
    QString name = seriesPath.mid(slash + 1);
    // The last match is taken so that a prefix holding "series_" itself stays as it is. Six
    // characters go and the underscore stays: "a_series_1.txt" becomes "a_campaign_1.h5".
    const qsizetype at = name.lastIndexOf("series_");
    if (at >= 0)
        name.replace(at, 6, "campaign");
    if (name.endsWith(".txt"))
        name.chop(4);
    return seriesPath.left(slash + 1) + name + ".h5";
}

QString seriesHeader(const std::vector<int>& channels, const std::vector<int>& velocityChannels,
                     bool converge) {
    QStringList cells{"label", "run", "file", "lines_received", "lines_expected"};
    for (int c : channels)
        cells << QString("mean_%1").arg(c) << QString("sd_%1").arg(c) << QString("ti_%1").arg(c);
    for (int c : velocityChannels)
        for (const auto& [name, member] : kScaleColumns)
            cells << QString("%1_%2").arg(QLatin1String(name)).arg(c);
    if (converge) {
        cells << "converge_quantity"
              << "converge_blocks";
        for (const auto& [name, member] : kConvergeColumns)
            cells << QLatin1String(name);
        cells << "converge"
              << "converge_note";
    }
    return cells.join('\t') + "\n";
}

QString seriesRow(const SeriesRow& row, const std::vector<int>& channels,
                  const std::vector<int>& velocityChannels, bool converge) {
    QStringList cells{row.label, row.run, row.file, QString::number(row.received),
                      QString::number(row.expected)};
    for (int c : channels) {
        const auto it = std::find(row.channels.begin(), row.channels.end(), c);
        if (it == row.channels.end()) {
            cells << QString() << QString() << QString();
            continue;
        }
        // The position in the block's own list, not the channel number, indexes the figures: with
        // channels {0, 2}, channel 2 reads entry 1. A figure list that is too short gives an empty
        // cell.
        const std::size_t k = std::size_t(it - row.channels.begin());
        cells << number(row.mean, k) << number(row.sd, k) << number(row.ti, k);
    }
    for (int c : velocityChannels) {
        const auto it = std::find(row.velocityChannels.begin(), row.velocityChannels.end(), c);
        // For a channel not found, k is the length of the block's list, which lies past the end of
        // `scales` when that holds one entry per channel.
        const auto k = std::size_t(it - row.velocityChannels.begin());
        for (const auto& [name, member] : kScaleColumns) {
            if (k >= row.scales.size()) {
                cells << QString();
                continue;
            }
            cells << number({row.scales[k].*member}, 0);
        }
    }
    if (converge && row.converge) {
        const Convergence& c = row.converge->figures;
        cells << QString::fromStdString(analysis::quantityName(row.converge->quantity))
              << QString::number(c.blocks);
        for (const auto& [name, member] : kConvergeColumns)
            cells << number({c.*member}, 0);
        cells << QString::fromStdString(analysis::convergenceStateName(c.state))
              << QString::fromStdString(analysis::convergenceNoteText(c));
    } else if (converge) {
        // Quantity, block count, state and note plus the five figures: nine empty cells under nine
        // titles.
        for (std::size_t k = 0; k < 4 + std::size(kConvergeColumns); ++k)
            cells << QString();
    }
    return cells.join('\t') + "\n";
}

} // namespace korvane::automation
