// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/batch_runner.h"

#include "acquisition/save_folder.h"

#include "control/batch_plan.h"
#include "control/control_server.h"
#include "control/fields.h"
#include "control/headless_target.h"
#include "control/series_file.h"
#include "control/stop_signals.h"
#include "record/campaign_file.h"
#include "settings/settings_keys.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <set>
#include <string>

#ifdef Q_OS_WIN
#include <io.h>
// Both names take the stream's descriptor first, so the constructor's terminal test reads the same
// on each platform.
#define KORVANE_ISATTY _isatty
#define KORVANE_FILENO _fileno
#else
#include <fcntl.h>
#include <unistd.h>
#define KORVANE_ISATTY isatty
#define KORVANE_FILENO fileno
#endif

namespace korvane::automation {

namespace keys = settings::keys;

namespace {

// Runs the series as a state machine on the session's signals: each start sets step_ and returns,
// and the signal that answers it picks the next move. The path is prepare, start, then per point
// nextPoint, beginPoint and sample, with runEnded writing the row and goOn choosing between
// another block and the next point. finish is the one way out and sets done_, which the later
// callbacks test.
class BatchRunner : public QObject {
public:
    // options, session and target are kept by reference and must outlive the runner. Progress bars
    // are drawn only if the output stream is a terminal, which is asked once here.
    BatchRunner(const BatchOptions& options, Plan plan, AcquisitionSession& session,
                HeadlessTarget& target)
        : options_(options), plan_(std::move(plan)), session_(session), target_(target),
          tty_(KORVANE_ISATTY(KORVANE_FILENO(options.out)) != 0) {
        QObject::connect(&session_, &AcquisitionSession::phaseChanged, this,
                         [this](Phase phase) { onPhase(phase); });
        QObject::connect(&session_, &AcquisitionSession::panes, this,
                         [this](const PaneOps& ops) { onPanes(ops); });
        QObject::connect(&session_, &AcquisitionSession::progress, this,
                         [this](int percent) { progress(percent); });
        QObject::connect(&session_, &AcquisitionSession::runEnded, this,
                         [this](const RunEnd& end) { onRunEnded(end); });
        // Zero runs and blocks without a result are not kept, so a value in block_ belongs to the
        // sample run that writeRow is about to record.
        QObject::connect(&session_, &AcquisitionSession::blockProcessed, this,
                         [this](const ProcessedBlock& block) {
                             if (block.result && !block.result->isZero)
                                 block_ = block;
                         });
        // A failed save is only noted here. runEnded reads diskError_ after the row is written, so
        // the block still gets its row before the series ends.
        QObject::connect(&session_, &AcquisitionSession::filesSaved, this,
                         [this](const SaveOutcome& outcome) {
                             files_ = outcome;
                             diskError_ = diskError_ || !outcome.ok;
                         });
        // The folder cannot take the block's files: the series ends before the board is asked.
        QObject::connect(&session_, &AcquisitionSession::startRefused, this,
                         [this](const QString& reason) {
                             // No run is in flight after a refusal, so the step is cleared first
                             // and a late runEnded cannot be taken for this block's end.
                             step_ = Step::Idle;
                             fail(kDiskError, QString("points[%1]: %2").arg(point_).arg(reason));
                         });
        QObject::connect(
            &session_, &AcquisitionSession::recordSaved, this,
            [this](const RecordOutcome& outcome) { diskError_ = diskError_ || !outcome.ok; });
    }

    // Applies the plan's settings and opens the series file; an error ends the run at once.
    bool prepare() {
        // The fields are set in the plan's order and the first refusal ends the run, before the
        // board is connected.
        for (const auto& [key, text] : plan_.settings)
            if (const QString refusal = target_.setField(key, text); !refusal.isEmpty())
                return failed(kPlanError, "settings." + key + ": " + refusal);
        // This snapshot has to follow the plan's settings: nextPoint goes back to it between
        // points, and seriesChannels lays each point's settings over it.
        base_ = currentFields();
        if (const QString problem = checkFields("settings"); !problem.isEmpty())
            return failed(kPlanError, problem);
        channels_ = seriesChannels();
        // Only calibrated channels that the series acquires get velocity columns. The list is
        // taken once, so a row has the same columns as the header, and it is sorted because the
        // calibrations may come in another order.
        for (const hotwire::ProbeCalibration& c : session_.velocitySetup().calibrations)
            if (std::find(channels_.begin(), channels_.end(), c.channel) != channels_.end())
                velocityChannels_.push_back(c.channel);
        std::sort(velocityChannels_.begin(), velocityChannels_.end());
        const QString dir = target_.field(QString(keys::kDir));
        const QDateTime now = QDateTime::currentDateTime();
        const QString name = seriesFileName(target_.field(QString(keys::kPrefix)), now);
        // Each block's start checks the folder for its own files; this one is for the series.
        if (const QString problem = saveFolderProblem(dir, 0); !problem.isEmpty())
            return failed(kDiskError, problem);
        series_.setFileName(QDir(dir).filePath(name));
        // NewOnly makes the open fail if the name is already there, so an earlier series file is
        // not overwritten. The header goes out at once, which also shows that the file can be
        // written before the board is asked.
        if (!series_.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
            !writeSeries(seriesHeader(channels_, velocityChannels_, plan_.converges())))
            return failed(kDiskError, QString("Cannot write the series file %1: %2")
                                          .arg(series_.fileName(), series_.errorString()));
        say(QString("Series file: %1\n").arg(QDir::toNativeSeparators(series_.fileName())));
        campaignPath_ = campaignFilePath(series_.fileName());
        campaign_.planSha256 = options_.planSha256;
        campaign_.channels = channels_;
        // The pressure is handed over before the first block. Unset in the plan, it is passed on
        // as unset.
        session_.setAirPressure(plan_.pressurePa);
        return true;
    }

    // Call it once prepare has returned true. The port in the options wins over the plan's, and
    // empty in both means the search. An accepted answer only says that the attempt has begun;
    // onPhase sees how it ends and goes to the first point.
    void start() {
        const QString port = options_.port.isEmpty() ? plan_.port : options_.port;
        say(port.isEmpty() ? QString("Searching for the board...\n")
                           : QString("Connecting to %1...\n").arg(port));
        step_ = Step::Connecting;
        if (const Answer a = target_.connectPort(port); !a.accepted())
            fail(kDeviceError, a.refusal);
    }

    // Asks the series to stop; a second call does nothing. A zero or sample run is told to stop,
    // and its end then comes through runEnded, which writes the row before goOn sees interrupted_.
    // With no run in flight no such signal would come, so the series is finished here.
    void interrupt() {
        if (interrupted_ || done_)
            return;
        interrupted_ = true;
        endLine();
        say("Stopping: the block in flight is saved first.\n");
        // Any other run in flight is left to end by itself: neither branch finishes the series,
        // and goOn or beginPoint does so later.
        if (session_.phase() == Phase::ZeroRun || session_.phase() == Phase::SampleRun) {
            session_.stopSample();
            return;
        }
        if (!session_.runInFlight())
            finish(kInterrupted);
    }

    // Enter was pressed on the terminal.
    void enterPressed() {
        // An Enter typed at any other moment is dropped, so it cannot start a point early or be
        // saved up for the next one.
        if (step_ == Step::WaitingForEnter) {
            step_ = Step::Idle;
            beginPoint();
        }
    }

    // The standard input ended: no Enter will come.
    void stdinEnded() {
        // Kept for later points too: nextPoint refuses a wait for Enter once this is set, as it
        // could not end.
        stdinEnded_ = true;
        if (step_ == Step::WaitingForEnter)
            fail(kPlanError, QString("points[%1].wait: \"enter\" needs a terminal, and the "
                                     "standard input has ended")
                                 .arg(point_));
    }

private:
    // What the series is waiting for. The same phase means different things in different steps:
    // Idle is a success while Connecting or Reconnecting, but does nothing by itself during a Zero
    // or Sample run. Idle as a step means that no answer is awaited. The timers test the step when
    // they fire, to see whether their wait is still the current one.
    enum class Step { Idle, Connecting, WaitingForEnter, Waiting, Zero, Sample, Reconnecting };

    // Handles the connection and the loss of the board between runs. Connecting and Reconnecting
    // take every phase for themselves, so the phases passed through on the way are ignored until
    // Idle or Disconnected settles the matter.
    void onPhase(Phase phase) {
        if (done_)
            return;
        if (step_ == Step::Reconnecting) {
            if (phase == Phase::Idle) {
                say("The board is back.\n");
                step_ = Step::Idle;
                // resume_ is emptied before the call, because the resumed step may lose the board
                // again and store a new function there while the old one is still running.
                std::exchange(resume_, {})();
            } else if (phase == Phase::Disconnected) {
                fail(kDeviceError, "The board was lost" + lastMessage_);
            }
            return;
        }
        if (step_ == Step::Connecting) {
            if (phase == Phase::Idle) {
                say("Connected.\n");
                step_ = Step::Idle;
                nextPoint();
            } else if (phase == Phase::Disconnected) {
                fail(kDeviceError, "Cannot connect to the board" + lastMessage_);
            }
            return;
        }
        // A run's end is told by runEnded, in the phase that follows it.
        if (step_ == Step::Zero || step_ == Step::Sample)
            return;
        // A lost board puts the session in Reconnecting (with the settings' "reconnect").
        const bool lost = phase == Phase::Disconnected || phase == Phase::Reconnecting;
        // A loss during a wait for Enter goes back to that wait. A loss in a timed wait goes on
        // with beginPoint when the board returns: the step is no longer Waiting, so the old timer
        // does nothing when it fires.
        if (lost && !session_.runInFlight())
            boardLost(step_ == Step::WaitingForEnter
                          ? std::function<void()>([this] { step_ = Step::WaitingForEnter; })
                          : std::function<void()>([this] { beginPoint(); }));
    }

    // The block in flight, if any, is saved and its row written before this. The series
    // waits for the board as long as the plan allows, then ends with the device error.
    void boardLost(std::function<void()> resume) {
        const double waitS = plan_.reconnectWaitSeconds;
        // Waiting makes sense only while the session itself is trying to reconnect. In the
        // Disconnected phase nothing would bring the board back, so the series ends at once, as it
        // does after an interrupt or with a wait of 0.
        if (waitS <= 0 || interrupted_ || session_.phase() != Phase::Reconnecting)
            return fail(kDeviceError, "The board was lost" + lastMessage_);
        step_ = Step::Reconnecting;
        resume_ = std::move(resume);
        endLine();
        say(QString("The board was lost: waiting up to %1 s for it to come back.\n").arg(waitS));
        // The timer is not cancelled when the board returns, so it carries the number of its loss.
        // With a wait of 60 s, a board lost at 0 s, back at 10 s and lost again at 40 s has the
        // first timer fire at 60 s: lostAt is 1 but losses_ is 2, so it is ignored, and the second
        // loss keeps its time until 100 s.
        QTimer::singleShot(int(waitS * 1000), this, [this, waitS, lostAt = ++losses_] {
            if (step_ == Step::Reconnecting && losses_ == lostAt && !done_)
                fail(kDeviceError,
                     QString("The board did not come back within %1 s").arg(waitS) + lastMessage_);
        });
    }

    // Views, and runs that end while the series awaits neither a zero run nor a block, do not move
    // the series on.
    void onRunEnded(const RunEnd& end) {
        if (done_ || end.kind == RunKind::View || (step_ != Step::Zero && step_ != Step::Sample))
            return;
        // A worker that failed left the block unsaved (its journal keeps it).
        if (end.reason == RunEndReason::Failed) {
            step_ = Step::Idle;
            return fail(kDiskError, QString("points[%1]: %2").arg(point_).arg(end.error));
        }
        runEnded();
    }

    // Picks warnings out of the text meant for the panes. A Highlighted operation marks the next
    // non-blank Append as a warning, unless a Clear comes between them. The flag is a member, so
    // the two may arrive in separate calls.
    void onPanes(const PaneOps& ops) {
        for (const PaneOp& op : ops) {
            if (op.kind == PaneOp::Kind::Highlighted) {
                warning_ = true;
            } else if (op.kind == PaneOp::Kind::Append && !op.text.trimmed().isEmpty()) {
                // The colon is stored with the text, so that an error sentence can add
                // lastMessage_ as it is and still read well when nothing has been said yet.
                lastMessage_ = ": " + op.text.trimmed();
                if (warning_) {
                    endLine();
                    std::fprintf(options_.err, "WARNING: %s\n", qPrintable(op.text.trimmed()));
                    std::fflush(options_.err);
                    warning_ = false;
                }
            } else if (op.kind == PaneOp::Kind::Clear) {
                warning_ = false;
            }
        }
    }

    void progress(int percent) {
        if (!tty_ || step_ != Step::Sample)
            return;
        // The bar has 20 places of 5 % each: 47 % gives 9 marks and 11 dots. The clamp keeps both
        // counts from going negative.
        const int filled = std::clamp(percent, 0, 100) / 5;
        const QString bar = QString(filled, '#') + QString(20 - filled, '.');
        // The carriage return draws over the previous bar, so the line has no end yet. barShown_
        // remembers this, and endLine closes the line before other text is printed.
        std::fprintf(options_.out, "\r%s [%s] %3d%%", qPrintable(blockName()), qPrintable(bar),
                     percent);
        std::fflush(options_.out);
        barShown_ = true;
    }

    void endLine() {
        if (barShown_) {
            std::fputs("\n", options_.out);
            barShown_ = false;
        }
    }

    QString blockName() const {
        const PlanPoint& p = plan_.points[point_];
        QString name = QString("block %1/%2").arg(blocksDone_ + 1).arg(totalBlocks());
        if (!p.label.isEmpty())
            name += " " + p.label;
        return name + " run " + target_.field("run");
    }

    // The most blocks the series can take, not a forecast: a converging point counts with its
    // maximum. One point of 3 repeats and one with max_blocks 20 give 23, though the second may
    // converge after 5.
    int totalBlocks() const {
        int n = 0;
        for (const PlanPoint& p : plan_.points)
            n += p.blockLimit();
        return n;
    }

    // Sets up the point at point_, or ends the series once point_ has passed the last one. The
    // previous point's fields go back, this point's are set, the result is checked as a whole, and
    // only then does the point's wait begin.
    void nextPoint() {
        if (point_ >= plan_.points.size())
            return plan_.calibration ? saveCalibration() : finish(kBatchDone);
        const PlanPoint& p = plan_.points[point_];
        // A point's settings hold for that point only: the plan's come back before the next.
        if (point_ > 0)
            for (const auto& [key, text] : plan_.points[point_ - 1].settings)
                if (key != "run")
                    target_.setField(key, base_.value(key));
        for (const auto& [key, text] : p.settings)
            if (const QString refusal = target_.setField(key, text); !refusal.isEmpty())
                return fail(kPlanError,
                            QString("points[%1].settings.%2: %3").arg(point_).arg(key, refusal));
        // Checked again for each point, because a point's own settings may turn saving off, empty
        // the folder or switch subtraction on.
        if (const QString problem = checkFields(QString("points[%1]").arg(point_));
            !problem.isEmpty())
            return fail(kPlanError, problem);
        if (const QString problem = checkConverge(p); !problem.isEmpty())
            return fail(kPlanError, QString("points[%1].converge: %2").arg(point_).arg(problem));
        // The count and the pooled blocks belong to one point. Left over from the last one, they
        // would mix its blocks into this point's mean.
        repeat_ = 0;
        pooled_.clear();
        convergence_.reset();
        if (p.wait == PlanPoint::Wait::Enter) {
            if (stdinEnded_)
                return fail(kPlanError, QString("points[%1].wait: \"enter\" needs a terminal, "
                                                "and the standard input has ended")
                                            .arg(point_));
            step_ = Step::WaitingForEnter;
            say(QString("Point %1%2: press Enter when ready.\n")
                    .arg(point_ + 1)
                    .arg(p.label.isEmpty() ? QString() : " (" + p.label + ")"));
#ifdef Q_OS_WIN
            std::string line; // no notifier for a console: the wait blocks, the board is idle
            if (!std::getline(std::cin, line))
                stdinEnded_ = true;
            step_ = Step::Idle;
            beginPoint();
#endif
        } else if (p.wait == PlanPoint::Wait::Seconds && p.waitSeconds > 0) {
            step_ = Step::Waiting;
            say(QString("Waiting %1 s...\n").arg(p.waitSeconds));
            // The step is tested again when the time is up: an interrupt or a lost board may have
            // ended this wait in the meantime.
            QTimer::singleShot(int(p.waitSeconds * 1000), this, [this] {
                if (step_ == Step::Waiting && !done_) {
                    step_ = Step::Idle;
                    beginPoint();
                }
            });
        } else {
            beginPoint();
        }
    }

    // Entered when the point's wait is over, and again if the board was lost in between, in which
    // case a zero run due here is asked for again. The blocks after the first go straight to
    // sample, so zeros come at most before a point and not between its repeats.
    void beginPoint() {
        if (interrupted_)
            return finish(kInterrupted);
        if (plan_.zeroBefore(point_)) {
            step_ = Step::Zero;
            say("Acquiring zeros...\n");
            if (const Answer a = target_.startZeroRun(); !a.accepted())
                refused(a);
            return;
        }
        sample();
    }

    // Starts one block. What the last block left behind is cleared first; otherwise a run that
    // delivers nothing would be written as a copy of the one before.
    void sample() {
        if (interrupted_)
            return finish(kInterrupted);
        step_ = Step::Sample;
        block_.reset();
        files_ = {};
        // A log gets a line for the start, where a terminal gets the moving bar.
        if (!tty_)
            say(blockName() + ": started\n");
        const PlanPoint& p = plan_.points[point_];
        RecordPlanPoint where;
        where.planSha256 = options_.planSha256;
        where.label = p.label;
        where.index = int(point_);
        where.repeat = repeat_;
        where.x = p.x;
        where.y = p.y;
        where.z = p.z;
        // The label, indices and position are handed over before the start, so that they are in
        // place for the run they describe.
        target_.setPlanPoint(where);
        if (const Answer a = plan_.calibration
                                 ? target_.takeCalibrationPoint(p.velocity, p.ambientC)
                                 : target_.startSampleRun();
            !a.accepted())
            refused(a);
    }

    // A calibration plan's end: the points of its channel fitted and the file written.
    void saveCalibration() {
        const PlanCalibration& pc = *plan_.calibration;
        CalibrationSave save;
        save.probe = pc.probe;
        save.channel = pc.channel;
        save.wireC = pc.wireC;
        save.overheatRatio = pc.overheatRatio;
        save.fit.kind = pc.king ? hotwire::FitKind::King : hotwire::FitKind::Polynomial;
        save.fit.order = pc.order;
        // Without an n in the plan the exponent is left free for the fit; with one it is held at
        // that value.
        save.fit.kingFreeN = !pc.n;
        save.fit.kingN = pc.n.value_or(0.45);
        hotwire::FitResult fit;
        // The fit is made here first, so that a failed one ends the series with its reason and its
        // formula and warnings are shown before the file is asked for.
        const hotwire::ProbeCalibration c = session_.calibrationOf(save, &fit);
        if (!fit.fit)
            return fail(kPlanError, "calibration: " + fit.error);
        say(QString("Calibration of %1 on channel %2: %3, RMS %4 m/s (%5 %)\n")
                .arg(c.probe)
                .arg(c.channel)
                .arg(hotwire::fitFormula(c.fit))
                .arg(c.rmsVelocity, 0, 'g', 4)
                .arg(c.rmsPercent, 0, 'g', 3));
        for (const QString& w : fit.warnings)
            std::fprintf(options_.err, "WARNING: %s\n", qPrintable(w));
        const Answer a = session_.saveCalibration(save);
        if (!a.accepted())
            return fail(kPlanError, "calibration: " + a.refusal);
        // The file's outcome arrives by signal, and the series stays open until then. The ticket
        // singles out this save, as the signal may also tell of another one.
        QObject::connect(
            &session_, &AcquisitionSession::calibrationSaved, this,
            [this, ticket = a.ticket](quint64 saved, const QString& path, const QString& error) {
                if (saved != ticket)
                    return;
                if (error.isEmpty())
                    say("Written calibration to " + QDir::toNativeSeparators(path) + "\n");
                else
                    std::fprintf(options_.err, "%s\n", qPrintable(error));
                finish(error.isEmpty() ? kBatchDone : kDiskError);
            });
    }

    // The exit code depends on the link: a refusal with the board gone is a device error, and with
    // the board there it is put down to the plan.
    void refused(const Answer& a) {
        const bool device = !session_.linkUp();
        fail(device ? kDeviceError : kPlanError,
             QString("points[%1]: %2").arg(point_).arg(a.refusal));
    }

    // The order matters here. The row is written first, so the block is on record whatever comes
    // next; then a disk error ends the series; then a lost link is waited for, with goOn stored to
    // carry on from the same place.
    void runEnded() {
        const Step was = step_;
        step_ = Step::Idle;
        if (was == Step::Sample)
            writeRow();
        // writeRow may have ended the series itself, when a converging point's quantity is missing
        // from the block.
        if (done_)
            return;
        if (diskError_)
            return finish(kDiskError);
        if (!session_.linkUp())
            return boardLost([this, was] { goOn(was); });
        goOn(was);
    }

    // After a zero run or a block: the next block, the next point or the end.
    void goOn(Step was) {
        if (interrupted_)
            return finish(kInterrupted);
        if (was == Step::Zero)
            return sample();
        ++blocksDone_;
        const PlanPoint& p = plan_.points[point_];
        // A converging point goes on while its figures say so. It also goes on if no block has
        // given figures yet, and the limit below still stops it then, because repeat_ counts runs
        // that brought no block.
        const bool more =
            p.converge ? !convergence_ || convergence_->state == analysis::ConvergenceState::GoingOn
                       : true;
        // repeat_ counts from 0 and is raised before the test: with 3 repeats it becomes 1, 2 and
        // then 3, which is not below 3, so three blocks are taken.
        if (more && ++repeat_ < p.blockLimit())
            return sample();
        ++point_;
        nextPoint();
    }

    // Gathers the block's figures into one row for the campaign file, the series file and the
    // terminal. It must run before goOn, since the row is labelled with the current point_,
    // repeat_ and blocksDone_.
    void writeRow() {
        endLine();
        if (!block_ || !block_->result) {
            say(blockName() + ": no block arrived\n");
            return;
        }
        const ProcessedBlock& b = *block_;
        SeriesRow row;
        row.label = plan_.points[point_].label;
        // The run the files were saved under, which moves on past names already taken.
        row.run = files_.runText.isEmpty() ? b.runText : files_.runText;
        if (!files_.written.empty())
            row.file = QFileInfo(files_.written.front()).fileName();
        row.received = b.linesReceived;
        row.expected = b.linesExpected;
        row.channels = b.result->actualChans;
        row.mean = b.result->averages;
        row.sd = b.result->stdevs;
        if (b.analysis)
            for (const analysis::ChannelAnalysis& c : *b.analysis)
                row.ti.push_back(c.statistics.intensity);
        if (b.velocity && b.velocityAnalysis) {
            row.velocityChannels = b.velocity->channels;
            for (const analysis::ChannelAnalysis& c : *b.velocityAnalysis) {
                if (!c.scales) { // none made: the cells stay empty
                    // One channel without scales empties them for the whole row, so that a shorter
                    // list cannot set a value under the wrong channel.
                    row.scales.clear();
                    break;
                }
                row.scales.push_back(*c.scales);
            }
        }
        if (const std::optional<analysis::ConvergenceAsk>& ask = plan_.points[point_].converge) {
            const QuantityBlock q = quantityBlock(b, ask->quantity);
            if (!q.block)
                return fail(kPlanError,
                            QString("points[%1].converge: %2").arg(point_).arg(q.missing));
            // The figures are worked out anew from all the point's blocks each time, and goOn
            // reads their state to decide whether another block is needed.
            pooled_.push_back(*q.block);
            convergence_ = analysis::pooledConvergence(pooled_, ask->goal);
            row.converge = SeriesRow::Converge{ask->quantity, *convergence_};
        }
        addToCampaign(b, row);
        // A row that cannot be written is reported and noted, but does not stop here: the block's
        // line is still printed, and runEnded then ends the series.
        if (!writeSeries(seriesRow(row, channels_, velocityChannels_, plan_.converges()))) {
            std::fprintf(options_.err, "Cannot write the series file %s: %s\n",
                         qPrintable(series_.fileName()), qPrintable(series_.errorString()));
            diskError_ = true;
        }
        say(QString("block %1/%2%3 run %4: %5 of %6 lines, %7\n")
                .arg(blocksDone_ + 1)
                .arg(totalBlocks())
                .arg(row.label.isEmpty() ? QString() : " " + row.label)
                .arg(row.run)
                .arg(row.received)
                .arg(row.expected)
                .arg(row.file.isEmpty() ? QString("not saved") : "saved " + row.file));
        if (row.converge) {
            const PlanPoint& p = plan_.points[point_];
            const QString text = QString::fromStdString(analysis::convergenceText(
                row.converge->figures, p.converge->goal, p.converge->quantity));
            // Reaching the maximum without meeting the target is a warning on the error stream,
            // but the series goes on to the next point.
            if (row.converge->figures.state == analysis::ConvergenceState::MaxBlocks) {
                std::fprintf(options_.err, "WARNING: %s\n", qPrintable(text));
                std::fflush(options_.err);
            } else {
                say(text + "\n");
            }
        }
    }

    // Whether the point's quantity is there to converge on: its channel acquired, and for a
    // velocity a calibration in use.
    QString checkConverge(const PlanPoint& p) const {
        if (!p.converge)
            return {};
        const int n = p.converge->quantity.channel;
        if (target_.field(keys::channel(n)) != "1")
            return QString("channel %1 is not acquired at this point (c%1 is 0)").arg(n);
        if (p.converge->quantity.velocity &&
            std::find(velocityChannels_.begin(), velocityChannels_.end(), n) ==
                velocityChannels_.end())
            return QString("channel %1 has no hot-wire calibration in use, so no velocity").arg(n);
        return {};
    }

    // The campaign file beside the series file, written again whole after every row (it is
    // small), so that an interrupted series leaves one that holds every block so far.
    void addToCampaign(const ProcessedBlock& b, const SeriesRow& row) {
        const PlanPoint& p = plan_.points[point_];
        CampaignRun run;
        run.run = row.run;
        run.label = row.label;
        run.pointIndex = int(point_);
        run.repeat = repeat_;
        run.x = p.x;
        run.y = p.y;
        run.z = p.z;
        run.linesReceived = row.received;
        run.linesExpected = row.expected;
        if (row.converge) {
            const analysis::Convergence& c = row.converge->figures;
            CampaignConvergence k;
            k.quantity = QString::fromStdString(analysis::quantityName(row.converge->quantity));
            k.blocks = c.blocks;
            k.mean = c.mean;
            k.sd = c.stdev;
            k.integralTimeScale = c.integralTimeScale;
            k.standardError = c.standardError;
            k.percent = c.percent;
            k.state =
                c.state == analysis::ConvergenceState::Converged   ? CampaignConvergence::Converged
                : c.state == analysis::ConvergenceState::MaxBlocks ? CampaignConvergence::MaxReached
                                                                   : CampaignConvergence::GoingOn;
            run.convergence = k;
        }
        // The lists run over the series' channels, not the block's, so that each position means
        // the same channel in every run. With series channels 1, 2 and 3 and a block of 1 and 3
        // with two analyses, channel 3 is found at k = 1, while channel 2 is not found, gets k =
        // 2, fails the size test and is written as NaN.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (int c : channels_) {
            const auto it = std::find(row.channels.begin(), row.channels.end(), c);
            const auto k = std::size_t(it - row.channels.begin());
            const bool analysed = b.analysis && k < b.analysis->size();
            run.mean.push_back(analysed ? (*b.analysis)[k].statistics.mean : nan);
            run.sd.push_back(analysed ? (*b.analysis)[k].statistics.stdev : nan);
            run.ti.push_back(analysed ? (*b.analysis)[k].statistics.intensity : nan);
        }
        campaign_.runs.push_back(std::move(run));
        if (const QString error = writeCampaignFile(campaignPath_, campaign_); !error.isEmpty()) {
            std::fprintf(options_.err, "%s\n", qPrintable(error));
            diskError_ = true;
        }
    }

    bool writeSeries(const QString& text) {
        const QByteArray bytes = text.toUtf8();
        // Each row reaches the file at once, so an interrupted series holds every block so far.
        return series_.write(bytes) == bytes.size() && series_.flush();
    }

    QHash<QString, QString> currentFields() const {
        QHash<QString, QString> fields;
        for (const QString& key : fieldKeys())
            fields.insert(key, target_.field(key));
        return fields;
    }

    // What a run of these fields needs beyond what each field takes.
    QString checkFields(const QString& where) const {
        if (target_.field(QString(keys::kSave)) != "1")
            return where + ": save is 0 - a batch saves every block";
        if (target_.field(QString(keys::kDir)).isEmpty())
            return where + ": dir is empty - the plan or the stored settings must name a folder";
        if (plan_.zero == Plan::Zero::None && target_.field(QString(keys::kSubtract)) == "1")
            return where + ": subtract is 1 but the plan takes no zeros - set \"zero\" or "
                           "\"subtract\": \"0\"";
        return {};
    }

    // Every channel a block of the series acquires, so the series file has one layout.
    std::vector<int> seriesChannels() const {
        std::set<int> all;
        // The loop runs once past the last point to take the plan's own settings alone. If the
        // plan has channels 1 and 2 and one point adds c3, the result is 1, 2 and 3, in ascending
        // order from the set.
        for (std::size_t p = 0; p <= plan_.points.size(); ++p) {
            QHash<QString, QString> fields = base_;
            if (p < plan_.points.size())
                for (const auto& [key, text] : plan_.points[p].settings)
                    fields.insert(key, text);
            for (int n = 1; n <= kChannelCount; ++n)
                if (fields.value(keys::channel(n)) == "1")
                    all.insert(n);
        }
        return {all.begin(), all.end()};
    }

    void say(const QString& text) {
        std::fputs(text.toUtf8().constData(), options_.out);
        std::fflush(options_.out);
    }

    void fail(int code, const QString& why) {
        endLine();
        std::fprintf(options_.err, "korvane: %s\n", qPrintable(why));
        std::fflush(options_.err);
        finish(code);
    }
    bool failed(int code, const QString& why) {
        fail(code, why);
        return false;
    }

    // Ends the series once: the first code wins, and later calls return at the top.
    void finish(int code) {
        if (done_)
            return;
        done_ = true;
        endLine();
        if (series_.isOpen()) {
            series_.close();
            say(QString("%1 block(s) in %2\n")
                    .arg(blocksDone_)
                    .arg(QDir::toNativeSeparators(series_.fileName())));
        }
        // The exit is posted to the event loop instead of made here, because prepare can fail
        // before exec has started, and an exit asked for then would have no effect and leave the
        // loop running for good.
        QTimer::singleShot(0, qApp, [code] { QCoreApplication::exit(code); });
    }

    // The caller's object, not a copy.
    const BatchOptions& options_;
    Plan plan_;
    AcquisitionSession& session_;
    HeadlessTarget& target_;
    bool tty_ = false;
    Step step_ = Step::Idle;
    // From 0. It equals the number of points once the last is done, so test it before using it as
    // an index.
    std::size_t point_ = 0;
    int repeat_ = 0;
    int blocksDone_ = 0;
    bool interrupted_ = false, done_ = false, diskError_ = false;
    bool warning_ = false, barShown_ = false, stdinEnded_ = false;
    QString lastMessage_;
    std::function<void()> resume_; // what a board back from Reconnecting goes on with
    // Numbers the losses, so that a timer can tell whether its own is the current one.
    int losses_ = 0;
    // Each field's value with the plan's settings applied and no point's.
    QHash<QString, QString> base_;
    // Fixed in prepare: the series header, its rows and the campaign's lists all follow this
    // order.
    std::vector<int> channels_;
    std::vector<int> velocityChannels_; // with a calibration in use when the series began
    QFile series_;
    QString campaignPath_;
    CampaignFile campaign_;
    std::optional<ProcessedBlock> block_;
    SaveOutcome files_;
    // The point's blocks so far and their pooled figures, for a point that converges.
    std::vector<analysis::ConvergenceBlock> pooled_;
    std::optional<analysis::Convergence> convergence_;
};

} // namespace

// Reads the plan, builds the session on a copy of the settings and runs the event loop until the
// runner posts its exit code. Errors in the plan or the copy return before a session exists. The
// objects are declared in order of dependence, so each is destroyed before those it refers to.
int runBatch(const BatchOptions& options) {
    QFile planFile(options.planPath);
    if (!planFile.open(QIODevice::ReadOnly)) {
        std::fprintf(options.err, "korvane: cannot read the plan %s: %s\n",
                     qPrintable(options.planPath), qPrintable(planFile.errorString()));
        return kPlanError;
    }
    // The same bytes are parsed and hashed, so the digest stands for exactly the plan that was
    // run.
    const QByteArray planBytes = planFile.readAll();
    PlanRead read = readPlan(planBytes);
    if (!read.plan) {
        std::fprintf(options.err, "korvane: %s: %s\n", qPrintable(options.planPath),
                     qPrintable(read.error));
        return kPlanError;
    }

    // The session writes its settings into a copy: the user's file never changes.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(options.err, "korvane: cannot make a temporary folder: %s\n",
                     qPrintable(scratch.errorString()));
        return kDiskError;
    }
    const QString settingsCopy = scratch.filePath("config.ini");
    // A missing settings file is no error. One that exists but cannot be copied is, because the
    // series would otherwise run with settings other than the user's.
    if (QFile::exists(options.settingsFile) && !QFile::copy(options.settingsFile, settingsCopy)) {
        std::fprintf(options.err, "korvane: cannot read the settings %s\n",
                     qPrintable(options.settingsFile));
        return kDiskError;
    }

    AcquisitionSession session({}, settingsCopy);
    const settings::IniDocument doc = session.readSettings();
    HeadlessTarget target(session, doc);
    // The runner holds a reference to this copy, so it has to live as long as the runner does.
    BatchOptions withDigest = options;
    withDigest.planSha256 = QString::fromLatin1(
        QCryptographicHash::hash(planBytes, QCryptographicHash::Sha256).toHex());
    BatchRunner runner(withDigest, std::move(*read.plan), session, target);

    std::unique_ptr<ControlServer> server;
    const auto remote = settings::readWholeNumber(doc, keys::kRemote);
    // The control socket needs both a name in the options and a remote setting other than 0. If it
    // cannot listen, the series runs without it.
    if (!options.socketName.isEmpty() && remote.value_or(settings::defaults::kRemote) != 0) {
        server = std::make_unique<ControlServer>(target, options.socketName);
        if (const QString error = server->listen(); !error.isEmpty()) {
            std::fprintf(options.err, "korvane: no control socket (%s)\n", qPrintable(error));
            server.reset();
        }
    }

    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopAsked, &runner,
                     [&runner](int) { runner.interrupt(); });
#ifndef Q_OS_WIN
    std::unique_ptr<QSocketNotifier> enterNotifier;
    enterNotifier = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
    QObject::connect(enterNotifier.get(), &QSocketNotifier::activated, &runner, [&] {
        // Whatever has come is read in one go, and a line end anywhere in it counts as one Enter,
        // however many there are.
        char buffer[256];
        const auto got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) {
            // At the end of input the descriptor stays readable, so an enabled notifier would fire
            // again and again.
            enterNotifier->setEnabled(false); // no terminal: nothing more comes
            runner.stdinEnded();
            return;
        }
        if (std::string(buffer, std::size_t(got)).find('\n') != std::string::npos)
            runner.enterPressed();
    });
#endif

    int code = kBatchDone;
    if (runner.prepare()) {
        runner.start();
    }
    // The loop is entered even if prepare failed, for the exit that finish posted is waiting in it
    // and brings the code.
    code = QCoreApplication::exec();
    // The server goes first, so that no client's request reaches the session while it shuts down.
    server.reset();
    session.shutdown();
    return code;
}

} // namespace korvane::automation
