// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The lossless run record: one HDF5 file per saved sample run with the counts as the board
// sent them, the time column, the scaled and filtered rows, the summary figures and every
// parameter and circumstance of the run (docs/run-record.md). Plain values in and out.
// Thread contract: any thread; every HDF5 call of this library holds one mutex, since the
// serial HDF5 library is not thread-safe.

#include "acquisition/block_types.h"
#include "analysis/block_analysis.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

// A text file the run depends on (the settings file, a calibration list ...), named by its
// file name and identified by the SHA-256 of its bytes.
struct TextFileDigest {
    QString name;
    QString sha256; // 64 lower-case hexadecimal digits
    bool operator==(const TextFileDigest&) const = default;
};

// The velocities of a block's calibrated hot-wire channels (docs/hotwire.md), when it had
// calibrations: group "velocity" of the record.
struct RecordVelocity {
    std::vector<int> channels;                // calibrated channels, ascending
    std::vector<std::vector<double>> columns; // m/s, one per channel, one value per row
    std::vector<QString> calibrations;        // each channel's calibration file, its whole text
    double ambientC = 0;                      // the ambient temperature used
    QString ambientSource;                    // "typed", or "channel <n>"
    std::vector<double> outsideShare;         // share of samples outside the calibrated range
    std::vector<double> mean, stdev, intensity;
    bool operator==(const RecordVelocity&) const = default;
};

// The batch plan's point a run was taken at (docs/automation.md): root attributes of its
// record and, with the run number, the coordinates a campaign is concatenated along.
struct RecordPlanPoint {
    QString planSha256; // of the plan file's bytes
    QString label;
    int index = 0;                 // of the point in the plan, from 0
    int repeat = 0;                // of the block at the point, from 0
    std::optional<double> x, y, z; // the point's "position", mm
};

// What a run record holds. The block gives the rows and figures; everything else describes
// the run.
struct RecordContent {
    QString programVersion;
    QString boardIdentification; // the board's answer to the identification command
    QString port;
    int baud = 0;
    QDateTime startTime; // the start command went out
    QDateTime endTime;   // the block ended

    std::vector<int> channels; // acquired channel numbers, as the block's actualChans
    int sampRate = 0;          // Hz
    int sampTime = 0;          // s, the block length asked for
    qint64 linesExpected = 0;
    qint64 linesReceived = 0; // data lines before the end line

    // How the block ended.
    QString endReason; // as the panes say it, e.g. "the board fell silent"; empty for an end line
    bool endLineSeen = false;
    bool stopRequested = false;
    std::optional<qint64> firstLineAtMs; // monotonic clock of the link, ms
    std::optional<qint64> lastLineAtMs;
    std::optional<double> deliveredRateHz; // lines per second as they arrived
    qint64 skippedLines = 0;               // data lines left out (not hexadecimal, too short)
    qint64 ignoredLines = 0;               // lines of three characters or fewer, passed over
    std::vector<qint64> firstSkippedLines; // their line numbers, counted from 1, the first few

    std::vector<double> cals;     // one factor per channel
    std::vector<double> zeros;    // one zero per channel (empty when none was measured)
    bool zerosSubtracted = false; // scaled = count x factor - zero; otherwise count x factor
    bool syntheticCounts = false; // the debug mode: the counts are made up, not the board's

    std::optional<QDateTime> zeroTime; // when the zeros were measured
    std::vector<double> zeroSpread;    // per-channel standard deviation of the zero run

    // The filter as the fields gave it, and what was used.
    bool lowpass = true;
    QString orderText;
    QString cutText;              // Hz, as typed
    std::optional<double> cutHz;  // cut-off used, Hz
    std::optional<int> orderUsed; // order used

    int decimal = 3; // decimal places of the text files
    QString comment;
    QString settingsText; // the settings file's text when the run started
    std::vector<TextFileDigest> textFiles;

    // A processed sample block with at least one row. Its counts, raw, filt (when
    // filtered) and the figures averages, mins, maxes, stdevs, intermittency are written.
    std::shared_ptr<const BlockResult> block;
    // The block's spectrum, statistics and autocorrelation per channel, when analysed.
    std::shared_ptr<const std::vector<analysis::ChannelAnalysis>> analysis;
    std::optional<RecordVelocity> velocity;
    // The velocity channels' scales under Taylor's hypothesis, one per velocity channel (or
    // none): written into the group "velocity", not read back.
    std::vector<analysis::TurbulenceScales> velocityScales;
    // The run number as the fields gave it, and the plan's point when a batch took the run.
    QString runText;
    std::optional<RecordPlanPoint> planPoint;
};

// What a record reads back as. content.block holds actualChans, raw, counts, filtered and
// filt, the five figures and hasData; its text blocks and events are not part of a record.
struct RecordRead {
    int format = 0; // the record_format attribute
    RecordContent content;
};

struct RecordOutcome {
    bool ok = false;
    QString path;
    // For the status panes, ending in "\n": "Written record to <path>\n", or
    // "<what failed>: <path>: <reason>\n".
    QString message;
};

// Writes the record to `path`: the file is written into a new temporary file beside `path`
// as it is built, synced to the disk and renamed over `path`. On any failure the temporary
// file is removed and a file already at `path` is left as it was. A missing block, a block
// without rows, contents that do not agree with the block (channel counts, the number of
// counts) and a record larger than the free space of the folder's disk are refused and
// nothing is written.
RecordOutcome writeRunRecord(const QString& path, const RecordContent& content);

// Reads a record written by writeRunRecord; nullopt with *error set (when given) when the
// file cannot be read or is not such a record.
std::optional<RecordRead> readRunRecord(const QString& path, QString* error = nullptr);

// Why `path` cannot be read as a record ("the file does not exist", "it is not a regular
// file": a FIFO or a device would hold the library for ever); empty when it can.
QString recordFileProblem(const QString& path);

// The SHA-256 of a file's bytes as 64 lower-case hexadecimal digits; empty with *error set
// (when given) when the file cannot be read.
QString sha256Hex(const QString& path, QString* error = nullptr);

} // namespace korvane
