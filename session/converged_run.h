// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A sample run "until converged": sample runs taken one after another, each a run as any
// other (its files, record and run number), until the standard error of the named
// quantity's mean pooled over them is below the target or the maximum number of blocks is
// reached (analysis/convergence.h decides). The window's check box and the control socket
// start it; Stop makes the block in flight the last. Thread contract: the session's thread.

#include "analysis/convergence.h"
#include "session/acquisition_session.h"

#include <QObject>

#include <functional>
#include <optional>
#include <vector>

namespace korvane {

// The quantity's figures in a processed sample block, or why there are none (the channel
// not acquired, no calibration in use for a velocity).
struct QuantityBlock {
    std::optional<analysis::ConvergenceBlock> block;
    QString missing;
};
QuantityBlock quantityBlock(const ProcessedBlock& processed,
                            const analysis::ConvergenceQuantity& quantity);

// The window's fields of a run until converged: the quantity ("ch3", "velocity ch3"), the
// target (% of |mean|) and the maximum of blocks; unset with the reason for the panes.
std::optional<analysis::ConvergenceAsk> convergeAskFromFields(const QString& quantity,
                                                              const QString& targetPercent,
                                                              const QString& maxBlocks,
                                                              QString* error);

// How a run until converged stands after a block, or how it ended.
struct ConvergeOutcome {
    analysis::ConvergenceAsk ask;
    analysis::Convergence figures;
    bool ended = false;
    QString stopped; // why it ended before the decision (Stop, a refused block, a lost board)
};

class ConvergedRun : public QObject {
    Q_OBJECT
public:
    // `startBlock` asks the session for one sample run as the fields hold it now (the run
    // number moves on after each saved block).
    using StartBlock = std::function<Answer()>;
    ConvergedRun(AcquisitionSession& session, StartBlock startBlock, QObject* parent = nullptr);

    // The first block; refused for a goal that cannot be used, or as the sample run is.
    Answer start(const analysis::ConvergenceAsk& ask);
    // The block in flight is the last one.
    void stop() { stopAsked_ = active_; }
    bool active() const { return active_; }
    // After every block and at the end; unset before the first run.
    const std::optional<ConvergeOutcome>& outcome() const { return outcome_; }

signals:
    void progressed(const korvane::ConvergeOutcome& outcome);
    void ended(const korvane::ConvergeOutcome& outcome);

private:
    void onBlock(const ProcessedBlock& processed);
    void onPhase(Phase phase);
    void next();
    void finish(const QString& stopped);

    AcquisitionSession& session_;
    StartBlock startBlock_;
    analysis::ConvergenceAsk ask_;
    std::vector<analysis::ConvergenceBlock> blocks_;
    std::optional<ConvergeOutcome> outcome_;
    QString missing_; // why the last block gave no figures
    bool active_ = false, stopAsked_ = false;
    bool awaiting_ = false; // a block of ours is in flight
    std::size_t blocksBefore_ = 0;
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::ConvergeOutcome)
