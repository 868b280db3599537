// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The files of one saved block, written in order: the results file (and the filtered one),
// the spectrum file, the velocity file, then the record. A plain job in, what was written
// out; run on a worker thread, it touches only the job's folder and its journal. No file
// replaces another (saveResults).

#include "acquisition/result_files.h"
#include "hotwire/velocity.h"
#include "journal/journal_file.h"
#include "record/run_record.h"
#include "session/run_request.h"

#include <QString>

#include <memory>
#include <optional>

namespace korvane {

struct SaveJob {
    SaveRequest files; // the folder, the names, the time, the block, the filtered file
    // The spectrum file's analysis; null: no spectrum file. Its text is made once the results
    // files are written, so that it is never held beside theirs.
    std::shared_ptr<const BlockAnalysis> spectrum;
    // The velocity file's velocities and the record's (with their analysis); null: none.
    std::shared_ptr<const hotwire::VelocityBlock> velocity;
    std::shared_ptr<const BlockAnalysis> velocityAnalysis;
    int decimal = 3; // the velocity file's places
    // The block's journal: marked with the save's names before a file is written, so that a
    // save a crash cuts short is completed under them.
    journal::JournalPtr journal;
    // The record, when one is asked for: all but the text files' digests, the settings text
    // and the velocity columns, which the chain adds.
    std::optional<RecordContent> record;
    bool recordNeedsFiles = false; // written only when the text files were (an opened record
                                   // saved again may be the file in their way)
    QString settingsPath;          // the settings file whose text the record keeps
};

struct RunSaved {
    SaveOutcome files;
    // The record, when it was written or tried; none: not asked, or its files failed first.
    std::optional<RecordOutcome> record;
    // The record's writing threw (memory, say): why. The text files stand.
    QString recordFailure;
    bool ok() const { return files.ok && (!record || record->ok) && recordFailure.isEmpty(); }
};

// Writes the job's files in order. What a text file's writing throws goes to the caller;
// what the record's writing throws is caught and said in recordFailure.
RunSaved runSaveJob(SaveJob job);

} // namespace korvane
