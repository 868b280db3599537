// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/status_text.h"

namespace korvane {

namespace {

// The bound check lets a case read a position the event never filled, which the short-line
// sentence uses to tell a missing rate.
long long countAt(const StatusEvent& event, std::size_t i) {
    return i < event.counts.size() ? event.counts[i] : 0;
}

QString textAt(const StatusEvent& event, std::size_t i) {
    return i < event.texts.size() ? event.texts[i] : QString();
}

} // namespace

// An event carries a code and bare values, and each case decides what the position of a value
// means. Whoever fills counts and texts must therefore keep the order read here, or the sentence
// shows the wrong number without any error.
QString statusText(const StatusEvent& event) {
    using Code = StatusEvent::Code;
    // Read ahead of the switch because many cases put it in their sentence; for a code without
    // counts it is 0 and goes unused.
    const long long c0 = countAt(event, 0);
    // No default: a new code without a sentence is a compiler warning.
    switch (event.code) {
    case Code::SampleRateInvalid:
        return QStringLiteral("The sample rate is %1 Hz - the block cannot be processed.\n")
            .arg(c0);
    case Code::CalsMismatch:
        return QStringLiteral("The calibration factors do not match the channels of this run - "
                              "the block cannot be processed.\n");
    case Code::ZerosMismatch:
        return QStringLiteral("The zero values do not match the channels of this run - the block "
                              "cannot be processed.\n");
    case Code::RowsMismatch:
        return QStringLiteral("The rows do not match the channels of this run - the block cannot "
                              "be processed.\n");
    case Code::CountOverLimit:
        return QStringLiteral("Some values exceeded the maximum limit of the ADC in that run.\n"
                              "Reduce the offset or gain.\n");
    case Code::NoDataRows:
        return QStringLiteral(
            "No data lines arrived in this block - there is nothing to show or save.\n");
    case Code::NoZeroRows:
        return QStringLiteral(
            "No data lines arrived in this zero run - the zero values were not changed.\n");
    // counts[0] is the number of lines left out, counts[1] the number of values a line must have.
    case Code::LinesSkipped:
        return QStringLiteral("%1 data line(s) of this block could not be read (a value that is "
                              "not hexadecimal, or fewer than %2 values) and were left out; the "
                              "times of the other lines are unaffected.\n")
            .arg(c0)
            .arg(countAt(event, 1));
    // counts[0] is the number of lines passed over, counts[1] the sample rate that turns it into a
    // duration.
    case Code::ShortLinesPassedOver: {
        const long long rate = countAt(event, 1);
        // The first arg fills both places of %1. The second adds the lost time only for a positive
        // rate, which also keeps the division from a zero: 250 lines at 1000 Hz add " (0.25 s)",
        // and without a rate %2 becomes empty.
        return QStringLiteral("%1 short line(s) of three characters or fewer were passed over: "
                              "they are not samples, so the time base is shorter by %1 "
                              "sample(s)%2 than the lines the board sent.\n")
            .arg(c0)
            .arg(rate > 0 ? QStringLiteral(" (%1 s)").arg(
                                QString::number(double(c0) / double(rate), 'g', 6))
                          : QString());
    }
    case Code::OneRow:
        return QStringLiteral(
            "Only one data row arrived: the standard deviation is undefined (nan).\n");
    case Code::OrderNotWhole:
        // The rejected text is quoted as the event holds it. It goes in with the last arg, so a
        // percent sign in it is not taken for a place to fill.
        return QStringLiteral(
                   "The filter order \"%1\" is not a whole number - the block was not filtered.\n")
            .arg(textAt(event, 0));
    case Code::OrderZero:
        return QStringLiteral(
            "A filter order of 0 is not possible - the block was not filtered.\n");
    case Code::CutNotWhole:
        return QStringLiteral("The filter cut-off \"%1\" is not a whole number - the block was not "
                              "filtered.\n")
            .arg(textAt(event, 0));
    case Code::CutZero:
        return QStringLiteral(
            "A filter cut-off of 0 Hz is not possible - the block was not filtered.\n");
    // Unlike the cut-off cases around it, this one reports an adjusted value and does not say that
    // filtering was left out.
    case Code::CutCorrected:
        return QStringLiteral("Cutoff frequency set to below half of sample frequency!\n");
    // Here counts[0] is the sample rate, not a cut-off.
    case Code::NoCutBelowHalf:
        return QStringLiteral("At %1 Hz no cut-off below half the sample rate is possible - the "
                              "block was not filtered.\n")
            .arg(c0);
    // The counts are the rows, the order and the row number that must be exceeded, in that order:
    // 9, 4 and 15 read "has 9 row(s); a filter of order 4 needs more than 15".
    case Code::TooFewRowsToFilter:
        return QStringLiteral("The block has %1 row(s); a filter of order %2 needs more than %3 - "
                              "the block was not filtered.\n")
            .arg(c0)
            .arg(countAt(event, 1))
            .arg(countAt(event, 2));
    case Code::FilterNotDesigned:
        return QStringLiteral(
                   "A filter of order %1 could not be designed - the block was not filtered.\n")
            .arg(c0);
    // The channel comes from its own field and fills %1, so it must be passed before the order,
    // which is counts[0].
    case Code::FilterNotFinite:
        return QStringLiteral("Filtering channel %1 with order %2 did not give usable values - the "
                              "block was not filtered.\n")
            .arg(event.channel)
            .arg(c0);
    case Code::ConstantChannel:
        return QStringLiteral(
                   "Channel %1 does not vary after filtering: its intermittency is undefined "
                   "(nan).\n")
            .arg(event.channel);
    }
    // Reached only when the code matches no case; the caller then gets an empty text, without the
    // line feed that ends the other sentences.
    return QString();
}

} // namespace korvane
