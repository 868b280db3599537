// SPDX-License-Identifier: GPL-3.0-or-later
#include "hotwire/velocity.h"

#include "acquisition/result_paths.h"
#include "acquisition/text_blocks.h"
#include "hotwire/reference.h"

#include <algorithm>
#include <cmath>

namespace korvane::hotwire {

// Converts an acquired block of voltages into velocities, and formats the result as text.
// velocityBlock picks the calibrations whose channels were acquired, settles one ambient
// temperature for the block, and only then corrects and converts the samples. It returns an empty
// result without an error when there is nothing to convert, and with one when the temperature is
// unusable. The channels, calibrations and columns it fills share one index, which velocityColumns
// relies on to convert another voltage table of the same block with the same correction, and
// velocityFileText to label its columns.
VelocityBlock velocityBlock(const BlockResult& result, const VelocitySetup& setup) {
    VelocityBlock out;
    out.ambient = setup.ambient;
    if (setup.empty() || !result.hasData || result.isZero)
        return out;
    // A column is found by the channel's position in actualChans, not by its number: with channels
    // 1 and 3 acquired, channel 3 is column 1. A position beyond the raw table counts as not
    // acquired.
    const auto columnOf = [&](int channel) -> std::optional<std::size_t> {
        const auto it = std::find(result.actualChans.begin(), result.actualChans.end(), channel);
        if (it == result.actualChans.end() ||
            std::size_t(it - result.actualChans.begin()) >= result.raw.columns.size())
            return std::nullopt;
        return std::size_t(it - result.actualChans.begin());
    };
    std::vector<const ProbeCalibration*> used;
    // The pointers refer into setup, so they are good only while this call runs; the result gets
    // its own copies further down.
    for (const ProbeCalibration& c : setup.calibrations)
        if (columnOf(c.channel))
            used.push_back(&c);
    if (used.empty())
        return out;
    // Output follows ascending channel number, whatever the order in the setup.
    std::sort(used.begin(), used.end(), [](const ProbeCalibration* a, const ProbeCalibration* b) {
        return a->channel < b->channel;
    });

    if (setup.ambient.channel) {
        const auto column = columnOf(*setup.ambient.channel);
        if (!column) {
            out.error = QString("No velocity: the ambient temperature is read from channel %1, "
                                "which this block did not acquire.")
                            .arg(*setup.ambient.channel);
            return out;
        }
        double sum = 0;
        std::size_t n = 0;
        for (double t : result.raw.columns[*column])
            if (std::isfinite(t)) {
                sum += t;
                ++n;
            }
        // With no finite sample the mean is NaN, which the temperature check below reports as an
        // error.
        out.ambientC = n > 0 ? sum / double(n) : std::nan("");
    } else {
        out.ambientC = setup.ambient.typedC;
    }
    // Every probe is checked before any column is made, so one unusable temperature leaves the
    // block without velocities instead of with some of them.
    for (const ProbeCalibration* c : used) {
        if (const auto problem = temperatureProblem(c->wireC, c->referenceC, out.ambientC)) {
            out.error = QString("No velocity for channel %1: %2 (ambient %3 °C).")
                            .arg(c->channel)
                            .arg(*problem)
                            .arg(out.ambientC, 0, 'f', 2);
            return out;
        }
    }
    out.velocity.time = result.raw.time;
    for (const ProbeCalibration* c : used) {
        const std::vector<double>& e = result.raw.columns[*columnOf(c->channel)];
        // The same factor as in temperatureCorrected, worked out once per channel because the
        // temperatures are constant over the block. The check above guarantees a positive divisor
        // and root.
        const double factor = std::sqrt((c->wireC - c->referenceC) / (c->wireC - out.ambientC));
        std::vector<double> u(e.size());
        std::size_t outside = 0;
        for (std::size_t i = 0; i < e.size(); ++i) {
            const double corrected = e[i] * factor;
            u[i] = velocityOf(c->fit, corrected);
            // A sample also counts as outside when the curve gives it no finite velocity. For 25
            // such samples in 1000 the share is 0.025 and the warning says 2.5 %.
            if (!inRange(c->fit, corrected) || !std::isfinite(u[i]))
                ++outside;
        }
        const double share = e.empty() ? 0.0 : double(outside) / double(e.size());
        if (outside > 0)
            out.warnings.push_back(
                QString("Channel %1: %2 % of the samples (%3 of %4) lie outside the calibrated "
                        "range %5 to %6 V of %7; their velocities are extrapolated.")
                    .arg(c->channel)
                    .arg(100.0 * share, 0, 'f', 1)
                    .arg(outside)
                    .arg(e.size())
                    .arg(c->fit.voltageMin, 0, 'f', 4)
                    .arg(c->fit.voltageMax, 0, 'f', 4)
                    .arg(c->probe));
        out.channels.push_back(c->channel);
        out.calibrations.push_back(*c);
        out.velocity.columns.push_back(std::move(u));
        out.outside.push_back(outside);
        out.outsideShare.push_back(share);
    }
    return out;
}

// Expects the columns of voltages in the order of result.actualChans. A block that ended in an
// error has no channels, so the result is then empty.
std::vector<std::vector<double>> velocityColumns(const BlockResult& result, const Table& voltages,
                                                 const VelocityBlock& block) {
    // Sized up front so that entry k belongs to block.channels[k] even when a channel is skipped
    // and its entry stays empty.
    std::vector<std::vector<double>> out(block.channels.size());
    for (std::size_t k = 0; k < block.channels.size() && k < block.calibrations.size(); ++k) {
        const auto it =
            std::find(result.actualChans.begin(), result.actualChans.end(), block.channels[k]);
        const auto column = std::size_t(it - result.actualChans.begin());
        if (column >= voltages.columns.size())
            continue;
        const ProbeCalibration& c = block.calibrations[k];
        // Uses the block's stored ambient temperature, so these voltages get the same correction
        // as the raw samples did.
        const double factor = std::sqrt((c.wireC - c.referenceC) / (c.wireC - block.ambientC));
        const std::vector<double>& e = voltages.columns[column];
        out[k].resize(e.size());
        for (std::size_t i = 0; i < e.size(); ++i)
            out[k][i] = velocityOf(c.fit, e[i] * factor);
    }
    return out;
}

// Channels 1 and 3 give the headings Time, Vel_1 and Vel_3, each followed by a tab; they match the
// columns because velocityBlock appends both together.
std::string velocityFileText(const QString& comment, const VelocityBlock& block, int decimal) {
    std::string out = comment.toStdString() + "\n" + comment.toStdString() + "\nTime\t";
    for (int channel : block.channels)
        out += "Vel_" + std::to_string(channel) + "\t";
    out += "\n";
    appendRowLines(out, block.velocity, decimal + 1, decimal);
    return out;
}

QString velocityFilePath(const QString& resultsPath) {
    return resultPathsBeside(resultsPath).velocity;
}

} // namespace korvane::hotwire
