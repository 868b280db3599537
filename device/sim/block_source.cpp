// SPDX-License-Identifier: GPL-3.0-or-later
#include "device/sim/block_source.h"

#include <QList>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numbers>

namespace korvane::sim {

// Turns signal settings and replay text into plain values, and a block plan into the bytes of its
// data lines. The parsers stop at the first error and return nothing; the BlockSource constructor
// then resolves the plan into one state per acquired channel. Each appendNextLine call steps those
// channels once, appends their groups to the caller's string and applies the line faults last.
// Lines must be drawn in order, because bursts and autoregressive noise carry state between
// samples. All randomness derives from the seed and block number, so equal plans give equal lines.
// CommandSplitter stands apart and handles the host's bytes.
double defaultOffset(int channel) {
    return 20000.0 + 250.0 * (channel - 1);
}

double defaultBurstsPerSecond(int channel) {
    return 0.5 * channel;
}

namespace {
struct KindName {
    SignalKind kind;
    const char16_t* name;
};
// Searched in order by signalKindFromName. A new kind needs a row here, or parseSignal cannot
// select it.
constexpr KindName kKindNames[] = {
    {SignalKind::Noise, u"noise"},       {SignalKind::Sine, u"sine"},
    {SignalKind::Constant, u"constant"}, {SignalKind::Bursts, u"bursts"},
    {SignalKind::Ramp, u"ramp"},         {SignalKind::Replay, u"replay"},
    {SignalKind::King, u"king"},         {SignalKind::Ar1, u"ar1"},
};

void setError(QString* error, const QString& text) {
    if (error)
        *error = text;
}
} // namespace

// Ignores case, unlike the setting keys in parseSignal: "SINE" is accepted as a kind, but
// "Noise=5" is refused as a key.
std::optional<SignalKind> signalKindFromName(QStringView name) {
    for (const auto& entry : kKindNames)
        if (name.compare(QStringView(entry.name), Qt::CaseInsensitive) == 0)
            return entry.kind;
    return std::nullopt;
}

std::optional<ChannelSignal> parseSignal(QStringView text, QString* error) {
    // Splitting yields at least one part even for empty text, so front() is valid and empty input
    // ends as an unknown kind. A trailing comma leaves an empty part, which the loop refuses for
    // lacking '='.
    const QList<QStringView> parts = text.split(u',');
    ChannelSignal signal;
    const auto kind = signalKindFromName(parts.front().trimmed());
    if (!kind) {
        setError(error, QStringLiteral("unknown signal kind \"%1\"").arg(parts.front()));
        return std::nullopt;
    }
    signal.kind = *kind;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QStringView part = parts[i].trimmed();
        const auto eq = part.indexOf(u'=');
        if (eq < 0) {
            setError(error, QStringLiteral("\"%1\" is not key=value").arg(part));
            return std::nullopt;
        }
        const QStringView key = part.left(eq).trimmed();
        bool ok = false;
        const double value = part.mid(eq + 1).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value)) {
            setError(error, QStringLiteral("\"%1\" is not a number").arg(part.mid(eq + 1)));
            return std::nullopt;
        }
        // A key whose sign guard fails matches no branch and reaches the last else, which picks
        // its message from this flag: "noise=-1" reports that noise must not be negative. offset
        // and king-a take either sign. A repeated key overwrites the earlier value.
        const bool negative = value < 0;
        if (key == u"offset") {
            signal.offset = value;
        } else if (key == u"noise" && !negative) {
            signal.noise = value;
        } else if (key == u"amplitude" && !negative) {
            signal.amplitude = value;
        } else if (key == u"frequency" && !negative) {
            signal.frequencyHz = value;
        } else if (key == u"bursts" && !negative) {
            signal.burstsPerSecond = value;
        } else if (key == u"burst-length" && !negative) {
            signal.burstSeconds = value;
        } else if (key == u"king-a") {
            signal.kingA = value;
        } else if (key == u"king-b" && value > 0) {
            signal.kingB = value;
        } else if (key == u"king-n" && value > 0) {
            signal.kingN = value;
        } else if (key == u"velocity" && !negative) {
            signal.velocity = value;
        } else if (key == u"turbulence" && !negative) {
            signal.turbulence = value;
        } else if (key == u"volts-per-count" && value > 0) {
            // Zero is refused because count() divides by this value.
            signal.voltsPerCount = value;
        } else if (key == u"integral-time" && value > 0) {
            signal.integralSeconds = value;
        } else {
            setError(error, negative ? QStringLiteral("\"%1\" must not be negative").arg(key)
                                     : QStringLiteral("unknown signal setting \"%1\"").arg(key));
            return std::nullopt;
        }
    }
    return signal;
}

std::optional<ReplayTable> parseReplay(QByteArrayView text, QString* error) {
    ReplayTable table;
    int lineNumber = 0;
    for (const QByteArrayView rawLine :
         QByteArray::fromRawData(text.data(), text.size()).split('\n')) {
        // Counted before blank and comment lines are skipped, so error messages give the line's
        // position in the whole text.
        ++lineNumber;
        // Collapses runs of whitespace, tabs and a trailing carriage return included, so the split
        // on single spaces below gives no empty fields.
        const QByteArray line = rawLine.toByteArray().simplified();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != kChannelCount) {
            setError(error, QStringLiteral("line %1: expected %2 counts, found %3")
                                .arg(lineNumber)
                                .arg(kChannelCount)
                                .arg(fields.size()));
            return std::nullopt;
        }
        ReplayRow row{};
        for (int c = 0; c < kChannelCount; ++c) {
            const QByteArray& field = fields[c];
            long long value = 0;
            const auto [end, ec] =
                std::from_chars(field.data(), field.data() + field.size(), value);
            // On overflow from_chars leaves value untouched at 0, so the sign decides which end of
            // the range to take.
            if (ec == std::errc::result_out_of_range) {
                value = field.startsWith('-') ? 0 : 65535;
            } else if (ec != std::errc() || end != field.data() + field.size()) {
                setError(error, QStringLiteral("line %1: \"%2\" is not a whole number")
                                    .arg(lineNumber)
                                    .arg(QString::fromUtf8(field)));
                return std::nullopt;
            }
            // Clamped before narrowing, so 70000 becomes 65535 instead of wrapping to 4464.
            row[c] = static_cast<std::uint16_t>(std::clamp<long long>(value, 0, 65535));
        }
        table.push_back(row);
    }
    if (table.empty()) {
        setError(error, QStringLiteral("no samples"));
        return std::nullopt;
    }
    return table;
}

namespace {
// Multiplies in 128 bits, where two 64-bit factors cannot overflow, and divides last to keep the
// fraction of a second: 15 tenths at 5 Hz give 75 / 10 = 7 lines, where dividing first would give
// 5.
std::uint64_t saturatingLineCount(std::uint64_t tenths, std::uint64_t rate) {
    const unsigned __int128 lines = static_cast<unsigned __int128>(tenths) * rate / 10;
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    return lines > kMax ? kMax : static_cast<std::uint64_t>(lines);
}

// seed_seq keeps 32 bits of each value, so both 64-bit numbers are passed in halves. Channels use
// their number as stream and garbage uses 1000, so turning garbage on does not shift any channel's
// samples.
std::mt19937_64 seeded(std::uint64_t seed, std::uint64_t block, std::uint32_t stream) {
    std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                      static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(block >> 32),
                      stream};
    return std::mt19937_64(seq);
}

// No hexadecimal digit, so a garbage line never reads as counts, and no 'e', so never as "end".
constexpr std::string_view kGarbageChars =
    "ghijklmnopqrstuvwxyzGHIJKLMNOPQRSTUVWXYZ!#$%&*+/=?@^_~ ";
} // namespace

// The initialisers read plan_, not the parameter, which has been moved from. This relies on plan_
// being declared before lineCount_ and garbageRng_.
BlockSource::BlockSource(BlockPlan plan)
    : plan_(std::move(plan)),
      lineCount_(saturatingLineCount(plan_.request.tenths, plan_.request.rateHz)),
      garbageRng_(seeded(plan_.seed, plan_.blockNumber, 1000)) {
    if (plan_.faults.noEndLine)
        lineCount_ = std::numeric_limits<std::uint64_t>::max();
    const double rate = static_cast<double>(plan_.request.rateHz);
    for (int number = 1; number <= kChannelCount; ++number) {
        // Bit 0 is channel 1, so mask 5 selects channels 1 and 3. A position in channels_ is
        // therefore not a channel number, which is why each entry stores its own.
        if (!(plan_.request.mask & (1u << (number - 1))))
            continue;
        Channel channel;
        channel.number = number;
        channel.signal = plan_.channelSignals[number - 1];
        channel.offset = channel.signal.offset.value_or(defaultOffset(number));
        channel.rng = seeded(plan_.seed, plan_.blockNumber, static_cast<std::uint32_t>(number));
        // At rate 0 the defaults stay: no bursts and no correlation, and no division by zero.
        if (rate > 0) {
            const double perSecond =
                channel.signal.burstsPerSecond.value_or(defaultBurstsPerSecond(number));
            // Chance that a burst starts at a given sample: 2 bursts per second at 1000 Hz give
            // 0.002.
            channel.burstChance = std::min(1.0, perSecond / rate);
            // 0.02 s at 1000 Hz is 20 samples; at 10 Hz it rounds to 0 and is raised to 1, so a
            // burst that starts is seen.
            channel.burstSamples =
                std::max<std::uint64_t>(1, std::llround(channel.signal.burstSeconds * rate));
            channel.phi = ar1Coefficient(channel.signal.integralSeconds, rate);
        }
        channels_.push_back(std::move(channel));
    }
}

// Advances the channel's generator and state, so it must run exactly once per channel and line,
// with index rising from 0.
int BlockSource::count(Channel& channel, std::uint64_t index) {
    const ChannelSignal& signal = channel.signal;
    const double rate = static_cast<double>(plan_.request.rateHz);
    double value = channel.offset;
    switch (signal.kind) {
    case SignalKind::Noise:
        value += signal.noise * channel.normal(channel.rng);
        break;
    case SignalKind::Sine: {
        const double t = rate > 0 ? static_cast<double>(index) / rate : 0.0;
        value += signal.amplitude * std::sin(2.0 * std::numbers::pi * signal.frequencyHz * t) +
                 signal.noise * channel.normal(channel.rng);
        break;
    }
    case SignalKind::Constant:
        break;
    case SignalKind::Bursts: {
        // A start is drawn only while no burst runs, so bursts never overlap. The sample that
        // starts one already belongs to it, and the burst lasts exactly burstSamples samples.
        if (channel.burstLeft == 0 &&
            std::generate_canonical<double, 53>(channel.rng) < channel.burstChance)
            channel.burstLeft = channel.burstSamples;
        const bool inBurst = channel.burstLeft > 0;
        if (inBurst)
            --channel.burstLeft;
        value += (inBurst ? signal.amplitude : signal.noise) * channel.normal(channel.rng);
        break;
    }
    case SignalKind::Ramp:
        return static_cast<int>(index % 65536);
    case SignalKind::Replay:
        // The table repeats when the block is longer: with 100 rows, index 250 reads row 50.
        // Without a table the channel stays at its offset.
        if (plan_.replay && !plan_.replay->empty())
            return (*plan_.replay)[index % plan_.replay->size()][channel.number - 1];
        break;
    case SignalKind::Ar1: {
        // The first sample drawn from the stationary law, so a block has no start-up.
        const double e = channel.normal(channel.rng);
        // The factor sqrt(1 - phi^2) keeps the variance constant: for phi = 0.6 the old state
        // contributes 0.36 and the new draw 0.64 of noise^2.
        channel.state = index == 0
                            ? signal.noise * e
                            : channel.phi * channel.state +
                                  signal.noise * std::sqrt(1.0 - channel.phi * channel.phi) * e;
        value += channel.state;
        break;
    }
    case SignalKind::King: {
        // A negative velocity raised to a fractional power would be NaN, hence the floor at 0; the
        // square root below is guarded likewise. The result replaces the offset. The defaults at
        // 10 m/s without turbulence give about 2.034 V, near 12954 counts.
        const double u = std::max(0.0, signal.velocity *
                                           (1.0 + signal.turbulence * channel.normal(channel.rng)));
        value = std::sqrt(std::max(0.0, signal.kingA + signal.kingB * std::pow(u, signal.kingN))) /
                signal.voltsPerCount;
        break;
    }
    }
    // Clamped while still a double, since converting an out-of-range double to int is undefined.
    return static_cast<int>(std::clamp(std::round(value), 0.0, 65535.0));
}

double ar1Coefficient(double integralSeconds, double rateHz) {
    const double samples = 2.0 * integralSeconds * rateHz;
    // 0.01 s at 1000 Hz gives samples = 20 and phi = 19 / 21, about 0.905. At 50 Hz samples is 1
    // and phi is 0; the test keeps phi from going negative below that.
    return samples > 1.0 ? (samples - 1.0) / (samples + 1.0) : 0.0;
}

void BlockSource::appendNextLine(std::string& out) {
    if (atEnd())
        return;
    const std::uint64_t index = produced_++;
    // Signals use the 0-based index, faults the 1-based number.
    const std::uint64_t number = index + 1;
    const Faults& faults = plan_.faults;
    // out may already hold unsent lines; the faults below edit only from here on.
    const std::size_t lineStart = out.size();
    // Every sample is drawn even when a fault replaces the line, so the other lines stay
    // the same as without the fault.
    for (Channel& channel : channels_) {
        int value = count(channel, index);
        if (channel.number == faults.clipChannel)
            value = std::clamp(faults.clipCount, 0, 65535);
        protocol::appendGroup(out, value);
    }
    // Takes precedence over the two single-line faults. The test for > 0 also guards the modulo.
    if (faults.shortLineEvery > 0 &&
        number % static_cast<std::uint64_t>(faults.shortLineEvery) == 0) {
        out.resize(lineStart);
        out += kShortLine;
    } else {
        // max() turns a negative setting into 0, which no line number equals; cast directly, -1
        // would become a huge line number.
        if (number == static_cast<std::uint64_t>(std::max(faults.notHexLine, 0))) {
            // Pads a line shorter than the group, such as one with no channels, so that replace()
            // stays in range; max() keeps a longer line whole.
            out.resize(std::max(out.size(), lineStart + 4), '0');
            out.replace(lineStart, 4, kNotHexGroup);
        }
        if (number == static_cast<std::uint64_t>(std::max(faults.notUtf8Line, 0))) {
            out.resize(std::max(out.size(), lineStart + 2), '0');
            out[lineStart] = '\xFF';
            out[lineStart + 1] = '\xFE';
        }
    }
    out += '\n';
    // Comes after the line feed, so garbage is a line of its own. It does not count in produced_.
    if (faults.garbageEvery > 0 && number % static_cast<std::uint64_t>(faults.garbageEvery) == 0)
        appendGarbage(out);
}

void BlockSource::appendGarbage(std::string& out) {
    std::uniform_int_distribution<std::size_t> length(1, 24);
    // Both bounds are inclusive, hence the size minus one.
    std::uniform_int_distribution<std::size_t> pick(0, kGarbageChars.size() - 1);
    const std::size_t n = length(garbageRng_);
    for (std::size_t i = 0; i < n; ++i)
        out += kGarbageChars[pick(garbageRng_)];
    out += '\n';
}

// State survives between calls: "<Q" returns nothing, and a following "><" returns "<Q>" and
// leaves "<" pending.
std::vector<std::string> CommandSplitter::feed(std::string_view bytes) {
    std::vector<std::string> commands;
    for (const char c : bytes) {
        if (c == '<') {
            partial_.assign(1, c);
            inCommand_ = true;
        } else if (inCommand_) {
            partial_ += c;
            if (c == '>') {
                commands.push_back(std::move(partial_));
                // A moved-from string has unspecified contents, so it is emptied explicitly.
                partial_.clear();
                // Bounds partial_ when no '>' arrives. After the drop, bytes are ignored until the
                // next '<'.
                inCommand_ = false;
            } else if (partial_.size() > kMaxCommand) {
                clear();
            }
        }
    }
    return commands;
}

// Forgets a half-received command, so that bytes arriving after a reset or a new start are not
// joined to it.
void CommandSplitter::clear() {
    partial_.clear();
    inCommand_ = false;
}

} // namespace korvane::sim
