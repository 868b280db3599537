#pragma once
// Button looks (ready, busy, off), set apart from the enabled state. UI thread only.

#include <QColor>
#include <QPushButton>

namespace korvane {

enum class Look { Ready, Busy, Off };

inline const QColor kWindowGrey("#d9d9d9");

// Background and text colour of the look; Off changes the background only.
void setLook(QPushButton* button, Look look);
void setBackground(QPushButton* button, const QColor& colour);
void setTextColour(QPushButton* button, const QColor& colour);
// For tests and the window's own checks: "ready", "busy", "off" or "" before any look.
QString lookName(const QPushButton* button);

} // namespace korvane
