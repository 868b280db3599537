// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/block_accounting.h"

namespace korvane {

// Turns a BlockEnding into what the user reads about it: the cause, the share that arrived, the
// short-block line, the delivered rate and the slow-board warning. The line count alone, compared
// in whole(), decides completeness for the percentage and the short-block line, so those two
// agree; the record text also wants the end line seen. slowBoardText builds on deliveredRate and
// reads the arrival times only once that gave a value.
QString endingCause(BlockEndReason reason) {
    switch (reason) {
    case BlockEndReason::EndLine:
        return QStringLiteral("the board ended the block early");
    case BlockEndReason::Silence:
        return QStringLiteral("the board fell silent");
    case BlockEndReason::PortLost:
        return QStringLiteral("the port was lost");
    case BlockEndReason::NotUtf8:
        return QStringLiteral("the board sent bytes that are not UTF-8");
    case BlockEndReason::Disconnected:
        return QStringLiteral("the board was disconnected");
    case BlockEndReason::Reset:
        return QStringLiteral("the board was reset");
    case BlockEndReason::NotConnected:
        return QStringLiteral("the board was not connected");
    case BlockEndReason::Interrupted:
        return QStringLiteral("the program stopped during the block");
    case BlockEndReason::Unended:
        return QStringLiteral("the board did not end the block");
    }
    return {};
}

namespace {
// With 0 lines expected, a count of 0 or more is whole, so arrivedPercent returns before its
// division.
bool whole(const BlockEnding& ending) {
    return ending.dataLines >= ending.expectedLines;
}
} // namespace

QString endReasonText(const BlockEnding& ending) {
    // A requested stop counts only when the end line closed the block; if the port was lost after
    // the stop, the record names the lost port.
    if (ending.reason == BlockEndReason::EndLine) {
        if (whole(ending) && ending.endLineSeen)
            return QStringLiteral("end line");
        if (ending.stopRequested)
            return QStringLiteral("stopped by the user");
    }
    return endingCause(ending.reason);
}

int arrivedPercent(const BlockEnding& ending) {
    if (whole(ending))
        return 100;
    // Rounded down, so 999 of 1000 lines still read 99.
    return int(std::max<qint64>(0, ending.dataLines) * 100 / ending.expectedLines);
}

std::optional<QString> shortBlockText(const BlockEnding& ending, bool stoppedByUser, bool view) {
    if (whole(ending) || stoppedByUser)
        return std::nullopt;
    return QString("%1: %2 of %3 lines received - %4.\n")
        .arg(view ? "Short cycle" : "Block incomplete")
        .arg(ending.dataLines)
        .arg(ending.expectedLines)
        .arg(endingCause(ending.reason));
}

std::optional<double> deliveredRate(const BlockEnding& ending) {
    if (!ending.firstLineAtMs || !ending.lastLineAtMs || ending.dataLines < 2 ||
        *ending.lastLineAtMs <= *ending.firstLineAtMs)
        return std::nullopt;
    // n lines span n - 1 intervals: 1001 lines over 2000 ms give 1000 * 1000 / 2000 = 500 lines/s.
    return double(ending.dataLines - 1) * 1000.0 /
           double(*ending.lastLineAtMs - *ending.firstLineAtMs);
}

namespace {
constexpr double kSlowShare = 0.02;
// Lines reach the host in bursts (the USB adapter's latency timer, the scheduler), so the
// arrival times of the first and last line are only this good.
constexpr double kArrivalJitterMs = 50;
} // namespace

std::optional<QString> slowBoardText(const BlockEnding& ending, int requestedRate) {
    const std::optional<double> rate = deliveredRate(ending);
    if (!rate || requestedRate <= 0)
        return std::nullopt;
    const double tookMs = double(*ending.lastLineAtMs - *ending.firstLineAtMs);
    const double dueMs = double(ending.dataLines - 1) * 1000.0 / requestedRate;
    // Both limits must be passed. 1001 lines at 1000 Hz are due in 1000 ms: 1040 ms is 4 % over
    // but within the jitter, 1060 ms warns.
    if (tookMs <= dueMs * (1 + kSlowShare) || tookMs - dueMs <= kArrivalJitterMs)
        return std::nullopt;
    return QString("Board slower than requested: %1 lines/s delivered, %2 Hz requested - the "
                   "time column assumes %2 Hz.\n")
        .arg(QString::number(*rate, 'f', 1))
        .arg(requestedRate);
}

} // namespace korvane
