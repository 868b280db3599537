// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Channel 1 of the interop tests' records as a hot wire: a polynomial calibration at 20 °C,
// the air at 24 °C, and the record's velocity group made through it.

#include "hotwire/velocity.h"
#include "record/run_record.h"

namespace korvane::testing {

inline hotwire::ProbeCalibration interopWire() {
    hotwire::ProbeCalibration wire;
    wire.probe = "interop";
    wire.channel = 1;
    wire.created = QDateTime(QDate(2026, 12, 16), QTime(19, 0));
    wire.wireC = 230;
    wire.referenceC = 20;
    wire.fit.coefficients = {0.5, 2.0, 0.25};
    wire.fit.voltageMin = 0;
    wire.fit.voltageMax = 1000;
    return wire;
}

// The velocities of the block through interopWire, and the record's group of them (its
// statistics left at 0: the readers recompute what they check).
inline RecordVelocity interopVelocity(const BlockResult& block, hotwire::VelocityBlock* made) {
    const hotwire::ProbeCalibration wire = interopWire();
    *made = hotwire::velocityBlock(block, {{wire}, {std::nullopt, 24.0}, {}});
    RecordVelocity rv;
    rv.channels = made->channels;
    rv.columns = made->velocity.columns;
    rv.calibrations = {QString::fromUtf8(hotwire::calibrationJson(wire))};
    rv.ambientC = made->ambientC;
    rv.ambientSource = "typed";
    rv.outsideShare = made->outsideShare;
    rv.mean = rv.stdev = rv.intensity = {0.0};
    return rv;
}

} // namespace korvane::testing
