// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/journal_header.h"

#include "acquisition/channels.h"
#include "acquisition/number_format.h"
#include "acquisition/text_blocks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <charconv>

namespace korvane {

namespace {

// Writes a block's journal header as one JSON line and reads it back, refusing a line that does
// not give a consistent header. Doubles travel as text through exact and readExact. Two tables of
// member pointers list the request's kept texts and boxes; keepRequest, keptRequest, the encoder
// and the decoder loop over them, so a field added there reaches all four. The decoder stops at
// its first failure with a reason, and hands out a header only after every check has passed.
constexpr int kFormat = 1;

// JSON numbers would do, but text keeps every bit without relying on the writer's digits.
QString exact(double value) {
    // Without a precision to_chars writes the shortest text that reads back as the same double,
    // such as 0.1. That takes at most 24 characters, so the buffer suffices and the error code
    // need not be looked at.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    // to_chars adds no terminating zero, so the length has to be passed.
    return QString::fromLatin1(buffer, end - buffer);
}

std::optional<double> readExact(const QJsonValue& value) {
    // A JSON number gives an empty string here and is refused; only the quoted form is read.
    const QByteArray text = value.toString().toLatin1();
    double out = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be used up: "1.5x" stops at the x and is refused.
    if (text.isEmpty() || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return out;
}

QJsonArray exactArray(const std::vector<double>& values) {
    QJsonArray out;
    for (double v : values)
        out.append(exact(v));
    return out;
}

// One unreadable item fails the whole array. An empty array is a valid result, distinct from
// failure, and the decoder relies on that for the zeros.
std::optional<std::vector<double>> readExactArray(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    std::vector<double> out;
    for (const QJsonValue& item : value.toArray()) {
        const auto v = readExact(item);
        if (!v)
            return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

// The request's fields the header keeps, each under the key of its own name: one table for
// the header, the request and the JSON alike.
template <typename T> struct Kept {
    // The key is part of the stored format: a text saved under another key reads back as empty,
    // and for dir that refuses the header.
    const char* key;
    T JournalHeader::*header;
    T RunRequest::*request;
};
constexpr Kept<QString> kKeptTexts[] = {
    {"dir", &JournalHeader::dir, &RunRequest::dir},
    {"prefix", &JournalHeader::prefix, &RunRequest::prefix},
    {"runText", &JournalHeader::runText, &RunRequest::runText},
    {"segmentText", &JournalHeader::segmentText, &RunRequest::segmentText},
    {"maxLagText", &JournalHeader::maxLagText, &RunRequest::maxLagText}};
// Unset in an older header: ticked, as the boxes' defaults are.
constexpr Kept<bool> kKeptBoxes[] = {
    {"saveFiltered", &JournalHeader::saveFiltered, &RunRequest::saveFiltered},
    {"record", &JournalHeader::record, &RunRequest::record},
    {"saveSpectrum", &JournalHeader::saveSpectrum, &RunRequest::saveSpectrum}};

// The fixed offset makes the ISO text carry it, as in +02:00; a local time would be written
// without one and shift when read in another zone.
QString isoTime(const QDateTime& time) {
    return time.toOffsetFromUtc(time.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

} // namespace

// Leaves params alone, so the comment that keptRequest returns must be put there separately.
void keepRequest(JournalHeader& header, const RunRequest& request) {
    for (const auto& t : kKeptTexts)
        header.*t.header = request.*t.request;
    for (const auto& b : kKeptBoxes)
        header.*b.header = request.*b.request;
}

RunRequest keptRequest(const JournalHeader& header) {
    RunRequest request;
    for (const auto& t : kKeptTexts)
        request.*t.request = header.*t.header;
    for (const auto& b : kKeptBoxes)
        request.*b.request = header.*b.header;
    // The comment is stored with the params, not in the tables. save is not written by the
    // encoder, so it is set here.
    request.comment = header.params.comment;
    request.save = true;
    return request;
}

QByteArray encodeJournalHeader(const JournalHeader& h) {
    const RunParams& p = h.params;
    QJsonArray channels;
    for (int c : p.channels)
        channels.append(c);
    QJsonObject params{
        {"channels", channels},   {"cals", exactArray(p.cals)}, {"zeros", exactArray(p.zeros)},
        {"sampRate", p.sampRate}, {"sampTime", p.sampTime},     {"subtractZeros", p.subtractZeros},
        {"decimal", p.decimal},   {"debug", p.debug},           {"orderText", p.orderText},
        {"cutText", p.cutText},   {"lowpass", p.lowpass},       {"comment", p.comment}};
    QJsonObject o{{"format", kFormat},
                  {"program", h.programVersion},
                  {"started", isoTime(h.started)},
                  {"identification", h.identification},
                  {"port", h.port},
                  {"baud", h.baud},
                  {"expectedLines", QString::number(h.expectedLines)},
                  {"params", params}};
    // The keys sort in the object, so the line reads as it always has.
    for (const auto& t : kKeptTexts)
        o.insert(QLatin1StringView(t.key), h.*t.header);
    for (const auto& b : kKeptBoxes)
        o.insert(QLatin1StringView(b.key), h.*b.header);
    // The spread is written only along with the zero run's time; without a time it is dropped.
    if (h.zeroTime) {
        o.insert("zeroTime", isoTime(*h.zeroTime));
        o.insert("zeroSpread", exactArray(h.zeroSpread));
    }
    // Compact output has no line breaks, and one inside a text is escaped, so the header stays a
    // single line.
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<JournalHeader> decodeJournalHeader(const QByteArray& line, QString* error) {
    auto fail = [&](const QString& why) -> std::optional<JournalHeader> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QJsonParseError parse;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &parse);
    if (!doc.isObject())
        return fail(QStringLiteral("its header is not JSON (%1)").arg(parse.errorString()));
    const QJsonObject o = doc.object();
    // A missing format reads as 0 and is refused too, before any other field is interpreted.
    if (o.value("format").toInt() != kFormat)
        return fail(QStringLiteral("its header has format %1, not %2")
                        .arg(o.value("format").toVariant().toString())
                        .arg(kFormat));
    JournalHeader h;
    h.programVersion = o.value("program").toString();
    h.started = QDateTime::fromString(o.value("started").toString(), Qt::ISODateWithMs);
    h.identification = o.value("identification").toString();
    h.port = o.value("port").toString();
    h.baud = o.value("baud").toInt();
    bool ok = false;
    // The count is stored as text, so a JSON number here becomes an empty string and fails the
    // conversion.
    h.expectedLines = o.value("expectedLines").toString().toLongLong(&ok);
    if (!ok || h.expectedLines < 0)
        return fail(QStringLiteral("its header has no line count"));
    if (!h.started.isValid())
        return fail(QStringLiteral("its header has no start time"));
    const QJsonObject p = o.value("params").toObject();
    RunParams& r = h.params;
    for (const QJsonValue& c : p.value("channels").toArray()) {
        // toInt gives 0 for a number that is not whole, so 2.5 is refused by the lower bound.
        if (!c.isDouble() || c.toInt() < 1 || c.toInt() > kChannelCount)
            return fail(QStringLiteral("its header names a channel that does not exist"));
        r.channels.push_back(c.toInt());
    }
    const auto cals = readExactArray(p.value("cals"));
    const auto zeros = readExactArray(p.value("zeros"));
    // Factors are required for each channel, zeros for all or none: 3 channels pass with 3 factors
    // and 0 or 3 zeros, but not with 2 zeros. A missing zeros key is no array and fails.
    if (r.channels.empty() || !cals || cals->size() != r.channels.size() || !zeros ||
        (!zeros->empty() && zeros->size() != r.channels.size()))
        return fail(QStringLiteral("its header's channels, factors and zeros do not match"));
    r.cals = *cals;
    r.zeros = *zeros;
    r.sampRate = p.value("sampRate").toInt();
    r.sampTime = p.value("sampTime").toInt();
    // A missing or non-numeric value reads as 0, so this catches absence as well as nonsense.
    if (r.sampRate <= 0 || r.sampTime <= 0)
        return fail(QStringLiteral("its header has no rate or time"));
    r.subtractZeros = p.value("subtractZeros").toBool();
    // An absent entry becomes 3 before the range check; an explicit value outside the range is
    // refused, not clamped.
    r.decimal = p.value("decimal").toInt(3);
    if (r.decimal < 0 || r.decimal > kMaxDecimalPlaces)
        return fail(QStringLiteral("its header's decimal places are %1, not 0 to %2")
                        .arg(r.decimal)
                        .arg(kMaxDecimalPlaces));
    r.debug = p.value("debug").toInt();
    r.orderText = p.value("orderText").toString();
    r.cutText = p.value("cutText").toString();
    r.lowpass = p.value("lowpass").toBool(true);
    r.comment = p.value("comment").toString();
    if (const QString problem = commentProblem(r.comment); !problem.isEmpty())
        return fail(QStringLiteral("its header's comment cannot be taken: %1").arg(problem));
    for (const auto& t : kKeptTexts)
        h.*t.header = o.value(QLatin1StringView(t.key)).toString();
    for (const auto& b : kKeptBoxes)
        h.*b.header = o.value(QLatin1StringView(b.key)).toBool(true);
    // This has to follow the loop over the texts, which is what fills dir.
    if (h.dir.isEmpty())
        return fail(QStringLiteral("its header has no save folder"));
    // The key's presence decides: without it the header simply has no zero run, but once it is
    // there both the time and the spread must be readable.
    if (o.contains("zeroTime")) {
        h.zeroTime = QDateTime::fromString(o.value("zeroTime").toString(), Qt::ISODateWithMs);
        const auto spread = readExactArray(o.value("zeroSpread"));
        if (!h.zeroTime->isValid() || !spread)
            return fail(QStringLiteral("its header's zero run cannot be read"));
        h.zeroSpread = *spread;
    }
    return h;
}

} // namespace korvane
