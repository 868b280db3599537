// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reopening a saved run: a results text file, its filtered file or a run record read back
// into the parameters and scaled rows that processRows (acquisition/processing.h) takes, so
// that the run can be shown, filtered again and saved again (docs/result-files.md, "Opening
// a saved run"). Plain values in and out; safe from any thread (the record reader holds the
// HDF5 library's mutex).

#include "acquisition/block_types.h"
#include "record/run_record.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

enum class SavedRunKind {
    Results,  // <prefix><run>_<HHMMSS>.txt: rows are the scaled values as printed
    Filtered, // ..._filt.txt: rows are the filtered values as printed
    Record,   // .h5: rows are the scaled values at full precision, with their counts
};

struct SavedRun {
    SavedRunKind kind = SavedRunKind::Results;
    QString path; // empty for bytes parsed in memory
    // channels, sampRate, sampTime (rows / rate rounded up, at least 1), decimal and comment
    // always. A record also gives cals, zeros, subtractZeros, debug and the filter fields as
    // recorded; a text file leaves the filter fields empty for the caller to fill, has no
    // zeros, and has factors of 1.0 since its values are already scaled.
    RunParams params;
    Table rows;                               // one column per channel, with the file's time column
    std::vector<std::uint16_t> counts;        // row-major rows x channels; a record's only
    std::shared_ptr<const RecordRead> record; // everything the record holds; null for text
};

// Reads the bytes of a results file or a filtered results file (told apart by their lines,
// not by a name). The decimal places are those of the value cells; the sample rate is
// round((rows - 1) / (last time - first time)), and every time must lie on that step within
// the rounding of its printed places. nullopt with *error set (when given) to one sentence
// about the first problem, naming its line, e.g. "Line 12: 3 values, the header has 4
// channels."
std::optional<SavedRun> parseResultsText(QByteArrayView bytes, QString* error = nullptr);

// Reads a saved run from a file: a run record when it is HDF5 (or named .h5), otherwise a
// results or filtered results file. nullopt with *error set (when given) to what went wrong,
// with the path. A record is read by `recordReader` in a process of its own when one is
// named (record_reader_process.h), else in this one.
std::optional<SavedRun> readSavedRun(const QString& path, QString* error = nullptr,
                                     const QString& recordReader = {});

} // namespace korvane
