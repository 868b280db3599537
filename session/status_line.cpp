// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/status_line.h"

#include <algorithm>

namespace korvane {

// Turns one snapshot of the session's inputs into what the status bar shows, keeping nothing
// between calls. The phase name and busy flag are filled in first, whatever the state. Without an
// arriving block only a save warning can follow; otherwise the percentage and a text made from the
// clock and rate helpers are added.
QString clockText(qint64 ms) {
    const qint64 s = std::max<qint64>(ms, 0) / 1000;
    // Minutes wrap at 60 and get two digits only when hours go in front: 3725000 ms gives 02:05
    // and then 1:02:05, while 65000 ms gives 1:05.
    const QString mmss =
        QStringLiteral("%1:%2")
            .arg(s / 3600 > 0 ? (s / 60) % 60 : s / 60, s / 3600 > 0 ? 2 : 1, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return s >= 3600 ? QStringLiteral("%1:%2").arg(s / 3600).arg(mmss) : mmss;
}

namespace {

// Lines per second: whole above 100, one decimal below; none before a quarter second has
// passed, when a figure would mostly say how the first chunk happened to fall.
QString rateText(const BlockProgress& b) {
    if (b.elapsedMs < 250)
        return QStringLiteral("- lines/s");
    const double rate = double(b.receivedLines) * 1000.0 / double(b.elapsedMs);
    return QString::number(rate, 'f', rate >= 100 ? 0 : 1) + QStringLiteral(" lines/s");
}

bool busyPhase(Phase phase) {
    return phase == Phase::Processing || phase == Phase::Saving || phase == Phase::Recovering ||
           phase == Phase::Opening;
}

} // namespace

StatusLine statusLine(const StatusInputs& in) {
    StatusLine line;
    line.phase = phaseName(in.phase);
    if (in.phase == Phase::Processing && in.runKind == RunKind::Zero)
        line.phase = QStringLiteral("Processing zeros");
    line.busy = busyPhase(in.phase);
    const bool arriving =
        in.phase == Phase::ZeroRun || in.phase == Phase::SampleRun || in.phase == Phase::Stopping;
    if (!arriving || !in.block) {
        if (in.saveFailed) {
            line.text = QStringLiteral("Save failed");
            line.alert = true;
        }
        return line;
    }
    const BlockProgress& b = *in.block;
    line.progress = true;
    // With no lines expected the bar stays at 0 instead of dividing by zero. Surplus lines are
    // held at the end: 1010 of 1000 would give 101 and shows 100.
    line.percent = b.expectedLines > 0
                       ? int(std::clamp<qint64>(b.receivedLines * 100 / b.expectedLines, 0, 100))
                       : 0;
    line.text = QStringLiteral("%1 of %2 - %3 of %4 lines - %5")
                    .arg(clockText(b.elapsedMs), clockText(b.totalSeconds * 1000))
                    .arg(b.receivedLines)
                    .arg(b.expectedLines)
                    .arg(rateText(b));
    return line;
}

} // namespace korvane
