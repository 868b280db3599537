// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/status_bar_view.h"

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>

namespace korvane {

// Builds three widgets once, each a child of the bar and so deleted with it, and render then
// rewrites them from each StatusLine. Progress wins over busy, and an alert changes only the
// figures.
StatusBarView::StatusBarView(QStatusBar* bar)
    : phase_(new QLabel(bar)), progress_(new QProgressBar(bar)), figures_(new QLabel(bar)) {
    bar->setObjectName("statusBar");
    bar->setSizeGripEnabled(false);
    phase_->setObjectName("lblPhase");
    phase_->setMinimumWidth(140);
    QFont bold = phase_->font();
    bold.setBold(true);
    phase_->setFont(bold);
    progress_->setObjectName("barProgress");
    progress_->setFixedWidth(220);
    progress_->setTextVisible(true);
    figures_->setObjectName("lblProgress");
    bar->addWidget(phase_);
    bar->addWidget(progress_);
    bar->addWidget(figures_, 1);
    progress_->hide();
}

void StatusBarView::render(const StatusLine& line) {
    phase_->setText(line.phase);
    if (line.progress) {
        // Set every time, because a busy spell leaves the range at 0 to 0, where a percentage
        // would not show.
        progress_->setRange(0, 100);
        progress_->setValue(line.percent);
        progress_->setFormat(QStringLiteral("%p%"));
        progress_->show();
    } else if (line.busy) {
        progress_->setRange(0, 0); // no end: Qt animates it
        progress_->show();
    } else {
        progress_->hide();
    }
    // Cleared when there is neither progress nor an alert, so figures of a finished block do not
    // linger. While merely busy, the text is left out too.
    figures_->setText(line.progress || line.alert ? line.text : QString());
    // A failed save stands out until the next run: white on dark red, readable in any theme.
    figures_->setStyleSheet(line.alert ? QStringLiteral("QLabel { color: white; background: "
                                                        "#b00000; font-weight: bold; }")
                                       : QString());
}

} // namespace korvane
