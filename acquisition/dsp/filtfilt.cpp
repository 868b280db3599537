// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/dsp/filtfilt.h"

#include <algorithm>
#include <cstddef>

namespace korvane::dsp {

namespace {

// Levels a section's input and output settle at for a unit step into the cascade: the
// input is the step scaled by the DC gain of the sections before it.
struct Level {
    double in;
    double out;
};

std::vector<Level> stepLevels(const std::vector<Section>& sos) {
    std::vector<Level> levels;
    levels.reserve(sos.size());
    double scale = 1.0;
    for (const Section& s : sos) {
        const double gain = (s[0] + s[1] + s[2]) / (s[3] + s[4] + s[5]);
        levels.push_back({scale, scale * gain});
        scale *= gain;
    }
    return levels;
}

// Runs K consecutive sections over len samples in place, from y onwards by stride, in
// direct form I: each section remembers its last two inputs and outputs. Starting them at
// the step levels times start is the steady state lfilter_zi describes for SciPy's own
// (transposed) form, the same filter output. The feedback path per sample is one multiply
// and one add, and taking the sections together per sample lets their recursions overlap.
template <std::size_t K>
void runSections(const Section* s, const Level* level, double start, double* y, std::ptrdiff_t len,
                 std::ptrdiff_t stride) {
    double b0[K], b1[K], b2[K], a1[K], a2[K];
    double x1[K], x2[K], y1[K], y2[K];
    for (std::size_t k = 0; k < K; ++k) {
        b0[k] = s[k][0];
        b1[k] = s[k][1];
        b2[k] = s[k][2];
        a1[k] = s[k][4];
        a2[k] = s[k][5];
        x1[k] = x2[k] = level[k].in * start;
        y1[k] = y2[k] = level[k].out * start;
    }
    for (std::ptrdiff_t i = 0; i < len; ++i, y += stride) {
        double v = *y;
        for (std::size_t k = 0; k < K; ++k) {
            const double early = b0[k] * v + b1[k] * x1[k] + b2[k] * x2[k] - a2[k] * y2[k];
            const double out = early - a1[k] * y1[k];
            x2[k] = x1[k];
            x1[k] = v;
            y2[k] = y1[k];
            y1[k] = out;
            v = out;
        }
        *y = v;
    }
}

// The whole cascade over len samples, starting from its steady state for the level start.
void runCascade(const std::vector<Section>& sos, const std::vector<Level>& levels, double start,
                double* y, std::ptrdiff_t len, std::ptrdiff_t stride) {
    std::size_t k = 0;
    for (; k + 2 <= sos.size(); k += 2)
        runSections<2>(&sos[k], &levels[k], start, y, len, stride);
    if (k < sos.size())
        runSections<1>(&sos[k], &levels[k], start, y, len, stride);
}

} // namespace

int padLength(const ButterworthDesign& design) {
    return 3 * static_cast<int>(std::max(design.a.size(), design.b.size()));
}

std::optional<std::vector<double>> filtfilt(const ButterworthDesign& design,
                                            const std::vector<double>& x) {
    const auto pad = static_cast<std::size_t>(padLength(design));
    const std::size_t n = x.size();
    if (n <= pad)
        return std::nullopt;

    // Odd extension: the ends mirrored through the end samples, so that the steady state
    // the filter starts from continues the signal's level and slope.
    std::vector<double> ext(n + 2 * pad);
    for (std::size_t i = 0; i < pad; ++i) {
        ext[i] = 2.0 * x.front() - x[pad - i];
        ext[pad + n + i] = 2.0 * x.back() - x[n - 2 - i];
    }
    std::copy(x.begin(), x.end(), ext.begin() + static_cast<std::ptrdiff_t>(pad));

    const std::vector<Level> levels = stepLevels(design.sos);
    const auto len = static_cast<std::ptrdiff_t>(ext.size());
    runCascade(design.sos, levels, ext.front(), ext.data(), len, 1);
    runCascade(design.sos, levels, ext.back(), ext.data() + len - 1, len, -1);

    // The extension becomes the result in place: a copy of the middle would hold a second
    // column for a moment, on every core filtering (tens of megabytes in an hour's block).
    ext.erase(ext.begin(), ext.begin() + static_cast<std::ptrdiff_t>(pad));
    ext.resize(n);
    return ext;
}

} // namespace korvane::dsp
