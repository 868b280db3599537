// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/calibration_plot.h"

#include "hotwire/reference.h"
#include "views/plot_look.h"

#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// Shows a hot-wire calibration as two stacked plots, velocity over corrected voltage and the fit's
// residuals over velocity. The constructor builds both plots through makePlot and the parent
// widget owns them. Each call of showCalibration starts with clear, then adds its graphs anew and
// sets the axis ranges from the data, so nothing of an earlier calibration remains.
QCustomPlot* makePlot(QWidget* parent, const char* name) {
    auto* plot = new QCustomPlot(parent);
    plot->setObjectName(name);
    plot->axisRect()->setupFullAxesBox(true);
    plot->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    return plot;
}

} // namespace

// Stretches of 3 and 2 give the curve three fifths of the height. clear comes last because it uses
// both plots.
CalibrationPlot::CalibrationPlot(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_curve = makePlot(this, "calibrationCurve");
    m_residuals = makePlot(this, "calibrationResiduals");
    layout->addWidget(m_curve, 3);
    layout->addWidget(m_residuals, 2);
    clear();
}

// The queued replot runs once control is back in the event loop, so it already shows captions and
// graphs set after it.
void CalibrationPlot::clear() {
    for (QCustomPlot* plot : {m_curve, m_residuals}) {
        plot->clearGraphs();
        plot->replot(QCustomPlot::rpQueuedReplot);
    }
    setCaptions(m_curve, "Voltage E (V, at the reference temperature)", "Velocity U (m/s)", 10, 10);
    setCaptions(m_residuals, "Velocity U (m/s)", "Residual (m/s)", 10, 10);
}

void CalibrationPlot::showCalibration(const hotwire::ProbeCalibration& c, bool fitted) {
    clear();
    // The extremes below are dereferenced and need at least one point.
    if (c.points.empty())
        return;
    QVector<double> e, u;
    for (const hotwire::CalPoint& p : c.points) {
        // Each voltage is corrected from its own ambient temperature to the common reference, so
        // all points share one axis.
        e << hotwire::temperatureCorrected(p.voltage, c.wireC, c.referenceC, p.ambientC);
        u << p.velocity;
    }
    QCPGraph* points = m_curve->addGraph();
    points->setName("points");
    points->setLineStyle(QCPGraph::lsNone);
    points->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, channelColour(0), 7));
    points->setData(e, u);
    const auto [eLo, eHi] = std::minmax_element(e.begin(), e.end());
    double lo = *eLo, hi = *eHi;
    // At least 1 mV, so a single point still gets an axis with width. Voltages from 1.2 to 2.0
    // give 0.04 and an axis from 1.16 to 2.04.
    const double margin = std::max(1e-3, 0.05 * (hi - lo));
    if (fitted) {
        QVector<double> ce, cu;
        for (int i = 0; i <= 200; ++i) {
            const double x = lo - margin + (hi - lo + 2 * margin) * i / 200.0;
            const double v = hotwire::velocityOf(c.fit, x);
            if (std::isfinite(v)) {
                ce << x;
                cu << v;
            }
        }
        QCPGraph* curve = m_curve->addGraph();
        curve->setName(hotwire::fitName(c.fit));
        curve->setPen(QPen(channelColour(1), 1.5));
        curve->setData(ce, cu);
        QVector<double> ru, r;
        // Stops at the shorter list, as there may be fewer residuals than points.
        for (std::size_t i = 0; i < c.points.size() && i < c.residuals.size(); ++i)
            if (std::isfinite(c.residuals[i])) {
                ru << c.points[i].velocity;
                r << c.residuals[i];
            }
        QCPGraph* residuals = m_residuals->addGraph();
        residuals->setLineStyle(QCPGraph::lsNone);
        residuals->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, channelColour(1), 6));
        residuals->setData(ru, r);
        m_residuals->rescaleAxes();
        // Centres the axis on zero: residuals reaching 0.3 at most give about -0.36 to 0.36. The
        // 1e-9 keeps the range from being empty.
        const double span = std::max(std::abs(m_residuals->yAxis->range().lower),
                                     std::abs(m_residuals->yAxis->range().upper));
        m_residuals->yAxis->setRange(-1.2 * span - 1e-9, 1.2 * span + 1e-9);
        m_residuals->xAxis->scaleRange(1.1);
    }
    m_curve->rescaleAxes();
    // Follows rescaleAxes, which would otherwise overwrite this range.
    m_curve->xAxis->setRange(lo - margin, hi + margin);
    m_curve->yAxis->scaleRange(1.1);
    m_curve->replot(QCustomPlot::rpQueuedReplot);
    m_residuals->replot(QCustomPlot::rpQueuedReplot);
}

} // namespace korvane
