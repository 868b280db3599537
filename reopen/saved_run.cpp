// SPDX-License-Identifier: GPL-3.0-or-later
#include "reopen/saved_run.h"

#include "acquisition/field_numbers.h"
#include "acquisition/number_format.h"
#include "acquisition/text_blocks.h"
#include "device/protocol/protocol.h"
#include "record/record_reader_process.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <new>
#include <string_view>

namespace korvane {

namespace {

constexpr std::string_view kCaptions[] = {"Channels", "Average", "Min",
                                          "Max",      "StDev",   "Intermittency"};
constexpr std::string_view kHdf5Signature = "\x89HDF\r\n\x1a\n";
// Far above any board; a larger figure can only come from broken times.
constexpr double kMaxRateHz = 1'000'000.0;

// The first problem of a text file. Thrown inside the parser only, so that every check
// stays one line; parseResultsText turns it into the error text.
struct Problem {
    QString sentence;
};

[[noreturn]] void fail(QString sentence) {
    throw Problem{std::move(sentence)};
}

QString lineText(std::size_t line) {
    return QStringLiteral("Line %1: ").arg(line);
}

// A cell as the message quotes it: short, and readable even when it is not UTF-8.
QString quoted(std::string_view cell) {
    constexpr std::size_t kShown = 24;
    const QString text = QString::fromUtf8(cell.data(), qsizetype(std::min(cell.size(), kShown)));
    return u'"' + text + (cell.size() > kShown ? QStringLiteral("...\"") : QStringLiteral("\""));
}

QString counted(std::size_t n, const char* one, const char* many) {
    return QStringLiteral("%1 %2").arg(n).arg(QLatin1String(n == 1 ? one : many));
}

QString channelList(const std::vector<int>& channels) {
    QStringList names;
    for (const int n : channels)
        names << QString::number(n);
    return names.join(QStringLiteral(", "));
}

// The lines of a text, without their line endings (LF or CR LF), numbered from 1.
class LineReader {
public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool next(std::string_view& line) {
        if (pos_ >= text_.size())
            return false;
        std::size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos)
            end = text_.size();
        line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ++number_;
        return true;
    }
    // The next line, which the file must have; `what` says what it should hold.
    std::string_view require(const char* what) {
        std::string_view line;
        if (!next(line))
            fail(number_ == 0 ? QStringLiteral("The file is empty: it is not a results file.")
                              : QStringLiteral("The file ends after line %1, before %2.")
                                    .arg(number_)
                                    .arg(QLatin1String(what)));
        return line;
    }
    std::size_t number() const { return number_; }
    // Only line endings are left (an editor's empty last lines).
    bool restIsBlank() const {
        return text_.find_first_not_of("\r\n", std::min(pos_, text_.size())) ==
               std::string_view::npos;
    }
    std::string_view peek(std::size_t ahead) const {
        LineReader copy = *this;
        std::string_view line;
        for (std::size_t k = 0; k < ahead; ++k)
            if (!copy.next(line))
                return {};
        return line;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t number_ = 0;
};

// Splits at tabs into `out`; the tab after the last entry ends it and adds no field.
void splitFields(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    if (!line.empty() && line.back() == '\t')
        line.remove_suffix(1);
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos)
            return;
        start = tab + 1;
    }
}

std::string_view firstField(std::string_view line) {
    return line.substr(0, line.find('\t'));
}

// A comment line: UTF-8 text of one line.
QString readComment(std::string_view line, std::size_t number) {
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(QByteArrayView(line.data(), qsizetype(line.size())));
    if (utf8.hasError())
        fail(lineText(number) + QStringLiteral("the comment is not UTF-8 text, as a results file "
                                               "is written."));
    const bool control = std::any_of(line.begin(), line.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7F;
    });
    if (control)
        fail(lineText(number) +
             QStringLiteral("the comment holds control characters: this is not a text file."));
    if (const QString problem = commentProblem(text); !problem.isEmpty())
        fail(lineText(number) + QStringLiteral("the comment cannot be taken: %1.").arg(problem));
    return text;
}

// "1", "2" ... or "Chan_1", "Chan_2" ...: channel numbers 1-16, ascending.
std::vector<int> readChannels(const std::vector<std::string_view>& fields, std::string_view prefix,
                              std::size_t number) {
    std::vector<int> channels;
    for (std::size_t k = 1; k < fields.size(); ++k) {
        const std::string_view field = fields[k];
        const QString digits = field.substr(0, prefix.size()) == prefix
                                   ? QString::fromUtf8(field.substr(prefix.size()))
                                   : QString();
        const std::optional<int> n = parseWholeNumber(digits);
        if (!n || *n < 1 || *n > protocol::kChannelCount)
            fail(lineText(number) + QStringLiteral("%1 is not a channel from %2%3 to %2%4.")
                                        .arg(quoted(field), QString::fromUtf8(prefix))
                                        .arg(1)
                                        .arg(protocol::kChannelCount));
        if (!channels.empty() && *n <= channels.back())
            fail(lineText(number) +
                 QStringLiteral("the channels are not in ascending order (%1 after %2).")
                     .arg(*n)
                     .arg(channels.back()));
        channels.push_back(*n);
    }
    if (channels.empty())
        fail(lineText(number) + QStringLiteral("no channel is named."));
    return channels;
}

// Lines 2-7: the caption and one entry per channel on each; the figures may be nan or inf.
std::vector<int> readSummary(LineReader& lines) {
    std::vector<std::string_view> fields;
    std::vector<int> channels;
    for (const std::string_view caption : kCaptions) {
        const std::string_view line = lines.require("the end of the summary");
        const std::size_t number = lines.number();
        splitFields(line, fields);
        const QString name = QString::fromUtf8(caption);
        if (fields[0] != caption)
            fail(lineText(number) + QStringLiteral("expected the summary line \"%1\", found %2.")
                                        .arg(name, quoted(fields[0])));
        if (caption == kCaptions[0]) {
            channels = readChannels(fields, {}, number);
            continue;
        }
        if (fields.size() - 1 != channels.size())
            fail(lineText(number) + QStringLiteral("the summary line \"%1\" has %2 for %3.")
                                        .arg(name, counted(fields.size() - 1, "entry", "entries"),
                                             counted(channels.size(), "channel", "channels")));
        for (std::size_t k = 1; k < fields.size(); ++k)
            if (!parseReal(QString::fromUtf8(fields[k])))
                fail(lineText(number) + QStringLiteral("%1 in the summary line \"%2\" is not a "
                                                       "number.")
                                            .arg(quoted(fields[k]), name));
    }
    return channels;
}

// A row cell in the fixed form of the text blocks: an optional minus, digits, and a point
// with digits after it when there are places. NaN, infinities, exponents and signs other
// than a leading minus are no row value.
struct Cell {
    double value = 0.0;
    int places = 0;
};
std::optional<Cell> readCell(std::string_view cell) {
    std::size_t i = cell.substr(0, 1) == "-" ? 1 : 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < cell.size() && cell[i] >= '0' && cell[i] <= '9')
            ++i;
        return i - start;
    };
    if (digits() == 0)
        return std::nullopt;
    Cell out;
    if (i < cell.size() && cell[i] == '.') {
        ++i;
        out.places = static_cast<int>(digits());
        if (out.places == 0)
            return std::nullopt;
    }
    if (i != cell.size())
        return std::nullopt;
    // The narrow grammar checked above is a subset of parseReal's, which ends in this same
    // from_chars; calling it directly spares a UCS-4 copy of every cell of a long block.
    const auto [end, ec] = std::from_chars(cell.data(), cell.data() + cell.size(), out.value);
    if (ec != std::errc() || end != cell.data() + cell.size() || !std::isfinite(out.value))
        return std::nullopt;
    return out;
}

// The first row at which the times stop fitting one step of 1/rate from a common start
// within `tolerance` (the spread of time - i / rate); nullopt when all fit.
std::optional<std::size_t> firstOffStep(const std::vector<double>& time, int rate,
                                        double tolerance) {
    double lo = 0.0, hi = 0.0;
    for (std::size_t i = 0; i < time.size(); ++i) {
        const double residual = time[i] - static_cast<double>(i) / rate;
        lo = i == 0 ? residual : std::min(lo, residual);
        hi = i == 0 ? residual : std::max(hi, residual);
        if (hi - lo > tolerance)
            return i;
    }
    return std::nullopt;
}

// The integer rate the time column gives, from its first and last rows; every row must
// then lie on that step from a common start within the rounding of the printed places
// (half a unit of the last place each way). Of all the rows (`whole`), no neighbouring rate
// may fit too: times printed too coarsely for the length of the block cannot tell the rate,
// and a guess would be a wrong number. Returns the problem, if any.
std::optional<Problem> checkSteps(const std::vector<double>& time, int timePlaces,
                                  std::size_t firstLine, bool whole, int& rate) {
    const std::size_t n = time.size();
    const std::size_t lastLine = firstLine + n - 1;
    const double span = time.back() - time.front();
    if (!(span > 0.0))
        return Problem{
            lineText(lastLine) +
            QStringLiteral("the last time %1 is not after the first %2, so the times "
                           "give no sample rate.")
                .arg(fixedText(time.back(), timePlaces), fixedText(time.front(), timePlaces))};
    const double estimate = std::round(static_cast<double>(n - 1) / span);
    if (!(estimate >= 1.0 && estimate <= kMaxRateHz))
        return Problem{lineText(lastLine) +
                       QStringLiteral("the times give a sample rate of %1 Hz, which no run has.")
                           .arg(estimate)};
    rate = static_cast<int>(estimate);
    const double half = 0.5 * std::pow(10.0, -timePlaces);
    const double tolerance = 2.0 * half * (1.0 + 1e-9) + 1e-12 * std::fabs(time.back());
    if (const auto i = firstOffStep(time, rate, tolerance))
        return Problem{lineText(firstLine + *i) +
                       QStringLiteral("the time %1 is not one step of 1/%2 s after the row "
                                      "before (the first and last times give %2 Hz).")
                           .arg(fixedText(time[*i], timePlaces))
                           .arg(rate)};
    if (!whole)
        return std::nullopt;
    for (const int other : {rate - 1, rate + 1})
        if (other >= 1 && !firstOffStep(time, other, tolerance))
            return Problem{lineText(lastLine) +
                           QStringLiteral("the times, printed with %1, fit %2 Hz as well as "
                                          "%3 Hz, so the sample rate cannot be told.")
                               .arg(counted(timePlaces, "decimal place", "decimal places"))
                               .arg(rate)
                               .arg(other)};
    return std::nullopt;
}

// The run length in whole seconds that holds the rows, at least 1.
int runLength(std::size_t rows, int rate) {
    const auto r = static_cast<std::size_t>(rate);
    return std::max<int>(1, static_cast<int>((rows + r - 1) / r));
}

struct TextRows {
    Table table;
    int decimal = 0;
    int timePlaces = 0;
    std::optional<Problem> problem; // the first problem in the rows, after the rows before it
};

// The data rows up to the end of the text or the first faulty row.
TextRows readRows(LineReader& lines, const std::vector<int>& channels, bool filtered) {
    const std::size_t nch = channels.size();
    TextRows rows;
    Table& table = rows.table;
    table.columns.assign(nch, {});
    std::vector<std::string_view> fields;
    std::string_view line;
    std::optional<int> places; // of the values, set by the first one
    try {
        while (lines.next(line)) {
            const std::size_t number = lines.number();
            if (line.empty() && lines.restIsBlank())
                break;
            splitFields(line, fields);
            if (fields.size() != nch + 1)
                fail(lineText(number) + QStringLiteral("%1, the header has %2.")
                                            .arg(counted(fields.size() - 1, "value", "values"),
                                                 counted(nch, "channel", "channels")));
            const std::optional<Cell> time = readCell(fields[0]);
            if (!time)
                fail(lineText(number) + QStringLiteral("the time %1 is not a number in fixed "
                                                       "notation.")
                                            .arg(quoted(fields[0])));
            for (std::size_t c = 0; c < nch; ++c) {
                const std::optional<Cell> cell = readCell(fields[c + 1]);
                if (!cell)
                    fail(lineText(number) +
                         QStringLiteral("%1 in Chan_%2 is not a number in fixed notation.")
                             .arg(quoted(fields[c + 1]))
                             .arg(channels[c]));
                if (!places) {
                    places = cell->places;
                    if (*places > kMaxDecimalPlaces)
                        fail(lineText(number) +
                             QStringLiteral("%1 in Chan_%2 has %3; a run has at most %4.")
                                 .arg(quoted(fields[c + 1]))
                                 .arg(channels[c])
                                 .arg(counted(*places, "decimal place", "decimal places"))
                                 .arg(kMaxDecimalPlaces));
                } else if (cell->places != *places)
                    fail(lineText(number) +
                         QStringLiteral("%1 in Chan_%2 has %3, the values before it %4.")
                             .arg(quoted(fields[c + 1]))
                             .arg(channels[c])
                             .arg(counted(cell->places, "decimal place", "decimal places"))
                             .arg(*places));
                table.columns[c].push_back(cell->value);
            }
            // The raw block prints the time with one place more than the values.
            const int timePlaces = *places + (filtered ? 0 : 1);
            if (time->places != timePlaces)
                fail(lineText(number) +
                     QStringLiteral("the time %1 has %2; with values of %3 it has %4.")
                         .arg(quoted(fields[0]),
                              counted(time->places, "decimal place", "decimal places"),
                              counted(*places, "place", "places"))
                         .arg(timePlaces));
            if (!table.time.empty() && time->value < table.time.back())
                fail(lineText(number) +
                     QStringLiteral("the time %1 goes back from %2 on the line before.")
                         .arg(quoted(fields[0]), fixedText(table.time.back(), timePlaces)));
            table.time.push_back(time->value);
            rows.decimal = *places;
            rows.timePlaces = timePlaces;
        }
    } catch (Problem& problem) {
        rows.problem = std::move(problem);
    }
    // A faulty row may have left some columns one value longer.
    for (auto& column : table.columns)
        column.resize(table.time.size());
    return rows;
}

SavedRun parseText(std::string_view text) {
    LineReader lines(text);
    SavedRun run;
    run.params.comment = readComment(lines.require("the comment"), 1);
    // A filtered file has its comment again on line 2 and the column header on line 3; a
    // results file the summary from line 2 (the comment may read like a summary caption, a
    // summary line never like the header).
    const bool summary = firstField(lines.peek(2)) != "Time";
    if (summary && std::find(std::begin(kCaptions), std::end(kCaptions),
                             firstField(lines.peek(1))) == std::end(kCaptions)) {
        lines.require("the summary");
        fail(lineText(2) + QStringLiteral("expected the summary line \"Channels\" (or, in a "
                                          "filtered results file, the column header on line "
                                          "3): this is not a results file."));
    }
    run.kind = summary ? SavedRunKind::Results : SavedRunKind::Filtered;
    std::vector<int> summaryChannels;
    if (summary)
        summaryChannels = readSummary(lines);
    const std::string_view repeated = lines.require("the comment before the column header");
    readComment(repeated, lines.number());

    std::vector<std::string_view> fields;
    splitFields(lines.require("the column header"), fields);
    const std::size_t headerLine = lines.number();
    if (fields[0] != "Time")
        fail(lineText(headerLine) +
             QStringLiteral("expected the column header \"Time\", \"Chan_<n>\" ..., found %1.")
                 .arg(quoted(fields[0])));
    const std::vector<int> channels = readChannels(fields, "Chan_", headerLine);
    if (summary && channels != summaryChannels)
        fail(lineText(headerLine) +
             QStringLiteral("the header's channels (%1) are not the summary's (%2).")
                 .arg(channelList(channels), channelList(summaryChannels)));

    const std::size_t firstLine = headerLine + 1;
    TextRows rows = readRows(lines, channels, !summary);
    const std::size_t n = rows.table.rows();
    int rate = 0;
    if (n >= 2) {
        // A step fault lies in rows before a faulty row, so it is the first problem.
        if (auto stepProblem =
                checkSteps(rows.table.time, rows.timePlaces, firstLine, !rows.problem, rate))
            throw *stepProblem;
    }
    if (rows.problem)
        throw *rows.problem;
    if (n == 0)
        fail(QStringLiteral("The file ends after the column header on line %1: it holds no "
                            "data rows.")
                 .arg(headerLine));
    if (n == 1)
        fail(lineText(firstLine) + QStringLiteral("the file holds only one data row, and one "
                                                  "time gives no sample rate."));

    RunParams& p = run.params;
    p.channels = channels;
    // The values are printed already scaled: a factor of one and no zero keep them as they are.
    p.cals.assign(channels.size(), 1.0);
    p.zeros.clear();
    p.subtractZeros = false;
    p.sampRate = rate;
    p.sampTime = runLength(n, rate);
    p.decimal = rows.decimal;
    p.orderText.clear();
    p.cutText.clear();
    run.rows = std::move(rows.table);
    return run;
}

bool isRunRecord(const QString& path) {
    if (path.endsWith(QStringLiteral(".h5"), Qt::CaseInsensitive))
        return true;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) &&
           file.read(qint64(kHdf5Signature.size())) ==
               QByteArrayView(kHdf5Signature.data(), qsizetype(kHdf5Signature.size()));
}

std::optional<SavedRun> readRecord(const QString& path, QString* error,
                                   const QString& recordReader) {
    std::optional<RecordRead> read = recordReader.isEmpty()
                                         ? readRunRecord(path, error)
                                         : readRunRecordApart(recordReader, path, error);
    if (!read)
        return std::nullopt;
    const RecordContent& c = read->content;
    const BlockResult* block = c.block.get();
    const std::size_t nch = c.channels.size();
    QString why;
    const bool channelsOk =
        nch > 0 && std::is_sorted(c.channels.begin(), c.channels.end()) &&
        std::adjacent_find(c.channels.begin(), c.channels.end()) == c.channels.end() &&
        c.channels.front() >= 1 && c.channels.back() <= protocol::kChannelCount;
    if (!channelsOk)
        why = QStringLiteral("its channels are not channel numbers 1-16 in ascending order");
    else if (block == nullptr || !block->hasData)
        why = QStringLiteral("it holds no data rows");
    else if (c.sampRate <= 0)
        why = QStringLiteral("its sample rate is %1 Hz").arg(c.sampRate);
    else if (c.cals.size() != nch)
        why = QStringLiteral("it has %1 calibration factors for %2 channels")
                  .arg(c.cals.size())
                  .arg(nch);
    else if (!c.zeros.empty() && c.zeros.size() != nch)
        why = QStringLiteral("it has %1 zeros for %2 channels").arg(c.zeros.size()).arg(nch);
    else if (c.decimal < 0 || c.decimal > kMaxDecimalPlaces)
        why = QStringLiteral("its decimal places are %1, not 0 to %2")
                  .arg(c.decimal)
                  .arg(kMaxDecimalPlaces);
    else if (const QString problem = commentProblem(c.comment); !problem.isEmpty())
        why = QStringLiteral("its comment cannot be taken: %1").arg(problem);
    if (!why.isEmpty()) {
        if (error)
            *error = QStringLiteral("Could not read the run record: %1: %2").arg(path, why);
        return std::nullopt;
    }

    SavedRun run;
    run.kind = SavedRunKind::Record;
    run.path = path;
    RunParams& p = run.params;
    p.channels = c.channels;
    p.cals = c.cals;
    p.zeros = c.zeros;
    p.subtractZeros = c.zerosSubtracted;
    p.debug = c.syntheticCounts ? 1 : 0;
    p.sampRate = c.sampRate;
    p.sampTime = runLength(block->raw.rows(), c.sampRate);
    p.decimal = c.decimal;
    p.orderText = c.orderText;
    p.cutText = c.cutText;
    p.lowpass = c.lowpass;
    p.comment = c.comment;
    run.rows = block->raw;
    run.counts = block->counts;
    run.record = std::make_shared<const RecordRead>(std::move(*read));
    return run;
}

} // namespace

std::optional<SavedRun> parseResultsText(QByteArrayView bytes, QString* error) {
    try {
        return parseText(std::string_view(bytes.data(), static_cast<std::size_t>(bytes.size())));
    } catch (const Problem& problem) {
        if (error)
            *error = problem.sentence;
    } catch (const std::bad_alloc&) {
        if (error)
            *error = QStringLiteral("The file is too large to be read into memory.");
    }
    return std::nullopt;
}

std::optional<SavedRun> readSavedRun(const QString& path, QString* error,
                                     const QString& recordReader) {
    // A FIFO or a device would hold the reading for ever, or never end.
    if (const QFileInfo info(path); info.exists() && !info.isFile()) {
        if (error)
            *error = QStringLiteral("Could not open %1: it is not a regular file.").arg(path);
        return std::nullopt;
    }
    if (isRunRecord(path))
        return readRecord(path, error, recordReader);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Could not open %1: %2.").arg(path, file.errorString());
        return std::nullopt;
    }
    // Mapped rather than read: an hour's block is hundreds of megabytes of text.
    QByteArray copy;
    QByteArrayView bytes;
    if (file.size() > 0) {
        if (const uchar* mapped = file.map(0, file.size()))
            bytes = QByteArrayView(mapped, file.size());
        else
            bytes = copy = file.readAll();
    }
    QString why;
    std::optional<SavedRun> run = parseResultsText(bytes, &why);
    if (!run) {
        if (error)
            *error = QStringLiteral("Could not open %1. %2").arg(path, why);
        return std::nullopt;
    }
    run->path = path;
    return run;
}

} // namespace korvane
