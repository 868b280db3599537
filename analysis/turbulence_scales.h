// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The length scales, dissipation rate and Kolmogorov scales of a velocity signal under
// Taylor's frozen-flow hypothesis, with the air's viscosity from Sutherland's law
// (docs/analysis.md). Pure; safe from any thread.

#include "analysis/spectrum.h"
#include "analysis/turbulence.h"
#include "analysis/undefined.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace korvane::analysis {

inline constexpr double kStandardPressurePa = 101325.0;
// The one-dimensional (longitudinal) Kolmogorov constant of E11(k) = C ε^(2/3) k^(-5/3).
inline constexpr double kKolmogorovConstant = 0.53;

// Dry air at temperatureC (°C) and pressurePa (Pa): Sutherland's viscosity, the ideal-gas
// density and their ratio. Every figure NaN where the temperature is not above absolute
// zero or the pressure not above 0.
struct AirProperties {
    double dynamicViscosity = 0;   // Pa s
    double density = 0;            // kg/m^3
    double kinematicViscosity = 0; // m^2/s
};
AirProperties airProperties(double temperatureC, double pressurePa);

// The stretch of the wavenumber spectrum taken as the inertial range.
struct InertialRange {
    double lowWavenumber = 0, highWavenumber = 0; // rad/m, centres of the first and last band
    double lowHz = 0, highHz = 0;                 // the same as frequencies
    double slope = 0;                             // of the least-squares line over the bands
    std::size_t bands = 0;
    bool operator==(const InertialRange&) const = default;
};

// The inertial range of E(k): in bands of a tenth of a decade (the means of log10 k and
// log10 E of their bins), the local slope of each band is the least-squares slope over it and
// the two bands either side; the range is the longest run of bands whose local slope is
// within kLocalSlopeTolerance of -5/3 and that spans at least kInertialDecades (the first on
// a tie); nothing when no run does. E <= 0 and k <= 0 are skipped.
inline constexpr double kInertialDecades = 0.7;
inline constexpr double kLocalSlopeTolerance = 0.2;
struct InertialFit {
    InertialRange range;
    double level = 0; // C ε^(2/3): the mean of E k^(5/3) over the bands, geometrically
};
std::optional<InertialFit> fitInertialRange(const std::vector<double>& frequencyHz,
                                            const std::vector<double>& wavenumber,
                                            const std::vector<double>& energy);

// What the block was measured in and how it is analysed.
struct ScalesConditions {
    double sampleRate = 0; // Hz
    double temperatureC = 20;
    double pressurePa = kStandardPressurePa;
    // The fit of the inertial range uses no frequency above this (the filter's cut-off).
    double upperHz = std::numeric_limits<double>::infinity();
    bool pressureAssumed = false; // the pressure is the standard atmosphere, not a measured one
};

struct TurbulenceScales {
    double meanVelocity = 0, rmsVelocity = 0; // U and u', m/s
    double temperatureC = 0, pressurePa = 0;
    bool pressureAssumed = false;
    bool derivativeFiltered = false; // set by the caller: du/dt of the low-pass filtered signal
    double kinematicViscosity = 0;   // m^2/s
    double integralLength = 0;       // m: U T_int
    double taylorTime = 0;           // s: the Taylor microscale of the autocorrelation
    double taylorLength = 0;         // m: U times it
    double derivativeMeanSquare = 0; // <(du/dx)^2>, 1/s^2
    double dissipationIsotropic = 0; // m^2/s^3: 15 nu <(du/dx)^2>
    double dissipationSpectral = 0;  // m^2/s^3: from the fitted inertial range
    std::optional<InertialRange> inertialRange;
    // From the isotropic dissipation rate.
    double kolmogorovLength = 0;   // m: (nu^3 / eps)^(1/4)
    double kolmogorovTime = 0;     // s: (nu / eps)^(1/2)
    double kolmogorovVelocity = 0; // m/s: (nu eps)^(1/4)
    double taylorReynolds = 0;     // u' lambda_g / nu, lambda_g = u' / sqrt(<(du/dx)^2>)
    // One note for every figure that is NaN.
    std::vector<Undefined> undefined;
};

// statistics and spectrum of the velocity (m/s; (m/s)^2/Hz); derivativeSource the velocity
// whose time derivative gives <(du/dx)^2>: the filtered one where the block was filtered.
TurbulenceScales turbulenceScales(const TurbulenceStatistics& statistics, const Spectrum& spectrum,
                                  const std::vector<double>& derivativeSource,
                                  const ScalesConditions& conditions);

} // namespace korvane::analysis
