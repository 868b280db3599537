// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Button looks (ready, busy, off), set apart from the enabled state. UI thread only.

#include "session/controls.h"

#include <QColor>
#include <QPushButton>

namespace korvane {

inline const QColor kWindowGrey("#d9d9d9");

// Background and text colour of the look; Off changes the background only.
void setLook(QPushButton* button, Look look);
void setBackground(QPushButton* button, const QColor& colour);
// The enabled state, look and text of the controls table; Off also turns the text black.
void applyButton(QPushButton* button, const ButtonState& state);
// For tests and the window's own checks: "ready", "busy", "off" or "" before any look.
QString lookName(const QPushButton* button);

} // namespace korvane
