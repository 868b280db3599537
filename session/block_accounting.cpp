#include "session/block_accounting.h"

namespace korvane {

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
    }
    return {};
}

namespace {
bool whole(const BlockEnding& ending) {
    return ending.dataLines >= ending.expectedLines;
}
} // namespace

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

} // namespace korvane
