// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Result files of a sample block: their names, the save itself (atomic per file, run on a
// worker thread) and the next run number. Plain values in and out; the save touches only
// the directory and files it is given and is safe from any thread.

#include "acquisition/block_types.h"

#include <QString>
#include <QTime>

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

struct ResultPaths {
    QString results;  // dir + "/" + prefix + run + "_" + HHMMSS + ".txt"
    QString filtered; // the same with "_filt.txt"
    QString spectrum; // the same with "_psd.txt"
};
ResultPaths resultFilePaths(const QString& dir, const QString& prefix, const QString& runText,
                            QTime time);

struct SaveRequest {
    QString dir;                              // save directory, created (one level) when missing
    QString prefix;                           // file prefix
    QString runText;                          // run number field, as typed
    QTime time;                               // when saving started; an invalid time means now
    QString comment;                          // first line of each file
    std::shared_ptr<const BlockResult> block; // a processed sample block
    bool saveFiltered = false;                // also write the _filt file
    // The _psd file's text (spectrumBlock), when one is to be written; null: none.
    std::shared_ptr<const std::string> spectrumText;
    std::string lineEnding = kPlatformLineEnding;
};

struct SaveOutcome {
    // In order, each ending in "\n": "Written data to <path>\n" per file, or what failed.
    std::vector<QString> messages;
    std::vector<QString> written; // paths of the files written
    std::vector<QString> sha256;  // their SHA-256 in hexadecimal, taken while writing
    bool ok = false;              // no error
};

// Writes the results file (comment line, summary block, raw block), when asked and the
// block was filtered, the filtered file (comment line, filtered block), and when given its
// text, the spectrum file. Each file replaces
// any earlier one only once it is complete; after an error the files not yet written are
// skipped.
SaveOutcome saveResults(const SaveRequest& request);

// Another file of a saved block (the velocities, say), written as the result files are:
// atomically, every "\n" turned into lineEnding, checked on the disk before it replaces an
// earlier file. Empty on success, else "Could not write the <what> <path>: <reason>.";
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

} // namespace korvane
