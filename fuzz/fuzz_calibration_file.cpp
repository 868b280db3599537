// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzz target: reading a hot-wire calibration file. Any bytes are either refused with a
// reason or give a calibration that writes and reads back to the same text, whose fit gives
// a number or NaN (never a crash) anywhere.

#include "fuzz/fuzz_check.h"
#include "hotwire/calibration_file.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace korvane::hotwire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const CalibrationRead read = parseCalibration(bytes);
    KORVANE_FUZZ_CHECK(read.calibration.has_value() == read.error.isEmpty());
    if (!read.calibration)
        return 0;
    const ProbeCalibration& c = *read.calibration;
    KORVANE_FUZZ_CHECK(c.channel >= 1 && c.channel <= 16);
    KORVANE_FUZZ_CHECK(c.residuals.size() == c.points.size());
    KORVANE_FUZZ_CHECK(c.fit.voltageMin <= c.fit.voltageMax);
    const std::size_t coefficients = c.fit.coefficients.size();
    KORVANE_FUZZ_CHECK(c.fit.kind == FitKind::King ? coefficients == 3
                                                   : coefficients >= 2 && coefficients <= 7);
    for (double e :
         {c.fit.voltageMin, c.fit.voltageMax, 0.5 * (c.fit.voltageMin + c.fit.voltageMax)})
        (void)velocityOf(c.fit, e); // any value, NaN included, but no fault

    const QByteArray written = calibrationJson(c);
    const CalibrationRead again = parseCalibration(written);
    KORVANE_FUZZ_CHECK(again.calibration.has_value());
    KORVANE_FUZZ_CHECK(calibrationJson(*again.calibration) == written);
    return 0;
}
