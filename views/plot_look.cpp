// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/plot_look.h"

#include <QFontMetrics>
#include <QStringList>

#include <algorithm>
#include <array>

namespace korvane {

namespace {

// The usual ten of scientific plots, then six darker ones for the remaining channels.
constexpr std::array<QRgb, 16> kPalette = {
    0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd, 0x8c564b, 0xe377c2, 0x7f7f7f,
    0xbcbd22, 0x17becf, 0x393b79, 0x637939, 0x8c6d31, 0x843c39, 0x7b4173, 0x000000};

const QString kNoteName = QStringLiteral("plotNote");
const char* const kNoteProperty = "noteText";
const QString kUnitName = QStringLiteral("verticalUnit");

// Where the axis rect stands in the plot's top layout.
void axisRectCell(const QCustomPlot* plot, int& row, int& column) {
    QCPLayoutGrid* layout = plot->plotLayout();
    row = column = 0;
    for (int i = 0; i < layout->elementCount(); ++i)
        if (layout->elementAt(i) == plot->axisRect()) {
            layout->indexToRowCol(i, row, column);
            return;
        }
}

// The text element of the plot's top layout that has this name, or null.
QCPTextElement* namedText(const QCustomPlot* plot, const QString& name) {
    QCPLayoutGrid* layout = plot->plotLayout();
    for (int i = 0; i < layout->elementCount(); ++i) {
        auto* text = qobject_cast<QCPTextElement*>(layout->elementAt(i));
        if (text && text->objectName() == name)
            return text;
    }
    return nullptr;
}

// A row of its own right above (offset 0) or below (offset 1) the axis rect, for a text.
void insertTextRow(QCustomPlot* plot, QCPTextElement* text, int offset) {
    int row = 0, column = 0;
    axisRectCell(plot, row, column);
    QCPLayoutGrid* layout = plot->plotLayout();
    layout->insertRow(row + offset);
    layout->addElement(row + offset, column, text);
    layout->setRowStretchFactor(row + offset, 0.001);
}

void removeText(QCustomPlot* plot, QCPTextElement* text) {
    if (!text)
        return;
    plot->plotLayout()->remove(text);
    plot->plotLayout()->simplify();
}

} // namespace

QColor channelColour(std::size_t k) {
    return QColor(kPalette[k % kPalette.size()]);
}

Quantity scaledQuantity() {
    return {QStringLiteral("Scaled value"), QStringLiteral("V"), QStringLiteral("V²"),
            QStringLiteral("1/V")};
}

Quantity velocityQuantity() {
    return {QStringLiteral("Velocity"), QStringLiteral("m/s"), QStringLiteral("(m/s)²"),
            QStringLiteral("s/m")};
}

QFont sizedFont(const QFont& base, int pointSize) {
    QFont f = base;
    f.setPointSize(pointSize);
    return f;
}

void setCaptions(QCustomPlot* plot, const QString& horizontal, const QString& vertical,
                 int horizontalPoints, int verticalPoints) {
    const QFont base = plot->font();
    plot->xAxis->setLabel(horizontal);
    plot->xAxis->setLabelFont(sizedFont(base, horizontalPoints));
    plot->yAxis->setLabel(vertical);
    plot->yAxis->setLabelFont(sizedFont(base, verticalPoints));
}

void placeLegendOutside(QCustomPlot* plot, LegendPlace place, int pointSize) {
    QCPLegend* legend = plot->legend;
    QCPLayoutInset* inset = plot->axisRect()->insetLayout();
    if (inset->take(legend))
        inset->simplify();
    legend->setFont(sizedFont(plot->font(), pointSize));
    // A near-zero stretch gives the legend's cell no more than the legend needs.
    int row = 0, column = 0;
    axisRectCell(plot, row, column);
    QCPLayoutGrid* layout = plot->plotLayout();
    if (place == LegendPlace::Right) {
        legend->setFillOrder(QCPLegend::foRowsFirst);
        auto* side = new QCPLayoutGrid;
        layout->insertColumn(column + 1);
        layout->addElement(row, column + 1, side);
        layout->setColumnStretchFactor(column + 1, 0.001);
        side->addElement(0, 0, legend);
        side->addElement(1, 0, new QCPLayoutElement(plot)); // holds the legend at the top
        side->setRowStretchFactor(0, 0.001);
        side->setMargins(QMargins(0, 6, 6, 0));
    } else {
        legend->setFillOrder(QCPLegend::foColumnsFirst);
        legend->setWrap(0);
        layout->insertRow(row);
        layout->addElement(row, column, legend);
        layout->setRowStretchFactor(row, 0.001);
        legend->setMargins(QMargins(6, 2, 6, 2));
        // A row of entries over the axes reads as a caption; a frame round it only adds weight.
        legend->setBorderPen(Qt::NoPen);
    }
}

// The note broken into lines no wider than the plot, so that a long reason never widens the
// layout and squeezes the axes.
QString wrapped(const QString& text, const QFont& font, int width) {
    const QFontMetrics metrics(font);
    QStringList lines;
    for (const QString& paragraph : text.split('\n')) {
        QString line;
        for (const QString& word : paragraph.split(' ', Qt::SkipEmptyParts)) {
            const QString longer = line.isEmpty() ? word : line + ' ' + word;
            if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width) {
                lines << line;
                line = word;
            } else {
                line = longer;
            }
        }
        lines << line;
    }
    return lines.join('\n');
}

QCPTextElement* plotNote(const QCustomPlot* plot) {
    return namedText(plot, kNoteName);
}

QString plotNoteText(const QCustomPlot* plot) {
    const QCPTextElement* note = plotNote(plot);
    return note ? note->property(kNoteProperty).toString() : QString();
}

QCPTextElement* setPlotNote(QCustomPlot* plot, const QString& text) {
    QCPTextElement* note = plotNote(plot);
    if (text.isEmpty()) {
        removeText(plot, note);
        return nullptr;
    }
    if (!note) {
        note = new QCPTextElement(plot, QString(), sizedFont(plot->font(), 8));
        note->setObjectName(kNoteName);
        note->setTextColor(QColor(0x80, 0x20, 0x20));
        note->setTextFlags(Qt::AlignLeft | Qt::AlignVCenter);
        insertTextRow(plot, note, 1);
    }
    note->setProperty(kNoteProperty, text);
    // Before the first layout the plot's width is its minimum's, or Qt's default.
    const int width = std::max(plot->width(), plot->minimumWidth()) - 10;
    note->setText(wrapped(text, note->font(), std::max(width, 150)));
    return note;
}

void setVerticalUnit(QCustomPlot* plot, const QString& unit) {
    QCPTextElement* mark = namedText(plot, kUnitName);
    if (unit.isEmpty()) {
        removeText(plot, mark);
        return;
    }
    if (!mark) {
        mark = new QCPTextElement(plot, QString(), sizedFont(plot->font(), 11));
        mark->setObjectName(kUnitName);
        mark->setTextFlags(Qt::AlignLeft | Qt::AlignBottom);
        mark->setMargins(QMargins(6, 4, 0, 0));
        insertTextRow(plot, mark, 0);
    }
    mark->setText(unit);
}

QString verticalUnit(const QCustomPlot* plot) {
    const QCPTextElement* mark = namedText(plot, kUnitName);
    return mark ? mark->text() : QString();
}

} // namespace korvane
