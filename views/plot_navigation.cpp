// SPDX-License-Identifier: GPL-3.0-or-later
#include "views/plot_navigation.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QToolButton>

#include <algorithm>
#include <functional>

namespace korvane {

namespace {

// Drives one plot from a tool bar: pan and zoom modes, a home view, saving to a file and a readout
// of the mouse position. Both mode buttons lead to setMode, which alone stores the mode and brings
// buttons, plot interactions and cursor into line with it. setHome stores the ranges that
// resetView later restores. The save dialog completes the name and passes it through saveFigure to
// writeFigure, where the suffix picks the format; a failure comes back as false and is reported by
// a signal.
constexpr int kMinWidth = 500; // a 5 x 4 inch figure at 100 dpi
constexpr int kMinHeight = 400;
constexpr int kSaveDpi = 100;

// Simple line drawings in the manner of the usual plot navigation bars.
QIcon drawnIcon(const std::function<void(QPainter&)>& draw) {
    // The icon functions draw in the coordinates of this 24 by 24 square, with y running
    // downwards.
    QPixmap pm(24, 24);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    draw(p);
    return QIcon(pm);
}

QIcon homeIcon() {
    return drawnIcon([](QPainter& p) {
        p.drawPolyline(QPolygonF({{3, 12}, {12, 3.5}, {21, 12}}));
        p.drawPolyline(QPolygonF({{6, 10}, {6, 20.5}, {18, 20.5}, {18, 10}}));
        p.drawRect(QRectF(10, 14, 4, 6.5));
    });
}

QIcon panIcon() {
    return drawnIcon([](QPainter& p) {
        p.drawLine(QPointF(12, 3), QPointF(12, 21));
        p.drawLine(QPointF(3, 12), QPointF(21, 12));
        p.drawPolyline(QPolygonF({{9, 6}, {12, 3}, {15, 6}}));
        p.drawPolyline(QPolygonF({{9, 18}, {12, 21}, {15, 18}}));
        p.drawPolyline(QPolygonF({{6, 9}, {3, 12}, {6, 15}}));
        p.drawPolyline(QPolygonF({{18, 9}, {21, 12}, {18, 15}}));
    });
}

QIcon zoomIcon() {
    return drawnIcon([](QPainter& p) {
        p.drawEllipse(QPointF(10, 10), 6.5, 6.5);
        QPen thick = p.pen();
        thick.setWidthF(3.0);
        p.setPen(thick);
        p.drawLine(QPointF(15, 15), QPointF(21, 21));
        // The thick pen is still set here, so only its colour is carried over to the thin dashed
        // one.
        p.setPen(QPen(p.pen().color(), 1.0, Qt::DashLine));
        p.drawRect(QRectF(7, 7, 6, 6));
    });
}

QIcon saveIcon() {
    return drawnIcon([](QPainter& p) {
        p.drawPolygon(QPolygonF({{3.5, 3.5}, {17.5, 3.5}, {20.5, 6.5}, {20.5, 20.5}, {3.5, 20.5}}));
        p.drawRect(QRectF(7, 3.5, 9, 5.5));
        p.drawRect(QRectF(6.5, 13, 11, 7.5));
    });
}

QToolButton* makeButton(QWidget* parent, const char* name, const QIcon& icon, const QString& tip,
                        bool checkable) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(icon);
    b->setIconSize(QSize(24, 24));
    b->setToolTip(tip);
    b->setCheckable(checkable);
    b->setAutoRaise(true);
    return b;
}

} // namespace

PlotNavigation::PlotNavigation(QCustomPlot* plot, QWidget* parent)
    : QToolBar(parent), m_plot(plot) {
    setIconSize(QSize(24, 24));
    m_home = makeButton(this, "btnResetView", homeIcon(),
                        tr("Reset view: fit the axes to the data"), false);
    m_pan = makeButton(this, "btnPan", panIcon(),
                       tr("Pan: drag with the left button; the wheel zooms"), true);
    m_zoom = makeButton(this, "btnZoom", zoomIcon(),
                        tr("Zoom: drag a rectangle to zoom into it; the wheel zooms"), true);
    m_save = makeButton(this, "btnSaveFigure", saveIcon(),
                        tr("Save the figure (PNG, PDF, JPEG, BMP)"), false);
    addWidget(m_home);
    addWidget(m_pan);
    addWidget(m_zoom);
    addWidget(m_save);
    m_coordinates = new QLabel(this);
    m_coordinates->setObjectName(QStringLiteral("plotCoordinates"));
    m_coordinates->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_coordinates->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The action is kept because a tool bar inserts widgets before an action, not before a widget;
    // addTool needs it.
    m_coordinatesAction = addWidget(m_coordinates);

    connect(m_home, &QToolButton::clicked, this, &PlotNavigation::resetView);
    connect(m_save, &QToolButton::clicked, this, &PlotNavigation::saveFigureDialog);
    // Switching a button off ends the mode only if it is still that button's own. Clicking Pan
    // while panning gives None; an "off" from Pan during Zoom would leave Zoom alone.
    connect(m_pan, &QToolButton::toggled, this, [this](bool on) {
        setMode(on ? Mode::Pan : (m_mode == Mode::Pan ? Mode::None : m_mode));
    });
    connect(m_zoom, &QToolButton::toggled, this, [this](bool on) {
        setMode(on ? Mode::Zoom : (m_mode == Mode::Zoom ? Mode::None : m_mode));
    });
    connect(m_plot, &QCustomPlot::mouseMove, this, &PlotNavigation::showCoordinates);
    // Comes last because setMode uses both mode buttons; it gives the plot its first interactions
    // and cursor.
    setMode(Mode::None);
}

// Goes in before the coordinates, so the readout stays at the end of the bar and added tools keep
// the order of their calls.
void PlotNavigation::addTool(QWidget* widget) {
    insertWidget(m_coordinatesAction, widget);
}

// With show false the current view stays and only the target of resetView changes. Nothing is
// redrawn here; a caller that shows the ranges has to replot.
void PlotNavigation::setHome(const QCPRange& x, const QCPRange& y, bool show) {
    m_homeX = x;
    m_homeY = y;
    if (!show)
        return;
    m_plot->xAxis->setRange(x);
    m_plot->yAxis->setRange(y);
}

void PlotNavigation::setMode(Mode mode) {
    m_mode = mode;
    {
        // setChecked would otherwise emit toggled and enter setMode again from within itself. The
        // blockers end with this scope, so later clicks are heard.
        const QSignalBlocker panBlock(m_pan);
        const QSignalBlocker zoomBlock(m_zoom);
        m_pan->setChecked(mode == Mode::Pan);
        m_zoom->setChecked(mode == Mode::Zoom);
    }
    // The wheel zooms in every mode; dragging pans or draws the zoom rectangle.
    QCP::Interactions interactions = QCP::iRangeZoom;
    if (mode == Mode::Pan)
        interactions |= QCP::iRangeDrag;
    m_plot->setInteractions(interactions);
    // The zoom rectangle and range dragging both use the left drag, so at most one of them is on
    // in a given mode.
    m_plot->setSelectionRectMode(mode == Mode::Zoom ? QCP::srmZoom : QCP::srmNone);
    m_plot->setCursor(mode == Mode::Pan    ? Qt::OpenHandCursor
                      : mode == Mode::Zoom ? Qt::CrossCursor
                                           : Qt::ArrowCursor);
}

void PlotNavigation::resetView() {
    setHome(m_homeX, m_homeY);
    // Queued, so the redraw happens in the event loop and repeated requests before then share one
    // replot.
    m_plot->replot(QCustomPlot::rpQueuedReplot);
}

bool PlotNavigation::saveFigure(const QString& fileName) {
    // Before the widget is first laid out its size is meaningless; the figure's nominal
    // size is the floor.
    const int w = std::max(m_plot->width(), kMinWidth);
    // Each side is raised on its own: a plot of 640 by 300 is saved as 640 by 400.
    const int h = std::max(m_plot->height(), kMinHeight);
    return writeFigure(m_plot, fileName, w, h, kSaveDpi);
}

// The suffix is compared in lower case, so "a.PNG" is written as PNG. An unknown or absent suffix
// writes nothing and returns false, just as a failed save does.
bool PlotNavigation::writeFigure(QCustomPlot* plot, const QString& fileName, int w, int h,
                                 int dpi) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("pdf"))
        return plot->savePdf(fileName, w, h);
    // A scale of 1.0 keeps w by h as the pixel size, -1 leaves the quality to Qt's default, and
    // dpi is only recorded in the file without changing the pixels.
    if (suffix == QLatin1String("png"))
        return plot->savePng(fileName, w, h, 1.0, -1, dpi);
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return plot->saveJpg(fileName, w, h, 1.0, -1, dpi);
    if (suffix == QLatin1String("bmp"))
        return plot->saveBmp(fileName, w, h, 1.0, dpi);
    return false;
}

void PlotNavigation::saveFigureDialog() {
    const QString filters = tr("PNG image (*.png);;PDF document (*.pdf);;JPEG image (*.jpg "
                               "*.jpeg);;BMP image (*.bmp)");
    QString selected;
    QString name = QFileDialog::getSaveFileName(
        parentWidget() ? parentWidget() : this, tr("Save the figure"),
        QDir(m_lastDir).filePath(QStringLiteral("figure.png")), filters, &selected);
    // An empty name means the dialog was cancelled, which is no failure and emits nothing.
    if (name.isEmpty())
        return;
    // writeFigure would refuse a name without a suffix, so the first pattern of the chosen filter
    // supplies it: "run" with the JPEG filter becomes "run.jpg". Without a match it becomes a PNG.
    if (QFileInfo(name).suffix().isEmpty()) {
        const auto match = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(selected);
        name += QLatin1Char('.') + (match.hasMatch() ? match.captured(1) : QStringLiteral("png"));
    }
    // Remembered before the save, so the next dialog opens in this folder even if writing fails.
    m_lastDir = QFileInfo(name).absolutePath();
    if (!saveFigure(name))
        emit saveFailed(tr("Could not save the figure to %1 (formats: png, pdf, jpg, bmp)")
                            .arg(QDir::toNativeSeparators(name)));
}

void PlotNavigation::showCoordinates(QMouseEvent* event) {
    const QPointF pos = event->position();
    // Outside the axis rect, over labels or a legend beside the axes, a position has no meaning as
    // data, so the readout is emptied.
    if (!m_plot->axisRect()->rect().contains(pos.toPoint())) {
        m_coordinates->clear();
        return;
    }
    const double x = m_plot->xAxis->pixelToCoord(pos.x());
    const double y = m_plot->yAxis->pixelToCoord(pos.y());
    // Six significant digits, with an exponent where that is shorter: 1234567 shows as
    // 1.23457e+06.
    m_coordinates->setText(
        QStringLiteral("x=%1  y=%2").arg(QString::number(x, 'g', 6), QString::number(y, 'g', 6)));
}

} // namespace korvane
