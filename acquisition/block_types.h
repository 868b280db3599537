// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Plain values that travel between the window, the device thread and the worker: a run's
// parameters captured at its start, and the result of processing its block. Immutable once
// handed over; no locking.

#include "device/protocol/protocol.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane {

// Everything processing needs, fixed when the run starts so that a change of ticks,
// fields or of the view state during the run applies to the next run only.
struct RunParams {
    std::vector<int> channels; // acquired channel numbers, ascending (those of the start command)
    std::vector<double> cals;  // one factor per acquired channel
    std::vector<double> zeros; // one zero per acquired channel (used when subtracting)
    int sampRate = 0;          // Hz
    int sampTime = 0;          // s
    bool isZero = false;
    bool viewing = false;
    bool subtractZeros = false; // the "Subtract zeros?" box; never applied to zero blocks or views
    int viewCount = 0;          // time offset of a live-view cycle, in seconds
    int decimal = 3;
    int debug = 0;       // 1: synthetic values instead of the device's counts
    QString orderText;   // filter order field, as typed
    QString cutText;     // filter cut-off field (Hz), as typed
    bool lowpass = true; // filter type
    QString comment;     // first line of every text block
    // false: the raw and filtered blocks' texts are not made (rawStr and filtStr stay empty);
    // the files are written straight from raw and filt, and the raw pane draws raw's rows.
    // A block's text is then never held whole beside its numbers: for an hour's block that is
    // 300 MB.
    bool blockTexts = true;
};

// Column-wise rows: time[i] and columns[k][i] form row i.
struct Table {
    std::vector<double> time;
    std::vector<std::vector<double>> columns;
    std::size_t rows() const { return time.size(); }
};

// A live view's rows read while its block arrives, for the plot: made and shown on the
// session's thread.
struct ArrivedRows {
    ArrivedRows(std::vector<int> acquired, Table filled)
        : channels(std::move(acquired)), rows(std::move(filled)) {}
    const std::vector<int> channels; // of rows' columns, in order
    const Table rows;
};

// What processing reports to the status panes, applied in order on the UI thread. It says
// what happened and with which values; statusText (status_text.h) makes the sentence, so a
// consumer without panes can act on the code.
struct StatusEvent {
    // Message: text appended. Warning: the panes are emptied, a highlighted "WARNING\n"
    // is shown, then the text.
    enum class Kind { Message, Warning };
    // Each code lists the values it carries; counts are in the order given.
    enum class Code {
        SampleRateInvalid,    // Warning. counts: sample rate (Hz, <= 0)
        CalsMismatch,         // Warning. counts: calibration factors, channels
        ZerosMismatch,        // Warning. counts: zero values, channels
        RowsMismatch,         // Warning. counts: columns of ready rows, channels
        CountOverLimit,       // Warning, once per block. channel, lines: the first count over
                              // the ADC limit; counts: that count
        NoDataRows,           // Warning: a sample block or view cycle without a data row
        NoZeroRows,           // Warning: a zero run without a data row; the zeros are kept
        LinesSkipped,         // lines: the first skipped; counts: skipped, channels, of them
                              // not hexadecimal, of them with too few values
        ShortLinesPassedOver, // counts: lines of three characters or fewer, sample rate (Hz)
        OneRow,               // a single data row: the standard deviation is undefined
        OrderNotWhole,        // texts: the order field as typed
        OrderZero,            // the order field reads 0
        CutNotWhole,          // texts: the cut-off field as typed
        CutZero,              // the cut-off field reads 0
        CutCorrected,         // texts: the new cut-off field text; counts: cut-off asked (Hz),
                              // sample rate (Hz)
        NoCutBelowHalf,       // counts: sample rate (Hz)
        TooFewRowsToFilter,   // counts: rows, order, rows needed (more than)
        FilterNotDesigned,    // counts: order
        FilterNotFinite,      // channel; counts: order
        ConstantChannel,      // channel: its intermittency is undefined
    };
    // Line numbers count the block's lines from 1, every line included; at most this many.
    static constexpr std::size_t kMaxLines = 5;

    Code code = Code::NoDataRows;
    Kind kind = Kind::Message;
    int channel = 0;                  // channel number, 0 where none applies
    std::vector<std::size_t> lines{}; // ascending
    std::vector<long long> counts{};
    std::vector<QString> texts{}; // field texts quoted or proposed, as they are shown
    bool operator==(const StatusEvent&) const = default;
};

using SummaryRow = std::array<QString, 6>;

struct BlockResult {
    bool isZero = false;
    bool viewing = false;
    bool hasData = false; // at least one data row; false: nothing to show, store or save
    std::vector<int> actualChans;
    Table raw; // rawVals
    // The counts behind raw, row-major (raw.rows() x actualChans.size()): row i holds the
    // first groups of the line of raw's row i exactly as parsed (in the synthetic mode, the
    // synthetic counts used). raw.columns[c][i] is counts[i * channels + c] x factor, less
    // the zero when zeros are subtracted.
    std::vector<std::uint16_t> counts;

    // Zero blocks: the mean of each channel, and its text with `decimal` places.
    std::vector<double> zeros;
    std::vector<QString> zeroTexts;

    // Sample blocks and view cycles.
    std::vector<double> averages, mins, maxes, stdevs, intermittency;
    bool filtered = false; // false when the block could not be filtered; filt is then empty
    Table filt;            // filtVals
    std::vector<SummaryRow> summaryVals;
    std::string rawStr, filtStr, summaryStr; // UTF-8 text blocks
    // A block with rows whose texts were not made (RunParams::blockTexts false): their lines
    // are made from raw and filt with the text blocks' header (comment, column names) and
    // `decimal` places, as rawStr and filtStr would hold them.
    bool textsLeft = false;
    std::string textHeader;
    int decimal = 3;

    std::optional<QString> correctedCutText; // new text of the cut-off field, when corrected
    std::vector<StatusEvent> events;
};

} // namespace korvane
