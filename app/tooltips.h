// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What every control of the window does and, for a field, what it accepts: one table, so a
// new control gets its tooltip in one place. UI thread only.

#include <QString>
#include <QStringList>

#include <vector>

class QWidget;

namespace korvane {

struct Tooltip {
    QString objectName; // "%1" stands for the channel number 1 ... 16
    QString text;       // "%1" likewise
};

const std::vector<Tooltip>& tooltipTable();

// Sets the tooltip of every control of the table under `root`; returns the entries that
// named no control (a renamed control), so that a test can catch them.
QStringList applyTooltips(QWidget* root);

} // namespace korvane
