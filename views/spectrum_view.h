// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Spectrum tab: the Welch power spectral density of each channel on log-log axes, with
// its 95 % confidence band, a -5/3 slope guide and the plot navigation bar. A widget: UI
// thread only. A draw replaces the content at once and queues a single replot.

#include "analysis/block_analysis.h"
#include "views/plot_look.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <qcustomplot.h>

#include <limits>
#include <vector>

class QCheckBox;

namespace korvane {

class PlotNavigation;

// The curves of a block's spectra, made off the UI thread (no widget is touched): what
// SpectrumView::showPrepared draws without copying them.
struct PreparedSpectra {
    struct Curves {
        std::size_t position = 0; // in the channel list: picks the colour
        int channel = 0;
        QSharedPointer<QCPGraphDataContainer> density, lower, upper;
    };
    std::vector<Curves> shown;
    QStringList notes; // the channels left out, and why
    double xLo = std::numeric_limits<double>::infinity(), xHi = -xLo;
    double yLo = xLo, yHi = -xLo;
    bool haveSlope = false; // the guide's anchor in the first shown spectrum
    double slopeFrequency = 0.0, slopeLevel = 0.0, slopeFrom = 0.0, slopeTo = 0.0;
};

class SpectrumView : public QWidget {
    Q_OBJECT
public:
    explicit SpectrumView(QWidget* parent = nullptr);

    QCustomPlot* customPlot() const { return m_plot; }
    PlotNavigation* navigation() const { return m_navigation; }

    // One line per channel through its densities above 0 Hz (the DC bin has no place on a
    // log axis), its confidence interval as a filled band beneath the lines; analysis[k]
    // belongs to channel channels[k], and colours follow that order as on the Plot tab.
    // Channels whose spectrum is undefined, or zero throughout, are left out and named
    // under the axes.
    void showSpectra(const std::vector<int>& channels,
                     const std::vector<analysis::ChannelAnalysis>& analysis);
    // The same in two steps: the curves made on any thread, then drawn on the UI thread.
    static PreparedSpectra prepareSpectra(const std::vector<int>& channels,
                                          const std::vector<analysis::ChannelAnalysis>& analysis);
    void showPrepared(const PreparedSpectra& spectra);
    // Empty axes with the captions.
    void clear();

    // What the spectra are of: the density axis names its unit (V²/Hz at first).
    void setQuantity(const Quantity& quantity);

    // The dashed -5/3 guide through the middle of the first channel's spectrum; shown by
    // default, and only while a spectrum is.
    bool slopeShown() const;
    void setSlopeShown(bool shown);

    // Writes the figure as it is shown; the format follows the suffix (png, pdf, jpg, bmp).
    bool saveFigure(const QString& fileName);

signals:
    // A save from the tool bar failed; the text to show the user, without a line end.
    void saveFailed(const QString& message);

private:
    void clearContent();
    void updateSlope();

    QCustomPlot* m_plot = nullptr;
    PlotNavigation* m_navigation = nullptr;
    QCheckBox* m_slopeBox = nullptr;
    QCPItemLine* m_slope = nullptr;
    QCPItemText* m_slopeLabel = nullptr;
    bool m_haveSlope = false; // a spectrum is shown to anchor the guide on
};

} // namespace korvane
