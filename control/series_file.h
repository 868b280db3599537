// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The series file of a batch run: "<prefix>series_<YYYYMMDD_HHMMSS>.txt", tab-separated,
// a header line and one row per block: label, run number, results file name, lines
// received, lines expected, then mean, standard deviation and turbulence intensity of every
// channel the series acquires (empty cells for a channel a block did not acquire). Numbers
// are written in the shortest form that reads back to the same double. Pure; safe from any
// thread.

#include <QDateTime>
#include <QString>

#include <vector>

namespace korvane::automation {

QString seriesFileName(const QString& prefix, const QDateTime& started);

struct SeriesRow {
    QString label, run, file;
    qint64 received = 0, expected = 0;
    std::vector<int> channels; // the block's, ascending
    std::vector<double> mean, sd, ti;
};

// Lines end in "\n"; `channels` is every channel of the series, ascending.
QString seriesHeader(const std::vector<int>& channels);
QString seriesRow(const SeriesRow& row, const std::vector<int>& channels);

} // namespace korvane::automation
