// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The window's status bar: the phase at the left, then, while a timed block arrives, a
// progress bar and its figures; the same bar without an end while the program is busy.
// It renders a StatusLine and decides nothing. UI thread only.

#include "session/status_line.h"

class QLabel;
class QProgressBar;
class QStatusBar;

namespace korvane {

class StatusBarView {
public:
    // Fills `bar` with the phase label (lblPhase), the bar (barProgress) and its figures
    // (lblProgress).
    explicit StatusBarView(QStatusBar* bar);
    void render(const StatusLine& line);

private:
    QLabel* phase_;
    QProgressBar* progress_;
    QLabel* figures_;
};

} // namespace korvane
