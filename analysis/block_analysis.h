// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole analysis of a block, channel by channel: the Welch spectrum and the turbulence
// statistics. Pure; safe from any thread.

#include "analysis/spectrum.h"
#include "analysis/turbulence.h"
#include "analysis/turbulence_scales.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace korvane::analysis {

struct AnalysisOptions {
    std::size_t segmentLength = 0; // of the spectrum; 0: defaultSegmentLength
    TurbulenceOptions turbulence;
    // The block's low-pass cut-off (Hz) when it was so filtered: the turbulence scales of a
    // velocity take its derivative from the filtered signal and fit no spectrum above it.
    std::optional<double> lowpassCutHz;
};

struct ChannelAnalysis {
    Spectrum spectrum;
    TurbulenceStatistics statistics;
    // A velocity's length, dissipation and Kolmogorov scales (hot-wire channels only).
    std::optional<TurbulenceScales> scales;
};

// One entry per channel, in order; every channel sampled at fs Hz.
std::vector<ChannelAnalysis> analyseBlock(const std::vector<std::vector<double>>& channels,
                                          double fs, const AnalysisOptions& options = {});

} // namespace korvane::analysis
