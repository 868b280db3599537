// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/dsp/butterworth.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace korvane::dsp {

namespace {

using Complex = std::complex<double>;

// The bilinear transform is taken at fs = 2, so that cut = 1 is the Nyquist frequency and
// the transform constant 2 * fs is 4.
constexpr double kBilinear = 4.0;

// Coefficients of prod(1 - r z^-1) over the roots, highest power of z first. The roots come
// in conjugate pairs (or are real), so the imaginary parts cancel and are dropped.
std::vector<double> polyFromRoots(const std::vector<Complex>& roots) {
    std::vector<Complex> c{Complex(1.0)};
    c.reserve(roots.size() + 1);
    for (const Complex& r : roots) {
        c.push_back(Complex(0.0));
        for (std::size_t i = c.size() - 1; i > 0; --i)
            c[i] -= r * c[i - 1];
    }
    std::vector<double> out(c.size());
    for (std::size_t i = 0; i < c.size(); ++i)
        out[i] = c[i].real();
    return out;
}

} // namespace

std::optional<ButterworthDesign> butter(int order, double cut, FilterType type) {
    if (order < 1 || !(cut > 0.0 && cut < 1.0))
        return std::nullopt;
    const auto n = static_cast<std::size_t>(order);
    const bool lowpass = type == FilterType::Lowpass;

    // Analog prototype: unit cut-off, poles -exp(i pi m / 2N) for m = -N+1, -N+3, ..., N-1.
    // Index k and n-1-k are conjugates; the middle one of an odd order is the real pole -1.
    std::vector<Complex> poles(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double m = -order + 1.0 + 2.0 * static_cast<double>(k);
        const double theta = std::numbers::pi * m / (2.0 * order);
        poles[k] = -std::polar(1.0, theta);
    }
    if (poles.size() % 2 == 1)
        poles[n / 2] = Complex(-1.0, 0.0);

    // Pre-warp so that the digital filter is at -3 dB exactly at the requested cut-off.
    const double warped = kBilinear * std::tan(std::numbers::pi * cut / 2.0);

    // Scale to the cut-off (lowpass) or invert (highpass); the highpass gets N zeros at s = 0.
    double gain = 1.0;
    Complex poleProduct(1.0);
    for (Complex& p : poles) {
        if (lowpass) {
            p *= warped;
        } else {
            poleProduct *= -p;
            p = warped / p;
        }
    }
    if (lowpass)
        gain = std::pow(warped, order);
    else
        gain = (Complex(1.0) / poleProduct).real();

    // Bilinear transform of poles, zeros and gain.
    Complex num(1.0);
    Complex den(1.0);
    std::vector<Complex> digitalPoles(n);
    for (std::size_t k = 0; k < n; ++k) {
        digitalPoles[k] = (kBilinear + poles[k]) / (kBilinear - poles[k]);
        den *= kBilinear - poles[k];
        if (!lowpass)
            num *= kBilinear; // the analog zero at s = 0
    }
    gain *= (num / den).real();
    const double zero = lowpass ? -1.0 : 1.0; // where the N digital zeros sit

    ButterworthDesign design;
    design.a = polyFromRoots(digitalPoles);
    design.b = polyFromRoots(std::vector<Complex>(n, Complex(zero)));
    for (double& c : design.b)
        c *= gain;
    design.a[0] = 1.0;

    // Second-order sections: the real pole first, then the conjugate pairs from the one
    // farthest from the unit circle to the nearest, so the sharpest resonance comes last.
    // Each section has unit gain where the filter passes (DC, or Nyquist for highpass),
    // computed from its own rounded coefficients so the cascade passes that band exactly.
    const double z = lowpass ? 1.0 : -1.0;
    auto addSection = [&](double a1, double a2, bool firstOrder) {
        Section s{};
        if (firstOrder) {
            const double g = (1.0 + a1 * z) / 2.0;
            s = {g, -zero * g, 0.0, 1.0, a1, 0.0};
        } else {
            const double g = (1.0 + a1 * z + a2) / 4.0;
            s = {g, -2.0 * zero * g, g, 1.0, a1, a2};
        }
        design.sos.push_back(s);
    };
    design.sos.reserve((n + 1) / 2);
    if (n % 2 == 1)
        addSection(-digitalPoles[n / 2].real(), 0.0, true);
    for (std::size_t k = n / 2; k-- > 0;) {
        const Complex& p = digitalPoles[k];
        addSection(-2.0 * p.real(), std::norm(p), false);
    }
    return design;
}

} // namespace korvane::dsp
