// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the simulated board sends, without any I/O: the signal of each channel, the faults
// it can show on purpose, the lines of one block, and the splitting of the host's byte
// stream into commands. Plain values; a BlockSource or CommandSplitter is used by one
// thread at a time, the free functions are safe from any thread.

#include "device/protocol/protocol.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::sim {

using protocol::kChannelCount;
inline constexpr char kShortLine[] = "ABC";
inline constexpr char kNotHexGroup[] = "12G4";

enum class SignalKind {
    Noise,    // offset + Gaussian noise
    Sine,     // offset + amplitude sin(2π f t) + noise
    Constant, // offset
    Bursts,   // quiet noise with occasional strong bursts of noise
    Ramp,     // the line index modulo 65536, to check order and completeness
    Replay,   // the channel's column of a replay file
    King,     // a hot wire in a tunnel: counts of sqrt(A + B U^n) at a fluctuating velocity U
    // offset + a stationary first-order autoregressive noise of standard deviation `noise`
    // and integral time scale `integralSeconds`: a known standard error of the mean.
    Ar1,
};

struct ChannelSignal {
    SignalKind kind = SignalKind::Noise;
    // Counts; unset takes the channel's own default, so channels differ out of the box.
    std::optional<double> offset;
    // Standard deviation in counts of the noise (Noise, Sine, quiet part of Bursts).
    double noise = 40.0;
    // Sine amplitude, or the standard deviation inside a burst, in counts.
    double amplitude = 1000.0;
    double frequencyHz = 1.0;
    // Mean number of bursts per second; unset takes the channel's default.
    std::optional<double> burstsPerSecond;
    double burstSeconds = 0.02;
    // King: E^2 = A + B U^n in volts, with U the tunnel's velocity (m/s) times (1 +
    // turbulence x a standard normal draw), sent as round(E / voltsPerCount) counts.
    double kingA = 1.6, kingB = 0.9, kingN = 0.45;
    double velocity = 10.0;
    double turbulence = 0.02;
    double voltsPerCount = 0.000157;
    // Ar1: x[k+1] = phi x[k] + noise sqrt(1 - phi^2) e[k], phi = (2 T f - 1) / (2 T f + 1)
    // for T this integral time scale (s) at f samples per second (ar1Coefficient).
    double integralSeconds = 0.01;

    bool operator==(const ChannelSignal&) const = default;
};

// 20000 + 250 × (channel − 1) for channels 1..16.
double defaultOffset(int channel);
// 0.5 × channel: channels differ in how often they burst, hence in intermittency.
double defaultBurstsPerSecond(int channel);

std::optional<SignalKind> signalKindFromName(QStringView name);

// The lag-one correlation phi of the Ar1 signal: its autocorrelation phi^k integrated by the
// trapezoid rule, sum(phi^k) - 1/2 = (1 + phi) / (2 (1 - phi)) samples, is the integral time
// scale T f, so that the variance of an n-sample mean, noise^2 (1 + phi) / (n (1 - phi)),
// is noise^2 2 T / (n / f). 0 for T f <= 1/2 (white noise).
double ar1Coefficient(double integralSeconds, double rateHz);

// "kind[,key=value...]" with kind noise|sine|constant|bursts|ramp|replay|king|ar1 and keys
// offset, noise, amplitude, frequency, bursts (per second), burst-length (seconds), for king
// king-a, king-b, king-n, velocity (m/s), turbulence, volts-per-count, and for ar1
// integral-time (seconds).
std::optional<ChannelSignal> parseSignal(QStringView text, QString* error = nullptr);

// Misbehaviour on request. Counts of lines are 1-based data lines of a block; 0 or -1
// switch a fault off as noted.
struct Faults {
    int silenceAfterLines = -1;        // then no more lines and no end line; -1: off
    int wrongIdentifications = 0;      // first K replies to "<Q>" lack "CTA"; -1: all of them
    bool silentIdentification = false; // "<Q>" is never answered
    int identificationDelayMs = 0;     // each reply to "<Q>" comes this late; 0: at once
    int shortLineEvery = 0;            // every Mth data line is "ABC"; 0: off
    int notHexLine = 0;                // this data line's first group is "12G4"; 0: off
    int notUtf8Line = 0;               // this data line starts with bytes 0xFF 0xFE; 0: off
    int clipChannel = 0;               // this channel (1..16) reads clipCount; 0: off
    int clipCount = 60000;
    int garbageEvery = 0;      // a garbage line follows every Gth data line; 0: off
    int vanishAfterLines = -1; // the port disappears after this many lines; -1: off
    int maxRateHz = 0;         // the board cannot send faster than this; 0: no limit
    bool noEndLine = false;    // a block goes on for ever, without an end line; stops ignored

    bool operator==(const Faults&) const = default;
};

// One replayed sample: the counts of channels 1..16.
using ReplayRow = std::array<std::uint16_t, kChannelCount>;
using ReplayTable = std::vector<ReplayRow>;

// A replay file's text: one sample per line, 16 whitespace-separated decimal counts.
// Blank lines and lines starting with '#' are skipped; counts are clamped to 0..65535.
std::optional<ReplayTable> parseReplay(QByteArrayView text, QString* error = nullptr);

struct BlockPlan {
    protocol::StartRequest request;
    std::array<ChannelSignal, kChannelCount> channelSignals;
    std::shared_ptr<const ReplayTable> replay; // needed by Replay channels only
    std::uint64_t seed = 1;
    std::uint64_t blockNumber = 0; // mixed into the seed so successive blocks differ
    Faults faults;
};

// The lines of one block in order. Each channel draws from its own generator seeded by
// (seed, block, channel), so a channel's samples do not depend on which others are acquired.
class BlockSource {
public:
    explicit BlockSource(BlockPlan plan);

    // tenths × rate / 10 data lines (saturating); without end under the no-end-line fault.
    std::uint64_t lineCount() const { return lineCount_; }
    std::uint64_t linesProduced() const { return produced_; }
    bool atEnd() const { return produced_ >= lineCount_; }
    const Faults& faults() const { return plan_.faults; }

    // Appends the next data line with its line feed, and the garbage line that follows it
    // when that fault asks for one. Does nothing at the end.
    void appendNextLine(std::string& out);

private:
    struct Channel {
        int number = 0;
        ChannelSignal signal;
        double offset = 0.0;
        std::mt19937_64 rng;
        std::normal_distribution<double> normal;
        double burstChance = 0.0;
        std::uint64_t burstSamples = 1;
        std::uint64_t burstLeft = 0;
        double phi = 0.0; // Ar1: the lag-one correlation at this rate
        double state = 0.0;
    };
    int count(Channel& channel, std::uint64_t index);
    void appendGarbage(std::string& out);

    BlockPlan plan_;
    std::vector<Channel> channels_;
    std::uint64_t lineCount_ = 0;
    std::uint64_t produced_ = 0;
    std::mt19937_64 garbageRng_;
};

// Finds "<...>" commands in a byte stream that has no terminators; commands may arrive
// split across reads or back to back. Bytes outside a command are ignored, a '<' inside a
// command starts it afresh, and an overlong command is dropped.
class CommandSplitter {
public:
    static constexpr std::size_t kMaxCommand = 256;
    std::vector<std::string> feed(std::string_view bytes);
    void clear();

private:
    std::string partial_;
    bool inCommand_ = false;
};

} // namespace korvane::sim
