// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the control socket and a batch plan act on: the window, whose fields are its widgets
// and whose requests go through its own handlers (so a client's request shows in the panes
// and controls as if clicked), or the headless target of the batch mode, whose fields are a
// map of values. Thread contract: called on the thread of the target's session only.

#include "device/port_list.h"
#include "session/acquisition_session.h"
#include "session/converged_run.h"

#include <QString>

namespace korvane::automation {

class ControlTarget {
public:
    virtual ~ControlTarget() = default;

    virtual AcquisitionSession& session() = 0;

    // A field by its key (fields.h), as its control holds it.
    virtual QString field(const QString& key) const = 0;
    // Puts the text into the field as the user would: the same checks, the same handlers
    // (a channel box resets its zero, the decimal places field sets the session's places).
    // Returns why it was refused; empty when it was taken.
    virtual QString setField(const QString& key, const QString& text) = 0;

    virtual QList<PortEntry> portList() = 0;
    // Empty: the port chosen or found, as "Connect" would take it.
    virtual Answer connectPort(const QString& port) = 0;
    virtual Answer disconnectPort() = 0;
    virtual Answer resetBoard() = 0;
    virtual Answer startZeroRun() = 0;
    virtual Answer startSampleRun() = 0;
    // Sample runs one after another until the quantity's mean has converged (or the maximum
    // of blocks is reached): the target's own ConvergedRun, whose blocks are its sample runs.
    virtual ConvergedRun& convergedRun() = 0;
    Answer startConvergedRun(const analysis::ConvergenceAsk& ask) {
        return convergedRun().start(ask);
    }
    virtual Answer startLiveView() = 0;
    virtual Answer stopLiveView() = 0;
    virtual Answer stopRun() = 0;
    // A hot-wire calibration point at this reference velocity (m/s) and air temperature (°C):
    // a sample run from the fields that saves nothing (docs/hotwire.md).
    virtual Answer takeCalibrationPoint(double velocity, double ambientC) = 0;
};

} // namespace korvane::automation
