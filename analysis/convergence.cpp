// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/convergence.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace korvane::analysis {

namespace {

// Four significant figures, in the C locale.
std::string figure(double v) {
    // Four significant figures need at most eleven characters, as in "-1.235e-308", so the
    // conversion always fits. From 10000 on the general form turns to an exponent: 12345.6 gives
    // "1.235e+04".
    char buf[40];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 4);
    return std::string(buf, res.ptr);
}

void setError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

std::string lowered(std::string_view text) {
    std::string out;
    // The cast matters: std::tolower is undefined for a negative char, which bytes above 127 can
    // be.
    for (char c : text)
        out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result is a view into the caller's characters and must not outlive them.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<ConvergenceQuantity> parseConvergenceQuantity(std::string_view text,
                                                            std::string* error) {
    // Owns the characters that rest points into, so it has to live until parsing ends; the
    // messages quote the text as it was given.
    const std::string all = lowered(trimmed(text));
    std::string_view rest = all;
    ConvergenceQuantity q;
    if (rest.starts_with("velocity")) {
        q.velocity = true;
        rest.remove_prefix(8);
        const std::string_view after = trimmed(rest);
        // Equal sizes mean that no space followed the word. A bare "velocity" leaves rest empty,
        // passes here and is refused by the "ch" test below.
        if (after.size() == rest.size() && !rest.empty()) { // "velocitych3"
            setError(error, "\"" + std::string(text) + "\" is not \"chN\" or \"velocity chN\"");
            return std::nullopt;
        }
        rest = after;
    }
    int channel = 0;
    const char* end = rest.data() + rest.size();
    // The prefix is tested first, so that data() + 2 stays inside the text. Digits must run to the
    // end, which refuses "ch3x"; "ch" alone would pass that test with nothing read, hence the size
    // check. A number too large for int leaves channel at 0, which the range check refuses.
    if (!rest.starts_with("ch") || std::from_chars(rest.data() + 2, end, channel).ptr != end ||
        rest.size() == 2) {
        setError(error, "\"" + std::string(text) + "\" is not \"chN\" or \"velocity chN\"");
        return std::nullopt;
    }
    if (channel < 1 || channel > 16) {
        setError(error, "channel " + std::to_string(channel) + " is not from 1 to 16");
        return std::nullopt;
    }
    q.channel = channel;
    return q;
}

std::string quantityName(const ConvergenceQuantity& quantity) {
    return (quantity.velocity ? "velocity ch" : "ch") + std::to_string(quantity.channel);
}

std::string goalProblem(const ConvergenceGoal& goal) {
    if (!std::isfinite(goal.targetPercent) || !(goal.targetPercent > 0) || goal.targetPercent > 100)
        return "the target must be a percentage above 0 and at most 100";
    if (goal.maxBlocks < 1 || goal.maxBlocks > 100000)
        return "the maximum number of blocks must be a whole number from 1 to 100000";
    return {};
}

ConvergenceBlock convergenceBlock(const TurbulenceStatistics& statistics, double sampleRate) {
    ConvergenceBlock b;
    b.samples = statistics.samples;
    b.sampleRate = sampleRate;
    // Below two samples mean and stdev stay NaN, which pooledConvergence reports as
    // BlockUndefined; a time scale that is not positive likewise stays NaN and becomes
    // IntegralUndefined.
    if (statistics.samples >= 2) {
        b.mean = statistics.mean;
        b.stdev = statistics.stdev;
    }
    if (std::isfinite(statistics.integralTimeScale) && statistics.integralTimeScale > 0)
        b.integralTimeScale = statistics.integralTimeScale;
    return b;
}

Convergence pooledConvergence(const std::vector<ConvergenceBlock>& blocks,
                              const ConvergenceGoal& goal) {
    Convergence c;
    c.blocks = int(blocks.size());
    // The exit for every unconverged result with at least one block: the state stays GoingOn until
    // the block count reaches the maximum. Undefined figures therefore cannot keep a point running
    // for ever.
    const auto decide = [&] {
        if (c.blocks >= goal.maxBlocks)
            c.state = ConvergenceState::MaxBlocks;
        return c;
    };
    if (blocks.empty()) {
        c.note = ConvergenceNote::NoBlocks;
        return c;
    }
    double samples = 0, sum = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const ConvergenceBlock& b = blocks[i];
        // One unusable block ends the pooling, since leaving it out would give a mean of only some
        // of the blocks. The mean is still NaN at this point.
        if (b.samples < 2 || !std::isfinite(b.mean) || !std::isfinite(b.stdev) ||
            !(b.sampleRate > 0) || !std::isfinite(b.sampleRate)) {
            c.note = ConvergenceNote::BlockUndefined;
            c.noteBlock = int(i) + 1;
            return decide();
        }
        samples += double(b.samples);
        sum += double(b.samples) * b.mean;
        c.seconds += double(b.samples) / b.sampleRate;
    }
    c.mean = sum / samples;
    // Every sample's deviation from the pooled mean: the spread within the blocks and that of
    // their means about it, so that a drift from block to block widens the standard error.
    double squares = 0;
    // Two blocks of 100 samples with means 9 and 11 and stdev 1 pool to mean 10 and squares 2 *
    // (99 + 100) = 398, so the stdev is sqrt(398 / 199), about 1.41 instead of 1.
    for (const ConvergenceBlock& b : blocks) {
        const double d = b.mean - c.mean;
        squares += double(b.samples - 1) * b.stdev * b.stdev + double(b.samples) * d * d;
    }
    // Each block passed the check for two samples, so the divisor is at least 1.
    c.stdev = std::sqrt(squares / (samples - 1));
    double weighted = 0;
    // A separate pass, so that the pooled mean, stdev and seconds are already set when a block
    // without a time scale ends it.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const ConvergenceBlock& b = blocks[i];
        if (!std::isfinite(b.integralTimeScale) || !(b.integralTimeScale > 0)) {
            c.note = ConvergenceNote::IntegralUndefined;
            c.noteBlock = int(i) + 1;
            return decide();
        }
        weighted += double(b.samples) / b.sampleRate * b.integralTimeScale;
    }
    c.integralTimeScale = weighted / c.seconds;
    // With 10 s of record and a scale of 0.005 s there are 10 / 0.01 = 1000 independent samples; a
    // stdev of 2 then gives a standard error of about 0.063, or 0.63 % of a mean of 10.
    c.independentSamples = c.seconds / (2.0 * c.integralTimeScale);
    c.standardError = c.stdev / std::sqrt(c.independentSamples);
    // Zero inside the mean's own two-standard-error band: even its sign is not known, and a
    // relative error says nothing.
    if (!(std::abs(c.mean) > 2.0 * c.standardError)) {
        c.note = ConvergenceNote::MeanNearZero;
        return decide();
    }
    // The test above rules out a zero mean, so the division is defined and the percentage is below
    // 50.
    c.percent = 100.0 * c.standardError / std::abs(c.mean);
    // Tested before the block limit, so a point that reaches the target on its last permitted
    // block counts as converged. A percentage equal to the target does not.
    if (c.percent < goal.targetPercent) {
        c.state = ConvergenceState::Converged;
        return c;
    }
    return decide();
}

std::string convergenceStateName(ConvergenceState state) {
    switch (state) {
    case ConvergenceState::GoingOn:
        return "going on";
    case ConvergenceState::Converged:
        return "converged";
    case ConvergenceState::MaxBlocks:
        return "max reached";
    }
    return {};
}

std::string convergenceNoteText(const Convergence& c) {
    switch (c.note) {
    case ConvergenceNote::None:
        return {};
    case ConvergenceNote::NoBlocks:
        return "no block taken yet";
    case ConvergenceNote::BlockUndefined:
        return "block " + std::to_string(c.noteBlock) +
               " has no mean or spread of the quantity, so there is no standard error";
    case ConvergenceNote::IntegralUndefined:
        return "the integral time scale of block " + std::to_string(c.noteBlock) +
               " is undefined, so there is no standard error";
    case ConvergenceNote::MeanNearZero:
        return "the mean is within twice its standard error of zero, so there is no percentage";
    }
    return {};
}

std::string convergenceText(const Convergence& c, const ConvergenceGoal& goal,
                            const ConvergenceQuantity& quantity) {
    std::string figures;
    if (std::isfinite(c.mean))
        figures = ": mean " + figure(c.mean);
    if (std::isfinite(c.standardError))
        figures += ", standard error " + figure(c.standardError);
    const std::string target = "target " + figure(goal.targetPercent) + " %";
    // Without a percentage the note's phrase takes its place, so the line still says why the
    // decision lacks one.
    if (std::isfinite(c.percent))
        figures += " (" + figure(c.percent) + " %, " + target + ")";
    else
        figures += " (" + target + "; " + convergenceNoteText(c) + ")";
    const std::string name = quantityName(quantity);
    const std::string blocks = std::to_string(c.blocks) + (c.blocks == 1 ? " block" : " blocks") +
                               " (" + figure(c.seconds) + " s)";
    switch (c.state) {
    case ConvergenceState::Converged:
        return "Converged: " + name + " after " + blocks + figures + ".";
    case ConvergenceState::MaxBlocks:
        return "Not converged: the maximum of " + std::to_string(goal.maxBlocks) +
               " blocks is reached; " + name + " after " + blocks + figures + ".";
    case ConvergenceState::GoingOn:
        break;
    }
    return "Convergence of " + name + ", block " + std::to_string(c.blocks) + " of at most " +
           std::to_string(goal.maxBlocks) + figures + ": going on.";
}

} // namespace korvane::analysis
