// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The plain values the session hands to the window, the control socket and the hot-wire page:
// a processed block as the views receive it, calibration points and saves, and a request's
// answer; so that those need not include the whole session. Plain values; safe from any thread.

#include "acquisition/block_types.h"
#include "analysis/block_analysis.h"
#include "hotwire/fit.h"
#include "hotwire/velocity.h"
#include "session/run_request.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace korvane {

// A processed block as the views receive it.
struct ProcessedBlock {
    std::shared_ptr<const BlockResult> result;
    std::shared_ptr<const BlockAnalysis> analysis; // sample blocks and view cycles with rows
    double sampleRate = 0;                         // Hz, for the analysis' time scales
    std::shared_ptr<DisplayData> display;          // from the run's DisplayPreparer, if any
    int viewCount = 0;                             // the cycle's time offset in a live view
    // A view cycle: the moving window of raw rows it joined, which its analysis describes.
    std::shared_ptr<const Table> liveWindow;
    // How the block arrived and the run number it was asked with (unset for an opened run).
    qint64 linesExpected = 0, linesReceived = 0;
    QString runText;
    // The velocities of the channels with a hot-wire calibration and their analysis (unset
    // when no acquired channel has one); analysis above stays that of the voltages.
    std::shared_ptr<const hotwire::VelocityBlock> velocity;
    std::shared_ptr<const BlockAnalysis> velocityAnalysis;
    // The velocities through the block's filter, when the block was filtered.
    std::shared_ptr<const Table> velocityFiltered;
};

// A calibration point: the reference velocity and air temperature at which a sample block
// is taken; each acquired channel's mean and spread of it are kept.
struct CalibrationPoint {
    double velocity = 0; // m/s
    double ambientC = 0;
    std::vector<int> channels; // acquired channels, ascending
    std::vector<double> means, stdevs;
    qint64 samples = 0;
    QDateTime taken;
};

// How a calibration is fitted and saved from the points taken.
struct CalibrationSave {
    QString probe;
    int channel = 1;
    double wireC = 250;
    std::optional<double> overheatRatio;
    hotwire::FitOptions fit;
    QString dir; // empty: the per-user data folder's calibrations
};

// Accepted, or refused with the reason (one line, for a log or a client).
struct Answer {
    QString refusal;
    // A request finished later on a worker: the number its report carries, so that each
    // asker (the window, a script) knows its own reply among others'.
    quint64 ticket = 0;
    bool accepted() const { return refusal.isEmpty(); }
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::ProcessedBlock)
