// SPDX-License-Identifier: GPL-3.0-or-later
#include "hotwire/fit.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace korvane::hotwire {

namespace {

// Turns paired velocities and voltages into a curve, judges it by its residuals and evaluates it
// at other voltages. fitCalibration checks the input first, then goes one of two ways: a
// polynomial takes a single linear solve, while King's law with n free wraps that solve in a
// one-dimensional search over n. Both ways end in leastSquares, and both curves are scored through
// velocityOf, so their residuals are in m/s whatever quantity was minimised. NaN stands for no
// value: a singular solve yields it, and the callers turn it into an error, a warning or a skipped
// candidate.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// King's law with n fixed: A and B by linear least squares in E^2 against U^n. Returns the
// sum of squared residuals in E^2, the quantity curve_fit minimises for E^2 = A + B U^n.
struct KingLinear {
    double a = kNaN, b = kNaN, ssr = kNaN;
};
KingLinear kingFixed(const std::vector<double>& u, const std::vector<double>& e2, double n) {
    const int rows = int(u.size());
    std::vector<double> design(std::size_t(rows) * 2);
    // Each row is (1, U^n), so the two unknowns come back in the order A, B.
    for (int i = 0; i < rows; ++i) {
        design[std::size_t(i) * 2] = 1.0;
        design[std::size_t(i) * 2 + 1] = std::pow(u[std::size_t(i)], n);
    }
    const std::vector<double> ab = leastSquares(design, rows, 2, e2);
    KingLinear k{ab[0], ab[1], 0.0};
    for (int i = 0; i < rows; ++i) {
        const double r = e2[std::size_t(i)] - k.a - k.b * design[std::size_t(i) * 2 + 1];
        k.ssr += r * r;
    }
    return k;
}

// Half the derivative of the residual sum over n with A and B at their best for n (the
// other derivatives vanish there): sum r_i B U_i^n ln U_i. Zero at the best n.
double kingSlope(const std::vector<double>& u, const std::vector<double>& e2, double n) {
    const KingLinear k = kingFixed(u, e2, n);
    double s = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        const double x = std::pow(u[i], n);
        // The sum comes out positive below the minimum and negative above it; the bisection
        // compares signs only, so its size does not matter.
        s += (e2[i] - k.a - k.b * x) * k.b * x * std::log(u[i]);
    }
    return s;
}

// The n of the least residual in [0.05, 2]: the best of a grid, then the zero of the slope
// between its neighbours by bisection, which finds n to the last bits where a search for the
// minimum of the sum itself would stop at the square root of the rounding.
std::optional<double> kingBestN(const std::vector<double>& u, const std::vector<double>& e2) {
    constexpr double lo = 0.05, hi = 2.0, step = 0.005;
    // Rounded, not truncated, because the quotient may fall just under 390 and the last grid point
    // would be lost.
    const int steps = int(std::lround((hi - lo) / step));
    int best = -1;
    double bestSsr = std::numeric_limits<double>::infinity();
    for (int k = 0; k <= steps; ++k) {
        const double ssr = kingFixed(u, e2, lo + k * step).ssr;
        // A candidate whose solve gave NaN is passed over; if all do, best stays -1 and the range
        // test below refuses the fit.
        if (std::isfinite(ssr) && ssr < bestSsr) {
            bestSsr = ssr;
            best = k;
        }
    }
    if (best <= 0 || best >= steps)
        return std::nullopt; // the best n is at an end of the range: no minimum inside it
    // The neighbours bracket the minimum: with best at 80 the grid's n is 0.45 and the bracket
    // runs from 0.445 to 0.455. Both neighbours exist because the ends were ruled out above.
    double a = lo + (best - 1) * step, b = lo + (best + 1) * step;
    double sa = kingSlope(u, e2, a);
    const double sb = kingSlope(u, e2, b);
    // Written as a negation so that a NaN slope also falls back to the grid's n.
    if (!(sa * sb < 0)) {
        // A flat residual: the grid's best is as good as any.
        return lo + best * step;
    }
    for (int it = 0; it < 200; ++it) {
        const double m = 0.5 * (a + b);
        // Once no double lies strictly between a and b, the midpoint lands on one of them and the
        // search is done. Near 0.45 that takes about 48 halvings, well within the limit of 200.
        if (m <= a || m >= b)
            break;
        const double sm = kingSlope(u, e2, m);
        if (sm == 0)
            return m;
        // Keeps the half in which the sign changes. The sign at b stays opposite to sa, so only sa
        // has to be carried along.
        if ((sm < 0) == (sa < 0)) {
            a = m;
            sa = sm;
        } else {
            b = m;
        }
    }
    return 0.5 * (a + b);
}

} // namespace

// Reduces the design to an upper triangle by one reflection per column, applies the same
// reflections to the right-hand side, then substitutes back. Both are taken by value because they
// are overwritten on the way. rhs must hold at least rows values and design rows times cols.
std::vector<double> leastSquares(std::vector<double> design, int rows, int cols,
                                 std::vector<double> rhs) {
    const auto at = [&](int i, int j) -> double& { return design[std::size_t(i) * cols + j]; };
    // Columns scaled to unit length, as numpy.polyfit does, so that powers of E of very
    // different size weigh alike in the reflections.
    std::vector<double> scale(std::size_t(cols), 1.0);
    for (int j = 0; j < cols; ++j) {
        double s = 0;
        for (int i = 0; i < rows; ++i)
            s += at(i, j) * at(i, j);
        s = std::sqrt(s);
        // A column of zeros keeps the scale 1, which avoids dividing 0 by 0.
        scale[std::size_t(j)] = s > 0 ? s : 1.0;
        for (int i = 0; i < rows; ++i)
            at(i, j) /= scale[std::size_t(j)];
    }
    std::vector<double> v(static_cast<std::size_t>(rows));
    for (int k = 0; k < cols && k < rows; ++k) {
        double norm = 0;
        for (int i = k; i < rows; ++i)
            norm += at(i, k) * at(i, k);
        norm = std::sqrt(norm);
        if (norm == 0)
            continue;
        // alpha takes the sign opposite to the pivot, so the subtraction below adds magnitudes and
        // loses no digits. For a column (3, 4) the norm is 5, alpha is -5 and v is (8, 4), which
        // reflects the column to (-5, 0).
        const double alpha = at(k, k) > 0 ? -norm : norm;
        for (int i = k; i < rows; ++i)
            v[std::size_t(i)] = at(i, k);
        v[std::size_t(k)] -= alpha;
        double vv = 0;
        for (int i = k; i < rows; ++i)
            vv += v[std::size_t(i)] * v[std::size_t(i)];
        if (vv == 0)
            continue;
        // Starts at column k itself, which puts alpha on the diagonal; v had to be copied first
        // because this loop overwrites that column.
        for (int j = k; j < cols; ++j) {
            double d = 0;
            for (int i = k; i < rows; ++i)
                d += v[std::size_t(i)] * at(i, j);
            d = 2 * d / vv;
            for (int i = k; i < rows; ++i)
                at(i, j) -= d * v[std::size_t(i)];
        }
        double d = 0;
        for (int i = k; i < rows; ++i)
            d += v[std::size_t(i)] * rhs[std::size_t(i)];
        d = 2 * d / vv;
        for (int i = k; i < rows; ++i)
            rhs[std::size_t(i)] -= d * v[std::size_t(i)];
    }
    std::vector<double> x(std::size_t(cols), 0.0);
    for (int k = std::min(cols, rows) - 1; k >= 0; --k) {
        double s = rhs[std::size_t(k)];
        for (int j = k + 1; j < cols; ++j)
            s -= at(k, j) * x[std::size_t(j)];
        // A pivot of exactly 0 means the columns are dependent. The NaN then spreads to the
        // unknowns solved after it, which fitCalibration detects.
        x[std::size_t(k)] = at(k, k) != 0 ? s / at(k, k) : kNaN;
    }
    // The solve was for the scaled columns, so each unknown is divided by its column's length to
    // fit the design as given.
    for (int j = 0; j < cols; ++j)
        x[std::size_t(j)] /= scale[std::size_t(j)];
    return x;
}

// Values beyond the shorter of the two vectors are ignored. The checks run before any arithmetic,
// and a failed one returns with error set and fit unset; warnings can accompany a usable fit.
FitResult fitCalibration(const std::vector<double>& velocity, const std::vector<double>& voltage,
                         const FitOptions& options) {
    FitResult out;
    const std::size_t n = std::min(velocity.size(), voltage.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!std::isfinite(velocity[i]) || !std::isfinite(voltage[i])) {
            out.error = QString("Point %1 is not a number.").arg(i + 1);
            return out;
        }
    }
    const bool king = options.kind == FitKind::King;
    int unknowns = 0;
    if (king) {
        unknowns = options.kingFreeN ? 3 : 2;
        if (!options.kingFreeN && !(options.kingN > 0 && std::isfinite(options.kingN))) {
            out.error = QString("King's law needs an exponent n above 0.");
            return out;
        }
        for (std::size_t i = 0; i < n; ++i) {
            // The slope used in the search for n takes ln U, which is not finite at 0, and a
            // negative U has no real fractional power.
            if (!(velocity[i] > 0)) {
                out.error = QString("King's law needs every velocity above 0 m/s (point %1 "
                                    "has %2 m/s).")
                                .arg(i + 1)
                                .arg(velocity[i]);
                return out;
            }
        }
    } else {
        if (options.order < 1 || options.order > FitOptions::kMaxOrder) {
            out.error =
                QString("The order of the polynomial must be 1 to %1.").arg(FitOptions::kMaxOrder);
            return out;
        }
        unknowns = options.order + 1;
    }
    // Order 4 has 5 unknowns and so needs 5 points. This test also stops empty input before the
    // minimum and maximum are dereferenced below.
    if (int(n) < unknowns) {
        out.error = QString("%1 point(s) are too few for %2: it needs at least %3.")
                        .arg(n)
                        .arg(king ? QString("King's law") : QString("order %1").arg(options.order))
                        .arg(unknowns);
        return out;
    }
    if (int(n) == unknowns)
        out.warnings.push_back(QString("%1 points for %2 unknowns: the curve passes through "
                                       "every point and its residuals say nothing; take more "
                                       "points.")
                                   .arg(n)
                                   .arg(unknowns));
    Fit fit;
    fit.kind = options.kind;
    fit.kingFreeN = options.kingFreeN;
    fit.voltageMin = *std::min_element(voltage.begin(), voltage.begin() + long(n));
    fit.voltageMax = *std::max_element(voltage.begin(), voltage.begin() + long(n));
    fit.velocityMin = *std::min_element(velocity.begin(), velocity.begin() + long(n));
    fit.velocityMax = *std::max_element(velocity.begin(), velocity.begin() + long(n));
    if (king) {
        std::vector<double> u(velocity.begin(), velocity.begin() + long(n)), e2(n);
        for (std::size_t i = 0; i < n; ++i)
            e2[i] = voltage[i] * voltage[i];
        double exponent = options.kingN;
        if (options.kingFreeN) {
            const std::optional<double> best = kingBestN(u, e2);
            if (!best) {
                out.error = QString("King's law: the best exponent n lies outside 0.05 to 2; "
                                    "the points do not follow the law (or fix n).");
                return out;
            }
            exponent = *best;
        }
        // kingBestN hands back only n, so A and B are solved once more at that n.
        const KingLinear k = kingFixed(u, e2, exponent);
        // velocityOf divides by B, and the negated test refuses a NaN as well as zero or a falling
        // curve.
        if (!(k.b > 0)) {
            out.error = QString("King's law: B is not above 0; the voltage does not rise with "
                                "the velocity.");
            return out;
        }
        fit.coefficients = {k.a, k.b, exponent};
    } else {
        const int cols = options.order + 1;
        std::vector<double> design(n * std::size_t(cols));
        for (std::size_t i = 0; i < n; ++i) {
            // Powers are built by repeated multiplication in ascending order, the order velocityOf
            // expects: a voltage of 2 at order 3 gives the row 1, 2, 4, 8.
            double p = 1;
            for (int j = 0; j < cols; ++j) {
                design[i * std::size_t(cols) + std::size_t(j)] = p;
                p *= voltage[i];
            }
        }
        fit.coefficients =
            leastSquares(std::move(design), int(n), cols,
                         std::vector<double>(velocity.begin(), velocity.begin() + long(n)));
        if (!std::all_of(fit.coefficients.begin(), fit.coefficients.end(),
                         [](double c) { return std::isfinite(c); })) {
            out.error = QString("The polynomial cannot be fitted: the points have too few "
                                "different voltages for order %1.")
                            .arg(options.order);
            return out;
        }
    }
    double sum2 = 0, sumPct2 = 0;
    int pct = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double r = velocityOf(fit, voltage[i]) - velocity[i];
        // Stored even when NaN, so that residuals stay aligned with the points by index.
        out.residuals.push_back(r);
        if (!std::isfinite(r)) {
            out.warnings.push_back(
                QString("Point %1: the fit gives no velocity at its voltage.").arg(i + 1));
            continue;
        }
        sum2 += r * r;
        // A point at 0 m/s has no relative error, so it counts towards the m/s figure only. A
        // residual of 0.1 at 5 m/s contributes 2 %; with no moving point the percentage is NaN.
        if (velocity[i] != 0) {
            sumPct2 += (r / velocity[i]) * (r / velocity[i]);
            ++pct;
        }
    }
    out.rmsVelocity = std::sqrt(sum2 / double(n));
    out.rmsPercent = pct > 0 ? 100.0 * std::sqrt(sumPct2 / pct) : kNaN;
    out.fit = std::move(fit);
    return out;
}

// King's law is solved for U: with A = 1, B = 2, n = 0.5 and 3 V, q is (9 - 1) / 2 = 4 and U is
// 4^2 = 16. A polynomial is evaluated from its highest coefficient down: coefficients 1, 2, 3 at 2
// V go 3, 8, 17. A King fit without exactly three coefficients, or a polynomial with none, gives
// NaN instead of a plausible number.
double velocityOf(const Fit& fit, double e) {
    const std::vector<double>& c = fit.coefficients;
    if (fit.kind == FitKind::King) {
        if (c.size() != 3)
            return kNaN;
        const double q = (e * e - c[0]) / c[1];
        return q > 0 ? std::pow(q, 1.0 / c[2]) : kNaN;
    }
    double u = 0;
    for (auto it = c.rbegin(); it != c.rend(); ++it)
        u = u * e + *it;
    return c.empty() ? kNaN : u;
}

// Both ends count as inside, and a NaN voltage is outside because its comparisons fail.
bool inRange(const Fit& fit, double e) {
    return e >= fit.voltageMin && e <= fit.voltageMax;
}

QString fitName(const Fit& fit) {
    if (fit.kind == FitKind::King)
        return fit.kingFreeN ? QString("King's law, n fitted") : QString("King's law, n fixed");
    return QString("polynomial of order %1").arg(fit.order());
}

QString fitFormula(const Fit& fit) {
    const std::vector<double>& c = fit.coefficients;
    if (fit.kind == FitKind::King && c.size() == 3)
        return QString("E² = %1 + %2·U^%3")
            .arg(QString::number(c[0], 'g', 6), QString::number(c[1], 'g', 6),
                 QString::number(c[2], 'g', 6));
    // "U = 4.24061 − 9.02394·E + 12.7441·E² …": signs between the terms, powers raised.
    static const QString powers[] = {"", "", "²", "³", "⁴", "⁵", "⁶"};
    QString text = "U =";
    for (std::size_t k = 0; k < c.size(); ++k) {
        // The magnitude is formatted without its sign so that the sign can be set as a separator
        // between terms; a leading minus stays attached to the first number.
        const QString magnitude = QString::number(std::abs(c[k]), 'g', 6);
        const QString sign = c[k] < 0 ? QString("−") : (k == 0 ? QString() : QString("+"));
        text += " " + sign + (sign.isEmpty() || k == 0 ? "" : " ") + magnitude;
        // A power beyond the table is written as a caret and number, which keeps the index in
        // bounds for a longer coefficient list.
        if (k > 0)
            text += "·E" + (k < std::size(powers) ? powers[k] : QString("^%1").arg(k));
    }
    return text;
}

} // namespace korvane::hotwire
