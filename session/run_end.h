// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How a run ended, as the session tells those who follow its runs (the control socket, the
// batch mode) without reading the panes. Pure; safe from any thread.

#include "device/protocol/link_protocol.h"
#include "session/phase.h"

#include <QMetaType>
#include <QString>

namespace korvane {

enum class RunEndReason {
    Completed,  // the block came whole
    Stopped,    // the user's stop, disconnect or reset ended it; what arrived was kept
    Incomplete, // the board ended it short (fell silent, ended early, sent no end line ...)
    BoardLost,  // the port was lost during the block
    NotStarted, // the board was never asked (the save folder cannot take the files, say)
    Failed,     // processing or saving it failed on its worker
};

struct RunEnd {
    RunKind kind = RunKind::None;
    RunEndReason reason = RunEndReason::Completed;
    QString error;      // what went wrong, one line; empty for a whole or stopped block
    bool saved = false; // its files (and record, when asked) were written
    bool operator==(const RunEnd&) const = default;
};

// The end of a run whose block ended so; `failure` is a worker's (processing, saving), which
// outweighs how the block arrived.
RunEnd runEndOf(RunKind kind, const BlockEnding& ending, const QString& failure, bool saved);

} // namespace korvane

Q_DECLARE_METATYPE(korvane::RunEnd)
