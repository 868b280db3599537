// SPDX-License-Identifier: GPL-3.0-or-later
// Fixed and short3 forms: the known answers of the result files, exact rounding at and near
// ties, and the fast fixed path checked against std::to_chars.
#include "acquisition/number_format.h"

#include <QTest>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

using namespace korvane;

namespace {

// Tests use both signs of this value. Flipping the sign of a NaN changes only its sign bit, so the
// "negative nan" row feeds a different bit pattern from the "nan" row.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// to_chars with an explicit precision rounds the exact binary value, which makes it the yardstick
// for the fast path. It writes no terminating zero, so the string is built from the pointer range.
// The largest double has 309 digits before the point; with sign, point and the at most 19 places
// asked for here, a text needs 330 of the 512 characters.
std::string referenceFixed(double x, int places) {
    char buf[512];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, places);
    return std::string(buf, res.ptr);
}

} // namespace

class NumberFormatTest : public QObject {
    Q_OBJECT
private slots:
    void fixedKnownAnswers_data();
    void fixedKnownAnswers();
    void fixedAppendsToExistingText();
    void fixedFastPathAgreesWithToChars();
    void short3KnownAnswers_data();
    void short3KnownAnswers();
};

// One table serves both the std::string and the QString form, so a new row is checked against both
// of them.
void NumberFormatTest::fixedKnownAnswers_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("places");
    QTest::addColumn<QString>("text");

    QTest::newRow("raw example 0.4712") << 0.4712 << 3 << "0.471";
    QTest::newRow("raw example 1.0204") << 1.0204 << 3 << "1.020";
    QTest::newRow("time with four places") << 0.01 << 4 << "0.0100";
    QTest::newRow("zero") << 0.0 << 3 << "0.000";
    // -0.0 == 0.0 holds as numbers, so only the text can show whether the sign got through. The
    // next two rows reach the same text by rounding a negative value to nothing.
    QTest::newRow("negative zero keeps its sign") << -0.0 << 3 << "-0.000";
    QTest::newRow("small negative rounds to -0.000") << -0.0001 << 3 << "-0.000";
    QTest::newRow("negative subnormal") << -1e-320 << 3 << "-0.000";
    QTest::newRow("zero run value") << 0.12345 << 3 << "0.123";
    QTest::newRow("zero run minus one") << -1.0 << 3 << "-1.000";
    // 0.0005 is stored as 0.000500000000000000010408...: above the tie, rounds up.
    QTest::newRow("0.0005 binary value above tie") << 0.0005 << 3 << "0.001";
    QTest::newRow("0.0015 binary value above tie") << 0.0015 << 3 << "0.002";
    // 1.0005 is stored as 1.000499999999999989...: below the tie, rounds down.
    QTest::newRow("1.0005 binary value below tie") << 1.0005 << 3 << "1.000";
    QTest::newRow("2.675 binary value below tie") << 2.675 << 2 << "2.67";
    // Exact binary ties go to the even digit.
    QTest::newRow("exact tie 0.125") << 0.125 << 2 << "0.12";
    // 0.375 lies midway between 0.37 and 0.38 and goes up to the even 8, while 0.125 above goes
    // down to the even 2. Rounding half up or half down would each fail one of the two rows.
    QTest::newRow("exact tie 0.375") << 0.375 << 2 << "0.38";
    QTest::newRow("exact tie 2.5") << 2.5 << 0 << "2";
    QTest::newRow("exact tie 3.5") << 3.5 << 0 << "4";
    QTest::newRow("exact tie -2.5") << -2.5 << 0 << "-2";
    QTest::newRow("exact tie 0.5") << 0.5 << 0 << "0";
    QTest::newRow("carry into a new digit") << 9.9996 << 3 << "10.000";
    QTest::newRow("no places") << 7.0 << 0 << "7";
    // The product is 10.288995, which rounds to 10.289 at three places.
    QTest::newRow("full count times factor") << 65535 * 0.000157 << 3 << "10.289";
    QTest::newRow("many places") << 0.1 << 20 << "0.10000000000000000555";
    // From 2^53 on a double has no fractional part, and 1e20 is also past the range of a 64-bit
    // integer, so scaling into an integer cannot produce this text.
    QTest::newRow("beyond 2^53") << 1e20 << 2 << "100000000000000000000.00";
    QTest::newRow("nan") << kNaN << 3 << "nan";
    // The sign of a NaN is dropped, unlike that of an infinity two rows below.
    QTest::newRow("negative nan") << -kNaN << 3 << "nan";
    QTest::newRow("inf") << kInf << 3 << "inf";
    QTest::newRow("-inf") << -kInf << 0 << "-inf";
}

void NumberFormatTest::fixedKnownAnswers() {
    QFETCH(double, value);
    QFETCH(int, places);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(formatFixed(value, places)), text);
    QCOMPARE(fixedText(value, places), text);
}

void NumberFormatTest::fixedAppendsToExistingText() {
    std::string out = "a\t";
    appendFixed(out, 1.5, 1);
    out += '\t';
    appendFixed(out, -2.25, 1); // exact tie below: -2.2
    QCOMPARE(QString::fromStdString(out), QStringLiteral("a\t1.5\t-2.2"));
}

void NumberFormatTest::fixedFastPathAgreesWithToChars() {
    // A fixed seed makes the generator give the same sequence on each run, so a reported mismatch
    // can be reproduced with the same standard library.
    std::mt19937_64 rng(20240611);
    std::uniform_real_distribution<double> wide(-1e6, 1e6);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> places(0, 8);
    std::uniform_int_distribution<int> count(0, 65535);
    long long checked = 0;
    long long mismatches = 0;
    QString firstMismatch;
    // Mismatches are counted rather than failing at once, so the final message can give their
    // total. The increment sits behind the &&, so it runs only for differing texts, and only the
    // first of them is spelled out.
    const auto check = [&](double x, int p) {
        const std::string fast = formatFixed(x, p);
        const std::string exact = referenceFixed(x, p);
        if (fast != exact && mismatches++ == 0) {
            // Seventeen significant digits identify a double uniquely, so the printed value can be
            // pasted back to repeat the case.
            firstMismatch = QStringLiteral("%1 with %2 places: got %3, to_chars gives %4")
                                .arg(x, 0, 'g', 17)
                                .arg(p)
                                .arg(QString::fromStdString(fast), QString::fromStdString(exact));
        }
        ++checked;
    };

    // Measured-like values: counts times a factor minus a zero.
    for (int k = 0; k < 1'000'000; ++k)
        check(count(rng) * 0.000157 - 0.4 * unit(rng), places(rng));
    // Wide and small magnitudes.
    for (int k = 0; k < 1'000'000; ++k)
        check(wide(rng), places(rng));
    // The two draws are independent: one shrinks the value by up to 10^-8, the other picks the
    // places, so many values round to zero or to a single last digit.
    for (int k = 0; k < 500'000; ++k)
        check(unit(rng) * std::pow(10.0, -places(rng)), places(rng));
    // Any finite bit pattern, every place count of the fast path and a few beyond.
    std::uniform_int_distribution<std::uint64_t> bits;
    for (int k = 0; k < 500'000; ++k) {
        double x;
        const std::uint64_t b = bits(rng);
        std::memcpy(&x, &b, sizeof x);
        if (std::isfinite(x))
            check(x, k % 20);
    }
    // Exact binary ties j / 2^(p+1), and decimal ties k + 0.5 scaled down with their
    // neighbours a few ulps away.
    for (int p = 0; p <= 6; ++p) {
        // Only odd j give a tie: with p = 1, j = 9 is 2.25, midway between 2.2 and 2.3, but j = 8
        // is 2.0.
        for (int j = 1; j < 40'000; j += 2)
            check(std::ldexp(static_cast<double>(j), -(p + 1)), p);
        const double scale = std::pow(10.0, p);
        for (int k = 0; k < 40'000; ++k) {
            double x = (k + 0.5) / scale;
            for (int step = 0; step < 3; ++step)
                x = std::nextafter(x, 0.0);
            // Having gone three steps towards zero, seven checks cover three neighbours below, the
            // starting value and three above, each with both signs.
            for (int step = 0; step < 7; ++step) {
                check(x, p);
                check(-x, p);
                x = std::nextafter(x, kInf);
            }
        }
    }
    QVERIFY2(
        mismatches == 0,
        qPrintable(QStringLiteral("%1 mismatches, first: %2").arg(mismatches).arg(firstMismatch)));
    // The loops make about seven million checks. This guards against a run that passes because a
    // loop was cut short or skipped.
    QVERIFY(checked > 4'000'000);
}

void NumberFormatTest::short3KnownAnswers_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    // Every example of the form's definition.
    QTest::newRow("0.0") << 0.0 << "0.0";
    // Fixed notation keeps one decimal for whole numbers, whereas the scientific form drops a zero
    // fraction entirely, as in 1e+02.
    QTest::newRow("5.0") << 5.0 << "5.0";
    QTest::newRow("12.0") << 12.0 << "12.0";
    QTest::newRow("0.1234") << 0.1234 << "0.123";
    QTest::newRow("0.000157") << 0.000157 << "0.000157";
    // Three significant digits give 1.00, and dropping trailing zeros stops at one decimal.
    QTest::newRow("0.99951") << 0.99951 << "1.0";
    QTest::newRow("100.0") << 100.0 << "1e+02";
    QTest::newRow("123.4") << 123.4 << "1.23e+02";
    QTest::newRow("1.234e-05") << 1.234e-05 << "1.23e-05";
    QTest::newRow("-3.14159") << -3.14159 << "-3.14";
    // Around the limits of the fixed notation, decided on the rounded value.
    QTest::newRow("99.94 stays fixed") << 99.94 << "99.9";
    // Rounding to three digits gives 100, which is past the fixed range. Choosing the notation
    // from the unrounded 99.96 would give a fixed text instead.
    QTest::newRow("99.96 rounds to 1e+02") << 99.96 << "1e+02";
    QTest::newRow("10.0") << 10.0 << "10.0";
    QTest::newRow("0.0001") << 0.0001 << "0.0001";
    QTest::newRow("0.00009996 rounds into fixed") << 0.00009996 << "0.0001";
    QTest::newRow("0.00009994 stays scientific") << 0.00009994 << "9.99e-05";
    QTest::newRow("mantissa zeros dropped") << 120.0 << "1.2e+02";
    QTest::newRow("three exponent digits") << 1.5e300 << "1.5e+300";
    QTest::newRow("tiny") << 1e-100 << "1e-100";
    QTest::newRow("large negative") << -1234567.0 << "-1.23e+06";
    QTest::newRow("intermittency label") << 0.4567 << "0.457";
    QTest::newRow("binary value below tie") << 2.675 << "2.67";
    QTest::newRow("negative zero") << -0.0 << "-0.0";
    QTest::newRow("nan") << kNaN << "nan";
    QTest::newRow("inf") << kInf << "inf";
    QTest::newRow("-inf") << -kInf << "-inf";
}

void NumberFormatTest::short3KnownAnswers() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(formatShort3(value)), text);
    QCOMPARE(short3Text(value), text);
}

QTEST_APPLESS_MAIN(NumberFormatTest)
#include "tst_number_format.moc"
