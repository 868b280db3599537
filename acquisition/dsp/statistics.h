// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Per-channel statistics of a block. Pure; safe from any thread. Sums are pairwise and the
// moments corrected for the rounding of the mean, so that long blocks on a large offset
// keep full double precision.

#include <vector>

namespace korvane::dsp {

// Everything below for one block, in two passes over it.
struct BlockStatistics {
    double mean;
    double variance;
    double stdev;
    double flatness;
    double intermittency;
    // S = sum((x - mean)^3) / (n * s^3), s the sample standard deviation: the same
    // convention as the flatness. NaN where the flatness is.
    double skewness;
};
BlockStatistics blockStatistics(const std::vector<double>& x);

// NaN for an empty block.
double mean(const std::vector<double>& x);
// Sample variance and standard deviation, divisor n - 1; NaN for fewer than two values.
double sampleVariance(const std::vector<double>& x);
double sampleStdev(const std::vector<double>& x);
// K = sum((x - mean)^4) / (n * s2^2), s2 the sample variance. NaN for fewer than two
// values or zero variance.
double flatness(const std::vector<double>& x);
// 3 / K: 1 for a Gaussian signal, smaller for bursts. NaN where flatness is.
double intermittency(const std::vector<double>& x);

} // namespace korvane::dsp
