// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The calibration curve of a hot wire: King's law E^2 = A + B U^n (n fitted or fixed) or a
// polynomial U = sum c_k E^k, fitted by least squares to (velocity, voltage) points, and the
// velocity of a voltage through it. Pure; safe from any thread.

#include <QString>

#include <optional>
#include <vector>

namespace korvane::hotwire {

enum class FitKind { King, Polynomial };

struct FitOptions {
    FitKind kind = FitKind::Polynomial;
    int order = 4;         // of the polynomial, 1 to 6
    bool kingFreeN = true; // King's law: n fitted with A and B
    double kingN = 0.45;   // King's law: n when it is fixed
    static constexpr int kMaxOrder = 6;
};

// A fitted curve and the range it was calibrated over.
struct Fit {
    FitKind kind = FitKind::Polynomial;
    // Polynomial: c_0 .. c_order (U = sum c_k E^k). King: A, B, n.
    std::vector<double> coefficients;
    bool kingFreeN = true;
    double voltageMin = 0, voltageMax = 0;   // V, of the points
    double velocityMin = 0, velocityMax = 0; // m/s, of the points
    int order() const { return kind == FitKind::Polynomial ? int(coefficients.size()) - 1 : 0; }
    bool operator==(const Fit&) const = default;
};

struct FitResult {
    std::optional<Fit> fit;        // unset when the points cannot be fitted (error says why)
    std::vector<double> residuals; // m/s per point: velocity of the fit at its voltage - reference
    double rmsVelocity = 0;        // m/s
    double rmsPercent = 0;         // % of each point's reference velocity, root mean square
    std::vector<QString> warnings; // too few points for the order, a point the fit cannot invert
    QString error;
};

// Points at least: the unknowns of the fit (order + 1, or 2 or 3 for King's law); exactly
// that many fits every point and leaves no residual to judge the fit by, which is warned of.
FitResult fitCalibration(const std::vector<double>& velocity, const std::vector<double>& voltage,
                         const FitOptions& options);

// U of a (temperature-corrected) voltage through the fit; NaN where King's law has no
// velocity (E^2 <= A). Outside the calibrated range this is an extrapolation: see inRange.
double velocityOf(const Fit& fit, double voltage);
bool inRange(const Fit& fit, double voltage);

// "King's law E² = A + B·Uⁿ" and its figures, or "polynomial of order 4"; for panes and views.
QString fitName(const Fit& fit);
QString fitFormula(const Fit& fit);

// Least squares with a Householder QR of the column-scaled design matrix (rows x cols,
// row-major); exposed for the tests.
std::vector<double> leastSquares(std::vector<double> design, int rows, int cols,
                                 std::vector<double> rhs);

} // namespace korvane::hotwire
