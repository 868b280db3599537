// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The session's one explicit phase, and the kind of run in flight. Plain values; safe from
// any thread.

#include <QString>

namespace korvane {

enum class Phase {
    Disconnected, // no board; Connect offered when a port is chosen
    Connecting,   // the port is opening and the board is being identified
    Idle,         // connected, nothing in flight
    ZeroRun,      // a zero block is arriving
    SampleRun,    // a sample block is arriving
    Stopping,     // "Stop sample" sent; the rest of the block is arriving
    Processing,   // a timed block is being processed
    Saving,       // a sample block's files are being written
    Viewing,      // the live view: cycles and their pauses
    ViewEnding,   // the view was stopped; its last cycle is still in flight
    Resetting,    // the reset command went out; the board is reconnected after a pause
    Recovering,   // at start-up: blocks left in journals by a crash are processed and saved
    Opening,      // a saved run is read and processed again, to be shown as if just acquired
    Reconnecting, // the port was lost; the board is awaited under its old name or a new one
};

enum class RunKind { None, Zero, Sample, View };

// "Disconnected", "Connecting", "Idle", "Zero run", "Sample run", "Stopping", "Processing",
// "Saving", "Live view", "View ending", "Resetting", "Recovering", "Opening", "Reconnecting".
QString phaseName(Phase phase);

} // namespace korvane
