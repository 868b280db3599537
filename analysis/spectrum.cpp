// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/spectrum.h"

#include "analysis/chi_square.h"
#include "analysis/fft_plans.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>

namespace korvane::analysis {

namespace {

constexpr std::size_t kMaxDefaultSegment = 65536;

// A sum in eight lanes: a chain of dependent additions would wait out each one's latency.
double laneSum(const double* __restrict p, std::size_t n) {
    double lane[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (std::size_t l = 0; l < 8; ++l)
            lane[l] += p[i + l];
    for (; i < n; ++i)
        lane[0] += p[i];
    return ((lane[0] + lane[1]) + (lane[2] + lane[3])) +
           ((lane[4] + lane[5]) + (lane[6] + lane[7]));
}

// Sums of the chunks of `step` samples from the start, the last one perhaps shorter.
std::vector<double> chunkSums(const std::vector<double>& x, std::size_t step) {
    std::vector<double> sums((x.size() + step - 1) / step);
    for (std::size_t c = 0; c < sums.size(); ++c)
        sums[c] = laneSum(x.data() + c * step, std::min(step, x.size() - c * step));
    return sums;
}

// out = (x - mean) w and sum += |X|^2, X complex as pairs of doubles. Plain loops over
// pointers that do not alias, which the compiler turns into vector instructions.
void windowDeviations(double* __restrict out, const double* __restrict x,
                      const double* __restrict w, double mean, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        out[i] = (x[i] - mean) * w[i];
}

void addPowers(double* __restrict sum, const double* __restrict X, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        sum[k] += X[2 * k] * X[2 * k] + X[2 * k + 1] * X[2 * k + 1];
}

// What one segment length needs: the window, the density scale, the plan and the buffers.
// Reused for every channel of that length so that a block allocates once.
class Welch {
public:
    explicit Welch(std::size_t length)
        : length_(length), bins_(length / 2 + 1), window_(length), in_(length), out_(bins_),
          sum_(bins_), plan_(fft::forwardPlan(length)) {
        double squares = 0.0;
        for (std::size_t i = 0; i < length; ++i) {
            // scipy's get_window('hann', N): the periodic window, one period over N + 1
            // points with the last dropped.
            window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(length));
            squares += window_[i] * window_[i];
        }
        windowSquares_ = squares;
    }

    std::size_t length() const { return length_; }

    // The spectrum of x, whose samples sum chunk by chunk (of the step) to chunkSums.
    void run(const std::vector<double>& x, const std::vector<double>& chunkSums, double fs,
             Spectrum& out) {
        const std::size_t step = length_ - length_ / 2;
        const std::size_t segments = (x.size() - length_ / 2) / step;
        std::fill(sum_.begin(), sum_.end(), 0.0);
        for (std::size_t s = 0; s < segments; ++s) {
            // An even-length segment is two whole chunks, summed once for the two segments
            // each is in; an odd one is summed on its own.
            const double* seg = x.data() + s * step;
            const double total =
                length_ % 2 == 0 ? chunkSums[s] + chunkSums[s + 1] : laneSum(seg, length_);
            addSegment(seg, total / double(length_));
        }

        // Every bin but DC, and for an even length the Nyquist bin, stands for the
        // negative frequency too.
        const double scale = 1.0 / (fs * windowSquares_) / double(segments);
        const std::size_t lastDoubled = length_ % 2 == 0 ? bins_ - 2 : bins_ - 1;
        out.segments = segments;
        out.frequency.resize(bins_);
        out.density.resize(bins_);
        const double binWidth = 1.0 / (double(length_) * (1.0 / fs)); // as numpy.fft.rfftfreq
        for (std::size_t k = 0; k < bins_; ++k) {
            out.frequency[k] = double(k) * binWidth;
            out.density[k] = sum_[k] * scale * (k >= 1 && k <= lastDoubled ? 2.0 : 1.0);
        }
    }

private:
    void addSegment(const double* seg, double mean) {
        windowDeviations(in_.data(), seg, window_.data(), mean, length_);
        fftw_execute_dft_r2c(plan_, in_.data(), out_.data());
        addPowers(sum_.data(), &out_[0][0], bins_);
    }

    std::size_t length_, bins_;
    std::vector<double> window_;
    double windowSquares_ = 0.0;
    fft::RealBuffer in_;
    fft::ComplexBuffer out_;
    std::vector<double> sum_;
    fftw_plan plan_;
};

// Why the spectrum of x cannot be made with that segment length (0: the default), if so.
std::optional<Undefined> problem(const std::vector<double>& x, double fs, std::size_t asked) {
    if (!(fs > 0.0) || !std::isfinite(fs))
        return Undefined{Figure::Spectrum, Reason::SampleRateInvalid, {fs}};
    if (asked == 0 && defaultSegmentLength(x.size()) == 0)
        return Undefined{Figure::Spectrum, Reason::TooFewSamples, {double(x.size()), 8.0}};
    if (asked != 0 && (asked < 2 || asked > x.size()))
        return Undefined{
            Figure::Spectrum, Reason::SegmentOutOfRange, {double(asked), double(x.size())}};
    return std::nullopt;
}

// The first NaN or infinite sample, if any. Only looked for where the sums of the samples
// are not finite, which a NaN or infinite sample makes them.
std::optional<Undefined> notFinite(const std::vector<double>& x, const std::vector<double>& sums) {
    if (std::all_of(sums.begin(), sums.end(), [](double v) { return std::isfinite(v); }))
        return std::nullopt;
    const auto bad = std::find_if(x.begin(), x.end(), [](double v) { return !std::isfinite(v); });
    if (bad == x.end())
        return std::nullopt;
    return Undefined{Figure::Spectrum, Reason::NotFinite, {double(bad - x.begin())}};
}

Spectrum spectrumWith(std::optional<Welch>& welch, const std::vector<double>& x, double fs,
                      std::size_t asked) {
    Spectrum out;
    out.segmentLength = asked != 0 ? asked : defaultSegmentLength(x.size());
    if (auto why = problem(x, fs, asked)) {
        out.undefined.push_back(*why);
        return out;
    }
    const std::size_t step = out.segmentLength - out.segmentLength / 2;
    const std::vector<double> sums = chunkSums(x, step);
    if (auto why = notFinite(x, sums)) {
        out.undefined.push_back(*why);
        return out;
    }
    if (!welch || welch->length() != out.segmentLength)
        welch.emplace(out.segmentLength);
    welch->run(x, sums, fs, out);

    const double nu = 2.0 * double(out.segments);
    out.lowerFactor = nu / chiSquareQuantile(0.975, nu);
    out.upperFactor = nu / chiSquareQuantile(0.025, nu);
    out.lower.resize(out.density.size());
    out.upper.resize(out.density.size());
    for (std::size_t k = 0; k < out.density.size(); ++k) {
        out.lower[k] = out.density[k] * out.lowerFactor;
        out.upper[k] = out.density[k] * out.upperFactor;
    }
    return out;
}

} // namespace

std::size_t defaultSegmentLength(std::size_t samples) {
    if (samples < 8)
        return 0;
    return std::min(std::bit_floor(samples / 4), kMaxDefaultSegment);
}

Spectrum welchSpectrum(const std::vector<double>& x, double fs, std::size_t segmentLength) {
    std::optional<Welch> welch;
    return spectrumWith(welch, x, fs, segmentLength);
}

std::vector<Spectrum> welchSpectra(const std::vector<std::vector<double>>& channels, double fs,
                                   std::size_t segmentLength) {
    std::size_t samples = 0;
    for (const auto& x : channels)
        samples += x.size();
    const std::size_t threads =
        samples < kParallelSamples
            ? 1
            : std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, channels.size());

    // Channel c on thread c % threads, each thread with buffers of its own; the spectra are
    // the same whatever the number of threads.
    std::vector<Spectrum> out(channels.size());
    auto work = [&](std::size_t first) {
        std::optional<Welch> welch;
        for (std::size_t c = first; c < channels.size(); c += threads)
            out[c] = spectrumWith(welch, channels[c], fs, segmentLength);
    };
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work, t);
        work(0);
    }
    return out;
}

} // namespace korvane::analysis
