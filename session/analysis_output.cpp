// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/analysis_output.h"

#include "acquisition/text_blocks.h"

namespace korvane {

// Turns the channels' analyses into pane lines naming what is undefined, and into the text of a
// spectrum file. Both functions pair channels and analyses by position, so the two lists must be
// in the same order.
PaneOps analysisNotes(const std::vector<int>& channels,
                      const std::vector<analysis::ChannelAnalysis>& analysis) {
    PaneOps ops;
    for (std::size_t k = 0; k < analysis.size() && k < channels.size(); ++k) {
        const auto note = [&](const analysis::Undefined& u) {
            ops.push_back(paneText(QString("Channel %1: %2\n")
                                       .arg(channels[k])
                                       .arg(QString::fromStdString(analysis::undefinedText(u)))));
        };
        for (const analysis::Undefined& u : analysis[k].spectrum.undefined)
            note(u);
        for (const analysis::Undefined& u : analysis[k].statistics.undefined)
            note(u);
    }
    return ops;
}

std::shared_ptr<const std::string>
spectrumFileText(const QString& comment, const std::vector<int>& channels,
                 const std::vector<analysis::ChannelAnalysis>& analysis) {
    const std::vector<double>* frequency = nullptr;
    std::vector<const std::vector<double>*> densities;
    for (const analysis::ChannelAnalysis& channel : analysis) {
        const analysis::Spectrum& s = channel.spectrum;
        const bool defined = s.undefined.empty() && !s.frequency.empty();
        // The first defined channel's frequencies serve as the one axis for all densities, so the
        // channels' spectra must share it.
        if (defined && !frequency)
            frequency = &s.frequency;
        // A null holds an undefined channel's place: with channels 2, 5, 7 and 5 undefined, the
        // list is density, null, density.
        densities.push_back(defined ? &s.density : nullptr);
    }
    // Also reached when the analysis list is empty; callers must expect null.
    if (!frequency)
        return nullptr;
    return std::make_shared<const std::string>(
        spectrumBlock(comment, channels, *frequency, densities));
}

} // namespace korvane
