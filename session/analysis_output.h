// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the analysis of a block gives the panes and the spectrum file. Pure; safe from any
// thread.

#include "analysis/block_analysis.h"
#include "session/pane_ops.h"

#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace korvane {

// "Channel 2: Skewness and flatness: undefined, the channel is constant." for every figure
// the analysis left undefined, channel by channel.
PaneOps analysisNotes(const std::vector<int>& channels,
                      const std::vector<analysis::ChannelAnalysis>& analysis);

// The spectrum file's text (comment line, frequencies, each channel's density; "nan" for a
// channel without a spectrum); null when no channel has one.
std::shared_ptr<const std::string>
spectrumFileText(const QString& comment, const std::vector<int>& channels,
                 const std::vector<analysis::ChannelAnalysis>& analysis);

} // namespace korvane
