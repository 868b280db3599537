// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Everything a run needs, captured from the fields when it is asked for, and the checks
// that turn it into the run's parameters or refuse it. Pure; safe from any thread.

#include "acquisition/block_types.h"
#include "acquisition/channels.h"
#include "analysis/block_analysis.h"
#include "record/run_record.h"
#include "session/pane_ops.h"
#include "session/phase.h"

#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace korvane {

// The spectrum and statistics of each channel of a block, in the block's channel order.
using BlockAnalysis = std::vector<analysis::ChannelAnalysis>;

// What the window prepares for its views on the worker, beside processing (plot data, the
// raw pane's line index). The session only carries it.
struct DisplayData {
    virtual ~DisplayData() = default;
};
// The session hands the result to one receiver, which may take the data over. The analysis
// is null where the block has none (zero blocks, blocks without rows).
using DisplayPreparer =
    std::function<std::shared_ptr<DisplayData>(const BlockResult&, const BlockAnalysis*)>;

struct RunRequest {
    QString rateText;                         // sample rate field (Hz)
    QString timeText;                         // zero or sample time field (s); unused by views
    ChannelTicks ticks{};                     // the channel boxes
    std::array<QString, kChannelCount> cals;  // factor fields, channel n at n - 1
    std::array<QString, kChannelCount> zeros; // zero fields
    bool subtractZeros = true;
    QString orderText, cutText; // filter fields as typed
    bool lowpass = true;
    QString comment;
    // Where and how a sample run saves.
    bool save = true;
    bool saveFiltered = true;
    bool record = true;       // the HDF5 run record beside the text files
    bool saveSpectrum = true; // the _psd text file beside them
    // Analysis fields as typed: the spectrum's segment length and the autocorrelation's
    // largest lag, in samples; empty: the defaults.
    QString segmentText, maxLagText;
    QString dir, prefix, runText;
    DisplayPreparer prepareDisplay; // optional; runs on the worker
    // A batch plan's point: goes into the run's record.
    std::optional<RecordPlanPoint> planPoint;
};

// The text of a field by its settings key (settings_keys.h; also "run" and "comment", which
// the settings file does not keep): a box "1" or "0", the filter type "lowpass" or "highpass".
using FieldLookup = std::function<QString(const QString& key)>;
// The request as the fields hold it now, the window's or the batch mode's alike. The time
// field is the run's own: the zero time for a zero run, the sample time for a sample run,
// none for the others. Nothing prepares the display, and no plan point is set.
RunRequest runRequestFrom(const FieldLookup& field, RunKind kind);

struct StartCheck {
    std::optional<RunParams> params; // set when the run may start
    PaneOps messages;                // what to show, also when it may start (a rate warning)
    QString reason;                  // why it was refused, one line; empty when accepted
};

// The analysis of a block as the segment and largest-lag fields ask for it; a field that is
// not a usable whole number falls back to the default, with a message saying so.
struct AnalysisFields {
    analysis::AnalysisOptions options;
    PaneOps messages;
};
AnalysisFields analysisFields(const RunRequest& request);

// The checks of a start, in the order the user meets them: rate and time fields, the rate
// limit for the ticked channels, the factors, and for a sample run that subtracts zeros,
// the zeros. `decimal` and `debug` are the session's.
StartCheck checkStart(const RunRequest& request, RunKind kind, int decimal, int debug);

} // namespace korvane
