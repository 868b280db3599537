// SPDX-License-Identifier: GPL-3.0-or-later
// Channel mask and rate limit, field numbers, and the calibration lists read from the table.
#include "acquisition/calibration.h"
#include "acquisition/channels.h"
#include "acquisition/field_numbers.h"

#include <QTest>

#include <climits>
#include <cmath>
#include <limits>

using namespace korvane;

// Checks the number handling behind channel selection and calibration: ticks turned into a bit
// mask, rate limits by channel count, text parsed into numbers, and calibration values gathered
// for the ticked channels. Qt Test runs a slot once per row of the slot with the same name plus
// _data, so a new case is a new row there. Both helpers turn compact row data into the fixed-size
// arrays the tested functions take. The two vector types are declared to Qt's metatype system
// because rows carry them as columns. No state passes from one row to the next.
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// Takes channel numbers as shown to the user, counted from 1, and stores channel n at index n - 1.
// A number must lie in 1 to kChannelCount, as nothing here checks it and 0 would index before the
// start.
ChannelTicks ticksOf(const std::vector<int>& channels) {
    // The braces clear every tick first, so channels that are not listed read as unticked.
    ChannelTicks ticks{};
    for (const int n : channels)
        ticks[n - 1] = true;
    return ticks;
}

std::array<QString, kChannelCount> fieldsOf(const QString& fill) {
    std::array<QString, kChannelCount> texts;
    texts.fill(fill);
    return texts;
}

} // namespace

class ChannelsCalibrationTest : public QObject {
    Q_OBJECT
private slots:
    void maskFromTicks_data();
    void maskFromTicks();
    void rateLimit_data();
    void rateLimit();
    void realFieldTexts_data();
    void realFieldTexts();
    void wholeNumberTexts_data();
    void wholeNumberTexts();
    void calibrationLists_data();
    void calibrationLists();
};

void ChannelsCalibrationTest::maskFromTicks_data() {
    QTest::addColumn<std::vector<int>>("channels");
    QTest::addColumn<uint>("mask");

    // Channel n is bit n - 1: channels 1, 2 and 5 set bits 0, 1 and 4, so 1 + 2 + 16 = 19 = 0x13.
    // Channel 16 alone is the top bit, 0x8000.
    QTest::newRow("none") << std::vector<int>{} << 0u;
    QTest::newRow("1, 2 and 5") << std::vector<int>{1, 2, 5} << 0x13u;
    QTest::newRow("16 only") << std::vector<int>{16} << 0x8000u;
    QTest::newRow("3 and 5") << std::vector<int>{3, 5} << 0x14u;
    QTest::newRow("all") << std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}
                         << 0xFFFFu;
}

void ChannelsCalibrationTest::maskFromTicks() {
    QFETCH(std::vector<int>, channels);
    QFETCH(uint, mask);
    const ChannelTicks ticks = ticksOf(channels);
    const ChannelMask result = channelMask(ticks);
    QCOMPARE(result.mask, mask);
    // The count must agree with the number of bits set, so a row must not name a channel twice.
    QCOMPARE(result.count, static_cast<int>(channels.size()));
    // The ticks are read back as a list in ascending order, so rows have to list their channels
    // that way too.
    QCOMPARE(tickedChannels(ticks), channels);
}

void ChannelsCalibrationTest::rateLimit_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("maxRate");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("warn");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<QString>("message");

    // In these rows the hard limit is ten times maxRate. A rate above maxRate warns, a rate above
    // the limit is refused, and a rate equal to either is still within it: 1100 on 2 channels
    // gives no warning, 1001 on 4 does.
    QTest::newRow("1 channel") << 1 << 1000 << 1150 << 11500 << false << true << "";
    QTest::newRow("2 channels") << 2 << 1100 << 1100 << 11000 << false << true << "";
    QTest::newRow("4 channels") << 4 << 1001 << 1000 << 10000 << true << true
                                << "Maximum sample rate for 4 channels is 1000Hz\n";
    QTest::newRow("8 channels") << 8 << 800 << 800 << 8000 << false << true << "";
    QTest::newRow("16 at 500 Hz warns but runs")
        << 16 << 500 << 400 << 4000 << true << true
        << "Maximum sample rate for 16 channels is 400Hz\n";
    // The edge of refusal for 16 channels: 4000 equals 10 * 400 and still runs, 4001 does not. The
    // message is the same in both cases, so a caller has to look at allowed to tell them apart.
    QTest::newRow("16 at 4000 Hz still runs") << 16 << 4000 << 400 << 4000 << true << true
                                              << "Maximum sample rate for 16 channels is 400Hz\n";
    QTest::newRow("16 at 4001 Hz refused") << 16 << 4001 << 400 << 4000 << true << false
                                           << "Maximum sample rate for 16 channels is 400Hz\n";
    // Zero channels still yields a usable rate, with no warning and no division by the count going
    // wrong.
    QTest::newRow("no channel") << 0 << 1200 << 1200 << 12000 << false << true << "";
}

void ChannelsCalibrationTest::rateLimit() {
    QFETCH(int, count);
    QFETCH(int, rate);
    QFETCH(int, maxRate);
    QFETCH(int, limit);
    QFETCH(bool, warn);
    QFETCH(bool, allowed);
    QFETCH(QString, message);
    // The namespace is spelled out because the local maxRate made by QFETCH hides the function of
    // that name; on the next line the test slot rateLimit does the same.
    QCOMPARE(korvane::maxRate(count), maxRate);
    QCOMPARE(korvane::rateLimit(count), limit);
    const RateCheck check = checkRate(rate, count);
    QCOMPARE(check.maxRate, maxRate);
    QCOMPARE(check.limit, limit);
    QCOMPARE(check.warn, warn);
    QCOMPARE(check.allowed, allowed);
    QCOMPARE(check.message, message);
}

void ChannelsCalibrationTest::realFieldTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<double>("value");

    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("default factor") << "0.000157" << true << 0.000157;
    QTest::newRow("exponent") << "1e-3" << true << 0.001;
    QTest::newRow("blanks around") << " \t2.5\n" << true << 2.5;
    QTest::newRow("non-breaking and em spaces")
        << QString::fromUtf8("\u00a01\u2003") << true << 1.0;
    QTest::newRow("plus sign") << "+1" << true << 1.0;
    QTest::newRow("negative") << "-0.25" << true << -0.25;
    QTest::newRow("leading point") << ".5" << true << 0.5;
    QTest::newRow("trailing point") << "5." << true << 5.0;
    // A single underscore is accepted between two digits. Leading, trailing, doubled or next to
    // the point, it is refused, as the list of bad texts below shows.
    QTest::newRow("underscores between digits") << "1_000.5" << true << 1000.5;
    QTest::newRow("upper-case exponent") << "2E+2" << true << 200.0;
    QTest::newRow("Arabic-Indic digits") << QString::fromUtf8("\u0663.\u0665") << true << 3.5;
    QTest::newRow("inf") << "INF" << true << inf;
    QTest::newRow("-infinity") << "-Infinity" << true << -inf;
    QTest::newRow("nan") << "nan" << true << nan;
    // Overflow and the words for infinity and nan count as successful parses here. Refusing values
    // that are not finite is left to readCalibrationList, whose rows cover nan and 1e999.
    QTest::newRow("overflow gives inf") << "1e400" << true << inf;
    QTest::newRow("negative overflow") << "-1e400" << true << -inf;
    QTest::newRow("underflow gives zero") << "1e-400" << true << 0.0;
    QTest::newRow("subnormal") << "5e-324" << true << 5e-324;

    for (const char* bad :
         {"",   " ",    "1.2.3", "--",   "-",   ".",      "1e",    "e5",  "1e+", "1_",
          "_1", "1__0", "1._5",  "0x10", "1,5", "nan(1)", "infin", "1 2", "++1", "1-"}) {
        // The 0.0 merely fills the column; the test returns before comparing a value for refused
        // texts.
        QTest::newRow(qPrintable(QStringLiteral("refused '%1'").arg(bad))) << bad << false << 0.0;
    }
}

void ChannelsCalibrationTest::realFieldTexts() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(double, value);
    const std::optional<double> parsed = parseReal(text);
    QCOMPARE(parsed.has_value(), accepted);
    if (!accepted)
        return;
    // A nan is unequal to itself, so it needs its own check.
    if (std::isnan(value)) {
        QVERIFY(std::isnan(*parsed));
    } else {
        QCOMPARE(*parsed, value);
        // 0.0 and -0.0 compare equal, so the sign is checked separately; underflow of 1e-400 must
        // give a positive zero.
        QCOMPARE(std::signbit(*parsed), std::signbit(value));
    }
}

void ChannelsCalibrationTest::wholeNumberTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("value");

    QTest::newRow("zero") << "0" << true << 0;
    QTest::newRow("rate") << "400" << true << 400;
    QTest::newRow("leading zeros") << "007" << true << 7;
    QTest::newRow("largest") << "2147483647" << true << INT_MAX;
    // Stricter than parseReal: no sign, blanks, point or exponent. 2147483648 is one above INT_MAX
    // and must be refused rather than wrap; the twenty-digit text would not fit 64 bits either.
    for (const char* bad :
         {"", "2147483648", "99999999999999999999", "-1", "+1", " 1", "1 ", "1.0", "12a", "1e3"}) {
        QTest::newRow(qPrintable(QStringLiteral("refused '%1'").arg(bad))) << bad << false << 0;
    }
}

void ChannelsCalibrationTest::wholeNumberTexts() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QFETCH(int, value);
    const std::optional<int> parsed = parseWholeNumber(text);
    QCOMPARE(parsed.has_value(), accepted);
    if (accepted)
        QCOMPARE(*parsed, value);
}

void ChannelsCalibrationTest::calibrationLists_data() {
    QTest::addColumn<std::vector<int>>("channels");
    QTest::addColumn<int>("badChannel"); // 0: every field is fine
    QTest::addColumn<QString>("badText");
    QTest::addColumn<bool>("zeroField");
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<QString>("message");

    // Fields hold n / 2 for channel n unless badChannel's field holds badText.
    QTest::newRow("channels 2 and 7")
        << std::vector<int>{2, 7} << 0 << "" << false << std::vector<double>{1.0, 3.5} << "";
    QTest::newRow("no channel") << std::vector<int>{} << 0 << "" << false << std::vector<double>{}
                                << "";
    // One bad field empties the whole list: channel 1 is fine and comes first, yet its 0.5 is not
    // returned.
    QTest::newRow("empty factor of ticked channel 4")
        << std::vector<int>{1, 4, 9} << 4 << "" << false << std::vector<double>{}
        << "Channel 4 cal value is corrupt - fix it on the calibration tab.\n";
    // The same bad field does no harm once channel 4 is unticked: 1 / 2 = 0.5 and 9 / 2 = 4.5 come
    // back in channel order.
    QTest::newRow("empty factor of unticked channel 4 is ignored")
        << std::vector<int>{1, 9} << 4 << "" << false << std::vector<double>{0.5, 4.5} << "";
    QTest::newRow("1.2.3 factor") << std::vector<int>{3} << 3 << "1.2.3" << false
                                  << std::vector<double>{}
                                  << "Channel 3 cal value is corrupt - fix it on the calibration "
                                     "tab.\n";
    QTest::newRow("nan factor is refused")
        << std::vector<int>{5, 6} << 6 << "nan" << false << std::vector<double>{}
        << "Channel 6 cal value is corrupt - fix it on the calibration tab.\n";
    // 1e999 parses to infinity, so this row fails on the finite check and not on the syntax.
    QTest::newRow("overflowing zero is refused")
        << std::vector<int>{2} << 2 << "1e999" << true << std::vector<double>{}
        << "Channel 2 zero value is corrupt - fix it on the calibration tab.\n";
    QTest::newRow("-- zero") << std::vector<int>{2, 16} << 16 << "--" << true
                             << std::vector<double>{}
                             << "Channel 16 zero value is corrupt - fix it on the calibration "
                                "tab.\n";
    QTest::newRow("zero in exponent form")
        << std::vector<int>{8} << 8 << " -1e-3 " << true << std::vector<double>{-0.001} << "";
}

void ChannelsCalibrationTest::calibrationLists() {
    QFETCH(std::vector<int>, channels);
    QFETCH(int, badChannel);
    QFETCH(QString, badText);
    QFETCH(bool, zeroField);
    QFETCH(std::vector<double>, values);
    QFETCH(QString, message);

    std::array<QString, kChannelCount> texts = fieldsOf({});
    for (int n = 1; n <= kChannelCount; ++n)
        texts[n - 1] = QString::number(n / 2.0);
    // Placed after the loop, which would otherwise overwrite the bad text.
    if (badChannel > 0)
        texts[badChannel - 1] = badText;
    // The same texts serve for both kinds of field; the enum decides whether the message says
    // "cal" or "zero".
    const CalibrationList list = readCalibrationList(
        texts, ticksOf(channels), zeroField ? CalibrationField::Zero : CalibrationField::Factor);
    QCOMPARE(list.values, values);
    QCOMPARE(list.message, message);
    QCOMPARE(list.ok(), message.isEmpty());
    // Compared only on failure, since a row may name a bad channel that is unticked and so never
    // reported. If no failed channel were set, value_or(0) would not match, as channels start at
    // 1.
    if (!message.isEmpty())
        QCOMPARE(list.failedChannel.value_or(0), badChannel);
}

// The functions under test work on plain values, so no application object is created.
QTEST_APPLESS_MAIN(ChannelsCalibrationTest)
#include "tst_channels_calibration.moc"
