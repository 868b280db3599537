// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which control is enabled, with which look and text, in every phase: one pure table that
// the window applies after every transition. Pure; safe from any thread.

#include "session/phase.h"

#include <QString>

namespace korvane {

// Ready: green with black text; Busy: red with white text; Off: grey.
enum class Look { Ready, Busy, Off };

struct ButtonState {
    bool enabled = false;
    Look look = Look::Off;
    QString text;
    bool operator==(const ButtonState&) const = default;
};

struct ControlInputs {
    Phase phase = Phase::Disconnected;
    RunKind run = RunKind::None; // the timed run of ZeroRun … Saving
    bool subtractZeros = true;   // "Subtract zeros?"
    bool gotZeros = false;       // a zero run completed since the last channel change
    bool portChosen = false;     // the port selector holds a text
    bool linkUp = false;         // the board is still connected (Processing, Saving)
    bool openedRun = false;      // the views show an opened run, which can be saved again
};

struct Controls {
    ButtonState refresh, reset, connect, zero, acq, stop, view;
    ButtonState open;    // "Open run...": in Disconnected and Idle
    ButtonState saveRun; // "Save run": an opened run, in Disconnected and Idle
    bool channelBoxes = true;
    bool operator==(const Controls&) const = default;
};

Controls controlsFor(const ControlInputs& in);

// True when the user has a way on from these controls, or the phase ends by itself (a
// block, processing, saving, identification, a reset's reconnect).
bool hasWayForward(const ControlInputs& in, const Controls& controls);

} // namespace korvane
