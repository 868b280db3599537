// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A small block analysed as the window will: a sine in noise and a slower, reddened noise on
// channels 2 and 5, and on request further channels, 7 on, that the analysis cannot make
// all of.

#include "analysis/block_analysis.h"

#include <QString>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <vector>

namespace testblock {

struct AnalysedBlock {
    double fs = 1000.0;
    std::vector<int> channels;
    std::vector<std::vector<double>> samples;
    std::vector<korvane::analysis::ChannelAnalysis> analysis;
};

// Uniform in [-0.5, 0.5), the same on every platform.
class Noise {
public:
    double next() {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return double(m_state >> 11) / 9007199254740992.0 - 0.5;
    }

private:
    std::uint64_t m_state = 12345;
};

// Constant: a spectrum of zeros, no moments or time scales. ZeroMean: no intensity.
// NotFinite: a NaN sample, no spectrum.
enum class Extra { Constant, ZeroMean, NotFinite };

inline AnalysedBlock analysedBlock(std::size_t samples = 8192, std::vector<Extra> extras = {}) {
    AnalysedBlock b;
    Noise noise;
    std::vector<double> sine(samples), red(samples);
    double state = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        sine[i] = 3.0 + std::sin(2.0 * M_PI * 50.0 * double(i) / b.fs) + 0.3 * noise.next();
        state = 0.9 * state + noise.next();
        red[i] = 1.5 + 0.2 * state;
    }
    b.channels = {2, 5};
    b.samples = {sine, red};
    int next = 7;
    for (Extra extra : extras) {
        std::vector<double> x(samples, 2.5);
        if (extra == Extra::ZeroMean)
            for (std::size_t i = 0; i < samples; ++i)
                x[i] = i % 2 == 0 ? 1.0 : -1.0;
        if (extra == Extra::NotFinite) {
            x = red;
            x[samples / 3] = std::nan("");
        }
        b.channels.push_back(next++);
        b.samples.push_back(std::move(x));
    }
    b.analysis = korvane::analysis::analyseBlock(b.samples, b.fs);
    return b;
}

// KORVANE_SCREENSHOT_DIR set: the view's picture, kept there to look at.
inline void keepScreenshot(QWidget& view, const QString& name) {
    const QString dir = qEnvironmentVariable("KORVANE_SCREENSHOT_DIR");
    if (!dir.isEmpty())
        view.grab().save(dir + '/' + name);
}

} // namespace testblock
