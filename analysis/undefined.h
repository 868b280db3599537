// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Why a figure of an analysis is undefined, as a code and its values so that a caller can
// word it; undefinedText gives a plain English sentence. Pure; safe from any thread.

#include <string>
#include <vector>

namespace korvane::analysis {

// The figures an analysis can leave undefined (NaN, or empty for a curve). Each undefined
// figure has a note of its own, also where it follows from another.
enum class Figure {
    Spectrum, // the Welch density and its confidence interval
    Mean,
    StandardDeviation,
    TurbulenceIntensity,
    Moments, // skewness and flatness
    Autocorrelation,
    IntegralTimeScale, // with the independent samples and the standard error of the mean
    TaylorMicroscale,
    Histogram, // the probability density
    Gaussian,  // the Gaussian beside the histogram
    // The scales of a velocity under Taylor's hypothesis (analysis/turbulence_scales.h).
    Viscosity,            // the air's kinematic viscosity
    IntegralLength,       // U T_int
    TaylorLength,         // U times the Taylor microscale
    DissipationIsotropic, // 15 nu <(du/dx)^2>, with <(du/dx)^2> itself
    DissipationSpectral,  // the fit of the inertial range, with the range
    KolmogorovScales,     // eta, tau_eta, v_eta
    TaylorReynolds,
};

// Each reason lists the values it carries, in this order.
enum class Reason {
    TooFewSamples,      // values: samples, samples needed
    NotFinite,          // values: index of the first NaN or infinite sample
    ConstantChannel,    // no spread: every sample the same
    ZeroMean,           // the mean is 0, or so close that it is only rounding
    SampleRateInvalid,  // values: the sample rate (Hz), not finite and > 0
    SegmentOutOfRange,  // values: segment length asked, samples (2 <= length <= samples)
    NoZeroCrossing,     // values: largest lag computed; the autocorrelation stays above 0
    NoDecorrelation,    // rho(1) is not below 1
    BinCountOutOfRange, // values: bins asked (at least 1)
    NoMeanFlow,         // values: the mean velocity (m/s), not finite and > 0
    AirUnusable,        // values: temperature (°C), pressure (Pa)
    NoInertialRange,    // values: bands examined
};

struct Undefined {
    Figure figure = Figure::Spectrum;
    Reason reason = Reason::TooFewSamples;
    std::vector<double> values{};
    bool operator==(const Undefined&) const = default;
};

// "Skewness and flatness: undefined, the channel is constant." and the like.
std::string undefinedText(const Undefined& note);

} // namespace korvane::analysis
