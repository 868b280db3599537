// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/turbulence.h"

#include "acquisition/dsp/statistics.h"
#include "analysis/fft_plans.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <optional>

namespace korvane::analysis {

namespace {

// Works out a channel's moments, autocorrelation, time scales, histogram and matching normal
// curve. Control runs through statisticsWith: it turns away non-finite samples, takes the moments
// from dsp::blockStatistics, bins the samples, then has the Correlator produce rho, from which
// both time scales are read. Scalar figures start as NaN, and reasons are appended to `undefined`
// as steps fail, so an early return leaves a partial result. The Correlator holds the FFT buffers,
// overwritten by each run, so one instance serves its channels one after another.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr std::size_t kMaxDefaultBins = 100;
constexpr std::size_t kMaxDefaultLag = 4096;

// The n < 2 test comes first because n - 1 would wrap for n = 0. For n = 1000, asking 0 gives 500
// lags and asking 5000 gives 999; n = 100000 with 0 gives 4096. From two samples on, the result is
// at least 1.
std::size_t lagsFor(std::size_t n, std::size_t asked) {
    if (n < 2)
        return 0;
    const std::size_t byDefault = std::clamp<std::size_t>(n / 2, 1, kMaxDefaultLag);
    return std::min(asked != 0 ? asked : byDefault, n - 1);
}

// Circular correlation of the deviations padded with zeros to at least n + maxLag values:
// the wrapped-around products then all meet zeros, for every lag returned. The buffers are
// kept for the next channel of the same length.
class Correlator {
public:
    // The inverse transform of |X|^2 is the autocorrelation of the padded deviations, at a cost of
    // n log n instead of n times maxLag. The samples must vary about the mean, since lag 0, their
    // sum of squares, is the divisor.
    std::vector<double> run(const std::vector<double>& x, double mean, std::size_t maxLag) {
        const std::size_t n = x.size();
        const std::size_t length = fft::fastLength(n + maxLag);
        if (length != length_) {
            real_.emplace(length);
            spectrum_.emplace(length / 2 + 1);
            length_ = length;
        }
        double* real = real_->data();
        fftw_complex* spectrum = spectrum_->data();
        for (std::size_t i = 0; i < n; ++i)
            real[i] = x[i] - mean;
        // The tail has to be cleared on every run: a reused buffer still holds the previous
        // channel's correlation there.
        std::fill(real + n, real + length, 0.0);
        fftw_execute_dft_r2c(fft::forwardPlan(length), real, spectrum);
        for (std::size_t k = 0; k < length / 2 + 1; ++k) {
            fftw_complex& c = spectrum[k];
            // Only the squared magnitude is kept; dropping the phase is what makes the inverse a
            // correlation of the signal with itself.
            c[0] = c[0] * c[0] + c[1] * c[1];
            c[1] = 0.0;
        }
        // FFTW leaves the inverse unnormalised, a factor of `length` too large. The factor cancels
        // in real[k] / real[0], so it is not divided out.
        fftw_execute_dft_c2r(fft::inversePlan(length), spectrum, real);
        std::vector<double> rho;
        rho.reserve(maxLag + 1);
        rho.push_back(1.0);
        for (std::size_t k = 1; k <= maxLag; ++k)
            rho.push_back(real[k] / real[0]);
        return rho;
    }

private:
    std::size_t length_ = 0;
    std::optional<fft::RealBuffer> real_;
    std::optional<fft::ComplexBuffer> spectrum_;
};

// The area under rho, in lags, from 0 to its first zero, by the trapezoid rule with the
// crossing interpolated linearly between the last positive lag and the next; nothing when
// rho stays positive.
std::optional<double> areaToFirstZero(const std::vector<double>& rho) {
    // For rho = {1, 0.5, -0.5} the first step adds 0.75. At k = 2 the crossing lies 0.5 / (0.5 +
    // 0.5) = 0.5 of a lag on, and its triangle adds 0.5 x 0.5 x 0.5 = 0.125, giving 0.875 lags.
    double area = 0.0;
    for (std::size_t k = 1; k < rho.size(); ++k) {
        if (rho[k] <= 0.0) {
            // The divisor is above zero: rho[k - 1] is positive, or the loop would have returned a
            // step earlier, and rho[k] is not.
            const double fraction = rho[k - 1] / (rho[k - 1] - rho[k]);
            return area + 0.5 * rho[k - 1] * fraction;
        }
        area += 0.5 * (rho[k - 1] + rho[k]);
    }
    return std::nullopt;
}

// A mean within a few ulps of the largest sample is all rounding: its size and sign say
// nothing, and stdev / |mean| would be a huge number of no meaning.
bool meanIsRounding(const std::vector<double>& x, double mean) {
    double largest = 0.0;
    for (double v : x)
        largest = std::max(largest, std::abs(v));
    // With a largest sample of 5 the limit is about 9e-15. The comparison includes equality so
    // that an all-zero channel, 0 <= 0, counts as having no mean.
    return std::abs(mean) <= 8.0 * std::numeric_limits<double>::epsilon() * largest;
}

} // namespace

// A maxLag of 0 picks the default lag count here too. The negated comparison refuses a NaN
// variance as well as a zero one, which would make the division by lag 0 meaningless.
std::vector<double> autocorrelation(const std::vector<double>& x, std::size_t maxLag) {
    const dsp::BlockStatistics s = dsp::blockStatistics(x);
    if (!(s.variance > 0.0) || !std::isfinite(s.variance))
        return {};
    return Correlator().run(x, s.mean, lagsFor(x.size(), maxLag));
}

namespace {

// histogram() of samples known to be finite, at least one, and bins >= 1.
Histogram finiteHistogram(const std::vector<double>& x, std::size_t bins) {
    Histogram h;
    double first = x[0], last = x[0];
    for (double v : x) {
        first = std::min(first, v);
        last = std::max(last, v);
    }
    // Without a width, step would be 0 and norm infinite. Widening by half a unit each way puts
    // samples that are all 3 into the range 2.5 to 3.5.
    if (first == last) {
        first -= 0.5;
        last += 0.5;
    }
    // numpy.linspace: i * step + first, the last edge exactly `last`.
    h.edges.resize(bins + 1);
    const double step = (last - first) / double(bins);
    for (std::size_t i = 0; i < bins; ++i)
        h.edges[i] = double(i) * step + first;
    h.edges[bins] = last;

    // numpy's bin of a value: scaled, truncated, then moved by one where rounding put it on
    // the wrong side of an edge.
    std::vector<std::size_t> counts(bins, 0);
    // With 4 bins over 0 to 8, norm is 0.5: a sample of 5 scales to 2.5 and lands in bin 2, while
    // the maximum 8 scales to 4 and is pulled back into bin 3.
    const double norm = double(bins) / (last - first);
    for (double v : x) {
        // Signed: the conversion to an unsigned integer takes several instructions more.
        auto i = static_cast<std::size_t>(static_cast<std::ptrdiff_t>((v - first) * norm));
        if (i >= bins)
            i = bins - 1;
        // The step down cannot wrap below bin 0, because edges[0] is the minimum itself and no
        // sample is less than it.
        if (v < h.edges[i])
            --i;
        else if (i != bins - 1 && v >= h.edges[i + 1])
            ++i;
        ++counts[i];
    }
    h.density.resize(bins);
    h.centres.resize(bins);
    for (std::size_t i = 0; i < bins; ++i) {
        // Dividing by the width between the stored edges, not by step, makes the densities times
        // those widths add up to 1.
        h.density[i] = double(counts[i]) / (h.edges[i + 1] - h.edges[i]) / double(x.size());
        h.centres[i] = 0.5 * (h.edges[i] + h.edges[i + 1]);
    }
    return h;
}

} // namespace

// Enforces what finiteHistogram takes for granted: it reads x[0], divides by bins and converts
// scaled samples to integers, which a NaN has no value for.
Histogram histogram(const std::vector<double>& x, std::size_t bins) {
    if (x.empty() || bins == 0 ||
        std::any_of(x.begin(), x.end(), [](double v) { return !std::isfinite(v); }))
        return {};
    return finiteHistogram(x, bins);
}

namespace {

// Fills in what the channel allows and notes the rest, going from figures that need one sample to
// those that need a spread, and last to those that need a sample rate.
TurbulenceStatistics statisticsWith(Correlator& correlator, const std::vector<double>& x, double fs,
                                    const TurbulenceOptions& options) {
    TurbulenceStatistics out;
    const std::size_t n = x.size();
    out.samples = n;
    auto undefine = [&out](std::initializer_list<Figure> figures, Reason reason,
                           std::vector<double> values) {
        for (Figure f : figures)
            out.undefined.push_back({f, reason, values});
    };
    const std::initializer_list<Figure> all = {Figure::Mean,
                                               Figure::StandardDeviation,
                                               Figure::TurbulenceIntensity,
                                               Figure::Moments,
                                               Figure::Autocorrelation,
                                               Figure::IntegralTimeScale,
                                               Figure::TaylorMicroscale,
                                               Figure::Histogram,
                                               Figure::Gaussian};
    // Set before the first return, so that a figure not reached reads as NaN and not as the
    // struct's default of 0.
    out.mean = out.stdev = out.intensity = out.skewness = out.flatness = kNaN;
    out.integralTimeScale = out.taylorMicroscale = kNaN;
    out.independentSamples = out.standardErrorOfMean = kNaN;

    // This scan must precede finiteHistogram, which does not check its samples. The note carries
    // the index of the first bad one.
    const auto bad = std::find_if(x.begin(), x.end(), [](double v) { return !std::isfinite(v); });
    if (bad != x.end()) {
        undefine(all, Reason::NotFinite, {double(bad - x.begin())});
        return out;
    }
    if (n == 0) {
        undefine({Figure::Mean, Figure::Histogram}, Reason::TooFewSamples, {0.0, 1.0});
    }
    // Everything from the spread needs two samples and a spread.
    const std::initializer_list<Figure> fromSpread = {Figure::Moments, Figure::Autocorrelation,
                                                      Figure::IntegralTimeScale,
                                                      Figure::TaylorMicroscale, Figure::Gaussian};
    // There is no return here: a single sample still gets its mean and a histogram.
    if (n < 2) {
        undefine({Figure::StandardDeviation, Figure::TurbulenceIntensity}, Reason::TooFewSamples,
                 {double(n), 2.0});
        undefine(fromSpread, Reason::TooFewSamples, {double(n), 2.0});
    }

    const dsp::BlockStatistics s = dsp::blockStatistics(x);
    out.mean = s.mean;
    out.stdev = s.stdev;
    if (n >= 2) {
        if (meanIsRounding(x, s.mean))
            undefine({Figure::TurbulenceIntensity}, Reason::ZeroMean, {});
        else
            out.intensity = s.stdev / std::abs(s.mean);
        // A constant channel with a non-zero mean keeps its intensity of 0; only the figures that
        // divide by the spread or need decorrelation are given up.
        if (s.variance == 0.0)
            undefine(fromSpread, Reason::ConstantChannel, {});
    }

    if (n >= 1) {
        // 1000 samples give ceil(31.6) = 32 bins; the cap of 100 is reached from 9802 samples.
        const std::size_t bins =
            options.bins != 0
                ? options.bins
                : std::min(kMaxDefaultBins, std::size_t(std::ceil(std::sqrt(double(n)))));
        out.histogram = finiteHistogram(x, bins);
    }
    // The notes for too few samples and for zero variance are already in place, so nothing is
    // added. Everything below relies on n >= 2 and a positive variance.
    if (n < 2 || !(s.variance > 0.0))
        return out;

    out.skewness = s.skewness;
    out.flatness = s.flatness;
    const double sd = s.stdev;
    // Both this curve and the histogram have unit area, so they can be compared at the centres
    // without rescaling.
    out.gaussian.resize(out.histogram.centres.size());
    for (std::size_t i = 0; i < out.gaussian.size(); ++i) {
        const double z = (out.histogram.centres[i] - s.mean) / sd;
        out.gaussian[i] = std::exp(-0.5 * z * z) / (sd * std::sqrt(2.0 * std::numbers::pi));
    }

    // With n >= 2 this is at least 1, which the reading of rho[1] further down depends on.
    const std::size_t maxLag = lagsFor(n, options.maxLag);
    out.autocorrelation = correlator.run(x, s.mean, maxLag);
    const std::vector<double>& rho = out.autocorrelation;
    // Checked only now because lags are counted in samples: the autocorrelation stays valid
    // without a rate, and only the times in seconds are lost.
    if (!(fs > 0.0) || !std::isfinite(fs)) {
        undefine({Figure::IntegralTimeScale, Figure::TaylorMicroscale}, Reason::SampleRateInvalid,
                 {fs});
        return out;
    }
    const double dt = 1.0 / fs;
    // For 10000 samples at 1000 Hz and an area of 5 lags, the time scale is 0.005 s, the 10 s
    // record holds 10 / 0.01 = 1000 independent samples, and the standard error is sd / 31.6.
    if (const auto area = areaToFirstZero(rho)) {
        out.integralTimeScale = *area * dt;
        out.independentSamples = double(n) * dt / (2.0 * out.integralTimeScale);
        out.standardErrorOfMean = sd / std::sqrt(out.independentSamples);
    } else {
        // The note carries how far rho was searched. The independent samples and the standard
        // error follow from the time scale and stay NaN with it.
        undefine({Figure::IntegralTimeScale}, Reason::NoZeroCrossing, {double(maxLag)});
    }
    // rho(k) ~ 1 - (k dt)^2 / lambda^2 near 0: lambda = dt / sqrt(1 - rho(1)).
    if (rho[1] < 1.0)
        out.taylorMicroscale = dt / std::sqrt(1.0 - rho[1]);
    else
        undefine({Figure::TaylorMicroscale}, Reason::NoDecorrelation, {});
    return out;
}

} // namespace

TurbulenceStatistics turbulenceStatistics(const std::vector<double>& x, double fs,
                                          const TurbulenceOptions& options) {
    Correlator correlator;
    return statisticsWith(correlator, x, fs, options);
}

std::vector<TurbulenceStatistics>
blockTurbulenceStatistics(const std::vector<std::vector<double>>& channels, double fs,
                          const TurbulenceOptions& options) {
    // Shared by the loop below, so channels whose padded length is the same as the one before
    // reuse its buffers.
    Correlator correlator;
    std::vector<TurbulenceStatistics> out;
    out.reserve(channels.size());
    for (const auto& x : channels)
        out.push_back(statisticsWith(correlator, x, fs, options));
    return out;
}

} // namespace korvane::analysis
