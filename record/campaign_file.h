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

struct CampaignRun {
    QString run; // the run number as text
    QString label;
    int pointIndex = 0, repeat = 0;
    std::optional<double> x, y, z; // mm
    qint64 linesReceived = 0, linesExpected = 0;
    // Per channel of the campaign (NaN where the run did not acquire it).
    std::vector<double> mean, sd, ti;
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
