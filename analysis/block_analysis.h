// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The whole analysis of a block, channel by channel: the Welch spectrum and the turbulence
// statistics. Pure; safe from any thread.

#include "analysis/spectrum.h"
#include "analysis/turbulence.h"

#include <cstddef>
#include <vector>

namespace korvane::analysis {

struct AnalysisOptions {
    std::size_t segmentLength = 0; // of the spectrum; 0: defaultSegmentLength
    TurbulenceOptions turbulence;
};

struct ChannelAnalysis {
    Spectrum spectrum;
    TurbulenceStatistics statistics;
};

// One entry per channel, in order; every channel sampled at fs Hz.
std::vector<ChannelAnalysis> analyseBlock(const std::vector<std::vector<double>>& channels,
                                          double fs, const AnalysisOptions& options = {});

} // namespace korvane::analysis
