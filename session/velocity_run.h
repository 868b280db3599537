// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hot-wire velocities of a block on their way through the session: made beside the
// processing on the worker, saved as the _vel file beside the results file, and put into
// the run record. Pure apart from the file write; safe from any thread.

#include "acquisition/result_files.h"
#include "analysis/block_analysis.h"
#include "hotwire/velocity.h"
#include "record/run_record.h"

#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace korvane {

struct ProcessedBlock;

// The velocities of a processed sample block or view cycle and, for a block with rows,
// their analysis and (for a filtered block) their filtered copy through the filter of
// `params`; nothing when no acquired channel has a calibration.
void addVelocity(ProcessedBlock& processed, const hotwire::VelocitySetup& setup,
                 const analysis::AnalysisOptions& options, const RunParams& params);

// The options with the block's low-pass cut-off when it was so filtered (for the turbulence
// scales of its velocities).
analysis::AnalysisOptions withLowpassCut(analysis::AnalysisOptions options, const RunParams& params,
                                         const BlockResult& result);

// After the results file: the _vel file beside it (atomically), its message, path and
// digest added to the outcome; an error makes the outcome not ok.
void saveVelocityFile(const SaveRequest& save, const hotwire::VelocityBlock& velocity, int decimal,
                      SaveOutcome& outcome);

// The calibrations and air a record's velocities were made with, to make them again from its
// rows (a record without velocities gives none). A calibration text that cannot be read is
// left out and its reason added to `problems`.
hotwire::VelocitySetup recordedVelocitySetup(const RecordVelocity& recorded, QStringList* problems);

// Each velocity channel's scales, where its analysis has them (all or none).
std::vector<analysis::TurbulenceScales>
recordScales(const std::shared_ptr<const std::vector<analysis::ChannelAnalysis>>& analysis);

// The record's velocity group: the columns, each calibration's whole file text, the air's
// temperature and the statistics.
std::optional<RecordVelocity>
recordVelocity(const std::shared_ptr<const hotwire::VelocityBlock>& velocity,
               const std::shared_ptr<const std::vector<analysis::ChannelAnalysis>>& analysis);

} // namespace korvane
