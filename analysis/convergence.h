// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether the mean of a quantity over the blocks taken at a point is known to the precision
// asked: the blocks pooled into one mean, its standard error from the integral time scale
// (N_ind = T / (2 T_int)), and the decision to go on, to stop converged, or to stop at the
// maximum number of blocks (docs/analysis.md). Pure; safe from any thread.

#include "analysis/turbulence.h"

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::analysis {

// The quantity a point converges on: a channel's scaled value ("ch3"), or the velocity of
// a channel with a hot-wire calibration in use ("velocity ch3").
struct ConvergenceQuantity {
    int channel = 1; // 1 .. 16
    bool velocity = false;
    bool operator==(const ConvergenceQuantity&) const = default;
};

// "ch3", "velocity ch3" (case and spaces around the words do not matter); unset with the
// reason in `error` for anything else.
std::optional<ConvergenceQuantity> parseConvergenceQuantity(std::string_view text,
                                                            std::string* error = nullptr);
std::string quantityName(const ConvergenceQuantity& quantity);

struct ConvergenceGoal {
    double targetPercent = 1.0; // the standard error of the mean, in % of |mean|
    int maxBlocks = 20;
};
// What a point (or a sample run) asks: the quantity and the goal.
struct ConvergenceAsk {
    ConvergenceQuantity quantity;
    ConvergenceGoal goal;
};

// Empty when the goal can be used; otherwise why not.
std::string goalProblem(const ConvergenceGoal& goal);

// One block's figures of the quantity, as its turbulence statistics give them; NaN where a
// figure is undefined.
struct ConvergenceBlock {
    std::size_t samples = 0;
    double sampleRate = 0; // Hz
    double mean = std::numeric_limits<double>::quiet_NaN();
    double stdev = std::numeric_limits<double>::quiet_NaN();             // divisor n - 1
    double integralTimeScale = std::numeric_limits<double>::quiet_NaN(); // s
};
ConvergenceBlock convergenceBlock(const TurbulenceStatistics& statistics, double sampleRate);

enum class ConvergenceState {
    GoingOn,   // another block is needed
    Converged, // the standard error is below the target
    MaxBlocks, // the maximum number of blocks is taken without converging
};

// Why the pooled figures give no percentage, or no standard error at all.
enum class ConvergenceNote {
    None,
    NoBlocks,
    BlockUndefined,    // a block has no mean or spread (too few samples, not finite)
    IntegralUndefined, // a block's integral time scale is undefined
    MeanNearZero,      // |mean| within twice its standard error of zero (or zero)
};

struct Convergence {
    static constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    int blocks = 0;
    double seconds = 0; // T: the blocks' record lengths together
    double mean = kNaN;
    double stdev = kNaN;             // of every sample of the blocks together, divisor N - 1
    double integralTimeScale = kNaN; // s: the blocks' own, weighted by their lengths
    double independentSamples = kNaN;
    double standardError = kNaN;
    double percent = kNaN; // 100 standardError / |mean|
    ConvergenceState state = ConvergenceState::GoingOn;
    ConvergenceNote note = ConvergenceNote::None;
    int noteBlock = 0; // the block (from 1) a BlockUndefined or IntegralUndefined note is of
};

// The blocks of a point so far, in order, pooled; and the decision after the last.
Convergence pooledConvergence(const std::vector<ConvergenceBlock>& blocks,
                              const ConvergenceGoal& goal);

// "going on", "converged", "max reached": the series file's and the campaign file's words.
std::string convergenceStateName(ConvergenceState state);
// One line for the panes and the batch's output, e.g. "Converged: ch3 after 8 blocks
// (8 s): mean 20000.4, standard error 9.7 (0.049 %, target 0.05 %)."
std::string convergenceText(const Convergence& c, const ConvergenceGoal& goal,
                            const ConvergenceQuantity& quantity);
// Why there is no percentage (or no standard error), as a phrase; empty with a note None.
std::string convergenceNoteText(const Convergence& c);

} // namespace korvane::analysis
