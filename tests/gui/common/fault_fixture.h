// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pieces of the fault, disk and responsiveness checks: a settings file written before the
// window reads it, a probe that measures how long the event loop went without turning, the
// result files read back cell by cell, and what a save left in its folder.

#include "../../common/sim_boards.h"
#include "run_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace korvane::testing {

// Writes APPDATA/Korvane/config.ini with the given keys of section "general", so that the
// window starts with them.
inline void writeSettingsFile(const SettingsFolder& folder,
                              const std::vector<std::pair<QString, QString>>& values) {
    QDir().mkpath(folder.path() + "/Korvane");
    QFile file(folder.configFile());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        qFatal("cannot write %s", qPrintable(folder.configFile()));
    QByteArray text = "[general]\n";
    for (const auto& [key, value] : values)
        text += (key + " = " + value + "\n").toUtf8();
    file.write(text);
}

// Ticks on the UI thread's event loop and keeps the longest gap between two ticks: a
// window that blocks its thread shows up as a gap of that length.
class StallProbe {
public:
    explicit StallProbe(int intervalMs = 5) {
        timer_.setInterval(intervalMs);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            maxGapNs_ = std::max(maxGapNs_, now - lastNs_);
            lastNs_ = now;
            ++ticks_;
        });
    }
    void start() {
        clock_.start();
        lastNs_ = 0;
        maxGapNs_ = 0;
        ticks_ = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double maxGapMs() const { return maxGapNs_ / 1e6; }
    qint64 ticks() const { return ticks_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 maxGapNs_ = 0;
    qint64 ticks_ = 0;
};

// Channel 1 sends a ramp (the line index) and channel 2 a constant count, so every saved or
// shown number can be traced back to the line it came from.
inline void setField(const QWidget& window, const char* name, const QString& text) {
    control<QLineEdit>(window, name)->setText(text);
}

inline QString fieldText(const QWidget& window, const char* name) {
    return control<QLineEdit>(window, name)->text();
}

// True once no block is read or processed and no live view is on.
inline bool waitForIdle(const AcquisitionWindow& window,
                        int timeoutMs = korvane::testing::kPatienceMs) {
    return QTest::qWaitFor([&] { return !window.isRunning() && !window.isViewing(); }, timeoutMs);
}

// A number cell of a result file: fixed or short3 form, or "nan".
inline std::optional<double> cellNumber(const QString& cell) {
    if (cell == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    bool ok = false;
    const double value = cell.toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

// A results file (comment, six summary lines, the raw block) or a filtered file (comment,
// the filtered block), read back. Every line must end in a tab before its line feed.
struct ResultText {
    QString error; // empty when the file has the expected shape
    QString comment;
    std::vector<std::pair<QString, QStringList>> summary; // caption, entries
    QStringList header;                                   // "Time", "Chan_1", ...
    std::vector<std::vector<QString>> rows;               // time, then one text per channel
};

inline ResultText readResultText(const QString& path, bool withSummary) {
    ResultText out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = "cannot open " + path;
        return out;
    }
    const QString text = QString::fromUtf8(file.readAll());
    if (!text.endsWith('\n')) {
        out.error = "the file does not end with a line feed (torn?)";
        return out;
    }
    QStringList lines = text.split('\n');
    lines.removeLast();
    qsizetype at = 0;
    auto next = [&]() -> std::optional<QString> {
        if (at >= lines.size())
            return std::nullopt;
        return lines[at++];
    };
    out.comment = next().value_or(QString());
    if (withSummary) {
        for (const char* caption :
             {"Channels", "Average", "Min", "Max", "StDev", "Intermittency"}) {
            const auto line = next();
            if (!line || !line->endsWith('\t')) {
                out.error = QString("summary line %1 missing or not ending in a tab").arg(caption);
                return out;
            }
            QStringList cells = line->chopped(1).split('\t');
            if (cells.value(0) != caption) {
                out.error = QString("summary line %1 reads \"%2\"").arg(caption, *line);
                return out;
            }
            cells.removeFirst();
            out.summary.emplace_back(caption, cells);
        }
    }
    if (next() != out.comment) {
        out.error = "the block header does not repeat the comment";
        return out;
    }
    const auto header = next();
    if (!header || !header->endsWith('\t')) {
        out.error = "no header line";
        return out;
    }
    out.header = header->chopped(1).split('\t');
    while (const auto line = next()) {
        if (!line->endsWith('\t')) {
            out.error = "a row does not end in a tab: " + *line;
            return out;
        }
        const QStringList cells = line->chopped(1).split('\t');
        if (cells.size() != out.header.size()) {
            out.error = "a row has the wrong number of cells: " + *line;
            return out;
        }
        out.rows.emplace_back(cells.begin(), cells.end());
    }
    return out;
}

inline const QStringList* summaryLine(const ResultText& file, const QString& caption) {
    for (const auto& [name, cells] : file.summary)
        if (name == caption)
            return &cells;
    return nullptr;
}

// Names of the result files a save leaves, and anything else lying in the folder.
struct FolderContents {
    QStringList results;  // prefix + run + "_" + HHMMSS + ".txt"
    QStringList filtered; // ... "_filt.txt"
    QStringList records;  // ... ".h5", the run records
    QStringList spectra;  // ... "_psd.txt"
    QStringList other;    // temporary files of an unfinished save, or anything else
};

inline FolderContents folderContents(const QString& dir, const QString& prefix = "run_") {
    FolderContents out;
    const QRegularExpression results("^" + QRegularExpression::escape(prefix) +
                                     R"(\d+_\d{6}\.txt$)");
    const QRegularExpression filtered("^" + QRegularExpression::escape(prefix) +
                                      R"(\d+_\d{6}_filt\.txt$)");
    const QRegularExpression record("^" + QRegularExpression::escape(prefix) + R"(\d+_\d{6}\.h5$)");
    const QRegularExpression spectrum("^" + QRegularExpression::escape(prefix) +
                                      R"(\d+_\d{6}_psd\.txt$)");
    const QStringList names = QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        if (results.match(name).hasMatch())
            out.results << name;
        else if (filtered.match(name).hasMatch())
            out.filtered << name;
        else if (record.match(name).hasMatch())
            out.records << name;
        else if (spectrum.match(name).hasMatch())
            out.spectra << name;
        else
            out.other << name;
    }
    return out;
}

// The result file of run `run` in `names`, if exactly one.
inline QString fileOfRun(const QStringList& names, int run, const QString& prefix = "run_") {
    const QString start = QString("%1%2_").arg(prefix).arg(run);
    QStringList found;
    for (const QString& name : names)
        if (name.startsWith(start))
            found << name;
    return found.size() == 1 ? found.first() : QString();
}

} // namespace korvane::testing
