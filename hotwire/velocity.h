// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A block's voltages turned into velocities through the calibrations of its channels: the
// ambient temperature (typed, or the mean of a channel that reads degrees Celsius), the
// temperature correction, the fit, the share of samples outside the calibrated range, and
// the _vel text file. Pure; safe from any thread.

#include "acquisition/block_types.h"
#include "hotwire/calibration_file.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace korvane::hotwire {

// Where the ambient temperature of a block comes from.
struct AmbientSource {
    std::optional<int> channel; // the block mean of this channel's scaled values, in °C
    double typedC = 20.0;       // otherwise this
    bool operator==(const AmbientSource&) const = default;
};

struct VelocitySetup {
    std::vector<ProbeCalibration> calibrations; // at most one per channel
    AmbientSource ambient;
    // The air's pressure (Pa) for its viscosity, when known (a batch plan's); unset: the
    // standard atmosphere is assumed.
    std::optional<double> pressurePa;
    bool empty() const { return calibrations.empty(); }
};

struct VelocityBlock {
    std::vector<int> channels;                  // acquired channels with a calibration, ascending
    Table velocity;                             // time, then m/s per channel of `channels`
    std::vector<ProbeCalibration> calibrations; // the one used for each channel
    double ambientC = 0;
    AmbientSource ambient;
    // Samples whose corrected voltage lies outside the calibrated range (or that King's law
    // has no velocity for), per channel, and their share of the block.
    std::vector<std::size_t> outside;
    std::vector<double> outsideShare;
    // Why no velocity was made, when channels is empty though a calibration was given; and
    // the range warnings, one per channel that has samples outside.
    QString error;
    std::vector<QString> warnings;
    bool hasData() const { return !channels.empty() && velocity.rows() > 0; }
};

// Empty (no channels, no error) when no acquired channel has a calibration.
VelocityBlock velocityBlock(const BlockResult& result, const VelocitySetup& setup);

// The velocities of block's channels made from another table of the same block's voltages
// (the filtered one), with the calibrations and air temperature the block used; an empty
// column for a channel the table lacks.
std::vector<std::vector<double>> velocityColumns(const BlockResult& result, const Table& voltages,
                                                 const VelocityBlock& block);

// The _vel file: the comment line, then the comment again, "Time\t" and "Vel_<n>\t" per
// channel, and one row per sample (the time with decimal + 1 places, m/s with decimal).
std::string velocityFileText(const QString& comment, const VelocityBlock& block, int decimal);

// The results file's path with "_vel.txt" for its ".txt" (acquisition/result_paths.h).
QString velocityFilePath(const QString& resultsPath);

} // namespace korvane::hotwire
