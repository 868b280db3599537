// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The names of every file a saved run writes, made in this one place: a new kind of file is
// added here, and the free run number and a cut save's clearing take it in. Pure.

#include <QString>
#include <QTime>

#include <array>

namespace korvane {

struct ResultPaths {
    QString results;  // dir + "/" + prefix + run + "_" + HHMMSS + ".txt"
    QString filtered; // the same with "_filt.txt"
    QString spectrum; // the same with "_psd.txt"
    QString velocity; // the same with "_vel.txt"
    QString record;   // the same with ".h5"

    // Every file of the run, whichever of them a save writes.
    std::array<const QString*, 5> all() const {
        return {&results, &filtered, &spectrum, &velocity, &record};
    }
};

ResultPaths resultFilePaths(const QString& dir, const QString& prefix, const QString& runText,
                            QTime time);
// The run's files beside a results file of any name: its name without ".txt" is the stem.
ResultPaths resultPathsBeside(const QString& resultsPath);

} // namespace korvane
