// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A batch plan, read from its JSON text: the port, the settings over the user's stored ones,
// when to take zeros, and the points, each with its own settings, repeats and wait. Every
// key and value is checked before the plan runs, so a plan error is found before a board is
// touched. Pure; safe from any thread.

#include "analysis/convergence.h"

#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>
#include <vector>

namespace korvane::automation {

using FieldValues = QList<QPair<QString, QString>>; // field key and text, in order

struct PlanPoint {
    QString label;
    FieldValues settings; // over the plan's settings, for this point only
    int repeats = 1;      // blocks taken at the point
    enum class Wait { None, Seconds, Enter } wait = Wait::None;
    double waitSeconds = 0; // before the point's first block
    // A calibration plan's point: the reference velocity (m/s, typed or from the pitot
    // tube's pressure difference) and the air's temperature (°C).
    double velocity = 0;
    double ambientC = 0;
    // "position": {"x": 0, "y": 12.5, "z": 0}: where the probe stands, mm (each optional).
    std::optional<double> x, y, z;
    bool hasPosition() const { return x || y || z; }
    // "converge": {"quantity": "ch3", "target_percent": 1, "max_blocks": 20}: blocks are taken
    // until the standard error of the quantity's pooled mean is below the target, or the
    // maximum is reached (in place of "repeats").
    std::optional<analysis::ConvergenceAsk> converge;
    // The most blocks the point can take.
    int blockLimit() const { return converge ? converge->goal.maxBlocks : repeats; }
};

// What a calibration plan fits and saves once its points are taken.
struct PlanCalibration {
    QString probe;
    int channel = 1;
    double wireC = 250;
    std::optional<double> overheatRatio;
    bool king = false;       // King's law; otherwise the polynomial
    int order = 4;           // of the polynomial
    std::optional<double> n; // King's exponent, fixed; unset: fitted
};

struct Plan {
    QString port; // empty: the automatic search
    FieldValues settings;
    enum class Zero { None, Once, Every } zero = Zero::None;
    int zeroEvery = 0; // points between zero runs, with Zero::Every
    std::vector<PlanPoint> points;
    // "kind": "calibration": every block is a calibration point, and the calibration is
    // fitted and saved after the last (docs/hotwire.md).
    std::optional<PlanCalibration> calibration;
    // How long a lost board is waited for before the series ends with the device error; 0:
    // not at all (the block in flight is saved and its row written first either way).
    double reconnectWaitSeconds = 0;
    // "pressure": the air's pressure (Pa) during the series, for its viscosity.
    std::optional<double> pressurePa;

    // Whether a zero run comes before the point with this index (from 0).
    bool zeroBefore(std::size_t point) const;
    bool converges() const {
        for (const PlanPoint& p : points)
            if (p.converge)
                return true;
        return false;
    }
};

struct PlanRead {
    std::optional<Plan> plan;
    QString error; // "line 3, column 7: …" for a JSON error; otherwise which key and why
};

PlanRead readPlan(QByteArrayView json);

} // namespace korvane::automation
