// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Welch estimate of the power spectral density of a channel, with its 95 % confidence
// interval; as scipy.signal.welch at its defaults (docs/analysis.md). Pure; safe from any
// thread.

#include "analysis/undefined.h"

#include <cstddef>
#include <vector>

namespace korvane::analysis {

struct Spectrum {
    std::size_t segmentLength = 0; // samples per segment, as used or as asked
    std::size_t segments = 0;      // segments averaged, K
    std::vector<double> frequency; // k fs / segmentLength, k = 0 .. segmentLength / 2 (Hz)
    std::vector<double> density;   // one-sided, (units)^2 / Hz
    // The chi-square interval with 2K degrees of freedom: density x lowerFactor and
    // density x upperFactor (approximate: overlapping segments are not independent).
    double lowerFactor = 0.0;
    double upperFactor = 0.0;
    std::vector<double> lower;
    std::vector<double> upper;
    // Empty where the spectrum is defined; else why not, and the vectors are all empty.
    std::vector<Undefined> undefined;
};

// The largest power of two not above samples / 4, at most 65536; 0 for fewer than 8
// samples, where no default spectrum is made.
std::size_t defaultSegmentLength(std::size_t samples);

// Hann window (periodic), segments overlapping by half, each segment's mean subtracted,
// density scaling, mean of the segments. segmentLength 0: the default; otherwise
// 2 <= segmentLength <= x.size(). fs the sample rate in Hz.
Spectrum welchSpectrum(const std::vector<double>& x, double fs, std::size_t segmentLength = 0);

// The same for every channel of a block. A block of kParallelSamples samples or more (all
// channels together) is shared out over the processor's cores, each with one set of
// buffers for its channels; the result is the same either way.
constexpr std::size_t kParallelSamples = std::size_t(1) << 22;
std::vector<Spectrum> welchSpectra(const std::vector<std::vector<double>>& channels, double fs,
                                   std::size_t segmentLength = 0);

} // namespace korvane::analysis
