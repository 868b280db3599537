// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Result files of a sample block: their names, the save itself (atomic per file, run on a
// worker thread) and the next run number. Plain values in and out; the save touches only
// the directory and files it is given and is safe from any thread.

#include "acquisition/block_types.h"
#include "acquisition/result_paths.h"
#include "storage/durable_write.h"

#include <QString>
#include <QTime>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

#ifdef Q_OS_WIN
inline constexpr char kPlatformLineEnding[] = "\r\n";
#else
inline constexpr char kPlatformLineEnding[] = "\n";
#endif

struct SaveRequest {
    QString dir;                              // save directory, created (one level) when missing
    QString prefix;                           // file prefix
    QString runText;                          // run number field, as typed
    QTime time;                               // when saving started; an invalid time means now
    QString comment;                          // first line of each file
    std::shared_ptr<const BlockResult> block; // a processed sample block
    bool saveFiltered = false;                // also write the _filt file
    // Makes the _psd file's text (spectrumBlock) once the results files are written, so that
    // their texts and its own are never held at once; unset, or a null text: no _psd file.
    std::function<std::shared_ptr<const std::string>()> spectrumText;
    std::string lineEnding = kPlatformLineEnding;
    // Completes a save that was cut short under exactly these names (run number and time):
    // the run number is kept, and files of those names, the cut save's own (whole or partly
    // written), are removed before the files are written again. No other file is touched.
    bool completesCutSave = false;
    // Called with the run number chosen, before any file is written (a journal marks the save
    // with the names it is about to take).
    std::function<void(const QString& runText)> beforeWriting;
};

struct SaveOutcome {
    // The run number the files were saved under: the request's, or the first free one after
    // it when a file of the request's was there already.
    QString runText;
    // In order, each ending in "\n": "Written data to <path>\n" per file, or what failed.
    std::vector<QString> messages;
    std::vector<QString> written; // paths of the files written
    std::vector<QString> sha256;  // their SHA-256 in hexadecimal, taken while writing
    bool ok = false;              // no error
};

// The run number to save under: `runText` when none of its files (any of ResultPaths) is in
// `dir` at that time of day, else the first whole number after it whose files are all free,
// with a message saying so. A name taken and a run number that is not a whole number: no
// run number, and the error says why.
struct FreeRun {
    QString runText;
    std::optional<QString> message; // the run number moved on
    QString error;                  // nothing may be saved
};
FreeRun firstFreeRun(const QString& dir, const QString& prefix, const QString& runText, QTime time);

// Writes the results file (comment line, summary block, raw block), when asked and the
// block was filtered, the filtered file (comment line, filtered block), and when given its
// text, the spectrum file, under the first free run number (firstFreeRun). No file ever
// replaces another: each is put in place only once it is complete, under a name no file
// holds then; after an error the files not yet written are skipped.
SaveOutcome saveResults(const SaveRequest& request);

// Another file of a saved block (the velocities, say), written as the result files are:
// atomically, every "\n" turned into lineEnding, checked on the disk, never over an existing
// file. Empty on success, else "Could not write the <what> <path>: <reason>.";
// `sha256` gets the file's digest in hexadecimal.
QString writeResultFile(const QString& path, const QString& what, std::string_view text,
                        std::string_view lineEnding, QString& sha256);

struct NextRunNumber {
    QString text;                   // new run number field text
    std::optional<QString> message; // set when the text could not be advanced
};
// A whole number advances by one ("7" -> "8", "0099" -> "100", no upper limit); an empty or
// non-numeric text is kept as it is and a message says so.
NextRunNumber nextRunNumber(const QString& runText);

// The record writer puts its file in place with the same rename.
using storage::renameNoReplace;

} // namespace korvane
