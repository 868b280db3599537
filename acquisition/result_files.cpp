// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/result_files.h"

#include "acquisition/parallel.h"
#include "acquisition/save_folder.h"
#include "acquisition/sha256.h"
#include "acquisition/text_blocks.h"
#include "storage/durable_write.h"

#include <QChar>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStorageInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <future>
#include <string_view>
#include <tuple>
#include <utility>

namespace korvane {

namespace {

// The first file of the run's that is in the folder already; empty when none is.
QString takenName(const ResultPaths& paths) {
    for (const QString* path : paths.all())
        if (QFileInfo::exists(*path))
            return *path;
    return {};
}

// Removes what a save cut short left under the run's names; empty when they are all free.
QString clearCutSave(const ResultPaths& paths) {
    for (const QString* path : paths.all()) {
        QFile file(*path);
        if ((QFileInfo::exists(file.fileName()) || QFileInfo(file.fileName()).isSymLink()) &&
            !file.remove())
            return QStringLiteral("Could not remove %1, left by the save the program did not "
                                  "finish: %2 - the results were not saved.")
                .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
    }
    return {};
}

} // namespace

FreeRun firstFreeRun(const QString& dir, const QString& prefix, const QString& runText,
                     QTime time) {
    QString taken = takenName(resultFilePaths(dir, prefix, runText, time));
    if (taken.isEmpty())
        return {runText, std::nullopt, {}};
    const QString first = taken;
    QString run = runText;
    // The names differ in the time of day too, so only a few runs of the same second collide.
    for (int tries = 0; tries < 100000 && !taken.isEmpty(); ++tries) {
        const NextRunNumber next = nextRunNumber(run);
        if (next.message)
            return {{},
                    std::nullopt,
                    QStringLiteral("%1 exists already, and the run number \"%2\" is not a whole "
                                   "number to move on from - nothing was saved.")
                        .arg(QDir::toNativeSeparators(first), runText)};
        run = next.text;
        taken = takenName(resultFilePaths(dir, prefix, run, time));
    }
    if (!taken.isEmpty())
        return {{},
                std::nullopt,
                QStringLiteral("%1 exists already, and so do the files of the runs after it - "
                               "nothing was saved.")
                    .arg(QDir::toNativeSeparators(first))};
    return {run,
            QStringLiteral("%1 exists already - saved as run %2 instead of run %3, so that no "
                           "file is replaced.\n")
                .arg(QDir::toNativeSeparators(first), run, runText),
            {}};
}

namespace {

// Writes all of `bytes`, hashed as they go out (when a hash is given), so the file's SHA-256
// needs no second read.
bool writeAll(storage::FileSink& file, const char* data, std::size_t size, Sha256* hash) {
    if (hash)
        hash->addData(data, size);
    return file.write(data, size);
}

// Writes text with every "\n" turned into lineEnding, in pieces of bounded size.
bool writeText(storage::FileSink& file, std::string_view text, std::string_view lineEnding,
               Sha256* hash) {
    if (lineEnding == "\n")
        return writeAll(file, text.data(), text.size(), hash);
    std::string chunk;
    constexpr std::size_t kChunk = 1 << 20;
    chunk.reserve(kChunk + 2 * lineEnding.size());
    for (const char c : text) {
        if (c == '\n')
            chunk += lineEnding;
        else
            chunk += c;
        if (chunk.size() >= kChunk) {
            if (!writeAll(file, chunk.data(), chunk.size(), hash))
                return false;
            chunk.clear();
        }
    }
    return writeAll(file, chunk.data(), chunk.size(), hash);
}

// The size of the file the parts make, with every "\n" turned into lineEnding.
qint64 fileBytes(std::initializer_list<std::string_view> parts, std::string_view lineEnding) {
    qint64 bytes = 0;
    for (const std::string_view part : parts)
        bytes += static_cast<qint64>(part.size()) +
                 (lineEnding.size() == 1
                      ? 0
                      : static_cast<qint64>(std::count(part.begin(), part.end(), '\n')) *
                            static_cast<qint64>(lineEnding.size() - 1));
    return bytes;
}

// Lines of a table written after a file's texts, made as they are written (text_blocks.h).
struct FileRows {
    const Table* rows = nullptr;
    LinePlaces places;
};

// About the bytes the rows' lines take: as many lines as the last row's (the most digits of
// time); the room a disk needs for them, not an exact size.
qint64 linesBytes(const FileRows& rows, std::string_view lineEnding) {
    if (!rows.rows || rows.rows->rows() == 0)
        return 0;
    const std::size_t count = rows.rows->rows();
    const std::string last = rowLine(*rows.rows, count - 1, rows.places.time, rows.places.value);
    return qint64(count) * qint64(last.size() + lineEnding.size());
}

// Empty on success, else what failed; `sha256` gets the file's digest in hexadecimal.
// `mayCommit`, when given, is asked once the file is complete: false leaves the earlier file
// in place and returns kSkipped.
const QString kSkipped = QStringLiteral("skipped");
QString writeFile(const QString& path, const QString& what,
                  std::initializer_list<std::string_view> parts, std::string_view lineEnding,
                  QString& sha256, const std::function<bool()>& mayCommit = {},
                  FileRows rows = {}) {
    Sha256 hash;
    const auto fill = [&](storage::FileSink& file) {
        bool written = true;
        if (lineEnding == "\n") {
            // The bytes go out as they are: hashed on another pool thread while they are
            // written (not by parallelFor: the lines of a file written beside this one are
            // made there).
            QFuture<void> hashing = QtConcurrent::run(workerPool(), [&hash, parts] {
                for (const std::string_view part : parts)
                    hash.addData(part.data(), part.size());
            });
            for (const std::string_view part : parts)
                if (written && !file.write(part))
                    written = false;
            hashing.waitForFinished();
        } else {
            for (const std::string_view part : parts)
                if (written && !writeText(file, part, lineEnding, &hash))
                    written = false;
        }
        if (written && rows.rows)
            written = streamRowLines(
                *rows.rows, rows.places.time, rows.places.value, [&](std::string_view piece) {
                    return lineEnding == "\n" ? writeAll(file, piece.data(), piece.size(), &hash)
                                              : writeText(file, piece, lineEnding, &hash);
                });
        return written;
    };
    const storage::WriteOutcome outcome =
        storage::writeDurably(path, storage::Existing::Keep, fill, mayCommit);
    if (outcome.status == storage::WriteOutcome::Status::Skipped)
        return kSkipped;
    if (!outcome.ok())
        return QStringLiteral("Could not write the %1 %2: %3.").arg(what, path, outcome.reason);
    sha256 = hash.hex();
    return {};
}

// True when the disk holding `dir` has room for `bytes` and a margin besides.
bool roomFor(const QString& dir, qint64 bytes) {
    const QStorageInfo disk(dir);
    return disk.isValid() && disk.bytesAvailable() >= bytes + bytes / 8 + (qint64(64) << 20);
}

} // namespace

SaveOutcome saveResults(const SaveRequest& request) {
    SaveOutcome outcome;
    const BlockResult* block = request.block.get();
    if (block == nullptr || block->isZero) {
        outcome.messages.push_back(QStringLiteral("There is no sample block to save.\n"));
        return outcome;
    }
    if (!block->hasData) {
        outcome.messages.push_back(
            QStringLiteral("This block holds no data rows - nothing was saved.\n"));
        return outcome;
    }
    if (const QString error = makeSaveFolder(request.dir); !error.isEmpty()) {
        outcome.messages.push_back(error + QStringLiteral(" - the results were not saved.\n"));
        return outcome;
    }
    const QTime time = request.time.isValid() ? request.time : QTime::currentTime();
    // A completed cut save keeps its names; any other save takes the first free ones.
    const FreeRun run = request.completesCutSave
                            ? FreeRun{request.runText, std::nullopt,
                                      clearCutSave(resultFilePaths(request.dir, request.prefix,
                                                                   request.runText, time))}
                            : firstFreeRun(request.dir, request.prefix, request.runText, time);
    if (!run.error.isEmpty()) {
        outcome.messages.push_back(run.error + u'\n');
        return outcome;
    }
    if (run.message)
        outcome.messages.push_back(*run.message);
    outcome.runText = run.runText;
    if (request.beforeWriting)
        request.beforeWriting(run.runText);
    const ResultPaths paths = resultFilePaths(request.dir, request.prefix, run.runText, time);
    const std::string commentLine = request.comment.toStdString() + '\n';

    // Texts that processing left to the files are made here, as they are written.
    const bool left = block->textsLeft;
    const auto resultsParts = {std::string_view(commentLine), std::string_view(block->summaryStr),
                               std::string_view(left ? block->textHeader : block->rawStr)};
    const FileRows resultsRows =
        left ? FileRows{&block->raw, rawPlaces(block->decimal)} : FileRows{};
    const auto filteredParts = {std::string_view(commentLine),
                                std::string_view(left ? block->textHeader : block->filtStr)};
    const FileRows filteredRows =
        left ? FileRows{&block->filt, filteredPlaces(block->decimal)} : FileRows{};
    const qint64 resultsBytes =
        fileBytes(resultsParts, request.lineEnding) + linesBytes(resultsRows, request.lineEnding);
    const qint64 filteredBytes =
        fileBytes(filteredParts, request.lineEnding) + linesBytes(filteredRows, request.lineEnding);
    const bool both = request.saveFiltered && block->filtered;
    // The filtered file is written beside the results file when the disk has room for both
    // (the disk's flushes then overlap), and is put in place only once the results file is.
    // Without that room the results file goes first, alone: on a disk that fills up it is
    // the one that must be complete.
    std::promise<bool> resultsDone;
    QFuture<std::pair<QString, QString>> filteredWrite;
    if (both && roomFor(request.dir, resultsBytes + filteredBytes)) {
        filteredWrite =
            QtConcurrent::run(workerPool(), [&paths, &filteredParts, &filteredRows, &request,
                                             done = resultsDone.get_future().share()] {
                QString digest;
                QString error = writeFile(
                    paths.filtered, QStringLiteral("filtered results file"), filteredParts,
                    request.lineEnding, digest, [&done] { return done.get(); }, filteredRows);
                return std::pair(error, digest);
            });
    }

    // The filtered file's writer is told and waited for on every way out, even an exception.
    bool settled = !filteredWrite.isValid();
    const auto settleFiltered = [&](bool resultsOk) {
        if (!std::exchange(settled, true)) {
            resultsDone.set_value(resultsOk);
            filteredWrite.waitForFinished();
        }
    };
    auto onThrow = qScopeGuard([&] { settleFiltered(false); });
    QString digest;
    const QString resultsError =
        writeFile(paths.results, QStringLiteral("results file"), resultsParts, request.lineEnding,
                  digest, {}, resultsRows);
    settleFiltered(resultsError.isEmpty());
    onThrow.dismiss();
    if (!resultsError.isEmpty()) {
        outcome.messages.push_back(resultsError + u'\n');
        if (request.saveFiltered)
            outcome.messages.push_back(
                QStringLiteral("The filtered results file %1 was skipped because of that error.\n")
                    .arg(paths.filtered));
        return outcome;
    }
    outcome.written.push_back(paths.results);
    outcome.sha256.push_back(digest);
    outcome.messages.push_back(QStringLiteral("Written data to ") + paths.results + u'\n');

    if (request.saveFiltered) {
        if (!block->filtered) {
            outcome.messages.push_back(QStringLiteral(
                "The block could not be filtered, so no filtered results file was written.\n"));
        } else {
            QString filtError;
            if (filteredWrite.isValid())
                std::tie(filtError, digest) = filteredWrite.result();
            else
                filtError = writeFile(paths.filtered, QStringLiteral("filtered results file"),
                                      filteredParts, request.lineEnding, digest, {}, filteredRows);
            if (!filtError.isEmpty()) {
                outcome.messages.push_back(filtError + u'\n');
                return outcome;
            }
            outcome.written.push_back(paths.filtered);
            outcome.sha256.push_back(digest);
            outcome.messages.push_back(QStringLiteral("Written data to ") + paths.filtered + u'\n');
        }
    }
    if (const std::shared_ptr<const std::string> spectrum =
            request.spectrumText ? request.spectrumText() : nullptr) {
        const QString error = writeFile(paths.spectrum, QStringLiteral("spectrum file"),
                                        {*spectrum}, request.lineEnding, digest);
        if (!error.isEmpty()) {
            outcome.messages.push_back(error + u'\n');
            return outcome;
        }
        outcome.written.push_back(paths.spectrum);
        outcome.sha256.push_back(digest);
        outcome.messages.push_back(QStringLiteral("Written data to ") + paths.spectrum + u'\n');
    }
    outcome.ok = true;
    return outcome;
}

QString writeResultFile(const QString& path, const QString& what, std::string_view text,
                        std::string_view lineEnding, QString& sha256) {
    return writeFile(path, what, {text}, lineEnding, sha256);
}

NextRunNumber nextRunNumber(const QString& runText) {
    std::string digits;
    for (const char32_t c : runText.toUcs4()) {
        if (!QChar::isDigit(c)) {
            digits.clear();
            break;
        }
        digits += static_cast<char>('0' + QChar::digitValue(c));
    }
    if (digits.empty()) {
        const QString why =
            runText.isEmpty() ? QStringLiteral("The run number is empty, so it was not advanced.\n")
                              : QStringLiteral("The run number \"%1\" is not a whole number, so "
                                               "it was not advanced.\n")
                                    .arg(runText);
        return {runText, why};
    }
    // Decimal increment on the text itself: no overflow, leading zeros dropped.
    const auto lead = digits.find_first_not_of('0');
    digits = lead == std::string::npos ? std::string("0") : digits.substr(lead);
    std::size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9')
        digits[--k] = '0';
    if (k == 0)
        digits.insert(digits.begin(), '1');
    else
        ++digits[k - 1];
    return {QString::fromStdString(digits), std::nullopt};
}

} // namespace korvane
