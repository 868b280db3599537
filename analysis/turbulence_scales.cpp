// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/turbulence_scales.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <utility>

namespace korvane::analysis {

namespace {

// Turns a channel's statistics and spectrum into the length, time and velocity scales of the flow.
// turbulenceScales gets the viscosity from airProperties, converts times to lengths with the mean
// velocity, then estimates the dissipation in two independent ways: from the mean square
// derivative, and from the level of the -5/3 range that fitInertialRange finds. A failure in one
// way leaves a note and does not stop the other, but without a positive mean velocity neither is
// tried.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Sutherland's law for air (White, Viscous Fluid Flow, 3rd ed., table 1-2).
constexpr double kSutherlandMu0 = 1.716e-5; // Pa s at T0
constexpr double kSutherlandT0 = 273.15;    // K
constexpr double kSutherlandS = 110.4;      // K
constexpr double kAirGasConstant = 287.05;  // J/(kg K), dry air
constexpr double kKelvin = 273.15;
constexpr double kBandsPerDecade = 10.0;

// Least-squares slope of y over x for the points [first, last].
double slopeOf(const std::vector<double>& x, const std::vector<double>& y, std::size_t first,
               std::size_t last) {
    // Both ends are included, hence the + 1. At least two different x are needed, or sxx is 0 and
    // the slope has no value.
    const double m = double(last - first + 1);
    double mx = 0, my = 0;
    for (std::size_t i = first; i <= last; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= m;
    my /= m;
    // The means are subtracted before multiplying, which keeps rounding small when the values lie
    // far from zero compared with their scatter.
    double sxy = 0, sxx = 0;
    for (std::size_t i = first; i <= last; ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
    }
    return sxy / sxx;
}

// The slope sought is negative, so 5/3 is added: -1.6 is off by 0.067. A NaN slope compares false
// and is rejected.
bool nearFiveThirds(double slope, double tolerance) {
    return std::abs(slope + 5.0 / 3.0) <= tolerance;
}

} // namespace

// For 20 C and 101325 Pa, t is 293.15 K, which gives a viscosity of about 1.81e-5 Pa s, a density
// of 1.204 kg/m3 and a kinematic viscosity of 1.51e-5 m2/s.
AirProperties airProperties(double temperatureC, double pressurePa) {
    const double t = temperatureC + kKelvin;
    // Written as negated comparisons so that NaN input is refused along with temperatures at or
    // below absolute zero and pressures that are not positive.
    if (!(t > 0) || !std::isfinite(t) || !(pressurePa > 0) || !std::isfinite(pressurePa))
        return {kNaN, kNaN, kNaN};
    AirProperties a;
    a.dynamicViscosity = kSutherlandMu0 * std::pow(t / kSutherlandT0, 1.5) *
                         (kSutherlandT0 + kSutherlandS) / (t + kSutherlandS);
    a.density = pressurePa / (kAirGasConstant * t);
    a.kinematicViscosity = a.dynamicViscosity / a.density;
    return a;
}

// Averages the spectrum into bands, marks those where the local slope is close to -5/3, and takes
// the widest unbroken run of them. Frequencies must ascend, since a band is closed as soon as
// another begins, and wavenumbers must be proportional to them, since one ratio converts the
// limits back to Hz. Returns nothing when no run is wide enough.
std::optional<InertialFit> fitInertialRange(const std::vector<double>& frequencyHz,
                                            const std::vector<double>& wavenumber,
                                            const std::vector<double>& energy) {
    // Bands of a tenth of a decade in frequency: the mean of log10 k and of log10 E of the
    // bins in each, so that every part of the range weighs the same whatever its bin count.
    std::vector<double> x, y;
    std::vector<double> lowHz;
    // NaN equals nothing, so the first usable bin opens a band whatever its number.
    double band = kNaN;
    std::size_t inBand = 0;
    for (std::size_t j = 0; j < energy.size() && j < wavenumber.size() && j < frequencyHz.size();
         ++j) {
        // Values without a finite logarithm are left out; a skipped bin neither counts in the
        // band's mean nor closes it.
        if (!(energy[j] > 0) || !std::isfinite(energy[j]) || !(wavenumber[j] > 0) ||
            !(frequencyHz[j] > 0))
            continue;
        // 100 Hz and 120 Hz give 20 and 20.8, both band 20; 130 Hz gives 21.1 and opens band 21.
        const double b = std::floor(kBandsPerDecade * std::log10(frequencyHz[j]));
        if (b != band) {
            // Until its band is closed, the last entry of x and y is a sum; it becomes a mean
            // here, or after the loop for the final band.
            if (inBand > 0) {
                x.back() /= double(inBand);
                y.back() /= double(inBand);
            }
            band = b;
            inBand = 0;
            x.push_back(0);
            y.push_back(0);
            lowHz.push_back(frequencyHz[j]);
        }
        x.back() += std::log10(wavenumber[j]);
        y.back() += std::log10(energy[j]);
        ++inBand;
    }
    if (inBand > 0) {
        x.back() /= double(inBand);
        y.back() /= double(inBand);
    }

    // Each slope is taken over five bands centred on i, so the two bands at either end stay false
    // and fewer than five bands yield no range. The bound is i + 2 < size because size - 2 would
    // wrap for a short list.
    std::vector<bool> local(x.size(), false);
    for (std::size_t i = 2; i + 2 < x.size(); ++i)
        local[i] = nearFiveThirds(slopeOf(x, y, i - 2, i + 2), kLocalSlopeTolerance);
    std::optional<std::pair<std::size_t, std::size_t>> best;
    for (std::size_t i = 0; i < x.size();) {
        if (!local[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < x.size() && local[j + 1])
            ++j;
        // x is log10 of the wavenumber, so this difference is already the width in decades.
        const double span = x[j] - x[i];
        // The comparison with the best so far is strict: of two runs equally wide, the one at
        // lower wavenumbers is kept.
        if (span >= kInertialDecades && (!best || span > x[best->second] - x[best->first]))
            best = std::pair{i, j};
        i = j + 1;
    }
    if (!best)
        return std::nullopt;
    const auto [a, b] = *best;
    // The level is the mean of log10(E k^(5/3)), a fit with the slope held at -5/3. A band at x =
    // 1.2, y = -3 contributes -3 + 2 = -1, that is 0.1. The slope fitted freely below is only
    // reported and does not enter the level.
    double level = 0;
    for (std::size_t i = a; i <= b; ++i)
        level += y[i] + 5.0 / 3.0 * x[i];
    level /= double(b - a + 1);
    InertialFit fit;
    // The limits are the averaged positions of the first and last band, so they lie slightly
    // inside the outermost bins used.
    fit.range.lowWavenumber = std::pow(10.0, x[a]);
    fit.range.highWavenumber = std::pow(10.0, x[b]);
    // Frequencies scale as the wavenumbers do (k = 2 pi f / U).
    const double hzPerWavenumber = frequencyHz.back() / wavenumber.back();
    fit.range.lowHz = fit.range.lowWavenumber * hzPerWavenumber;
    fit.range.highHz = fit.range.highWavenumber * hzPerWavenumber;
    fit.range.slope = slopeOf(x, y, a, b);
    fit.range.bands = b - a + 1;
    fit.level = std::pow(10.0, level);
    return fit;
}

// Works down from the viscosity to the lengths, the derivative and the spectrum. Mean and stdev
// come from the statistics; derivativeSource serves only for the derivative, and its samples are
// checked here separately.
TurbulenceScales turbulenceScales(const TurbulenceStatistics& statistics, const Spectrum& spectrum,
                                  const std::vector<double>& derivativeSource,
                                  const ScalesConditions& conditions) {
    TurbulenceScales out;
    out.temperatureC = conditions.temperatureC;
    out.pressurePa = conditions.pressurePa;
    out.pressureAssumed = conditions.pressureAssumed;
    out.meanVelocity = statistics.mean;
    out.rmsVelocity = statistics.stdev;
    out.kinematicViscosity = out.integralLength = out.taylorTime = out.taylorLength = kNaN;
    out.derivativeMeanSquare = out.dissipationIsotropic = out.dissipationSpectral = kNaN;
    out.kolmogorovLength = out.kolmogorovTime = out.kolmogorovVelocity = kNaN;
    out.taylorReynolds = kNaN;
    auto undefine = [&out](std::initializer_list<Figure> figures, Reason reason,
                           std::vector<double> values) {
        for (Figure f : figures)
            out.undefined.push_back({f, reason, values});
    };
    // A figure that follows from one of the statistics is undefined for the same reasons.
    auto follow = [&](Figure target, Figure source) {
        // A source may have several notes or none; each is copied with its reason and values under
        // the target's name.
        for (const Undefined& u : statistics.undefined)
            if (u.figure == source)
                out.undefined.push_back({target, u.reason, u.values});
    };

    const AirProperties air = airProperties(conditions.temperatureC, conditions.pressurePa);
    const double nu = air.kinematicViscosity;
    out.kinematicViscosity = nu;
    // Unknown air does not end the calculation: the lengths, the mean square derivative and the
    // spectral dissipation do not use the viscosity.
    const bool airKnown = std::isfinite(nu);
    if (!airKnown)
        undefine({Figure::Viscosity}, Reason::AirUnusable,
                 {conditions.temperatureC, conditions.pressurePa});

    const double u = statistics.mean;
    // The mean velocity converts times to lengths and is a divisor further down, so zero, negative
    // and NaN means all stop here.
    if (!(u > 0) || !std::isfinite(u)) {
        undefine({Figure::IntegralLength, Figure::TaylorLength, Figure::DissipationIsotropic,
                  Figure::DissipationSpectral, Figure::KolmogorovScales, Figure::TaylorReynolds},
                 Reason::NoMeanFlow, {u});
        // A time needs no velocity, so this one is still passed on.
        out.taylorTime = statistics.taylorMicroscale;
        return out;
    }

    // 0.005 s at 10 m/s becomes 0.05 m. A NaN time scale carries through the product, which is how
    // the test below notices it.
    out.integralLength = u * statistics.integralTimeScale;
    if (std::isnan(out.integralLength))
        follow(Figure::IntegralLength, Figure::IntegralTimeScale);
    out.taylorTime = statistics.taylorMicroscale;
    out.taylorLength = u * statistics.taylorMicroscale;
    if (std::isnan(out.taylorLength))
        follow(Figure::TaylorLength, Figure::TaylorMicroscale);

    // <(du/dx)^2> = <(du/dt)^2> / U^2, du/dt by central differences.
    const std::size_t n = derivativeSource.size();
    const double fs = conditions.sampleRate;
    const std::initializer_list<Figure> fromDerivative = {
        Figure::DissipationIsotropic, Figure::KolmogorovScales, Figure::TaylorReynolds};
    // The first check that fails supplies the only note for these figures, and the spectral
    // estimate below is still attempted.
    if (!(fs > 0) || !std::isfinite(fs)) {
        undefine(fromDerivative, Reason::SampleRateInvalid, {fs});
    } else if (n < 3) {
        undefine(fromDerivative, Reason::TooFewSamples, {double(n), 3.0});
    } else if (const auto bad = std::find_if(derivativeSource.begin(), derivativeSource.end(),
                                             [](double v) { return !std::isfinite(v); });
               bad != derivativeSource.end()) {
        undefine(fromDerivative, Reason::NotFinite, {double(bad - derivativeSource.begin())});
    } else {
        double sum = 0;
        // The first and last samples lack a neighbour, which leaves n - 2 differences. At 1000 Hz,
        // neighbours 0.2 m/s apart give 0.2 x 500 = 100 m/s2.
        for (std::size_t i = 1; i + 1 < n; ++i) {
            const double d = (derivativeSource[i + 1] - derivativeSource[i - 1]) * (0.5 * fs);
            sum += d * d;
        }
        out.derivativeMeanSquare = sum / double(n - 2) / (u * u);
        // Zero would be a divisor in the Kolmogorov scales and the Reynolds number, so it is
        // replaced by NaN and noted.
        if (!(out.derivativeMeanSquare > 0)) {
            out.derivativeMeanSquare = kNaN;
            undefine(fromDerivative, Reason::ConstantChannel, {});
        } else if (!airKnown) {
            undefine(fromDerivative, Reason::AirUnusable,
                     {conditions.temperatureC, conditions.pressurePa});
        } else {
            // The factor 15 holds for isotropic turbulence. With nu = 1.5e-5 and a mean square of
            // 1000 per s2, eps is 0.225 m2/s3, and the Kolmogorov scales come to 0.35 mm, 8.2 ms
            // and 0.043 m/s.
            const double eps = 15.0 * nu * out.derivativeMeanSquare;
            out.dissipationIsotropic = eps;
            out.kolmogorovLength = std::pow(nu * nu * nu / eps, 0.25);
            out.kolmogorovTime = std::sqrt(nu / eps);
            out.kolmogorovVelocity = std::pow(nu * eps, 0.25);
            // lambda_g = u' / sqrt(<(du/dx)^2>), so Re = u'^2 / (nu sqrt(<(du/dx)^2>)).
            out.taylorReynolds =
                statistics.stdev * statistics.stdev / (nu * std::sqrt(out.derivativeMeanSquare));
            // The viscosity and derivative are known to be usable here, so a NaN is traced to the
            // standard deviation and takes over its notes.
            if (std::isnan(out.taylorReynolds))
                follow(Figure::TaylorReynolds, Figure::StandardDeviation);
        }
    }

    // The wavenumber spectrum E(k) = U S(f) / (2 pi) at k = 2 pi f / U, from the second bin
    // (the lowest carry the window's leakage of the removed mean) to below Nyquist and the
    // upper limit.
    if (!spectrum.undefined.empty()) {
        // Only the spectral dissipation depends on the spectrum, so returning here loses nothing
        // else.
        for (const Undefined& note : spectrum.undefined)
            out.undefined.push_back({Figure::DissipationSpectral, note.reason, note.values});
        return out;
    }
    std::vector<double> f, k, e;
    for (std::size_t j = 2; j < spectrum.frequency.size() && j < spectrum.density.size(); ++j) {
        const double hz = spectrum.frequency[j];
        // Stopping at the first bin too high relies on ascending frequencies. With fs = 1000 and a
        // limit of 400, the bin at 400 Hz is still used; with a limit of 600, the one at 500 Hz is
        // not.
        if (hz >= 0.5 * fs || hz > conditions.upperHz)
            break;
        f.push_back(hz);
        k.push_back(2.0 * std::numbers::pi * hz / u);
        // The factor U / (2 pi) is df/dk: it keeps E dk equal to S df, so the spectrum holds the
        // same variance over wavenumber as over frequency.
        e.push_back(u * spectrum.density[j] / (2.0 * std::numbers::pi));
    }
    if (const auto fit = fitInertialRange(f, k, e)) {
        out.inertialRange = fit->range;
        // Solves E = C eps^(2/3) k^(-5/3) for eps, the level being C eps^(2/3). A level four times
        // the constant gives 4^1.5 = 8.
        out.dissipationSpectral = std::pow(fit->level / kKolmogorovConstant, 1.5);
    } else {
        // Tells how many tenth-decade bands the usable frequencies reach across, empty ones
        // included: from 2 Hz to 400 Hz that is 26 - 3 + 1 = 24.
        const double bands = f.empty()
                                 ? 0.0
                                 : std::floor(kBandsPerDecade * std::log10(f.back())) -
                                       std::floor(kBandsPerDecade * std::log10(f.front())) + 1.0;
        undefine({Figure::DissipationSpectral}, Reason::NoInertialRange, {bands});
    }
    return out;
}

} // namespace korvane::analysis
