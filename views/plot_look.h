// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the result plots share in their look: the channel colours, the axis captions, graphs
// that take no part in hit-testing, a legend beside the axes and a line of notes under them.
// UI thread only.

#include <QColor>
#include <QFont>
#include <QString>
#include <qcustomplot.h>

#include <cstddef>

namespace korvane {

// Sixteen colours that stay apart on white, one per channel position; they repeat after 16.
QColor channelColour(std::size_t k);

QFont sizedFont(const QFont& base, int pointSize);

// What a view's values are, for its captions: scaled values in volts, or the velocities of
// a hot-wire calibration in m/s.
struct Quantity {
    QString name;       // "Scaled value", "Velocity"
    QString unit;       // "V", "m/s"
    QString squared;    // "V²", "(m/s)²": of a power spectral density
    QString reciprocal; // "1/V", "s/m": of a probability density
    bool operator==(const Quantity&) const = default;
    // "Scaled value (V)"
    QString caption() const { return name + QStringLiteral(" (") + unit + QLatin1Char(')'); }
};
Quantity scaledQuantity();
Quantity velocityQuantity();

// The horizontal caption at 18 points and the vertical at 16 unless smaller sizes are given
// (the small plots of a tab that shows several).
void setCaptions(QCustomPlot* plot, const QString& horizontal, const QString& vertical,
                 int horizontalPoints = 18, int verticalPoints = 16);

// The unit of the vertical axis, over its top end, for a plot whose vertical caption is the
// quantity's name alone; an empty unit removes it.
void setVerticalUnit(QCustomPlot* plot, const QString& unit);
QString verticalUnit(const QCustomPlot* plot);

// Hit-testing a graph walks all of its points; with long lines every mouse press and wheel
// step would pay that. Nothing in the result plots is selectable, so the graphs opt out.
class UnselectableGraph : public QCPGraph {
public:
    using QCPGraph::QCPGraph;
    double selectTest(const QPointF&, bool, QVariant*) const override { return -1.0; }
};

// Moves the plot's legend out of the axis rect, so it can never cover the data: into a
// column to the right of the axes (top-aligned, one entry a row) or a row above them (the
// entries side by side).
enum class LegendPlace { Right, Above };
void placeLegendOutside(QCustomPlot* plot, LegendPlace place, int pointSize = 8);

// Small text under the axes, for what could not be drawn, broken into lines that fit the
// plot's width; an empty text removes it. Returns the element shown, or null.
QCPTextElement* setPlotNote(QCustomPlot* plot, const QString& text);
QCPTextElement* plotNote(const QCustomPlot* plot);
// The note's text as it was given, before the line breaks; empty without a note.
QString plotNoteText(const QCustomPlot* plot);

} // namespace korvane
