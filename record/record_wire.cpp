// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record_wire.h"

#include <QDateTime>

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace korvane {

namespace {

// The first bytes of an encoding, compared before anything else is decoded. The layout carries no
// field names or tags, so two programs whose lists in transfer differ can be told apart by these
// bytes alone.
constexpr char kMagic[8] = {'K', 'R', 'V', 'R', 'E', 'C', '0', '1'};

// Thrown while decoding and caught in decodeRecordRead, so it does not leave this file.
struct Short {}; // the bytes end before what they announce

// Appends one value after another to `bytes`. transfer calls it with the same expression as
// Reader, and the overloads of put choose the encoding by the value's type.
class Writer {
public:
    QByteArray bytes;
    void raw(const void* data, std::size_t n) {
        bytes.append(static_cast<const char*>(data), qsizetype(n));
    }
    template <typename T> void operator()(const T& value) { put(value); }

private:
    // The bytes as they lie in memory, so both ends need the same byte order and type sizes; NaN
    // passes unchanged.
    template <typename T> void put(const T& v) requires std::is_arithmetic_v<T> {
        raw(&v, sizeof v);
    }
    void put(const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        // The length counts UTF-8 bytes, not characters: "Hz" takes 8 bytes for the length 2 and
        // then 2 bytes, 10 in all.
        put(std::uint64_t(utf8.size()));
        raw(utf8.data(), std::size_t(utf8.size()));
    }
    void put(const QDateTime& time) { put(time.toString(Qt::ISODateWithMs)); }
    template <typename T> void put(const std::optional<T>& v) {
        // One flag byte, then the value if there is one.
        put(v.has_value());
        if (v)
            put(*v);
    }
    template <typename T> void put(const std::vector<T>& values) {
        put(std::uint64_t(values.size()));
        // Numbers go out in one block; other items one by one, each with the lengths it needs
        // itself.
        if constexpr (std::is_arithmetic_v<T>)
            raw(values.data(), values.size() * sizeof(T));
        else
            for (const T& v : values)
                put(v);
    }
    void put(const TextFileDigest& d) {
        put(d.name);
        put(d.sha256);
    }
};

// The mirror of Writer: each get takes exactly what the put of the same type wrote. It holds a
// view, so the caller's bytes must outlive it.
class Reader {
public:
    explicit Reader(QByteArrayView bytes) : bytes_(bytes) {}
    void raw(void* data, std::size_t n) {
        // Compared with what is left, not as pos_ + n, which could wrap for a huge n.
        if (n > left())
            throw Short{};
        std::memcpy(data, bytes_.data() + pos_, n);
        pos_ += n;
    }
    std::size_t left() const { return std::size_t(bytes_.size()) - pos_; }
    template <typename T> void operator()(T& value) { get(value); }

private:
    template <typename T> void get(T& v) requires std::is_arithmetic_v<T> { raw(&v, sizeof v); }
    // A count of items of at least `least` bytes each that the bytes left can hold.
    std::size_t count(std::size_t least) {
        std::uint64_t n = 0;
        get(n);
        // Divides because n * least could wrap. With 80 bytes left and items of 8 bytes, a count
        // of 10 passes and 11 is refused.
        if (n > left() / least)
            throw Short{};
        return std::size_t(n);
    }
    void get(QString& text) {
        const std::size_t n = count(1);
        text = QString::fromUtf8(bytes_.data() + pos_, qsizetype(n));
        pos_ += n;
    }
    void get(QDateTime& time) {
        QString text;
        get(text);
        // An invalid time is written as an empty text, and that gives an invalid time again.
        time = QDateTime::fromString(text, Qt::ISODateWithMs);
    }
    template <typename T> void get(std::optional<T>& v) {
        bool has = false;
        get(has);
        v.reset();
        if (has)
            get(v.emplace());
    }
    template <typename T> void get(std::vector<T>& values) {
        if constexpr (std::is_arithmetic_v<T>) {
            values.resize(count(sizeof(T)));
            raw(values.data(), values.size() * sizeof(T));
        } else {
            // An item here is a text, a list or a digest, and each starts with a length of 8
            // bytes. That bounds how many empty items are made before the first is read.
            values.resize(count(sizeof(std::uint64_t)));
            for (T& v : values)
                get(v);
        }
    }
    void get(TextFileDigest& d) {
        get(d.name);
        get(d.sha256);
    }

    QByteArrayView bytes_;
    std::size_t pos_ = 0;
};

// The one list of what travels, for both directions.
template <typename Io, typename Block, typename Analyses>
void transfer(Io& io, RecordRead& r, Block& b, Analyses& analyses) {
    // The order of the calls is the layout. A field added or moved here changes both directions at
    // once, so they cannot drift apart.
    RecordContent& c = r.content;
    io(r.format);
    io(c.programVersion), io(c.boardIdentification), io(c.port), io(c.baud);
    io(c.startTime), io(c.endTime), io(c.channels), io(c.sampRate), io(c.sampTime);
    io(c.linesExpected), io(c.linesReceived), io(c.endReason), io(c.endLineSeen);
    io(c.stopRequested), io(c.firstLineAtMs), io(c.lastLineAtMs), io(c.deliveredRateHz);
    io(c.skippedLines), io(c.ignoredLines), io(c.firstSkippedLines), io(c.cals), io(c.zeros);
    io(c.zerosSubtracted), io(c.syntheticCounts), io(c.zeroTime), io(c.zeroSpread);
    io(c.lowpass), io(c.orderText), io(c.cutText), io(c.cutHz), io(c.orderUsed), io(c.decimal);
    io(c.comment), io(c.settingsText), io(c.textFiles);
    io(b.actualChans), io(b.counts), io(b.raw.time), io(b.raw.columns), io(b.filtered);
    io(b.filt.time), io(b.filt.columns), io(b.averages), io(b.mins), io(b.maxes), io(b.stdevs);
    io(b.intermittency), io(b.hasData);
    // Taken from the list when writing; when reading the list is still empty and the next line
    // overwrites the flag.
    bool hasAnalysis = !analyses.empty();
    io(hasAnalysis);
    std::uint64_t channels = analyses.size();
    if (hasAnalysis)
        io(channels);
    if constexpr (std::is_same_v<Io, Reader>) {
        // An entry takes more than one byte, so a count above the bytes left cannot be true.
        // Checked before the resize allocates.
        if (channels > io.left())
            throw Short{};
        analyses.resize(std::size_t(channels));
    }
    for (auto& a : analyses) {
        auto& s = a.spectrum;
        auto& t = a.statistics;
        io(s.segmentLength), io(s.segments), io(s.frequency), io(s.density), io(s.lower);
        io(s.upper), io(t.autocorrelation), io(t.mean), io(t.stdev), io(t.intensity);
        io(t.skewness), io(t.flatness), io(t.integralTimeScale), io(t.taylorMicroscale);
        io(t.independentSamples), io(t.standardErrorOfMean);
    }
    bool hasVelocity = c.velocity.has_value();
    io(hasVelocity);
    if (hasVelocity) {
        // When writing, the velocity exists and is used; when reading, it is made here and then
        // filled.
        RecordVelocity& v = c.velocity ? *c.velocity : c.velocity.emplace();
        io(v.channels), io(v.columns), io(v.calibrations), io(v.ambientC), io(v.ambientSource);
        io(v.outsideShare), io(v.mean), io(v.stdev), io(v.intensity);
    }
}

} // namespace

QByteArray encodeRecordRead(const RecordRead& read) {
    Writer out;
    out.raw(kMagic, sizeof kMagic);
    RecordRead copy; // the fields without the shared parts, which are passed on their own
    copy.format = read.format;
    copy.content = read.content;
    copy.content.block.reset();
    copy.content.analysis.reset();
    // transfer takes references it may write to, so the shared block and analyses are copied
    // first. A record without a block sends an empty one.
    BlockResult block = read.content.block ? *read.content.block : BlockResult{};
    std::vector<analysis::ChannelAnalysis> analyses =
        read.content.analysis ? *read.content.analysis : std::vector<analysis::ChannelAnalysis>{};
    transfer(out, copy, block, analyses);
    return out.bytes;
}

std::optional<RecordRead> decodeRecordRead(QByteArrayView bytes, QString* error) {
    Reader in(bytes);
    RecordRead read;
    auto block = std::make_shared<BlockResult>();
    std::vector<analysis::ChannelAnalysis> analyses;
    try {
        char magic[sizeof kMagic];
        in.raw(magic, sizeof magic);
        if (std::memcmp(magic, kMagic, sizeof magic) != 0)
            throw Short{};
        transfer(in, read, *block, analyses);
        // Bytes left over mean that the two sides do not agree on the layout, so the whole answer
        // is refused.
        if (in.left() != 0)
            throw Short{};
    } catch (const Short&) {
        if (error)
            *error = QStringLiteral("the reader's answer is not a whole record");
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        // The counts fit the bytes, but the decoded objects can take more memory than their
        // encoding did.
        if (error)
            *error = QStringLiteral("the reader's answer is larger than there is memory for");
        return std::nullopt;
    }
    read.content.block = std::move(block);
    // Without analyses the pointer stays null, as it does in a record read from a file without
    // that group.
    if (!analyses.empty())
        read.content.analysis =
            std::make_shared<const std::vector<analysis::ChannelAnalysis>>(std::move(analyses));
    return read;
}

} // namespace korvane
