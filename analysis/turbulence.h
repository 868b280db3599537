// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Turbulence statistics of a channel: moments, autocorrelation and the time scales from
// it, and the probability density (docs/analysis.md). Pure; safe from any thread.

#include "analysis/undefined.h"

#include <cstddef>
#include <vector>

namespace korvane::analysis {

struct Histogram {
    std::vector<double> edges;   // bins + 1, equally spaced from the minimum to the maximum
    std::vector<double> density; // count / (samples x bin width): unit area
    std::vector<double> centres; // bins
};

struct TurbulenceStatistics {
    std::size_t samples = 0;
    double mean = 0.0;
    double stdev = 0.0;     // sample standard deviation, divisor n - 1
    double intensity = 0.0; // stdev / |mean|; NaN for a mean that is zero within rounding
    double skewness = 0.0;  // sum((x - mean)^3) / (n stdev^3)
    double flatness = 0.0;  // sum((x - mean)^4) / (n stdev^4)
    // rho(k) for k = 0 .. the largest lag, rho(0) = 1; empty where undefined.
    std::vector<double> autocorrelation;
    double integralTimeScale = 0.0;   // s: rho integrated to its first zero crossing
    double taylorMicroscale = 0.0;    // s: from the parabola osculating rho at 0
    double independentSamples = 0.0;  // record length / (2 x integral time scale)
    double standardErrorOfMean = 0.0; // stdev / sqrt(independent samples)
    Histogram histogram;
    std::vector<double> gaussian; // the normal density of this mean and stdev at the centres
    // One note for every figure that is NaN (or empty, for a curve).
    std::vector<Undefined> undefined;
};

struct TurbulenceOptions {
    // The largest lag of the autocorrelation; 0: n / 2, at least 1 and at most 4096. At most
    // n - 1: larger values are cut to that.
    std::size_t maxLag = 0;
    // Bins of the histogram; 0: ceil(sqrt(n)), at most 100.
    std::size_t bins = 0;
};

// fs the sample rate in Hz, for the time scales.
TurbulenceStatistics turbulenceStatistics(const std::vector<double>& x, double fs,
                                          const TurbulenceOptions& options = {});

// The same for every channel of a block, sharing one set of buffers.
std::vector<TurbulenceStatistics>
blockTurbulenceStatistics(const std::vector<std::vector<double>>& channels, double fs,
                          const TurbulenceOptions& options = {});

// The biased normalised autocorrelation sum((x_i - m)(x_i+k - m)) / sum((x_i - m)^2),
// k = 0 .. maxLag (cut to n - 1), through the FFT of the zero-padded deviations. Empty for
// fewer than two samples or a constant channel.
std::vector<double> autocorrelation(const std::vector<double>& x, std::size_t maxLag);

// As numpy.histogram(x, bins, density=True): bins >= 1 equal bins over [min, max], or
// [x - 0.5, x + 0.5] when every sample is x; the last bin includes the maximum. Empty for
// no samples or a NaN or infinite sample.
Histogram histogram(const std::vector<double>& x, std::size_t bins);

} // namespace korvane::analysis
