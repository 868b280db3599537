// SPDX-License-Identifier: GPL-3.0-or-later
#include "hotwire/reference.h"

#include <cmath>
#include <limits>

namespace korvane::hotwire {

// Supplies the physics around a calibration point: air density feeds the pitot velocity, and
// temperatureCorrected consults temperatureProblem before it scales a voltage.
double airDensity(double pressurePa, double temperatureC) {
    return pressurePa / (kAirGasConstant * (temperatureC + kKelvin));
}

double pitotVelocity(double dpPa, double densityKgM3) {
    // The negated comparisons catch NaN too; a pressure difference of 0 is valid and gives 0 m/s.
    if (!(dpPa >= 0) || !(densityKgM3 > 0) || !std::isfinite(densityKgM3))
        return std::numeric_limits<double>::quiet_NaN();
    return std::sqrt(2.0 * dpPa / densityKgM3);
}

double temperatureCorrected(double voltage, double wireC, double referenceC, double ambientC) {
    if (temperatureProblem(wireC, referenceC, ambientC))
        return std::numeric_limits<double>::quiet_NaN();
    // With the wire at 250, the reference at 20 and air at 30 degrees, the factor is sqrt(230 /
    // 220), about 1.0225.
    return voltage * std::sqrt((wireC - referenceC) / (wireC - ambientC));
}

std::optional<QString> temperatureProblem(double wireC, double referenceC, double ambientC) {
    if (!std::isfinite(wireC) || !std::isfinite(referenceC) || !std::isfinite(ambientC))
        return QString("a temperature is not a number");
    // Equality is refused as well, since it would make the factor zero or its divisor zero.
    if (!(wireC > referenceC) || !(wireC > ambientC))
        return QString("the wire (%1 °C) must be hotter than the air (%2 °C) and the "
                       "calibration's reference (%3 °C)")
            .arg(wireC)
            .arg(ambientC)
            .arg(referenceC);
    return std::nullopt;
}

} // namespace korvane::hotwire
