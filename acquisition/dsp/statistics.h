#pragma once
// Per-channel statistics of a block. Pure; safe from any thread. Sums are compensated so
// that long blocks keep full double precision.

#include <vector>

namespace korvane::dsp {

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
