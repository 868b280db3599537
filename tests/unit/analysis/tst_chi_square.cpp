// SPDX-License-Identifier: GPL-3.0-or-later
// Chi-square quantiles against 50-digit values (and SciPy's chi2.ppf where the degrees of
// freedom are not whole), and the values outside the domain.

#include "analysis/chi_square.h"
#include "analysis_golden.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace korvane::analysis;

class TestChiSquare : public QObject {
    Q_OBJECT

private slots:
    void matchesReference();
    void outsideTheDomain_data();
    void outsideTheDomain();
};

// Every quantile of the file to 1e-10 relative, from one degree of freedom (where the
// density is infinite at 0) to the millions that a spectrum of two-sample segments of an
// hour's block needs.
void TestChiSquare::matchesReference() {
    const golden::File f = golden::load("chi2.txt", "chi2");
    QVERIFY2(f.error.empty(), f.error.c_str());
    double worst = 0.0;
    for (const auto& c : f.cases) {
        QCOMPARE(c.head.fields.size(), std::size_t(2));
        const double p = golden::parseDouble(c.head.fields[0]);
        const double nu = golden::parseDouble(c.head.fields[1]);
        const double want = c.head.values.at(0);
        const double off = golden::offBy(chiSquareQuantile(p, nu), want, want);
        worst = std::max(worst, off);
        QVERIFY2(off <= 1e-10, qPrintable(QStringLiteral("p %1, nu %2: off by %3 relative")
                                              .arg(p)
                                              .arg(nu)
                                              .arg(off, 0, 'g', 3)));
    }
    qInfo("worst relative difference %.3g over %zu quantiles", worst, f.cases.size());
}

void TestChiSquare::outsideTheDomain_data() {
    QTest::addColumn<double>("p");
    QTest::addColumn<double>("nu");
    QTest::addColumn<double>("expected"); // NaN: NaN expected
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("p 0") << 0.0 << 10.0 << 0.0;
    QTest::newRow("p 1") << 1.0 << 10.0 << inf;
    QTest::newRow("p below 0") << -1e-12 << 10.0 << nan;
    QTest::newRow("p above 1") << 1.5 << 10.0 << nan;
    QTest::newRow("p NaN") << nan << 10.0 << nan;
    QTest::newRow("nu 0") << 0.5 << 0.0 << nan;
    QTest::newRow("nu negative") << 0.5 << -2.0 << nan;
    QTest::newRow("nu infinite") << 0.5 << inf << nan;
    QTest::newRow("nu NaN") << 0.5 << nan << nan;
}

void TestChiSquare::outsideTheDomain() {
    QFETCH(double, p);
    QFETCH(double, nu);
    QFETCH(double, expected);
    const double got = chiSquareQuantile(p, nu);
    if (std::isnan(expected))
        QVERIFY2(std::isnan(got), qPrintable(QString::number(got)));
    else
        QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TestChiSquare)
#include "tst_chi_square.moc"
