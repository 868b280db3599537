// SPDX-License-Identifier: GPL-3.0-or-later
// The fits against NumPy's polyfit and SciPy's curve_fit (tests/fixtures/hotwire, made by
// make_golden.py there), and the fits' refusals.
#include "hotwire/fit.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <cmath>

using namespace korvane::hotwire;

namespace {

// A value that is not an array gives an empty vector, and an element that is not a number becomes
// 0.0, since Qt's conversions return defaults instead of failing.
std::vector<double> reals(const QJsonValue& v) {
    std::vector<double> out;
    for (const QJsonValue& x : v.toArray())
        out.push_back(x.toDouble());
    return out;
}

// Gives an empty array when the file cannot be opened, does not parse or has no "cases", so the
// caller has to check the size; agreesWithNumpyAndScipy_data does.
QJsonArray goldenCases() {
    QFile f(KORVANE_FIXTURES_DIR "/hotwire/golden.json");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object().value("cases").toArray();
}

} // namespace

// Qt Test pairs each slot with the _data slot of the same name and runs it once per row, so
// renaming one means renaming the other.
class FitTest : public QObject {
    Q_OBJECT
private slots:
    void agreesWithNumpyAndScipy_data();
    void agreesWithNumpyAndScipy();
    void refusesWhatCannotBeFitted_data();
    void refusesWhatCannotBeFitted();
    void warnsWhenPointsOnlyJustSuffice();
    void kingInverseHasNoVelocityBelowA();
};

void FitTest::agreesWithNumpyAndScipy_data() {
    QTest::addColumn<QJsonObject>("c");
    const QJsonArray cases = goldenCases();
    // Without a lower bound, a lost or truncated fixture would leave few or no rows to compare.
    QVERIFY2(cases.size() >= 20, "golden.json is missing or short");
    // The row carries the whole JSON case, so the test itself does not open the file again.
    for (const QJsonValue& c : cases)
        QTest::newRow(c.toObject().value("name").toString().toUtf8().constData()) << c.toObject();
}

// The curves' predictions over the calibrated range agree to 1e-9 relative; the worst
// difference of each case is printed, so a change of method shows its cost.
void FitTest::agreesWithNumpyAndScipy() {
    QFETCH(QJsonObject, c);
    FitOptions options;
    if (c.value("kind").toString() == "king") {
        options.kind = FitKind::King;
        options.kingFreeN = c.value("free_n").toBool();
        // A case without "n" gets 0.45.
        options.kingN = c.value("n").toDouble(0.45);
    } else {
        options.kind = FitKind::Polynomial;
        options.order = c.value("order").toInt();
    }
    const std::vector<double> u = reals(c.value("velocity")), e = reals(c.value("voltage"));
    const FitResult r = fitCalibration(u, e, options);
    QVERIFY2(r.fit, qPrintable(r.error));
    const std::vector<double> grid = reals(c.value("grid")), want = reals(c.value("predicted"));
    // The loop below indexes want by grid's size, so the lengths must agree first.
    QCOMPARE(grid.size(), want.size());
    double worst = 0;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        // The grid holds voltages and the reference velocities: the comparison is made on the
        // inverted curve, not on its coefficients.
        const double got = velocityOf(*r.fit, grid[i]);
        worst = std::max(worst, std::abs(got - want[i]) / std::abs(want[i]));
    }
    // Printed before the check, because a failing QVERIFY2 returns at once.
    qInfo("%s: largest relative difference %.3g", qPrintable(c.value("name").toString()), worst);
    QVERIFY2(worst <= 1e-9, qPrintable(QString("off by %1").arg(worst)));
    // With a fixed exponent, n is an input and there is nothing to compare; a free one is the
    // third coefficient, after A and B.
    if (options.kind == FitKind::King && options.kingFreeN) {
        const std::vector<double> p = reals(c.value("coefficients"));
        QVERIFY(std::abs(r.fit->coefficients[2] - p[2]) <= 1e-9 * p[2]);
    }
    // The residuals are those of the fitted curve at the points.
    for (std::size_t i = 0; i < u.size(); ++i)
        QCOMPARE(r.residuals[i], velocityOf(*r.fit, e[i]) - u[i]);
}

void FitTest::refusesWhatCannotBeFitted_data() {
    QTest::addColumn<int>("kind"); // 0 polynomial, 1 King free, 2 King fixed
    QTest::addColumn<int>("order");
    QTest::addColumn<std::vector<double>>("u");
    QTest::addColumn<std::vector<double>>("e");
    QTest::addColumn<QString>("error");
    // Valid, rising data shared by several rows, so that only the order or the replaced voltages
    // can cause the refusal.
    const std::vector<double> u4{2, 4, 8, 16}, e4{1.6, 1.7, 1.8, 1.9};
    // Order 4 has five coefficients, one more than the four points.
    QTest::newRow("order 4 needs 5 points") << 0 << 4 << u4 << e4 << "too few for order 4";
    QTest::newRow("order 0") << 0 << 0 << u4 << e4 << "must be 1 to 6";
    QTest::newRow("order 7") << 0 << 7 << u4 << e4 << "must be 1 to 6";
    // A, B and n are three unknowns against two points.
    QTest::newRow("King free needs 3 points")
        << 1 << 0 << std::vector<double>{2, 4} << std::vector<double>{1.6, 1.7} << "too few";
    QTest::newRow("King at rest") << 2 << 0 << std::vector<double>{0, 4, 8}
                                  << std::vector<double>{1.6, 1.7, 1.8} << "above 0 m/s";
    // E^2 falls from 3.61 to 2.56 while the velocity rises from 2 to 16, which makes the slope B
    // negative.
    QTest::newRow("falling voltage")
        << 2 << 0 << u4 << std::vector<double>{1.9, 1.8, 1.7, 1.6} << "B is not above 0";
    // Four points would be enough for order 2, but they share a single voltage.
    QTest::newRow("one voltage for order 2")
        << 0 << 2 << u4 << std::vector<double>{1.7, 1.7, 1.7, 1.7} << "too few different";
    // The message counts from 1, so the NAN at index 1 is point 2.
    QTest::newRow("not a number") << 0 << 1 << std::vector<double>{1, NAN, 3}
                                  << std::vector<double>{1.6, 1.7, 1.8} << "Point 2 is not";
}

void FitTest::refusesWhatCannotBeFitted() {
    QFETCH(int, kind);
    QFETCH(int, order);
    QFETCH(std::vector<double>, u);
    QFETCH(std::vector<double>, e);
    QFETCH(QString, error);
    FitOptions options;
    // Kinds 1 and 2 are both King and differ only in kingFreeN.
    options.kind = kind == 0 ? FitKind::Polynomial : FitKind::King;
    options.kingFreeN = kind == 1;
    options.order = order;
    const FitResult r = fitCalibration(u, e, options);
    QVERIFY(!r.fit);
    QVERIFY2(r.error.contains(error), qPrintable(r.error));
}

void FitTest::warnsWhenPointsOnlyJustSuffice() {
    FitOptions options;
    options.order = 2;
    // Three points for three coefficients leave no residual to judge the fit by, hence one
    // warning; the fourth point below removes it.
    const FitResult exact = fitCalibration({2, 5, 9}, {1.6, 1.75, 1.9}, options);
    QVERIFY(exact.fit);
    QCOMPARE(exact.warnings.size(), std::size_t(1));
    QVERIFY(exact.warnings[0].contains("passes through every point"));
    const FitResult spare = fitCalibration({2, 5, 9, 12}, {1.6, 1.75, 1.9, 1.97}, options);
    QVERIFY(spare.fit);
    QVERIFY(spare.warnings.empty());
}

void FitTest::kingInverseHasNoVelocityBelowA() {
    // Built by hand, without a fit, so the inverse is tested alone: E^2 = 2 + U^0.5.
    Fit king;
    king.kind = FitKind::King;
    king.coefficients = {2.0, 1.0, 0.5};
    king.voltageMin = 1.5;
    king.voltageMax = 2.5;
    QVERIFY(std::isnan(velocityOf(king, 1.4))); // E^2 < A
    QCOMPARE(velocityOf(king, 2.0), 4.0);       // (4 - 2) / 1 = 2, squared
    // The range test looks at the calibrated voltages: 1.4 lies under the minimum of 1.5, while
    // the maximum of 2.5 itself still counts as inside.
    QVERIFY(!inRange(king, 1.4));
    QVERIFY(inRange(king, 2.5));
}

QTEST_GUILESS_MAIN(FitTest)
#include "tst_fit.moc"
