// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The turbulence intensity as people read it: a percentage, or a dash with the reason where
// the ratio means nothing (the mean too close to zero). Pure; safe from any thread.

#include "analysis/turbulence.h"

#include <string>

namespace korvane::analysis {

struct IntensityText {
    std::string text;   // "2.31" (per cent, without the sign), or "—"
    std::string reason; // why there is a dash; empty when a figure is shown
    bool shown() const { return reason.empty(); }
};

// `places` decimals of 100 x stdev / |mean|. A dash where the analysis left the intensity
// undefined, and where the mean lies within twice its standard error of zero: such a mean
// cannot be told from zero, so the ratio has no meaning.
IntensityText intensityPercent(const TurbulenceStatistics& s, int places = 2);

} // namespace korvane::analysis
