// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The navigation tool bar of a result plot (reset view, pan, box zoom, save figure, the
// coordinates under the mouse) and the saving of its figure. A widget: UI thread only.

#include <QString>
#include <QToolBar>
#include <qcustomplot.h>

class QAction;
class QLabel;
class QMouseEvent;
class QToolButton;

namespace korvane {

class PlotNavigation : public QToolBar {
    Q_OBJECT
public:
    enum class Mode { None, Pan, Zoom };

    // Navigates `plot`, which must outlive the bar (in practice a sibling under one parent).
    explicit PlotNavigation(QCustomPlot* plot, QWidget* parent = nullptr);

    // The ranges "reset view" returns to; shows them now unless `show` is false (the
    // caller replots).
    void setHome(const QCPRange& x, const QCPRange& y, bool show = true);
    QCPRange homeX() const { return m_homeX; }
    QCPRange homeY() const { return m_homeY; }

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);

    // A widget of the view's own, placed after the navigation buttons.
    void addTool(QWidget* widget);

    // Writes the figure as it is shown; the format follows the suffix (png, pdf, jpg, bmp).
    // Never smaller than a 5 x 4 inch figure at 100 dpi.
    bool saveFigure(const QString& fileName);
    // Writes `plot` `width` x `height` pixels at `dpi`; the format follows the suffix.
    static bool writeFigure(QCustomPlot* plot, const QString& fileName, int width, int height,
                            int dpi);

public slots:
    void resetView();
    void saveFigureDialog();

signals:
    // A save from the dialog failed; the text to show the user, without a line end.
    void saveFailed(const QString& message);

private:
    void showCoordinates(QMouseEvent* event);

    QCustomPlot* m_plot = nullptr;
    QToolButton* m_home = nullptr;
    QToolButton* m_pan = nullptr;
    QToolButton* m_zoom = nullptr;
    QToolButton* m_save = nullptr;
    QLabel* m_coordinates = nullptr;
    QAction* m_coordinatesAction = nullptr;
    Mode m_mode = Mode::None;
    QString m_lastDir;
    QCPRange m_homeX{0.0, 1.0};
    QCPRange m_homeY{0.0, 1.0};
};

} // namespace korvane
