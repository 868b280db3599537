#include "analysis/block_analysis.h"

#include <utility>

namespace korvane::analysis {

std::vector<ChannelAnalysis> analyseBlock(const std::vector<std::vector<double>>& channels,
                                          double fs, const AnalysisOptions& options) {
    std::vector<Spectrum> spectra = welchSpectra(channels, fs, options.segmentLength);
    std::vector<ChannelAnalysis> out(channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c) {
        out[c].spectrum = std::move(spectra[c]);
        out[c].statistics = turbulenceStatistics(channels[c], fs, options.turbulence);
    }
    return out;
}

} // namespace korvane::analysis
