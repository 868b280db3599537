#include "analysis/spectrum.h"

#include "analysis/chi_square.h"
#include "analysis/fft_plans.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <optional>

namespace korvane::analysis {

namespace {

constexpr std::size_t kMaxDefaultSegment = 65536;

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

    void run(const std::vector<double>& x, double fs, Spectrum& out) {
        const std::size_t step = length_ - length_ / 2;
        const std::size_t segments = (x.size() - length_ / 2) / step;
        std::fill(sum_.begin(), sum_.end(), 0.0);
        for (std::size_t s = 0; s < segments; ++s)
            addSegment(x.data() + s * step);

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
    void addSegment(const double* seg) {
        double lane[4] = {};
        std::size_t i = 0;
        for (; i + 4 <= length_; i += 4)
            for (std::size_t l = 0; l < 4; ++l)
                lane[l] += seg[i + l];
        for (; i < length_; ++i)
            lane[0] += seg[i];
        const double mean = ((lane[0] + lane[1]) + (lane[2] + lane[3])) / double(length_);
        double* in = in_.data();
        for (i = 0; i < length_; ++i)
            in[i] = (seg[i] - mean) * window_[i];
        fftw_execute_dft_r2c(plan_, in, out_.data());
        const fftw_complex* X = out_.data();
        for (std::size_t k = 0; k < bins_; ++k)
            sum_[k] += X[k][0] * X[k][0] + X[k][1] * X[k][1];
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
    const auto bad = std::find_if(x.begin(), x.end(), [](double v) { return !std::isfinite(v); });
    if (!(fs > 0.0) || !std::isfinite(fs))
        return Undefined{Figure::Spectrum, Reason::SampleRateInvalid, {fs}};
    if (asked == 0 && defaultSegmentLength(x.size()) == 0)
        return Undefined{Figure::Spectrum, Reason::TooFewSamples, {double(x.size()), 8.0}};
    if (asked != 0 && (asked < 2 || asked > x.size()))
        return Undefined{
            Figure::Spectrum, Reason::SegmentOutOfRange, {double(asked), double(x.size())}};
    if (bad != x.end())
        return Undefined{Figure::Spectrum, Reason::NotFinite, {double(bad - x.begin())}};
    return std::nullopt;
}

Spectrum spectrumWith(std::optional<Welch>& welch, const std::vector<double>& x, double fs,
                      std::size_t asked) {
    Spectrum out;
    out.segmentLength = asked != 0 ? asked : defaultSegmentLength(x.size());
    if (auto why = problem(x, fs, asked)) {
        out.undefined.push_back(*why);
        return out;
    }
    if (!welch || welch->length() != out.segmentLength)
        welch.emplace(out.segmentLength);
    welch->run(x, fs, out);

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
    std::optional<Welch> welch;
    std::vector<Spectrum> out;
    out.reserve(channels.size());
    for (const auto& x : channels)
        out.push_back(spectrumWith(welch, x, fs, segmentLength));
    return out;
}

} // namespace korvane::analysis
