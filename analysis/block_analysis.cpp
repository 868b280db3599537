// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/block_analysis.h"

#include <utility>

namespace korvane::analysis {

// Runs the spectra and the turbulence statistics over all channels in two passes, then joins them
// by index, so both results must hold one entry per channel in input order; scales is left unset
// here.
std::vector<ChannelAnalysis> analyseBlock(const std::vector<std::vector<double>>& channels,
                                          double fs, const AnalysisOptions& options) {
    std::vector<Spectrum> spectra = welchSpectra(channels, fs, options.segmentLength);
    std::vector<TurbulenceStatistics> statistics =
        blockTurbulenceStatistics(channels, fs, options.turbulence);
    std::vector<ChannelAnalysis> out(channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c)
        out[c] = {std::move(spectra[c]), std::move(statistics[c]), std::nullopt};
    return out;
}

} // namespace korvane::analysis
