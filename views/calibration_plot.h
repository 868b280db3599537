// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The plot of a hot-wire calibration: the points (velocity against voltage), the fitted
// curve over and a little beyond the calibrated range, and the residuals of the points below
// it. UI thread only.

#include "hotwire/calibration_file.h"

#include <QWidget>

class QCustomPlot;

namespace korvane {

class CalibrationPlot : public QWidget {
    Q_OBJECT
public:
    explicit CalibrationPlot(QWidget* parent = nullptr);

    QCustomPlot* curvePlot() const { return m_curve; }
    QCustomPlot* residualPlot() const { return m_residuals; }

    // The calibration's points (their temperature-corrected voltages), and with a fit its
    // curve and residuals; without one, the points alone.
    void showCalibration(const hotwire::ProbeCalibration& calibration, bool fitted);
    void clear();

private:
    QCustomPlot* m_curve = nullptr;
    QCustomPlot* m_residuals = nullptr;
};

} // namespace korvane
