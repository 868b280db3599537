// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Processed blocks and record contents for the run record tests and the interop helper:
// lines built from known counts, run through processBlock.

#include "acquisition/processing.h"
#include "device/protocol/protocol.h"
#include "record/run_record.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace korvane::testing {

// Builds test input for run records from plain counts. hexLine turns one row of counts into a
// line, recordParams supplies matching settings, processed runs both through processBlock, and
// contentOf wraps the outcome as a complete record. Counts must not be negative, since the cast to
// an unsigned type would turn them into huge values.
inline std::string hexLine(const std::vector<int>& counts) {
    std::string line;
    for (const int c : counts)
        line += protocol::hexField(static_cast<std::uint64_t>(c)).toStdString();
    return line;
}

inline RunParams recordParams(std::vector<int> channels, int rate) {
    RunParams p;
    p.channels = std::move(channels);
    for (std::size_t c = 0; c < p.channels.size(); ++c) {
        p.cals.push_back(0.000157 * static_cast<double>(c + 1) + 0.5 * static_cast<double>(c));
        p.zeros.push_back(0.1 * static_cast<double>(c) - 0.03);
    }
    p.subtractZeros = true;
    p.sampRate = rate;
    p.sampTime = 1;
    p.orderText = QStringLiteral("3");
    p.cutText = QStringLiteral("10");
    // Characters of two and three bytes in UTF-8, so a byte length differs from a character count.
    p.comment = QStringLiteral("Prüfstand Ω, 2 µm – 温度");
    return p;
}

struct ProcessedBlock {
    BlockLines lines;
    RunParams params;
    std::shared_ptr<const BlockResult> block;
};

inline ProcessedBlock processed(BlockLines lines, RunParams params) {
    // Must come before the return, which moves the lines and parameters away.
    auto block = std::make_shared<const BlockResult>(processBlock(lines, params));
    return {std::move(lines), std::move(params), std::move(block)};
}

// The offset is in seconds east of UTC; the date is fixed, so only times within one day can be
// made.
inline QDateTime at(int hour, int minute, int second, int ms, int offsetSeconds) {
    return QDateTime(QDate(2026, 12, 16), QTime(hour, minute, second, ms), Qt::OffsetFromUTC,
                     offsetSeconds);
}

// The record of a processed block with every field of the run filled in.
inline RecordContent contentOf(const ProcessedBlock& run) {
    RecordContent c;
    c.programVersion = QStringLiteral("1.6");
    c.boardIdentification = QStringLiteral("Korvane simulated board CTA 1.0");
    c.port = QStringLiteral("ttyACM0");
    c.baud = 1000000;
    c.startTime = at(19, 50, 2, 123, 3600);
    c.endTime = at(19, 50, 4, 7, 3600);
    c.channels = run.params.channels;
    c.sampRate = run.params.sampRate;
    c.sampTime = run.params.sampTime;
    // Widened before multiplying, so a high rate over a long time cannot overflow int.
    c.linesExpected = static_cast<qint64>(run.params.sampRate) * run.params.sampTime;
    // Counted from the actual lines, leaving out end lines; the skipped and ignored counts below
    // are fixed values independent of them.
    c.linesReceived =
        std::count_if(run.lines.begin(), run.lines.end(),
                      [](const std::string& line) { return !protocol::isEndLine(line); });
    c.endReason = QStringLiteral("the board fell silent");
    c.endLineSeen = true;
    c.stopRequested = true;
    c.firstLineAtMs = 1'700'000'000'123;
    c.lastLineAtMs = 1'700'000'002'456;
    c.deliveredRateHz = 99.87;
    c.skippedLines = 2;
    c.ignoredLines = 3;
    c.firstSkippedLines = {4, 17};
    c.cals = run.params.cals;
    c.zeros = run.params.zeros;
    c.zerosSubtracted = run.params.subtractZeros;
    c.syntheticCounts = run.params.debug == 1;
    // An offset of -19800 s, that is -05:30, unlike the +01:00 of the start and end.
    c.zeroTime = at(19, 41, 59, 999, -5 * 3600 - 1800);
    for (std::size_t i = 0; i < run.params.channels.size(); ++i)
        c.zeroSpread.push_back(0.001 * static_cast<double>(i + 1));
    c.lowpass = run.params.lowpass;
    c.orderText = run.params.orderText;
    c.cutText = run.params.cutText;
    // The numbers for cutText "10" and orderText "3" from recordParams; they are not parsed here,
    // so change both together.
    c.cutHz = 10.0;
    c.orderUsed = 3;
    c.decimal = run.params.decimal;
    c.comment = run.params.comment;
    c.settingsText = QStringLiteral("[General]\nrate=100\ncomment=Prüfstand\n");
    c.textFiles = {{QStringLiteral("config.ini"), QString(64, u'a')},
                   {QStringLiteral("cal list ä.txt"), QString(64, u'0')}};
    // Shares ownership of the result instead of copying it; the analysis below reads the same
    // block, so it must not be null.
    c.block = run.block;
    c.analysis = std::make_shared<const std::vector<analysis::ChannelAnalysis>>(
        analysis::analyseBlock(run.block->raw.columns, run.params.sampRate));
    return c;
}

} // namespace korvane::testing
