// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/chi_square.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace korvane::analysis {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kEps = std::numeric_limits<double>::epsilon();

// lgamma(a) - ((a - 0.5) ln a - a + ln(2 pi) / 2), the Stirling series, for a >= 10 where
// its first eight terms are below an ulp of the result.
double stirlingRemainder(double a) {
    constexpr double c[] = {1.0 / 12.0,   -1.0 / 360.0,      1.0 / 1260.0, -1.0 / 1680.0,
                            1.0 / 1188.0, -691.0 / 360360.0, 1.0 / 156.0,  -3617.0 / 122400.0};
    const double inv2 = 1.0 / (a * a);
    double sum = 0.0;
    for (int k = 7; k >= 0; --k)
        sum = sum * inv2 + c[k];
    return sum / a;
}

// ln(x^a e^-x / Gamma(a)). For large a the terms a ln x, x and lgamma(a) each dwarf the
// result, so it is taken about x = a instead: a (ln(1 + u) - u) with u = x / a - 1.
double logPrefactor(double a, double x) {
    if (a < 10.0)
        return a * std::log(x) - x - std::lgamma(a);
    const double u = (x - a) / a;
    return a * (std::log1p(u) - u) + 0.5 * std::log(a / (2.0 * std::numbers::pi)) -
           stirlingRemainder(a);
}

// P(a, x) by its power series; converges fast for x < a + 1.
double lowerSeries(double a, double x) {
    double term = 1.0 / a;
    double sum = term;
    for (int n = 1; n < 100000; ++n) {
        term *= x / (a + n);
        sum += term;
        if (term < sum * kEps)
            break;
    }
    return std::exp(logPrefactor(a, x)) * sum;
}

// Q(a, x) = 1 - P(a, x) by its continued fraction (modified Lentz); for x >= a + 1.
double upperFraction(double a, double x) {
    constexpr double tiny = 1e-300;
    double b = x + 1.0 - a;
    double c = 1.0 / tiny;
    double d = 1.0 / b;
    double h = d;
    for (int i = 1; i < 100000; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::abs(d) < tiny)
            d = tiny;
        c = b + an / c;
        if (std::abs(c) < tiny)
            c = tiny;
        d = 1.0 / d;
        const double delta = d * c;
        h *= delta;
        if (std::abs(delta - 1.0) < kEps)
            break;
    }
    return std::exp(logPrefactor(a, x)) * h;
}

// Both tails, each accurate to a few ulps where it is the smaller one.
struct Tails {
    double lower, upper;
};
Tails gammaTails(double a, double x) {
    if (x <= 0.0)
        return {0.0, 1.0};
    if (x < a + 1.0) {
        const double p = lowerSeries(a, x);
        return {p, 1.0 - p};
    }
    const double q = upperFraction(a, x);
    return {1.0 - q, q};
}

// Acklam's rational approximation of the standard normal quantile (relative error about
// 1e-9): only the starting point of the Newton steps.
double normalQuantile(double p) {
    constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                            1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
    constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                            6.680131188771972e+01, -1.328068155288572e+01};
    constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                            -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
    constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                            3.754408661907416e+00};
    auto tail = [&](double q) {
        return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
               ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1.0);
    };
    constexpr double low = 0.02425;
    if (p < low)
        return tail(std::sqrt(-2.0 * std::log(p)));
    if (p > 1.0 - low)
        return -tail(std::sqrt(-2.0 * std::log1p(-p)));
    const double q = p - 0.5;
    const double r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1.0);
}

} // namespace

double chiSquareQuantile(double p, double nu) {
    if (!(nu > 0.0) || !std::isfinite(nu) || !(p >= 0.0 && p <= 1.0))
        return kNaN;
    if (p == 0.0)
        return 0.0;
    if (p == 1.0)
        return std::numeric_limits<double>::infinity();
    const double a = 0.5 * nu;

    // Wilson-Hilferty: the cube root of X / nu is close to normal. Where that start is not
    // positive (few degrees of freedom, small p), P(a, y) ~ y^a / Gamma(a + 1) instead.
    const double z = normalQuantile(p);
    const double h = 2.0 / (9.0 * nu);
    const double cube = 1.0 - h + z * std::sqrt(h);
    double y = 0.5 * nu * cube * cube * cube;
    if (!(cube > 0.0) || !std::isfinite(y))
        y = std::exp((std::log(p) + std::lgamma(a + 1.0)) / a);

    // Newton steps on the tail that p is in (its complement would lose digits), kept
    // inside the bracket the steps have found; a step that leaves it bisects instead.
    const bool upper = p > 0.5;
    const double target = upper ? 1.0 - p : p;
    double lo = 0.0;
    double hi = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 200; ++i) {
        const Tails t = gammaTails(a, y);
        const double g = upper ? target - t.upper : t.lower - target; // rises with y
        if (g == 0.0)
            break;
        (g < 0.0 ? lo : hi) = y;
        const double density = std::exp(logPrefactor(a, y)) / y;
        double next = y - g / density;
        if (!(next > lo && next < hi))
            next = std::isfinite(hi) ? 0.5 * (lo + hi) : 2.0 * y;
        const bool done = std::abs(next - y) <= 2.0 * kEps * y;
        y = next;
        if (done)
            break;
    }
    return 2.0 * y;
}

} // namespace korvane::analysis
