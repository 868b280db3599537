// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window's status bar says: the phase's name and, while a timed block arrives, its
// progress (elapsed and total time, lines received, the delivered rate); a busy indicator
// while a block is processed, saved or read back. Pure; safe from any thread.

#include "session/phase.h"

#include <QString>

#include <optional>

namespace korvane {

// A timed block in flight, as the session counts it.
struct BlockProgress {
    qint64 expectedLines = 0;
    qint64 receivedLines = 0; // data lines so far
    qint64 elapsedMs = 0;     // since the start command went out
    qint64 totalSeconds = 0;  // the block's length as asked for
};

struct StatusInputs {
    Phase phase = Phase::Disconnected;
    RunKind runKind = RunKind::None;
    std::optional<BlockProgress> block; // set from the start command to the block's end
    bool saveFailed = false;            // the last run's files were not all written
};

struct StatusLine {
    QString phase;         // "Sample run", "Idle", ...
    bool progress = false; // show the progress bar with `percent` and `text`
    int percent = 0;       // 0 ... 100, of the lines expected
    QString text;          // "0:03 of 0:10 - 300 of 1000 lines - 100 lines/s"
    bool busy = false;     // an indicator without an end: processing, saving, reading
    bool alert = false;    // `text` is a warning ("Save failed"), shown as one
};

StatusLine statusLine(const StatusInputs& in);

// "m:ss", or "h:mm:ss" from an hour on; whole seconds, rounded down.
QString clockText(qint64 ms);

} // namespace korvane
