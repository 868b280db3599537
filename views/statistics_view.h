// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Statistics tab: a table of each channel's turbulence statistics and, for the channel
// chosen below it, the probability density beside a Gaussian and the autocorrelation
// against the lag, each plot with its navigation bar. A widget: UI thread only. Draws queue
// one replot per plot.

#include "analysis/block_analysis.h"
#include "views/plot_look.h"

#include <QString>
#include <QWidget>
#include <qcustomplot.h>

#include <optional>
#include <vector>

class QComboBox;
class QTableWidget;

namespace korvane {

class PlotNavigation;

class StatisticsView : public QWidget {
    Q_OBJECT
public:
    explicit StatisticsView(QWidget* parent = nullptr);

    QTableWidget* table() const { return m_table; }
    QComboBox* channelBox() const { return m_channelBox; }
    QCustomPlot* pdfPlot() const { return m_pdf; }
    QCustomPlot* acfPlot() const { return m_acf; }
    PlotNavigation* pdfNavigation() const { return m_pdfNavigation; }
    PlotNavigation* acfNavigation() const { return m_acfNavigation; }

    // One table column per channel, analysis[k] belonging to channels[k]; figures that are
    // undefined read "nan" and give the reason as the cell's tool tip. The plots show the
    // channel chosen in the box: the one shown before if it is still there, else the first.
    // sampleRate (Hz) turns the autocorrelation's lags into seconds; where it is not a
    // positive number the lags stay in samples.
    void showStatistics(const std::vector<int>& channels,
                        const std::vector<analysis::ChannelAnalysis>& analysis, double sampleRate);
    // No columns, no channels to choose, empty plots.
    void clear();

    // The channel the plots show; -1 for none.
    int shownChannel() const;

    // What the figures are of: the rows and the density's axes name its unit (scaled values
    // in volts at first). Takes effect at the next showStatistics.
    void setQuantity(const Quantity& quantity);

signals:
    // A save from one of the tool bars failed; the text to show the user, without a line end.
    void saveFailed(const QString& message);

protected:
    void changeEvent(QEvent* event) override;

private:
    // The rows' captions, the statistics' with the quantity's unit.
    void setRowNames();
    void fitTableHeight();
    void drawChannel(int index);
    // The plots of the channel at this place in the list (which picks its colour, as on the
    // Plot tab).
    void drawDensity(std::size_t position);
    void drawAutocorrelation(std::size_t position);
    void fillTable();

    QTableWidget* m_table = nullptr;
    QComboBox* m_channelBox = nullptr;
    QCustomPlot* m_pdf = nullptr;
    QCustomPlot* m_acf = nullptr;
    PlotNavigation* m_pdfNavigation = nullptr;
    PlotNavigation* m_acfNavigation = nullptr;
    QCPItemStraightLine* m_zeroLine = nullptr;

    std::vector<int> m_channels;
    std::vector<analysis::TurbulenceStatistics> m_statistics;
    std::vector<std::optional<analysis::TurbulenceScales>> m_scales;
    double m_sampleRate = 0.0;
    Quantity m_quantity;
};

} // namespace korvane
