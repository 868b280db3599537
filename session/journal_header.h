// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The header line of a sample run's journal: everything needed to process, save and record
// the block again after a crash, as one line of JSON. Pure; safe from any thread.

#include "acquisition/block_types.h"
#include "session/run_request.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace korvane {

struct JournalHeader {
    QString programVersion;
    QDateTime started; // wall-clock time the block was asked for
    QString identification, port;
    int baud = 0;
    qint64 expectedLines = 0;
    RunParams params;
    // Where and how the run saves.
    QString dir, prefix, runText;
    bool saveFiltered = true;
    bool record = true;
    bool saveSpectrum = true;
    QString segmentText, maxLagText; // the analysis fields as typed
    // The zero run the zeros came from, when there was one.
    std::optional<QDateTime> zeroTime;
    std::vector<double> zeroSpread;
};

// What of a run's request the journal keeps for the recovered save (where and how it
// saves, its analysis fields; the comment travels in the params), put into the header and
// taken back out as a request that saves.
void keepRequest(JournalHeader& header, const RunRequest& request);
RunRequest keptRequest(const JournalHeader& header);

// One line of JSON (no line feed); doubles are kept as the shortest text that reads back
// to the same value.
QByteArray encodeJournalHeader(const JournalHeader& header);
// Nullopt with the reason when the line is not such a header.
std::optional<JournalHeader> decodeJournalHeader(const QByteArray& line, QString* error);

} // namespace korvane
