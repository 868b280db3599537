// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The series file of a batch run: "<prefix>series_<YYYYMMDD_HHMMSS>.txt", tab-separated,
// a header line and one row per block: label, run number, results file name, lines
// received, lines expected, then mean, standard deviation and turbulence intensity of every
// channel the series acquires (empty cells for a channel a block did not acquire), and the
// scales of the velocity channels. Numbers
// are written in the shortest form that reads back to the same double. Pure; safe from any
// thread.

#include "analysis/convergence.h"
#include "analysis/turbulence_scales.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace korvane::automation {

QString seriesFileName(const QString& prefix, const QDateTime& started);
// The campaign file beside it: "series" for "campaign" and ".h5" for ".txt" in its name.
QString campaignFilePath(const QString& seriesPath);

struct SeriesRow {
    QString label, run, file;
    qint64 received = 0, expected = 0;
    std::vector<int> channels; // the block's, ascending
    std::vector<double> mean, sd, ti;
    // The block's velocity channels, ascending, and their scales under Taylor's hypothesis.
    std::vector<int> velocityChannels;
    std::vector<analysis::TurbulenceScales> scales;
    // A point that converges: its figures pooled over its blocks up to this one.
    struct Converge {
        analysis::ConvergenceQuantity quantity;
        analysis::Convergence figures;
    };
    std::optional<Converge> converge;
};

// Lines end in "\n"; `channels` is every channel of the series, ascending; after their
// columns, for each of `velocityChannels` (those with a calibration in use) U_<n>, L_<n>,
// lambda_<n>, eps_iso_<n>, eps_fit_<n>, eta_<n>, re_lambda_<n>; last, for a plan with a point
// that converges, converge_quantity, converge_blocks, pooled_mean, pooled_sd, pooled_t_int,
// pooled_sem, pooled_sem_percent, converge ("going on", "converged", "max reached") and
// converge_note (why a figure is missing), empty for the rows of other points.
QString seriesHeader(const std::vector<int>& channels,
                     const std::vector<int>& velocityChannels = {}, bool converge = false);
QString seriesRow(const SeriesRow& row, const std::vector<int>& channels,
                  const std::vector<int>& velocityChannels = {}, bool converge = false);

} // namespace korvane::automation
