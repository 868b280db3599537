// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Digital Butterworth filter design by the bilinear transform with a pre-warped cut-off.
// Pure, no state; safe from any thread.

#include <array>
#include <optional>
#include <vector>

namespace korvane::dsp {

enum class FilterType { Lowpass, Highpass };

// One second-order section: b0 b1 b2 a0 a1 a2, with a0 == 1.
using Section = std::array<double, 6>;

struct ButterworthDesign {
    std::vector<Section> sos; // the cascade that is actually run
    // The same filter as one transfer function, as SciPy's butter returns it. Its roots
    // are ill-conditioned at higher orders and extreme cut-offs; run the sections.
    std::vector<double> b; // numerator
    std::vector<double> a; // denominator, a[0] == 1
};

// order >= 1, 0 < cut < 1 (1 = half the sample rate). nullopt outside that range.
std::optional<ButterworthDesign> butter(int order, double cut, FilterType type);

} // namespace korvane::dsp
