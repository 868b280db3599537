// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Zero-phase (forward and backward) filtering with odd extension at both ends and
// steady-state initial conditions. Pure, no state; safe from any thread.

#include "acquisition/dsp/butterworth.h"

#include <optional>
#include <vector>

namespace korvane::dsp {

// Samples of odd extension at each end: 3 * max(len(a), len(b)).
int padLength(const ButterworthDesign& design);

// x filtered forward and backward through design.sos, same length as x: SciPy's
// filtfilt(b, a, x) at its defaults, computed through the sections.
// nullopt when x holds no more than padLength samples.
std::optional<std::vector<double>> filtfilt(const ButterworthDesign& design,
                                            const std::vector<double>& x);

} // namespace korvane::dsp
