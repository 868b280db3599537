// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A processed block, a save and a run's outcome as JSON for the control socket's replies and
// events. Doubles keep full precision (the shortest text that reads back to the same value);
// a value that is not finite (an undefined turbulence intensity, say) is null. Pure; safe
// from any thread.

#include "acquisition/result_files.h"
#include "record/run_record.h"
#include "session/acquisition_session.h"
#include "session/converged_run.h"

#include <QJsonObject>

namespace korvane::automation {

// "zero", "sample" or "view", the channels, the accounting (lines expected and received,
// rows), the run number asked with, and per channel: mean, sd, min, max, intermittency,
// turbulence intensity (ti); a zero block also its zeros; with hot-wire calibrations in
// use, "velocity": the calibrated channels and their mean, sd, ti (m/s), outside_share and
// ambient_c.
QJsonObject blockJson(const ProcessedBlock& block);
QJsonObject savedJson(const SaveOutcome& outcome);
QJsonObject recordJson(const RecordOutcome& outcome);
// A run until converged after a block or at its end: quantity, target_percent, max_blocks,
// blocks, seconds, mean, sd, t_int, sem, sem_percent (null where undefined, with "note"
// saying why), state ("going on", "converged", "max reached"), ended, and "stopped" when
// it ended without a decision.
QJsonObject convergeJson(const ConvergeOutcome& outcome);

} // namespace korvane::automation
