// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The reference of a calibration point and the ambient-temperature correction of a
// constant-temperature anemometer's voltage. Pure; safe from any thread.

#include <QString>

#include <optional>

namespace korvane::hotwire {

inline constexpr double kAirGasConstant = 287.05; // J/(kg K), dry air
inline constexpr double kKelvin = 273.15;

// rho = p / (R T): p in Pa, T in degrees Celsius; kg/m^3.
double airDensity(double pressurePa, double temperatureC);

// U = sqrt(2 dp / rho) of a pitot tube's pressure difference dp (Pa); NaN for dp < 0 or a
// density that is not above 0.
double pitotVelocity(double dpPa, double densityKgM3);

// E sqrt((Tw - Tref) / (Tw - Ta)): the voltage the wire would give at the calibration's
// reference temperature Tref when the air is at Ta (all in degrees Celsius, Tw the wire's).
// NaN when Tw is not above both temperatures.
double temperatureCorrected(double voltage, double wireC, double referenceC, double ambientC);

// Why the temperatures cannot be used for the correction, or nothing when they can.
std::optional<QString> temperatureProblem(double wireC, double referenceC, double ambientC);

} // namespace korvane::hotwire
