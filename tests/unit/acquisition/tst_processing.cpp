// SPDX-License-Identifier: GPL-3.0-or-later
// Block processing: scaling, zeros, clipping, time slots, bad lines, the filter set-up and
// every block that cannot be fully analysed.
#include "acquisition/processing.h"

#include "acquisition/parallel.h"
#include "acquisition/status_text.h"
#include "device/protocol/protocol.h"

#include <QTest>

#include <cmath>
#include <utility>

using namespace korvane;
using Code = StatusEvent::Code;
using Kind = StatusEvent::Kind;
using Events = std::vector<StatusEvent>;

// QTest columns need types known to Qt's meta-type system. The macro specialises a Qt template, so
// it has to stay outside the unnamed namespace and ahead of the first addColumn or QFETCH that
// uses the type.
Q_DECLARE_METATYPE(std::vector<double>)
Q_DECLARE_METATYPE(Events)

namespace {

// Groups are joined without a separator, in the form other tests write by hand as "0000FFFF".
// Counts are to stay within 0 to 65535, since a negative one would turn into a huge unsigned
// number in the cast.
std::string hexLine(const std::vector<int>& counts) {
    std::string line;
    for (const int c : counts)
        line += protocol::hexField(static_cast<std::uint64_t>(c)).toStdString();
    return line;
}

// With factors of 1 and zeros of 0 the scaled values equal the counts, so tests can compare them
// directly and change only what they are about.
RunParams params(std::vector<int> channels, int rate = 100) {
    RunParams p;
    // Both lists are sized before the channels are moved out of the argument; after the move its
    // size could no longer be relied on.
    p.cals.assign(channels.size(), 1.0);
    p.zeros.assign(channels.size(), 0.0);
    p.channels = std::move(channels);
    p.sampRate = rate;
    p.sampTime = 1;
    p.orderText = QStringLiteral("3");
    p.cutText = QStringLiteral("10");
    p.comment = QStringLiteral("c");
    return p;
}

// n lines of a varying signal on every channel, with an end line.
BlockLines signalLines(int n, int channels) {
    BlockLines lines;
    for (int i = 0; i < n; ++i) {
        // Counts stay between 25000 and 35370: 30000, a swing of 5000 either way and a ripple of
        // at most 370. That is below the clipping limit of 53500, so these lines raise no clip
        // event by themselves. The sine runs faster on later channels, which keeps the channels
        // different.
        std::vector<int> counts;
        for (int c = 0; c < channels; ++c)
            counts.push_back(30000 + static_cast<int>(5000 * std::sin(0.05 * i * (c + 1)) +
                                                      37 * ((i * 7) % 11)));
        lines.push_back(hexLine(counts));
    }
    // The end line has only three characters too, but it is recognised as the end and does not
    // count as a short line.
    lines.push_back("end");
    return lines;
}

int eventCount(const Events& events, Code code) {
    return static_cast<int>(std::count_if(events.begin(), events.end(),
                                          [code](const StatusEvent& e) { return e.code == code; }));
}

// Counts line ends, so a last line without one would be missed. The block texts have two heading
// lines, hence the "rows + 2" in the tests.
int lineCount(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

// The first event only: what follows (e.g. the filter's note on a short block) is not the
// point of the test.
Events firstEvent(const BlockResult& r) {
    return r.events.empty() ? Events{} : Events{r.events.front()};
}

// Every value of the events, for the message of a failed comparison.
QString eventsText(const Events& events) {
    // A failed comparison of event lists yields only false, so this writes out the compared fields
    // as well as the sentence a user would read.
    QString all;
    for (const auto& e : events) {
        all += QStringLiteral("[%1] code %2 channel %3 lines")
                   .arg(e.kind == Kind::Warning ? "W" : "M")
                   .arg(static_cast<int>(e.code))
                   .arg(e.channel);
        for (const auto line : e.lines)
            all += ' ' + QString::number(line);
        all += QStringLiteral(" counts");
        for (const auto count : e.counts)
            all += ' ' + QString::number(count);
        all += QStringLiteral(" texts");
        for (const auto& text : e.texts)
            all += " \"" + text + '"';
        all += QStringLiteral(": ") + statusText(e);
    }
    return all;
}

// Lets a test pass a whole result where only its events matter.
QString eventsText(const BlockResult& r) {
    return eventsText(r.events);
}

// A macro rather than a function, because QVERIFY2 must report the line of the calling test and
// return from that test. An expected list with commas needs its own parentheses, or the
// preprocessor splits it into several arguments. Arguments may be evaluated twice, so they must
// have no side effects.
#define COMPARE_EVENTS(actual, expected)                                                           \
    QVERIFY2((actual) == (expected),                                                               \
             qPrintable("got\n" + eventsText(actual) + "expected\n" + eventsText(expected)))

} // namespace

// The tests feed lines of text and a RunParams to processBlock and check the BlockResult: its
// tables, statistics, texts and list of events. Two smaller entry points are covered too:
// filterSetup on its own, and ArrivingRows, whose rows must match those of processBlock. Most
// tests start from params() with signalLines() or hand-written lines and change single fields, so
// a change to those helpers moves many expectations at once.
class ProcessingTest : public QObject {
    Q_OBJECT
private slots:
    void scalingAndClippingOncePerBlock();
    void zeroSubtraction_data();
    void zeroSubtraction();
    void zeroBlockMeans();
    void zeroBlockWithoutRows();
    void cutoffCorrection_data();
    void cutoffCorrection();
    void cutoffCorrectionReported();
    void shortLinesDoNotAdvanceTime();
    void badLinesKeepTheirTimeSlot();
    void skippedLineNumbersCountEveryLine();
    void shortLinesAreCountedAndShortenTheTimeBase();
    void sampleBlockMainPath();
    void extremesStartFromFirstValue();
    void blocksThatCannotBeFullyAnalysed_data();
    void blocksThatCannotBeFullyAnalysed();
    void constantChannelHasNoIntermittency();
    void mismatchedParametersAreRefused();
    void syntheticModeIsDeterministic();
    void parallelResultEqualsSerial();
    void arrivingRowsAreTheProcessedRows();
    void countsAreTheGroupsOfTheLines_data();
    void countsAreTheGroupsOfTheLines();
};

void ProcessingTest::scalingAndClippingOncePerBlock() {
    // Both lines hold a count over the limit, on different channels, which is what makes "once per
    // block" testable. The factors are 1, so the raw columns show that clipped counts are kept and
    // not cut down to the limit.
    const BlockResult r = processBlock({"0000FFFF", "FFFF0000", "end 1000"}, params({1, 2}));
    QCOMPARE(r.raw.rows(), std::size_t(2));
    QCOMPARE(r.raw.columns[0], (std::vector<double>{0.0, 65535.0}));
    QCOMPARE(r.raw.columns[1], (std::vector<double>{65535.0, 0.0}));
    QCOMPARE(r.actualChans, (std::vector<int>{1, 2}));
    // Once, and it names the first count over the limit: line 1, channel 2.
    QCOMPARE(eventCount(r.events, Code::CountOverLimit), 1);
    // Two rows are also too few for the filter, so another event follows; only the first is
    // compared.
    COMPARE_EVENTS(firstEvent(r), (Events{{.code = Code::CountOverLimit,
                                           .kind = Kind::Warning,
                                           .channel = 2,
                                           .lines = {1},
                                           .counts = {65535}}}));

    // 53500 itself is not over the limit; 53501 on a later line of channel 3 is.
    QCOMPARE(eventCount(processBlock({hexLine({53500, 1})}, params({1, 2})).events,
                        Code::CountOverLimit),
             0);
    const BlockResult later =
        processBlock({"ABC", hexLine({1, 2}), hexLine({3, 53501})}, params({1, 3}));
    COMPARE_EVENTS(firstEvent(later), (Events{{.code = Code::CountOverLimit,
                                               .kind = Kind::Warning,
                                               .channel = 3,
                                               .lines = {3},
                                               .counts = {53501}}}));
}

void ProcessingTest::zeroSubtraction_data() {
    QTest::addColumn<bool>("subtract");
    QTest::addColumn<bool>("viewing");
    QTest::addColumn<std::vector<double>>("row");

    // Counts 10 and 20, factors 0.5 and 2, zeros 1 and 10.
    QTest::newRow("not subtracted") << false << false << std::vector<double>{5.0, 40.0};
    // The factor comes first and the zero is taken off the scaled value: 10 * 0.5 - 1 = 4 and 20 *
    // 2 - 10 = 30. Subtracting before scaling would give 4.5 and 20.
    QTest::newRow("subtracted") << true << false << std::vector<double>{4.0, 30.0};
    // Viewing overrides the request to subtract, so the row equals the unsubtracted one.
    QTest::newRow("never in a view") << true << true << std::vector<double>{5.0, 40.0};
}

void ProcessingTest::zeroSubtraction() {
    QFETCH(bool, subtract);
    QFETCH(bool, viewing);
    QFETCH(std::vector<double>, row);
    RunParams p = params({1, 3});
    p.cals = {0.5, 2.0};
    p.zeros = {1.0, 10.0};
    p.subtractZeros = subtract;
    p.viewing = viewing;
    const BlockResult r = processBlock({hexLine({10, 20})}, p);
    QCOMPARE(r.raw.rows(), std::size_t(1));
    // Values are stored by channel, so a row is gathered from the first entry of both columns.
    QCOMPARE((std::vector<double>{r.raw.columns[0][0], r.raw.columns[1][0]}), row);
    QCOMPARE(r.viewing, viewing);
}

void ProcessingTest::zeroBlockMeans() {
    RunParams p = params({3, 5});
    p.isZero = true;
    // The mean counts are 15 and 30.5, which the factors turn into 7.5 and 61. Had the old zeros
    // of 100 been taken off, both means would come out negative.
    p.cals = {0.5, 2.0};
    p.zeros = {100.0, 100.0};
    p.subtractZeros = true; // never applied to a zero block
    // Sets the decimals of the zero texts, giving "7.500" for 7.5.
    p.decimal = 3;
    const BlockResult r = processBlock({hexLine({10, 20}), hexLine({20, 41}), "end"}, p);
    QVERIFY(r.isZero);
    QVERIFY(r.hasData);
    QCOMPARE(r.zeros, (std::vector<double>{7.5, 61.0}));
    QCOMPARE(r.zeroTexts, (std::vector<QString>{"7.500", "61.000"}));
    QCOMPARE(r.raw.columns[0], (std::vector<double>{5.0, 10.0}));
    // A zero block stops after its means: the scaled rows are kept, but no texts, summary or
    // filtered table are built.
    QVERIFY(r.rawStr.empty());
    QVERIFY(r.summaryStr.empty());
    QVERIFY(r.summaryVals.empty());
    QVERIFY(!r.filtered);
    QVERIFY(r.events.empty());
}

void ProcessingTest::zeroBlockWithoutRows() {
    RunParams p = params({1, 2});
    p.isZero = true;
    const BlockResult r = processBlock({"ABC", "end"}, p);
    QVERIFY(!r.hasData);
    // Without rows the zeros stay empty instead of holding one undefined value per channel, so
    // hasData has to be looked at before they are indexed.
    QVERIFY(r.zeros.empty());
    QVERIFY(r.zeroTexts.empty());
    // The short line is not a sample, and the panes say it was passed over.
    COMPARE_EVENTS(r.events, (Events{{.code = Code::NoZeroRows, .kind = Kind::Warning},
                                     {.code = Code::ShortLinesPassedOver, .counts = {1, 100}}}));
}

// The cut-off is given as a fraction of half the sampling rate and must stay below 1. One at or
// above half the rate is replaced by half the rate less 1 Hz. The field text shows that value
// rounded down to a whole number, while the filter works with the unrounded one.
void ProcessingTest::cutoffCorrection_data() {
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("cutText");
    QTest::addColumn<bool>("corrected");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<double>("cut");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<Events>("unusable"); // why there is no filter, after any correction

    const Events none;
    QTest::newRow("100 Hz, 60 Hz") << 100 << "60" << true << "49" << 0.98 << true << none;
    // Half of 101 is 50.5, less 1 is 49.5. The filter gets 49.5 / 50.5 although the field shows
    // 49.
    QTest::newRow("101 Hz, 60 Hz") << 101 << "60" << true << "49" << 49.5 / 50.5 << true << none;
    QTest::newRow("100 Hz, 50 Hz is at half")
        << 100 << "50" << true << "49" << 0.98 << true << none;
    // One below half the rate is left alone; together with the row above, this fixes the limit as
    // "at or above".
    QTest::newRow("100 Hz, 49 Hz is fine") << 100 << "49" << false << "" << 0.98 << true << none;
    QTest::newRow("400 Hz, 50 Hz") << 400 << "50" << false << "" << 0.25 << true << none;
    // 1.5 - 1 leaves 0.5 Hz, so the filter is still usable even though the field text reads 0.
    // Reading the corrected text back as the cut-off would lose it.
    QTest::newRow("3 Hz, 5 Hz") << 3 << "5" << true << "0" << 0.5 / 1.5 << true << none;
    // Half the rate less 1 is exactly 0 here, so the correction is reported and then the reason
    // why there is still no filter.
    QTest::newRow("2 Hz leaves no cut-off")
        << 2 << "5" << true << "0" << 0.0 << false
        << Events{{.code = Code::NoCutBelowHalf, .counts = {2}}};
    // 0.5 - 1 is -0.5, which rounded down gives the text -1; cutting off the decimals would give
    // 0.
    QTest::newRow("1 Hz gives a negative text")
        << 1 << "5" << true << "-1" << 0.0 << false
        << Events{{.code = Code::NoCutBelowHalf, .counts = {1}}};
    // A cut-off of 0 is below half the rate, so it is not corrected but refused with an event of
    // its own.
    QTest::newRow("cut-off 0") << 100 << "0" << false << "" << 0.0 << false
                               << Events{{.code = Code::CutZero}};
    QTest::newRow("cut-off empty") << 100 << "" << false << "" << 0.0 << false
                                   << Events{{.code = Code::CutNotWhole, .texts = {""}}};
}

void ProcessingTest::cutoffCorrection() {
    QFETCH(int, rate);
    QFETCH(QString, cutText);
    QFETCH(bool, corrected);
    QFETCH(QString, newText);
    QFETCH(double, cut);
    QFETCH(bool, usable);
    QFETCH(Events, unusable);
    const FilterSetup setup = filterSetup(QStringLiteral("3"), cutText, rate);
    // The optional tells "no correction" apart from a corrected text. The table has no column type
    // for that, so the next line maps a missing text to an empty one.
    QCOMPARE(setup.correctedCutText.has_value(), corrected);
    QCOMPARE(setup.correctedCutText.value_or(QString()), newText);
    QCOMPARE(setup.usable, usable);
    // The numbers are compared only for a usable set-up; the table's 0.0 in the other rows is a
    // filler.
    if (usable) {
        QCOMPARE(setup.cut, cut);
        QCOMPARE(setup.order, 3);
    }
    // The correction notice comes first and carries the new field text.
    Events expected;
    // The counts carry the cut-off as entered and the rate, not the corrected value, which travels
    // as text.
    if (corrected)
        expected.push_back(
            {.code = Code::CutCorrected, .counts = {cutText.toInt(), rate}, .texts = {newText}});
    expected.insert(expected.end(), unusable.begin(), unusable.end());
    COMPARE_EVENTS(setup.events, expected);
}

void ProcessingTest::cutoffCorrectionReported() {
    RunParams p = params({1}, 100);
    p.cutText = QStringLiteral("60");
    // A hundred rows are enough for the filter, so the correction is the only event and filtering
    // goes ahead with the corrected value.
    const BlockResult r = processBlock(signalLines(100, 1), p);
    QCOMPARE(r.correctedCutText.value_or(QString()), QStringLiteral("49"));
    COMPARE_EVENTS(r.events,
                   (Events{{.code = Code::CutCorrected, .counts = {60, 100}, .texts = {"49"}}}));
    QVERIFY(r.filtered);
}

void ProcessingTest::shortLinesDoNotAdvanceTime() {
    RunParams p = params({1}, 100);
    // Four of these lines have three characters or fewer, with the carriage return in "12\r"
    // counted as one. They take no time slot, so the three samples follow each other 0.01 s apart.
    const BlockLines lines = {"0001", "ABC", "", "   ", "0002", "12\r", "0003", "end"};
    const BlockResult r = processBlock(lines, p);
    QCOMPARE(r.raw.time, (std::vector<double>{0.0, 0.01, 0.02}));
    QCOMPARE(r.raw.columns[0], (std::vector<double>{1.0, 2.0, 3.0}));

    p.viewing = true;
    // With one-second blocks, the fifth cycle starts at 4.0 s.
    p.viewCount = 4;
    QCOMPARE(processBlock(lines, p).raw.time, (std::vector<double>{4.0, 4.01, 4.02}));
    // The offset belongs to views only.
    p.viewing = false;
    // viewCount is still 4 here, so this shows that the viewing flag decides and not the count.
    QCOMPARE(processBlock(lines, p).raw.time, (std::vector<double>{0.0, 0.01, 0.02}));
}

void ProcessingTest::badLinesKeepTheirTimeSlot() {
    const BlockLines lines = {
        hexLine({1, 2}),
        "00G10002",      // not hexadecimal: left out, slot 1 kept
        hexLine({3, 4}), // slot 2
        "0005",          // one value for two channels: left out, slot 3 kept
        "00050006ZZZZ",  // groups past the run's channels are ignored: slot 4
        "000700080009A", // a third group and a spare character: slot 5
        "end",
    };
    // At 10 Hz a slot lasts 0.1 s. The rows sit in slots 0, 2, 4 and 5, and the gaps at 0.1 and
    // 0.3 belong to the two lines left out. Closing those gaps would shift later samples in time.
    const BlockResult r = processBlock(lines, params({1, 2}, 10));
    QCOMPARE(r.raw.time, (std::vector<double>{0.0, 0.2, 0.4, 0.5}));
    QCOMPARE(r.raw.columns[0], (std::vector<double>{1.0, 3.0, 5.0, 7.0}));
    QCOMPARE(r.raw.columns[1], (std::vector<double>{2.0, 4.0, 6.0, 8.0}));
    // Two lines left out of two channels' worth: one not hexadecimal, one too short.
    QCOMPARE(eventCount(r.events, Code::LinesSkipped), 1);
    // Line numbers start at 1. The counts are, in order, the lines left out, the run's channels,
    // the lines that are not hexadecimal and the lines with too few values.
    COMPARE_EVENTS(firstEvent(r),
                   (Events{{.code = Code::LinesSkipped, .lines = {2, 4}, .counts = {2, 2, 1, 1}}}));
    QCOMPARE(lineCount(r.rawStr), 2 + 4);
}

void ProcessingTest::skippedLineNumbersCountEveryLine() {
    // Line numbers are those of the block, short lines included; only the first few are kept,
    // the counts cover them all.
    const BlockLines lines = {"ABC",  "0001", "xyz1", "",     "0002", "G000",
                              "G001", "G002", "00",   "G003", "G004", "G005"};
    const BlockResult r = processBlock(lines, params({1}));
    static_assert(StatusEvent::kMaxLines == 5);
    COMPARE_EVENTS(
        firstEvent(r),
        (Events{{.code = Code::LinesSkipped, .lines = {3, 6, 7, 8, 10}, .counts = {7, 1, 7, 0}}}));
    QCOMPARE(r.raw.time, (std::vector<double>{0.0, 0.02}));
}

void ProcessingTest::shortLinesAreCountedAndShortenTheTimeBase() {
    // One line in seven is "ABC": passed over (no time slot), and the panes say how many,
    // and by how much the time column falls short of the block's length.
    BlockLines lines;
    // 142 of the numbers up to 1000 are multiples of 7, which leaves 858 samples. Their last time
    // is 857 / 500 s, counted from 0.
    for (int i = 1; i <= 1000; ++i)
        lines.push_back(i % 7 == 0 ? std::string("ABC") : hexLine({i}));
    lines.push_back("end 1000");
    const BlockResult r = processBlock(lines, params({1}, 500));
    QCOMPARE(r.raw.rows(), std::size_t(858));
    QCOMPARE(r.raw.time.back(), 857.0 / 500);
    QCOMPARE(eventCount(r.events, Code::ShortLinesPassedOver), 1);
    const auto note = std::find_if(r.events.begin(), r.events.end(), [](const StatusEvent& e) {
        return e.code == Code::ShortLinesPassedOver;
    });
    // The pair is the number of short lines and the sampling rate, from which the text works out
    // the missing time: 142 / 500 = 0.284 s. The count check above ensures that the search found
    // an event, so the iterator can be dereferenced.
    QCOMPARE(note->counts, (std::vector<long long>{142, 500}));
    QCOMPARE(note->kind, Kind::Message);
    QCOMPARE(statusText(*note),
             QString("142 short line(s) of three characters or fewer were passed over: they are "
                     "not samples, so the time base is shorter by 142 sample(s) (0.284 s) than "
                     "the lines the board sent.\n"));
    // The end line and a block without short lines say nothing of the kind.
    QCOMPARE(eventCount(processBlock({hexLine({1}), hexLine({2}), "end"}, params({1})).events,
                        Code::ShortLinesPassedOver),
             0);
}

void ProcessingTest::sampleBlockMainPath() {
    RunParams p = params({2, 7}, 200);
    p.cals = {0.001, 0.002};
    p.comment = QStringLiteral("main");
    const int n = 400;
    const BlockResult r = processBlock(signalLines(n, 2), p);
    // A good block is silent. The filter settings from params() fit 200 Hz and 400 rows, so an
    // event here means that one of the conditions for a full analysis has changed.
    QVERIFY2(r.events.empty(), qPrintable(eventsText(r)));
    QVERIFY(r.hasData);
    QVERIFY(r.filtered);
    QCOMPARE(r.raw.rows(), std::size_t(n));
    QCOMPARE(r.filt.rows(), std::size_t(n));
    // Filtering must not shorten or shift the block: filtered and raw rows share one time base.
    QCOMPARE(r.filt.time, r.raw.time);
    QCOMPARE(r.filt.columns.size(), std::size_t(2));
    for (std::size_t c = 0; c < 2; ++c) {
        const auto& x = r.raw.columns[c];
        double sum = 0;
        for (double v : x)
            sum += v;
        // The mean gets a tolerance because a floating-point sum depends on the order of its
        // additions. The extremes below are picked from the values, so they are compared directly.
        QVERIFY(std::abs(r.averages[c] - sum / n) < 1e-12);
        QCOMPARE(r.mins[c], *std::min_element(x.begin(), x.end()));
        QCOMPARE(r.maxes[c], *std::max_element(x.begin(), x.end()));
        QVERIFY(r.stdevs[c] > 0);
        QVERIFY(std::isfinite(r.intermittency[c]) && r.intermittency[c] > 0);
    }
    QCOMPARE(r.summaryVals.size(), std::size_t(2));
    // summaryVals is indexed by channel position first and by field second. Field 0 is the channel
    // number; other tests read the intermittency from field 5.
    QCOMPARE(r.summaryVals[1][0], QStringLiteral("7"));
    // The raw text writes times with four places and the filtered text with three, so the two
    // beginnings differ only in the first time.
    QVERIFY(QString::fromStdString(r.rawStr).startsWith("main\nTime\tChan_2\tChan_7\t\n0.0000\t"));
    QVERIFY(QString::fromStdString(r.filtStr).startsWith("main\nTime\tChan_2\tChan_7\t\n0.000\t"));
    QCOMPARE(lineCount(r.rawStr), n + 2);
    QCOMPARE(lineCount(r.filtStr), n + 2);
    QCOMPARE(lineCount(r.summaryStr), 6);
    QVERIFY(QString::fromStdString(r.summaryStr).startsWith("Channels\t2\t7\t\nAverage\t"));
}

void ProcessingTest::extremesStartFromFirstValue() {
    // Values far below -9999999 and above 99999999 are still the extremes.
    RunParams p = params({1, 2});
    // The negative factor turns the order round: the larger count, 30000, gives the minimum of
    // -3e7. On the second channel the minimum is 2e8, so a search starting from a fixed large
    // number below that would report the wrong value.
    p.cals = {-1000.0, 10000.0};
    const BlockResult r = processBlock({hexLine({20000, 20000}), hexLine({30000, 30000})}, p);
    QCOMPARE(r.maxes, (std::vector<double>{-2e7, 3e8}));
    QCOMPARE(r.mins, (std::vector<double>{-3e7, 2e8}));
}

void ProcessingTest::blocksThatCannotBeFullyAnalysed_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("rate");
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("cut");
    QTest::addColumn<Events>("events"); // every event, in order: what explains it
    QTest::addColumn<bool>("hasData");
    QTest::addColumn<bool>("stdevDefined");

    // The counts are the rows present, the filter order and the limit. Twelve rows at order 3 are
    // still too few, so the row count has to exceed the third number.
    const StatusEvent tooFew12{.code = Code::TooFewRowsToFilter, .counts = {12, 3, 12}};
    // Without rows the missing data is the only event; the filter adds no complaint of its own.
    QTest::newRow("no data rows") << 0 << 100 << "3"
                                  << "10"
                                  << Events{{.code = Code::NoDataRows, .kind = Kind::Warning}}
                                  << false << false;
    // One row has a mean but no spread, so there is data while the standard deviation is
    // undefined. Both consequences are reported, the spread first.
    QTest::newRow("one row") << 1 << 100 << "3"
                             << "10"
                             << Events{{.code = Code::OneRow},
                                       {.code = Code::TooFewRowsToFilter, .counts = {1, 3, 12}}}
                             << true << false;
    QTest::newRow("fewer rows than the filter needs") << 12 << 100 << "3"
                                                      << "10" << Events{tooFew12} << true << true;
    QTest::newRow("order empty") << 50 << 100 << ""
                                 << "10" << Events{{.code = Code::OrderNotWhole, .texts = {""}}}
                                 << true << true;
    QTest::newRow("order 0") << 50 << 100 << "0"
                             << "10" << Events{{.code = Code::OrderZero}} << true << true;
    QTest::newRow("cut-off empty")
        << 50 << 100 << "3"
        << "" << Events{{.code = Code::CutNotWhole, .texts = {""}}} << true << true;
    QTest::newRow("cut-off 0") << 50 << 100 << "3"
                               << "0" << Events{{.code = Code::CutZero}} << true << true;
    // The cut-off of 10 is first corrected to 0 and then found unusable, and the events keep that
    // order.
    QTest::newRow("2 Hz leaves no cut-off")
        << 50 << 2 << "3"
        << "10"
        << Events{{.code = Code::CutCorrected, .counts = {10, 2}, .texts = {"0"}},
                  {.code = Code::NoCutBelowHalf, .counts = {2}}}
        << true << true;
}

void ProcessingTest::blocksThatCannotBeFullyAnalysed() {
    QFETCH(int, rows);
    QFETCH(int, rate);
    QFETCH(QString, order);
    QFETCH(QString, cut);
    QFETCH(Events, events);
    QFETCH(bool, hasData);
    QFETCH(bool, stdevDefined);
    RunParams p = params({1, 4}, rate);
    p.orderText = order;
    p.cutText = cut;
    // With 0 rows signalLines() returns just the end line.
    const BlockResult r = processBlock(signalLines(rows, 2), p);
    COMPARE_EVENTS(r.events, events);
    QCOMPARE(r.hasData, hasData);
    // Whatever the cause, a missing filter looks the same in the result: the flag is off and both
    // the filtered table and its text are empty.
    QVERIFY(!r.filtered);
    QVERIFY(r.filt.columns.empty());
    QVERIFY(r.filtStr.empty());
    QCOMPARE(r.raw.rows(), std::size_t(rows));
    QCOMPARE(lineCount(r.rawStr), rows + 2); // the raw block is still built
    // The statistics keep one entry per channel and mark undefined ones as NaN, so indexing by
    // channel works for these blocks too.
    QCOMPARE(r.intermittency.size(), std::size_t(2));
    QCOMPARE(r.stdevs.size(), std::size_t(2));
    for (std::size_t c = 0; c < 2; ++c) {
        QVERIFY(std::isnan(r.intermittency[c]));
        QCOMPARE(std::isfinite(r.stdevs[c]), stdevDefined);
    }
    QCOMPARE(r.summaryVals.size(), std::size_t(2));
    QCOMPARE(r.summaryVals[0][5], QStringLiteral("nan"));
    QVERIFY(QString::fromStdString(r.summaryStr).contains("Intermittency\tnan\tnan\t\n"));
}

void ProcessingTest::constantChannelHasNoIntermittency() {
    BlockLines lines = signalLines(100, 2);
    // Keeps the first group of the line and replaces the second with a fixed one, so channel 2
    // never changes. The loop stops before the end line, which must stay as it is.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        lines[i] = lines[i].substr(0, 4) + "1234";
    // The outcome must not depend on the kind of filter, so both settings of the flag are tried.
    for (const bool lowpass : {true, false}) {
        RunParams p = params({1, 2});
        p.lowpass = lowpass;
        const BlockResult r = processBlock(lines, p);
        // The filter itself ran. Only channel 2 lacks an intermittency, and channel 1 is
        // unaffected by its neighbour.
        QVERIFY(r.filtered);
        QVERIFY(std::isfinite(r.intermittency[0]));
        QVERIFY(std::isnan(r.intermittency[1]));
        QCOMPARE(r.stdevs[1], 0.0);
        COMPARE_EVENTS(r.events, (Events{{.code = Code::ConstantChannel, .channel = 2}}));
        QCOMPARE(r.summaryVals[1][5], QStringLiteral("nan"));
    }
}

void ProcessingTest::mismatchedParametersAreRefused() {
    RunParams p = params({1, 2});
    // One factor for two channels. The block is refused with a warning that carries both sizes,
    // factors first.
    p.cals = {1.0};
    BlockResult r = processBlock(signalLines(50, 2), p);
    QVERIFY(!r.hasData);
    COMPARE_EVENTS(r.events,
                   (Events{{.code = Code::CalsMismatch, .kind = Kind::Warning, .counts = {1, 2}}}));

    // Sample times are slots divided by the rate, so a rate of 0 cannot give a time column.
    p = params({1, 2}, 0);
    r = processBlock(signalLines(50, 2), p);
    QVERIFY(!r.hasData);
    COMPARE_EVENTS(
        r.events,
        (Events{{.code = Code::SampleRateInvalid, .kind = Kind::Warning, .counts = {0}}}));

    // Zeros are needed only when they are subtracted.
    p = params({1, 2});
    // The same short list passes at first and is refused once subtraction is switched on two lines
    // below.
    p.zeros = {0.0};
    QVERIFY(processBlock(signalLines(50, 2), p).hasData);
    p.subtractZeros = true;
    r = processBlock(signalLines(50, 2), p);
    QVERIFY(!r.hasData);
    COMPARE_EVENTS(
        r.events, (Events{{.code = Code::ZerosMismatch, .kind = Kind::Warning, .counts = {1, 2}}}));
}

void ProcessingTest::syntheticModeIsDeterministic() {
    RunParams p = params({1, 2, 3});
    p.debug = 1;
    // In synthetic mode the values are made up, but the lines still decide how many rows there
    // are. All 30 are good, so row numbers and time slots coincide in the loop below.
    const BlockLines lines = signalLines(30, 3);
    const BlockResult a = processBlock(lines, p);
    const BlockResult b = processBlock(lines, p);
    QCOMPARE(a.raw.columns, b.raw.columns); // reseeded for every block
    QCOMPARE(eventCount(a.events, Code::CountOverLimit), 0);
    // Here r is the channel's position, and its values start at 1000 * r. Slots 0, 10 and 20 add a
    // random amount of up to 500, so the highest value possible is 2500, far below the clipping
    // limit.
    for (std::size_t r = 0; r < 3; ++r) {
        const auto& col = a.raw.columns[r];
        for (std::size_t i = 0; i < col.size(); ++i) {
            const double base = 1000.0 * r;
            if (i % 10 == 0)
                QVERIFY(col[i] >= base && col[i] <= base + 500);
            else
                QCOMPARE(col[i], base);
        }
    }
    // The sequence is pinned: mt19937 seeded with 2 and an unbiased mapping to 0..500.
    QCOMPARE((std::vector<double>{a.raw.columns[0][0], a.raw.columns[1][0], a.raw.columns[2][0],
                                  a.raw.columns[0][10]}),
             (std::vector<double>{156, 1318, 2041, 141}));
}

void ProcessingTest::countsAreTheGroupsOfTheLines_data() {
    QTest::addColumn<int>("debug");
    QTest::newRow("the board's counts") << 0;
    QTest::newRow("synthetic counts") << 1;
}

// The counts kept beside the scaled rows are those the rows were made from: the first
// groups of each line that made a row (left-out lines and extra groups take no place), and
// every scaled cell is that count times the factor less the zero.
void ProcessingTest::countsAreTheGroupsOfTheLines() {
    QFETCH(int, debug);
    RunParams p = params({2, 5, 11});
    // Factors that are not exact in binary are fine, as the last check evaluates the same
    // expression on the kept counts.
    p.cals = {0.000157, 2.5, -1.0 / 3.0};
    p.zeros = {0.25, 1000.0, -7.0};
    p.subtractZeros = true;
    p.debug = debug;
    const BlockLines lines = {
        hexLine({0, 65535, 1, 999}), // a fourth group, past the run's channels
        "ABC",                       // not a data line: no time slot
        hexLine({4660, 43981, 65534}),
        "00010002zzzz",          // not hexadecimal: left out
        hexLine({53501, 12, 7}), // over the clipping limit, kept
        "00010002",              // too few groups: left out
        hexLine({1, 2, 3}) + "F",
        "end 1000",
    };
    const BlockResult r = processBlock(lines, p);
    const std::size_t nch = p.channels.size();
    QCOMPARE(r.raw.rows(), std::size_t(4));
    // The counts form one flat list, row after row: channel c of row i is at i * nch + c. The
    // scaled values are stored the other way round, one column per channel.
    QCOMPARE(r.counts.size(), r.raw.rows() * nch);

    if (debug == 0) {
        std::vector<std::uint16_t> expected;
        for (const std::size_t n : {0, 2, 4, 6}) {
            std::vector<int> groups;
            QCOMPARE(protocol::splitCounts(lines[n], groups), protocol::SplitStatus::Ok);
            for (std::size_t c = 0; c < nch; ++c)
                expected.push_back(static_cast<std::uint16_t>(groups[c]));
        }
        QCOMPARE(r.counts, expected);
    } else {
        // The synthetic counts: 1000 per group number, plus up to 500 on every tenth slot.
        for (std::size_t i = 0; i < r.raw.rows(); ++i)
            for (std::size_t c = 0; c < nch; ++c)
                QVERIFY(r.counts[i * nch + c] >= 1000 * c &&
                        r.counts[i * nch + c] <= 1000 * c + (i % 10 == 0 ? 500 : 0));
    }
    // Runs in both modes, since the link between count and scaled value must hold wherever the
    // counts come from.
    for (std::size_t i = 0; i < r.raw.rows(); ++i)
        for (std::size_t c = 0; c < nch; ++c)
            QCOMPARE(r.raw.columns[c][i], r.counts[i * nch + c] * p.cals[c] - p.zeros[c]);
}

// The generated main needs only the class declaration, so the test bodies defined below it are run
// as well. No application object is created, so tests here cannot rely on one.
QTEST_APPLESS_MAIN(ProcessingTest)
// Processing splits a block over threads (stretches of lines, channels, row ranges of the
// texts); what comes out must be what one thread makes, to the byte. The block spans many
// stretches, with its bad lines, its first clip and its short lines away from the first.
void ProcessingTest::parallelResultEqualsSerial() {
    BlockLines lines = signalLines(40000, 5);
    // Two characters make this a short line: no row and no slot, but it still counts in the line
    // numbers checked below.
    lines[3] = "ok";
    lines[9000] = "zz" + lines[9000].substr(2);
    // Ten characters hold two whole groups and a half where five are needed, so this line is left
    // out as too short. The one before it is left out as not hexadecimal.
    lines[17000] = lines[17000].substr(0, 10);
    lines[25001] = hexLine({1, 2, 60000, 4, 5});
    lines[33000] = hexLine({61000, 2, 3, 4, 5});
    for (std::size_t n = 30000; n < 30010; ++n)
        lines[n] = "x";
    RunParams p = params({1, 3, 4, 9, 16}, 400);
    p.subtractZeros = true;
    p.zeros = {0.5, -0.25, 1.0, 0.0, 2.0};
    p.cals = {0.000157, 0.0002, 0.0001, 1.0, 0.5};

    // The thread limit outlives the call. Both results are made and the limit is set back to 0
    // before the first check, because a failed check returns from the function and would leave the
    // limit in place for the tests that follow.
    setMaxParallelThreads(1);
    const BlockResult serial = processBlock(lines, p);
    setMaxParallelThreads(4);
    const BlockResult parallel = processBlock(lines, p);
    setMaxParallelThreads(0);

    // The one-thread result is checked by itself first; two empty filtered tables would also
    // compare equal.
    QVERIFY(serial.filtered);
    // 39987 rows remain after one short line, two left-out lines and ten more short ones.
    QCOMPARE(serial.raw.rows(), std::size_t(40000 - 1 - 2 - 10));
    // Across stretches: the block's first clip, and its left-out lines in order.
    const auto clip =
        std::find_if(serial.events.begin(), serial.events.end(),
                     [](const StatusEvent& e) { return e.code == Code::CountOverLimit; });
    QVERIFY(clip != serial.events.end());
    QCOMPARE(eventCount(serial.events, Code::CountOverLimit), 1);
    // The count of 60000 is the third in its line, and the third channel of the run is number 4.
    QCOMPARE(clip->channel, 4);
    QCOMPARE(clip->lines, std::vector<std::size_t>{25002});
    const auto skipped =
        std::find_if(serial.events.begin(), serial.events.end(),
                     [](const StatusEvent& e) { return e.code == Code::LinesSkipped; });
    QVERIFY(skipped != serial.events.end());
    QCOMPARE(skipped->lines, (std::vector<std::size_t>{9001, 17001}));
    QCOMPARE(skipped->counts, (std::vector<long long>{2, 5, 1, 1}));
    // Vectors of doubles are compared with ==, without a tolerance, so even a sum added up in a
    // different order can fail here.
    QCOMPARE(parallel.raw.time, serial.raw.time);
    QCOMPARE(parallel.raw.columns, serial.raw.columns);
    QCOMPARE(parallel.counts, serial.counts);
    QCOMPARE(parallel.filt.time, serial.filt.time);
    QCOMPARE(parallel.filt.columns, serial.filt.columns);
    QCOMPARE(parallel.averages, serial.averages);
    QCOMPARE(parallel.stdevs, serial.stdevs);
    // NaN never equals itself, so this comparison works only because none of the five channels is
    // constant.
    QCOMPARE(parallel.intermittency, serial.intermittency);
    QCOMPARE(parallel.events, serial.events);
    // Inside QVERIFY a failure reports just the condition and not two texts of some 40,000 lines.
    QVERIFY(parallel.rawStr == serial.rawStr);
    QVERIFY(parallel.filtStr == serial.filtStr);
    QVERIFY(parallel.summaryStr == serial.summaryStr);
}

// A live view's rows read while the lines come, however they are split, are the rows that
// processing makes of the whole block: the same lines left out, slots, factors, offset and
// no zeros.
void ProcessingTest::arrivingRowsAreTheProcessedRows() {
    // Four lines make rows, in slots 0, 2, 4 and 5; the other slots belong to the two bad lines.
    // The count of 60000 is over the clipping limit, but its row is kept.
    const BlockLines block = {
        hexLine({1, 2}),     "00G10002", "ABC",           hexLine({3, 4}), "0005",
        hexLine({5, 60000}), "",         hexLine({7, 8}), "end",
    };
    RunParams p = params({2, 5});
    p.cals = {0.5, 2.0};
    p.zeros = {100.0, 100.0};
    p.subtractZeros = true; // never in a view
    p.viewing = true;
    p.viewCount = 3;
    const Table whole = processBlock(block, p).raw;
    QCOMPARE(whole.rows(), std::size_t(4));
    // Goes from one line at a time up to the whole block at once, so the cuts fall before, after
    // and between the bad and short lines.
    for (std::size_t every = 1; every <= block.size(); ++every) {
        // The object carries the time slot from one take() to the next, so each way of splitting
        // needs a fresh one.
        ArrivingRows arriving(p);
        BlockLines lines; // as the link hands them over: the lines since the last time
        Table joined;
        joined.columns.resize(2);
        for (std::size_t n = 0; n < block.size(); ++n) {
            lines.push_back(block[n]);
            // Hands over on every full batch and at the last line, where the batch may be smaller.
            if ((n + 1) % every != 0 && n + 1 != block.size())
                continue;
            // std::exchange leaves a new, empty list behind for the next batch, whereas a list
            // that was merely moved from has no specified content.
            const Table rows = arriving.take(std::exchange(lines, BlockLines()));
            // Holds for batches without a single row too, such as "ABC" alone, so the caller can
            // append by channel without checking first.
            QCOMPARE(rows.columns.size(), std::size_t(2));
            joined.time.insert(joined.time.end(), rows.time.begin(), rows.time.end());
            for (std::size_t c = 0; c < 2; ++c)
                joined.columns[c].insert(joined.columns[c].end(), rows.columns[c].begin(),
                                         rows.columns[c].end());
        }
        QCOMPARE(joined.time, whole.time);
        QCOMPARE(joined.columns, whole.columns);
    }
    // The synthetic values are drawn for the whole block: none before it is processed.
    p.debug = 1;
    // The same lines that gave four rows give none in synthetic mode.
    ArrivingRows synthetic(p);
    QCOMPARE(synthetic.take(block).rows(), std::size_t(0));
}

#include "tst_processing.moc"
