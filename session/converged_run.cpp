// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/converged_run.h"

#include <QTimer>

#include <algorithm>

namespace korvane {

// Repeats sample blocks until a quantity's pooled mean is known well enough, driven by two session
// signals. start() launches the first block; onBlock pools each block's figures and reports them;
// onPhase sees the block end and either finishes or queues next(), which launches another. Both
// handlers ignore signals unless awaiting_ says a block of this run is in flight. The figures must
// come before the session leaves the block's phases, because onPhase compares the count with
// blocksBefore_ to learn whether the block gave any.
QuantityBlock quantityBlock(const ProcessedBlock& processed,
                            const analysis::ConvergenceQuantity& quantity) {
    const QString name = QString::fromStdString(analysis::quantityName(quantity));
    // The channels and their analyses run in parallel: with channels {2, 5}, channel 5 gives k =
    // 1. An absent channel, a null analysis or one too short for k gives the reason instead.
    const auto find = [&](const std::vector<int>& channels, const BlockAnalysis* analysis,
                          const QString& why) -> QuantityBlock {
        const auto it = std::find(channels.begin(), channels.end(), quantity.channel);
        const auto k = std::size_t(it - channels.begin());
        if (it == channels.end() || !analysis || k >= analysis->size())
            return {std::nullopt, why};
        return {analysis::convergenceBlock((*analysis)[k].statistics, processed.sampleRate), {}};
    };
    if (!processed.result)
        return {std::nullopt, "no block arrived"};
    if (quantity.velocity) {
        if (!processed.velocity)
            return {std::nullopt, name + ": no channel of the block has a calibration in use"};
        return find(processed.velocity->channels, processed.velocityAnalysis.get(),
                    name + ": the channel has no calibration in use, or was not acquired");
    }
    return find(processed.result->actualChans, processed.analysis.get(),
                name + ": the channel was not acquired");
}

std::optional<analysis::ConvergenceAsk> convergeAskFromFields(const QString& quantity,
                                                              const QString& targetPercent,
                                                              const QString& maxBlocks,
                                                              QString* error) {
    // error must point to a string, as both failing paths write through it; it is left untouched
    // on success.
    analysis::ConvergenceAsk ask;
    std::string why;
    const auto q = analysis::parseConvergenceQuantity(quantity.toStdString(), &why);
    if (!q) {
        *error = "Until converged: the quantity " + QString::fromStdString(why);
        return std::nullopt;
    }
    ask.quantity = *q;
    bool targetOk = false, maxOk = false;
    ask.goal.targetPercent = targetPercent.trimmed().toDouble(&targetOk);
    ask.goal.maxBlocks = maxBlocks.trimmed().toInt(&maxOk);
    // Text that is no number converts to 0, so the verdict on it is replaced below by one about
    // the field itself. With both fields unreadable the target's message wins.
    std::string problem = analysis::goalProblem(ask.goal);
    if (!targetOk)
        problem = "the target must be a percentage above 0 and at most 100";
    else if (!maxOk)
        problem = "the maximum number of blocks must be a whole number from 1 to 100000";
    if (!problem.empty()) {
        *error = "Until converged: " + QString::fromStdString(problem);
        return std::nullopt;
    }
    return ask;
}

ConvergedRun::ConvergedRun(AcquisitionSession& session, StartBlock startBlock, QObject* parent)
    : QObject(parent), session_(session), startBlock_(std::move(startBlock)) {
    QObject::connect(&session_, &AcquisitionSession::blockProcessed, this,
                     [this](const ProcessedBlock& b) { onBlock(b); });
    QObject::connect(&session_, &AcquisitionSession::phaseChanged, this,
                     [this](Phase phase) { onPhase(phase); });
}

Answer ConvergedRun::start(const analysis::ConvergenceAsk& ask) {
    if (active_)
        return {"a run until converged is already going on"};
    if (const std::string problem = analysis::goalProblem(ask.goal); !problem.empty())
        return {"until converged: " + QString::fromStdString(problem)};
    // awaiting_ is still false during this call, so phase changes emitted inside it are ignored.
    // The state is reset only after acceptance, which leaves the previous outcome readable when
    // the block is refused.
    const Answer a = startBlock_();
    if (!a.accepted())
        return a;
    ask_ = ask;
    blocks_.clear();
    outcome_.reset();
    missing_.clear();
    active_ = true;
    stopAsked_ = false;
    awaiting_ = true;
    blocksBefore_ = 0;
    return a;
}

void ConvergedRun::onBlock(const ProcessedBlock& processed) {
    if (!awaiting_ || !processed.result || processed.result->isZero || processed.result->viewing)
        return;
    const QuantityBlock q = quantityBlock(processed, ask_.quantity);
    if (!q.block) {
        // Kept for onPhase, which ends the run with this reason once the block is over.
        missing_ = q.missing;
        return;
    }
    blocks_.push_back(*q.block);
    ConvergeOutcome o;
    o.ask = ask_;
    // Pooled afresh over all blocks so far, not only the new one.
    o.figures = analysis::pooledConvergence(blocks_, ask_.goal);
    outcome_ = o;
    const QString text =
        QString::fromStdString(analysis::convergenceText(o.figures, ask_.goal, ask_.quantity));
    // A maximum reached is highlighted: the mean is not known to the precision asked.
    if (o.figures.state == analysis::ConvergenceState::MaxBlocks)
        session_.report(PaneOps{{PaneOp::Kind::Highlighted, QStringLiteral("WARNING\n")},
                                paneText(text + "\n")});
    else
        session_.report(text + "\n");
    emit progressed(o);
}

void ConvergedRun::onPhase(Phase phase) {
    // The block of ours has ended once the session holds no run and is out of its phases.
    if (!awaiting_ || session_.runInFlight() || phase == Phase::SampleRun ||
        phase == Phase::Stopping || phase == Phase::Processing || phase == Phase::Saving)
        return;
    // Cleared first, so further phase changes after the same block are not taken for the end of
    // another.
    awaiting_ = false;
    if (blocks_.size() == blocksBefore_)
        return finish(missing_.isEmpty() ? QString("no block arrived") : missing_);
    blocksBefore_ = blocks_.size();
    // The order of these checks matters: a block that reaches the decision after Stop was pressed
    // still ends the run as decided, without the warning. outcome_ is set here, since the count
    // has grown.
    if (outcome_->figures.state != analysis::ConvergenceState::GoingOn)
        return finish({});
    if (stopAsked_)
        return finish("stopped");
    if (phase != Phase::Idle)
        return finish(QString("the session is in %1").arg(phaseName(phase)));
    // After the other receivers of this change (the window's controls, a client's reply).
    QTimer::singleShot(0, this, [this] { next(); });
}

void ConvergedRun::next() {
    if (!active_)
        return;
    // Stop may have come between the queueing and this call, with no block in flight to be the
    // last.
    if (stopAsked_)
        return finish("stopped");
    const Answer a = startBlock_();
    if (!a.accepted())
        return finish(a.refusal);
    awaiting_ = true;
}

void ConvergedRun::finish(const QString& stopped) {
    // The flags fall before the signal goes out, so a receiver of ended can call start() again at
    // once; it is given the local copy, which such a restart does not touch.
    active_ = false;
    awaiting_ = false;
    // A run whose first block gave no figures has no outcome yet, so one holding just the ask is
    // used.
    ConvergeOutcome o = outcome_.value_or(ConvergeOutcome{ask_, {}, false, {}});
    o.ended = true;
    o.stopped = stopped;
    outcome_ = o;
    if (!stopped.isEmpty())
        session_.report(PaneOps{
            {PaneOp::Kind::Highlighted, QStringLiteral("WARNING\n")},
            paneText(QString("Until converged: ended after %1 block(s) without converging: %2.\n")
                         .arg(blocks_.size())
                         .arg(stopped))});
    emit ended(o);
}

} // namespace korvane
