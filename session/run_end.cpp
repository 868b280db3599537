// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/run_end.h"

#include "session/block_accounting.h"

namespace korvane {

// Sorts a run's ending by precedence: a worker's failure returns at once, otherwise the block's
// own end reason decides, and only Incomplete and BoardLost then take an error text from the
// block.
RunEnd runEndOf(RunKind kind, const BlockEnding& ending, const QString& failure, bool saved) {
    RunEnd end{kind, RunEndReason::Completed, {}, saved};
    if (!failure.isEmpty()) {
        end.reason = RunEndReason::Failed;
        end.error = failure;
        return end;
    }
    const bool whole = ending.dataLines >= ending.expectedLines;
    switch (ending.reason) {
    case BlockEndReason::EndLine:
        // An end line alone does not make a block whole: with 80 of 100 expected lines the run is
        // Stopped if a stop was requested, else Incomplete; with all 100 it is Completed even
        // after a stop.
        end.reason = whole                  ? RunEndReason::Completed
                     : ending.stopRequested ? RunEndReason::Stopped
                                            : RunEndReason::Incomplete;
        break;
    case BlockEndReason::Disconnected:
    case BlockEndReason::Reset:
        end.reason = RunEndReason::Stopped;
        break;
    case BlockEndReason::PortLost:
        end.reason = RunEndReason::BoardLost;
        break;
    default:
        end.reason = RunEndReason::Incomplete;
        break;
    }
    if (end.reason == RunEndReason::Incomplete || end.reason == RunEndReason::BoardLost)
        end.error = ending.error.isEmpty() ? endingCause(ending.reason) : ending.error.trimmed();
    return end;
}

} // namespace korvane
