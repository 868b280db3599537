// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The campaign file of a batch series: a small HDF5 file beside the series text file that
// netCDF readers (xarray with h5netcdf) open as one dataset: per run and channel the figures
// the series row holds, with the points' labels and positions as coordinates of the runs
// (docs/run-record.md). Plain values in; any thread (the record library's one HDF5 lock).

#include <QString>

#include <optional>
#include <vector>

namespace korvane {

// A point that converges (docs/automation.md): its figures pooled over its blocks up to and
// including this run.
struct CampaignConvergence {
    QString quantity; // "ch3", "velocity ch3"
    int blocks = 0;
    double mean = 0, sd = 0, integralTimeScale = 0, standardError = 0, percent = 0; // NaN: none
    enum State { GoingOn = 1, Converged = 2, MaxReached = 3 } state = GoingOn;
};

struct CampaignRun {
    QString run; // the run number as text
    QString label;
    int pointIndex = 0, repeat = 0;
    std::optional<double> x, y, z; // mm
    qint64 linesReceived = 0, linesExpected = 0;
    // Per channel of the campaign (NaN where the run did not acquire it).
    std::vector<double> mean, sd, ti;
    std::optional<CampaignConvergence> convergence;
};

struct CampaignFile {
    QString planSha256;
    std::vector<int> channels; // of the series, ascending
    std::vector<CampaignRun> runs;
};

// Written whole to a temporary file beside `path` and renamed over it; an empty text when it
// was written, else why not.
QString writeCampaignFile(const QString& path, const CampaignFile& campaign);

} // namespace korvane
