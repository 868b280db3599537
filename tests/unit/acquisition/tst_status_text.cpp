// SPDX-License-Identifier: GPL-3.0-or-later
// The sentences of processing's status events: each code with its values gives the text the
// status panes have always shown, character for character.
#include "acquisition/status_text.h"

#include <QTest>

using namespace korvane;
using Code = StatusEvent::Code;
using Kind = StatusEvent::Kind;

// Holds statusText to exact sentences, one row for each case. A row pairs a StatusEvent, built
// from a code and just the values that code needs, with the full text expected, closing line feed
// included; sentences() then compares the two whole. The metatype declaration lets an event travel
// through a test column. Only the text is compared, so a row's kind documents the event but does
// not affect the result.
Q_DECLARE_METATYPE(StatusEvent)

class StatusTextTest : public QObject {
    Q_OBJECT
private slots:
    void sentences_data();
    void sentences();
};

void StatusTextTest::sentences_data() {
    QTest::addColumn<StatusEvent>("event");
    QTest::addColumn<QString>("text");

    // Takes the event as a braced list of named fields: they must stand in the order the struct
    // declares them, and a field left out keeps its default. The text is decoded as UTF-8.
    const auto row = [](const char* name, const StatusEvent& event, const char* text) {
        QTest::newRow(name) << event << QString::fromUtf8(text);
    };
    row("sample rate", {.code = Code::SampleRateInvalid, .kind = Kind::Warning, .counts = {0}},
        "The sample rate is 0 Hz - the block cannot be processed.\n");
    row("calibration factors",
        {.code = Code::CalsMismatch, .kind = Kind::Warning, .counts = {1, 2}},
        "The calibration factors do not match the channels of this run - the block cannot be "
        "processed.\n");
    row("zero values", {.code = Code::ZerosMismatch, .kind = Kind::Warning, .counts = {1, 2}},
        "The zero values do not match the channels of this run - the block cannot be "
        "processed.\n");
    row("ready rows", {.code = Code::RowsMismatch, .kind = Kind::Warning, .counts = {1, 2}},
        "The rows do not match the channels of this run - the block cannot be processed.\n");
    // The sentence names neither the channel, the line nor the count; they travel in the event
    // without showing up in the text. The line feed in the middle belongs to the one sentence.
    row("count over the limit",
        {.code = Code::CountOverLimit,
         .kind = Kind::Warning,
         .channel = 2,
         .lines = {1},
         .counts = {65535}},
        "Some values exceeded the maximum limit of the ADC in that run.\nReduce the offset or "
        "gain.\n");
    row("no data rows", {.code = Code::NoDataRows, .kind = Kind::Warning},
        "No data lines arrived in this block - there is nothing to show or save.\n");
    row("no zero rows", {.code = Code::NoZeroRows, .kind = Kind::Warning},
        "No data lines arrived in this zero run - the zero values were not changed.\n");
    // Only the first two counts are printed, 7 lines and 16 values; the line numbers and the last
    // two counts stay out of the text.
    row("lines skipped", {.code = Code::LinesSkipped, .lines = {2, 4, 9}, .counts = {7, 16, 5, 2}},
        "7 data line(s) of this block could not be read (a value that is not hexadecimal, or "
        "fewer than 16 values) and were left out; the times of the other lines are "
        "unaffected.\n");
    // The time is worked out from the two counts: 3 samples at 200 per second are 3 / 200 = 0.015
    // s.
    row("short lines", {.code = Code::ShortLinesPassedOver, .counts = {3, 200}},
        "3 short line(s) of three characters or fewer were passed over: they are not samples, so "
        "the time base is shorter by 3 sample(s) (0.015 s) than the lines the board sent.\n");
    row("one row", {.code = Code::OneRow},
        "Only one data row arrived: the standard deviation is undefined (nan).\n");
    row("order empty", {.code = Code::OrderNotWhole, .texts = {""}},
        "The filter order \"\" is not a whole number - the block was not filtered.\n");
    row("order 0", {.code = Code::OrderZero},
        "A filter order of 0 is not possible - the block was not filtered.\n");
    // The text is quoted back as it was given, so the user sees which entry was refused.
    row("cut-off not whole", {.code = Code::CutNotWhole, .texts = {"1.5"}},
        "The filter cut-off \"1.5\" is not a whole number - the block was not filtered.\n");
    row("cut-off 0", {.code = Code::CutZero},
        "A filter cut-off of 0 Hz is not possible - the block was not filtered.\n");
    // The sentence is fixed: neither the counts 60 and 100 nor the text 49, which lies below half
    // of 100, appears in it.
    row("cut-off corrected", {.code = Code::CutCorrected, .counts = {60, 100}, .texts = {"49"}},
        "Cutoff frequency set to below half of sample frequency!\n");
    // Half of 2 Hz is 1 Hz, and the only whole number from 0 up that lies below it is 0, which
    // CutZero refuses.
    row("no cut-off below half", {.code = Code::NoCutBelowHalf, .counts = {2}},
        "At 2 Hz no cut-off below half the sample rate is possible - the block was not "
        "filtered.\n");
    // The counts are read by position: rows in the block, filter order, and the number of rows
    // that must be exceeded.
    row("too few rows", {.code = Code::TooFewRowsToFilter, .counts = {7, 4, 15}},
        "The block has 7 row(s); a filter of order 4 needs more than 15 - the block was not "
        "filtered.\n");
    row("filter not designed", {.code = Code::FilterNotDesigned, .counts = {25}},
        "A filter of order 25 could not be designed - the block was not filtered.\n");
    // The channel comes from its own field and the order from the first count, so swapping them
    // would still give a sentence, but the wrong one.
    row("filter not finite", {.code = Code::FilterNotFinite, .channel = 5, .counts = {4}},
        "Filtering channel 5 with order 4 did not give usable values - the block was not "
        "filtered.\n");
    row("constant channel", {.code = Code::ConstantChannel, .channel = 12},
        "Channel 12 does not vary after filtering: its intermittency is undefined (nan).\n");
    // An event with its counts left out must still give a sentence: each missing count reads as 0
    // instead of being looked up past the end of the list.
    row("missing values read as 0", {.code = Code::TooFewRowsToFilter},
        "The block has 0 row(s); a filter of order 0 needs more than 0 - the block was not "
        "filtered.\n");
}

void StatusTextTest::sentences() {
    QFETCH(StatusEvent, event);
    QFETCH(QString, text);
    QCOMPARE(statusText(event), text);
}

QTEST_APPLESS_MAIN(StatusTextTest)
#include "tst_status_text.moc"
