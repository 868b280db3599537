#pragma once
// The Plot tab: one QCustomPlot axis rect with a navigation tool bar (reset view, pan, box
// zoom, save figure). A widget: UI thread only. Draw calls replace the content at once and
// queue a single replot, so a burst of them costs one redraw.

#include "acquisition/block_types.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <vector>

class QCustomPlot;
class QLabel;
class QMouseEvent;
class QToolBar;
class QToolButton;

namespace korvane {

class PlotView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { None, Pan, Zoom };

    explicit PlotView(QWidget* parent = nullptr);
    ~PlotView() override;

    QCustomPlot* customPlot() const { return m_plot; }

    // Empty axes; the axis captions stay as they were.
    void drawEmpty();
    // One line per column through (time, value), named by labels[k], legend in the upper left.
    void drawLines(const Table& rows, const std::vector<QString>& labels);
    // One point per channel: the intermittency runs along the horizontal axis, the channel
    // numbers up the vertical one.
    void drawPoints(const std::vector<int>& channels, const std::vector<double>& values);

    // Writes the figure as it is shown; the format follows the suffix (png, pdf, jpg, bmp).
    bool saveFigure(const QString& fileName);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);

public slots:
    void resetView();
    void saveFigureDialog();

signals:
    // A save from the dialog failed; the text to show the user, without a line end.
    void saveFailed(const QString& message);

private:
    void clearPlot();
    void applyHome();
    void queueReplot();
    void showCoordinates(QMouseEvent* event);

    // Point storage of the line graphs, kept between draws so that the next block of a
    // similar size is written in place instead of allocated and faulted in again.
    struct LineBuffers;
    std::unique_ptr<LineBuffers> m_buffers;

    QCustomPlot* m_plot = nullptr;
    QToolBar* m_toolBar = nullptr;
    QToolButton* m_home = nullptr;
    QToolButton* m_pan = nullptr;
    QToolButton* m_zoom = nullptr;
    QToolButton* m_save = nullptr;
    QLabel* m_coordinates = nullptr;
    Mode m_mode = Mode::None;
    QString m_lastDir;

    // The ranges of the last draw, to which "reset view" returns.
    double m_homeX[2] = {0.0, 1.0};
    double m_homeY[2] = {0.0, 1.0};
};

} // namespace korvane
