// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/controls.h"

namespace korvane {

QString phaseName(Phase phase) {
    switch (phase) {
    case Phase::Disconnected:
        return QStringLiteral("Disconnected");
    case Phase::Connecting:
        return QStringLiteral("Connecting");
    case Phase::Idle:
        return QStringLiteral("Idle");
    case Phase::ZeroRun:
        return QStringLiteral("Zero run");
    case Phase::SampleRun:
        return QStringLiteral("Sample run");
    case Phase::Stopping:
        return QStringLiteral("Stopping");
    case Phase::Processing:
        return QStringLiteral("Processing");
    case Phase::Saving:
        return QStringLiteral("Saving");
    case Phase::Viewing:
        return QStringLiteral("Live view");
    case Phase::ViewEnding:
        return QStringLiteral("View ending");
    case Phase::Resetting:
        return QStringLiteral("Resetting");
    case Phase::Recovering:
        return QStringLiteral("Recovering");
    case Phase::Opening:
        return QStringLiteral("Opening");
    case Phase::Reconnecting:
        return QStringLiteral("Reconnecting");
    }
    return {};
}

namespace {

const QString kConnect = QStringLiteral("Connect");
const QString kDisconnect = QStringLiteral("Disconnect");
const QString kAcquireZeros = QStringLiteral("Acquire zeros");
const QString kAcquireSample = QStringLiteral("Acquire sample");
const QString kAcquiring = QStringLiteral("Acquiring");
const QString kViewRaw = QStringLiteral("View raw data");
const QString kSaveRun = QStringLiteral("Save run");

ButtonState on(Look look, const QString& text) {
    return {true, look, text};
}
ButtonState off(const QString& text, Look look = Look::Off) {
    return {false, look, text};
}

// Everything off; the connection buttons as while connected and locked.
Controls lockedConnected() {
    Controls c;
    c.refresh = off(QStringLiteral("Refresh ports"));
    c.reset = off(QStringLiteral("Reset device"));
    c.connect = off(kDisconnect, Look::Busy);
    c.zero = off(kAcquireZeros);
    c.acq = off(kAcquireSample);
    c.stop = off(QStringLiteral("Stop sample"));
    c.view = off(kViewRaw);
    c.open = off(QStringLiteral("Open run..."));
    c.saveRun = off(kSaveRun);
    return c;
}

// The button of the timed run in flight shows it as busy.
void markRun(Controls& c, RunKind run) {
    if (run == RunKind::Zero)
        c.zero = off(kAcquiring, Look::Busy);
    else if (run == RunKind::Sample)
        c.acq = off(kAcquiring, Look::Busy);
}

// Disconnect and Reset while a block ends by itself; once the board has been left, neither.
void leaveOffered(Controls& c, bool linkUp) {
    if (linkUp) {
        c.reset.enabled = true;
        c.connect.enabled = true;
    } else {
        c.connect = off(kConnect, Look::Ready);
    }
}

} // namespace

Controls controlsFor(const ControlInputs& in) {
    Controls c = lockedConnected();
    switch (in.phase) {
    case Phase::Disconnected:
        c.refresh.enabled = true;
        c.connect = in.portChosen ? on(Look::Ready, kConnect) : off(kConnect);
        c.open.enabled = true;
        c.saveRun = in.openedRun ? on(Look::Ready, kSaveRun) : off(kSaveRun);
        break;
    case Phase::Opening:
        // A file that takes long to read (or never ends) can be left.
        c.open = on(Look::Busy, QStringLiteral("Cancel opening"));
        if (!in.linkUp)
            c.connect = off(kConnect, Look::Ready);
        break;
    case Phase::Connecting:
        c.connect = off(kConnect, Look::Ready);
        break;
    case Phase::Resetting:
        c.connect = off(kConnect, Look::Ready);
        break;
    case Phase::Recovering:
        // The ports may be listed; connecting waits until the recovered blocks are saved.
        c.refresh.enabled = true;
        c.connect = off(kConnect);
        break;
    case Phase::Idle:
        c.reset.enabled = true;
        c.connect.enabled = true;
        c.open.enabled = true;
        c.saveRun = in.openedRun ? on(Look::Ready, kSaveRun) : off(kSaveRun);
        c.view = on(Look::Ready, kViewRaw);
        if (in.subtractZeros) {
            c.zero = on(Look::Ready, kAcquireZeros);
            c.acq = in.gotZeros ? on(Look::Ready, kAcquireSample) : off(kAcquireSample);
        } else {
            c.acq = on(Look::Ready, kAcquireSample);
        }
        break;
    case Phase::ZeroRun:
    case Phase::SampleRun:
        markRun(c, in.phase == Phase::ZeroRun ? RunKind::Zero : RunKind::Sample);
        c.stop = on(Look::Ready, QStringLiteral("Stop sample"));
        break;
    case Phase::Stopping:
        // The board may be left while the rest of the block arrives.
        markRun(c, in.run);
        leaveOffered(c, in.linkUp);
        break;
    case Phase::Processing:
    case Phase::Saving:
        markRun(c, in.run);
        if (in.run == RunKind::None) // an opened run saved again
            c.saveRun = off(QStringLiteral("Saving"), Look::Busy);
        if (!in.linkUp)
            c.connect = off(kConnect, Look::Ready);
        break;
    case Phase::Viewing:
        c.view = on(Look::Busy, QStringLiteral("Stop view"));
        c.channelBoxes = false;
        break;
    case Phase::ViewEnding:
        leaveOffered(c, in.linkUp);
        break;
    case Phase::Reconnecting:
        // Disconnect stops the waiting; nothing else needs the board.
        c.connect.enabled = true;
        break;
    }
    return c;
}

bool hasWayForward(const ControlInputs& in, const Controls& c) {
    switch (in.phase) {
    case Phase::Connecting:
    case Phase::ZeroRun:
    case Phase::SampleRun:
    case Phase::Stopping:
    case Phase::Processing:
    case Phase::Saving:
    case Phase::ViewEnding:
    case Phase::Resetting:
    case Phase::Recovering:
    case Phase::Opening:
        return true; // each ends by itself: a reply or time-out, a block's end, a task
    case Phase::Disconnected:
        return c.refresh.enabled || c.connect.enabled;
    case Phase::Reconnecting:
        return c.connect.enabled; // the board may never come back
    case Phase::Idle:
    case Phase::Viewing:
        return c.connect.enabled || c.reset.enabled || c.view.enabled || c.acq.enabled ||
               c.zero.enabled;
    }
    return false;
}

} // namespace korvane
