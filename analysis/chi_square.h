// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Quantiles of the chi-square distribution, for the confidence intervals of spectra. Pure;
// safe from any thread.

namespace korvane::analysis {

// The x with P(X <= x) = p for X chi-square with nu degrees of freedom (nu > 0, not
// necessarily whole): scipy.stats.chi2.ppf(p, nu). 0 for p = 0, infinity for p = 1, NaN for
// p outside [0, 1] or nu not positive and finite.
double chiSquareQuantile(double p, double nu);

} // namespace korvane::analysis
