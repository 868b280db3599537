// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the user is told about a block that ended short of what was asked. Pure; safe from
// any thread.

#include "device/protocol/link_protocol.h"

#include <QString>

#include <optional>

namespace korvane {

// Why a block ended, as the panes say it: "the board fell silent", "the port was lost" …
QString endingCause(BlockEndReason reason);

// How the block ended, for the record: "end line" for a whole block, "stopped by the user"
// for one the stop command ended, otherwise the cause as endingCause gives it.
QString endReasonText(const BlockEnding& ending);

// The progress figure at the end of a timed block: 100 only for a block that came whole,
// otherwise the share of the expected lines that arrived (never 100).
int arrivedPercent(const BlockEnding& ending);

// "Block incomplete: 300 of 1000 lines received - the board fell silent.\n" for a block that
// ended short other than by the user's stop; for a view cycle the one line
// "Short cycle: …" instead. Nothing for a whole block or one the user stopped.
std::optional<QString> shortBlockText(const BlockEnding& ending, bool stoppedByUser, bool view);

// Lines per second between the first and the last line's arrival; nothing for fewer than
// two lines or no time between them.
std::optional<double> deliveredRate(const BlockEnding& ending);

// For a board clearly slower than the rate asked for (the block took more than 2 % longer,
// and longer by more than the link's arrival jitter): "Board slower than requested: …"
// naming both rates, since the time column assumes the requested one.
std::optional<QString> slowBoardText(const BlockEnding& ending, int requestedRate);

} // namespace korvane
