// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/acquisition_session.h"

#include "session/prepare_block.h"
#include "session/save_chain.h"

#include "acquisition/parallel.h"

#include "acquisition/field_numbers.h"
#include "acquisition/live_window.h"
#include "acquisition/number_format.h"
#include "acquisition/processing.h"
#include "acquisition/save_folder.h"
#include "acquisition/status_text.h"
#include "reopen/saved_run.h"
#include "session/analysis_output.h"
#include "session/block_accounting.h"
#include "session/event_panes.h"
#include "session/velocity_run.h"
#include "session/version.h"
#include "session/worker_task.h"
#include "settings/settings_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTime>

namespace korvane {

namespace keys = settings::keys;

AcquisitionSession::AcquisitionSession(SessionTiming timing, QString settingsFile, QObject* parent)
    : QObject(parent), timing_(timing), store_(std::move(settingsFile)) {
    qRegisterMetaType<korvane::ProcessedBlock>();
    qRegisterMetaType<korvane::PaneOps>();
    qRegisterMetaType<korvane::RunEnd>();
    reconnect_.setSingleShot(true);
    QObject::connect(&reconnect_, &QTimer::timeout, this, &AcquisitionSession::onReconnectDue);
    viewPause_.setSingleShot(true);
    QObject::connect(&viewPause_, &QTimer::timeout, this, &AcquisitionSession::nextCycle);
    statusTick_.setInterval(250);
    QObject::connect(&statusTick_, &QTimer::timeout, this, &AcquisitionSession::statusChanged);

    link_ = new DeviceLink(timing_.readTimeoutMs);
    link_->moveToThread(&deviceThread_);
    QObject::connect(&deviceThread_, &QThread::finished, link_, &QObject::deleteLater);
    QObject::connect(link_, &DeviceLink::portOpened, this, &AcquisitionSession::onPortOpened);
    QObject::connect(link_, &DeviceLink::openFailed, this, &AcquisitionSession::onOpenFailed);
    QObject::connect(link_, &DeviceLink::identified, this, &AcquisitionSession::onIdentified);
    QObject::connect(link_, &DeviceLink::identificationFailed, this,
                     &AcquisitionSession::onIdentificationFailed);
    QObject::connect(link_, &DeviceLink::portLost, this, &AcquisitionSession::onPortLost);
    QObject::connect(link_, &DeviceLink::reconnected, this, &AcquisitionSession::onReconnected);
    QObject::connect(link_, &DeviceLink::notReconnecting, this,
                     &AcquisitionSession::onNotReconnecting);
    QObject::connect(link_, &DeviceLink::progress, this, &AcquisitionSession::onProgress);
    QObject::connect(link_, &DeviceLink::received, this, &AcquisitionSession::onReceived);
    QObject::connect(link_, &DeviceLink::linesArrived, this, &AcquisitionSession::onLinesArrived);
    QObject::connect(link_, &DeviceLink::blockFinished, this, &AcquisitionSession::onBlockFinished);
    QObject::connect(link_, &DeviceLink::journalProblem, this,
                     &AcquisitionSession::onJournalProblem);
    QObject::connect(link_, &DeviceLink::journalClosed, this, &AcquisitionSession::onJournalClosed);
    deviceThread_.setObjectName("korvane-device");
    deviceThread_.start();
    setLogDir(PaneLog::defaultDir());
}

void AcquisitionSession::setLogDir(const QString& dir) {
    log_.reset();
    // Said once in the panes, from this thread (the writer calls from its own).
    log_ = std::make_unique<PaneLog>(dir, [this](const QString& error) {
        QMetaObject::invokeMethod(
            this, [this, error] { report(error); }, Qt::QueuedConnection);
    });
}

AcquisitionSession::~AcquisitionSession() {
    shutdown();
}

void AcquisitionSession::shutdown() {
    if (!deviceThread_.isRunning()) {
        flushSettings();
        if (writer_)
            writer_->flush(); // pending values are on disk before the program ends
        return;
    }
    reconnect_.stop();
    viewPause_.stop();
    // Nothing the link says from here on reaches the session; the port is closed (after a
    // stop command when a block is running) before the thread ends.
    QObject::disconnect(link_, nullptr, this, nullptr);
    DeviceLink* link = link_;
    QMetaObject::invokeMethod(
        link, [link] { link->disconnectDevice(); }, Qt::BlockingQueuedConnection);
    deviceThread_.quit();
    deviceThread_.wait();
    flushSettings();
    if (writer_)
        writer_->flush();
}

ControlInputs AcquisitionSession::controlInputs() const {
    return {phase_, runKind_, subtractZeros_, gotZeros_, portChosen_, linkUp(), opened_ != nullptr};
}

void AcquisitionSession::emitPanes(PaneOps ops) {
    if (ops.empty())
        return;
    progressAtEnd_ = ops.back().kind == PaneOp::Kind::Figure && progressAtEnd_;
    if (log_)
        log_->add(ops);
    emit panes(ops);
}

void AcquisitionSession::report(const QString& text) {
    emitPanes({paneText(text)});
}

void AcquisitionSession::setPhase(Phase phase) {
    const bool changed = phase != phase_;
    phase_ = phase;
    if (changed)
        emit phaseChanged(phase_);
    emit controlsChanged();
    const bool arriving =
        phase_ == Phase::ZeroRun || phase_ == Phase::SampleRun || phase_ == Phase::Stopping;
    if (!arriving)
        statusTick_.stop();
    else if (!statusTick_.isActive())
        statusTick_.start();
    emit statusChanged();
}

StatusInputs AcquisitionSession::statusInputs() const {
    StatusInputs in{phase_, runKind_, std::nullopt, saveFailed_};
    // While the save folder is checked the block's figures stand at zero: nothing asked yet.
    if (run_ && run_->kind != RunKind::View &&
        (blockClock_.isValid() || machine_.flags().checkingFolder)) {
        in.block = BlockProgress{qint64(run_->params.sampTime) * run_->params.sampRate,
                                 blockClock_.isValid() ? receivedLines_ : 0,
                                 blockClock_.isValid() ? blockClock_.elapsed() : 0,
                                 qint64(run_->params.sampTime)};
    }
    return in;
}

void AcquisitionSession::onReceived(quint64 runId, qint64 dataLines) {
    if (!run_ || run_->id != runId || run_->kind == RunKind::View)
        return;
    receivedLines_ = dataLines;
    emit statusChanged();
}

// A few dozen lines a time, read as processing reads them: the plot's rows before the cycle
// is processed.
void AcquisitionSession::onLinesArrived(quint64 runId, const BlockPtr& lines) {
    if (!run_ || run_->id != runId || run_->kind != RunKind::View || !arriving_ || !lines->open())
        return;
    auto rows = std::make_shared<ArrivedRows>(arriving_->channels(), arriving_->take(*lines));
    if (rows->rows.rows() == 0)
        return;
    emit viewRowsArrived(rows);
}

Answer AcquisitionSession::refuse(const QString& reason) {
    return {reason};
}

// --- Settings -------------------------------------------------------------------------

namespace {
QString decimalRefused(int kept) {
    return QString("Decimal places above %1 are not taken (a double has no more digits to "
                   "show); the runs keep %2.\n")
        .arg(kMaxDecimalPlaces)
        .arg(kept);
}
} // namespace

settings::IniDocument AcquisitionSession::readSettings() {
    const settings::SettingsStore::ReadResult read = store_.read();
    if (!read.error.isEmpty())
        report(read.error + "\n");
    const settings::IniDocument& doc = read.document;
    if (const auto decimal = settings::readWholeNumber(doc, keys::kDecimal)) {
        if (*decimal >= 0 && *decimal <= kMaxDecimalPlaces)
            decimal_ = int(*decimal);
        else
            report(decimalRefused(decimal_));
    }
    if (const auto baud = settings::readWholeNumber(doc, keys::kBaud);
        baud && *baud > 0 && *baud <= INT_MAX)
        baud_ = int(*baud);
    if (const auto debug = settings::readWholeNumber(doc, keys::kDebug))
        debug_ = *debug == 1 ? 1 : 0;
    if (const auto reconnect = settings::readWholeNumber(doc, keys::kReconnect))
        reconnectLost_ = *reconnect != 0;
    return doc;
}

settings::SettingsWriter& AcquisitionSession::settingsWriter() {
    // The writer takes the store over with what it read at start-up.
    if (!writer_) {
        writer_ = std::make_unique<settings::SettingsWriter>(std::move(store_));
        QObject::connect(writer_.get(), &settings::SettingsWriter::writeErrors, this,
                         [this](const QStringList& texts) {
                             PaneOps ops;
                             for (const QString& text : texts)
                                 ops.push_back(paneText(text + "\n"));
                             emitPanes(std::move(ops));
                         });
    }
    return *writer_;
}

void AcquisitionSession::store(const QString& key, const QString& value) {
    if (pendingSettings_.empty())
        QMetaObject::invokeMethod(this, &AcquisitionSession::flushSettings, Qt::QueuedConnection);
    pendingSettings_.push_back({QString(settings::kGeneral), key, value});
}

void AcquisitionSession::flushSettings() {
    if (pendingSettings_.empty())
        return;
    settingsWriter().set(std::exchange(pendingSettings_, {}));
}

void AcquisitionSession::fieldChanged(const QString& key, const QString& text) {
    store(key, text);
    if (key == keys::kDecimal) {
        if (const auto places = parseWholeNumber(text); places && *places <= kMaxDecimalPlaces)
            decimal_ = *places;
        else if (places)
            report(decimalRefused(decimal_));
    }
}

// --- Window state ---------------------------------------------------------------------

void AcquisitionSession::setSubtractZeros(bool ticked) {
    subtractZeros_ = ticked;
    if (phase_ == Phase::Idle && ticked && !gotZeros_)
        report("Acquire zeros before sampling \n");
    store(QString(keys::kSubtract), ticked ? "1" : "0");
    emit controlsChanged();
}

void AcquisitionSession::setPortChosen(bool chosen) {
    if (chosen == portChosen_)
        return;
    portChosen_ = chosen;
    emit controlsChanged();
}

void AcquisitionSession::channelChanged(int channel, bool ticked, const ChannelTicks& ticks) {
    store(keys::channel(channel), ticked ? "1" : "0");
    gotZeros_ = false;
    // A zero block in flight was asked for the old channels: its zeros do not fit either.
    channelsChangedInRun_ = run_.has_value();
    PaneOps ops{paneText(maxRateMessage(channelMask(ticks).count))};
    if (subtractZeros_ && !suppressWarning_) {
        ops.push_back(paneText("Channels changed - acquire zeros before sampling\n"));
        suppressWarning_ = true;
    }
    emitPanes(std::move(ops));
    emit controlsChanged();
}

// --- The port group -------------------------------------------------------------------

Answer AcquisitionSession::connectTo(const QString& portEntry) {
    const PhaseStep step = machine_.connectRequested();
    if (step.refused())
        return refuse(step.refusal);
    portEntry_ = portEntry;
    carryOut(step);
    return {};
}

void AcquisitionSession::onPortOpened() {
    report("Connected! \n");
}

void AcquisitionSession::onOpenFailed(const QString& error) {
    PaneOps ops{paneText("Cannot connect to COM port \n")};
    if (!error.isEmpty())
        ops.push_back(paneText(error + "\n"));
    emitPanes(std::move(ops));
    carryOut(machine_.openFailed());
}

void AcquisitionSession::onIdentified(const QString& reply) {
    report(reply + "\n");
    identification_ = reply.trimmed();
    carryOut(machine_.identified());
}

void AcquisitionSession::onIdentificationFailed(const QStringList& messages) {
    PaneOps ops;
    for (const QString& message : messages)
        ops.push_back(paneText(message));
    emitPanes(std::move(ops));
    carryOut(machine_.identificationFailed());
}

void AcquisitionSession::onPortLost(const QString& error) {
    // The system's own text alone ("File exists") would not say which port or what happened.
    const QString port = portNameFromEntry(portEntry_);
    report(error.isEmpty() ? QString("The port %1 was lost.\n").arg(port)
                           : QString("The port %1 was lost: %2.\n").arg(port, error));
    carryOut(machine_.portLost(reconnectLost_));
}

void AcquisitionSession::setPortEnumerator(PortEnumerator ports) {
    link_->setPortEnumerator(std::move(ports)); // guarded by the link's own lock
}

void AcquisitionSession::onReconnected(const QString& entryText, const QString& reply) {
    const PhaseStep step = machine_.reconnected();
    if (step.refused())
        return; // the user stopped waiting; the link closes the port again
    portEntry_ = entryText;
    identification_ = reply.trimmed();
    report(QString("Board back on %1 - reconnected\n").arg(portNameFromEntry(entryText)));
    carryOut(step);
}

void AcquisitionSession::onNotReconnecting(const QString& port, const QString& answer,
                                           const QString& expected, bool byUsb) {
    if (phase_ != Phase::Reconnecting)
        return;
    report(
        QString("Not reconnecting to %1: it %2 %3 not %4\n")
            .arg(port, byUsb ? "is" : "answers", answer.isEmpty() ? "nothing" : answer, expected));
}

Answer AcquisitionSession::disconnectBoard() {
    const PhaseStep step = machine_.disconnectRequested();
    if (step.refused())
        return refuse(step.refusal);
    carryOut(step);
    return {};
}

Answer AcquisitionSession::reset() {
    const PhaseStep step = machine_.resetRequested();
    if (step.refused())
        return refuse(step.refusal);
    carryOut(step);
    return {};
}

void AcquisitionSession::onReconnectDue() {
    carryOut(machine_.reconnectDue());
}

// --- Runs -----------------------------------------------------------------------------

Answer AcquisitionSession::acquireZeros(const RunRequest& request) {
    if (const QString why = machine_.refusal(Request::Run); !why.isEmpty())
        return refuse(why);
    return startRun(RunKind::Zero, request);
}

Answer AcquisitionSession::acquireSample(const RunRequest& request) {
    if (const QString why = machine_.refusal(Request::Run); !why.isEmpty())
        return refuse(why);
    if (subtractZeros_ && request.subtractZeros && !gotZeros_) {
        report("Acquire zeros before sampling \n");
        return refuse("Acquire zeros before sampling");
    }
    emitPanes({{PaneOp::Kind::Clear, {}}});
    if (request.save && request.dir.isEmpty()) {
        PaneOps ops;
        appendWarning(ops, "No save directory is set - choose one with Browse, or untick "
                           "\"Save data?\" - run not started.\n");
        emitPanes(std::move(ops));
        return refuse("No save directory is set");
    }
    return startRun(RunKind::Sample, request);
}

Answer AcquisitionSession::startView(const RunRequest& request) {
    if (const QString why = machine_.refusal(Request::Run); !why.isEmpty())
        return refuse(why);
    emitPanes({{PaneOp::Kind::Clear, {}}});
    restartViewWindow();
    return startRun(RunKind::View, request);
}

void AcquisitionSession::setSaveFailed(bool failed) {
    if (std::exchange(saveFailed_, failed) != failed)
        emit statusChanged();
}

Answer AcquisitionSession::startRun(RunKind kind, const RunRequest& request) {
    StartCheck check = checkStart(request, kind, decimal_, debug_);
    emitPanes(std::move(check.messages));
    if (!check.params)
        return refuse(check.reason);
    setSaveFailed(false); // said until the next run
    run_ = ActiveRun{};
    run_->id = ++runIds_;
    run_->kind = kind;
    run_->request = request;
    run_->params = std::move(*check.params);
    channelsChangedInRun_ = false;
    if (kind == RunKind::View) {
        view_ = run_->request;
        viewParams_ = run_->params;
    } else {
        runKind_ = kind;
    }
    // A sample run that saves has its folder checked, off this thread, before the board is
    // asked for the block.
    const bool checkFolder = kind == RunKind::Sample && request.save;
    if (checkFolder)
        blockClock_.invalidate();
    carryOut(machine_.runStarted(kind, checkFolder));
    return {};
}

void AcquisitionSession::checkSaveFolder() {
    const ActiveRun& run = *run_;
    const quint64 runId = run.id;
    const QString dir = run.request.dir;
    const qint64 bytes =
        expectedSaveBytes({qint64(run.params.sampTime) * run.params.sampRate,
                           int(run.params.channels.size()), run.params.decimal,
                           run.request.saveFiltered, !velocitySetup_.empty(), run.request.record});
    startWorkerTask(
        this, isCurrentRun(runId), [dir, bytes] { return saveFolderProblem(dir, bytes); },
        [this, runId](const QString& problem) { onFolderChecked(runId, problem); },
        [this, runId](const QString& error) {
            onFolderChecked(runId, "The save folder could not be checked: " + error);
        });
}

void AcquisitionSession::onFolderChecked(quint64 runId, const QString& problem) {
    if (!run_ || run_->id != runId)
        return;
    carryOut(machine_.folderChecked(problem));
}

void AcquisitionSession::sendBlock() {
    ActiveRun& run = *run_;
    run.started = QDateTime::currentDateTime();
    run.identification = identification_;
    run.port = portNameFromEntry(portEntry_);
    run.baud = baud_;
    run.zeroRun = lastZeroRun_;
    run.params.viewCount = viewCount_;
    const QByteArray command = protocol::startCommand(
        static_cast<std::uint64_t>(run.params.sampTime), channelMask(run.request.ticks).mask,
        static_cast<std::uint64_t>(run.params.sampRate));
    const qint64 expected = qint64(run.params.sampTime) * run.params.sampRate;
    const bool progress = run.kind != RunKind::View;
    const quint64 id = run.id;
    const JournalStart journal = journalStart(run);
    // A view cycle's rows are shown as they arrive.
    const bool live = run.kind == RunKind::View;
    arriving_.reset();
    if (live)
        arriving_.emplace(run.params);
    DeviceLink* link = link_;
    QMetaObject::invokeMethod(
        link, [=] { link->startBlock(id, command, expected, progress, journal, live); });
}

// Only a sample run that saves is journaled: the others have nothing to recover.
JournalStart AcquisitionSession::journalStart(const ActiveRun& run) const {
    if (run.kind != RunKind::Sample || !run.request.save || journalDir_.isEmpty())
        return {};
    JournalHeader h;
    h.programVersion = QString::fromLatin1(kProgramVersion);
    h.started = run.started;
    h.identification = run.identification;
    h.port = run.port;
    h.baud = run.baud;
    h.expectedLines = qint64(run.params.sampTime) * run.params.sampRate;
    h.params = run.params;
    keepRequest(h, run.request);
    if (run.zeroRun) {
        h.zeroTime = run.zeroRun->time;
        h.zeroSpread = run.zeroRun->spread;
    }
    // The name holds no text the user typed, so no field can steer it out of the folder.
    return {journalDir_, "block-" + run.started.toString("yyyyMMdd-HHmmss"),
            encodeJournalHeader(h)};
}

void AcquisitionSession::onJournalProblem(quint64 runId, const QString& error) {
    if (!run_ || run_->id != runId)
        return;
    // Said without emptying the panes: the block goes on.
    report(QString("The journal of this block cannot be written (%1) - the block is kept in "
                   "memory only until it is saved.\n")
               .arg(error));
}

void AcquisitionSession::onJournalClosed(quint64 runId, const journal::JournalPtr& journal) {
    if (journal)
        journal->open(); // before its first use here: sealed on the device thread
    if (run_ && run_->id == runId)
        run_->journal = journal;
}

void AcquisitionSession::nextCycle() {
    if (!view_)
        return;
    const PhaseStep step = machine_.viewCycleDue();
    if (step.refused())
        return;
    run_ = ActiveRun{};
    run_->id = ++runIds_;
    run_->kind = RunKind::View;
    run_->request = *view_;
    run_->params = viewParams_;
    carryOut(step);
}

Answer AcquisitionSession::stopView() {
    const PhaseStep step = machine_.stopViewRequested();
    if (step.refused())
        return refuse(step.refusal);
    carryOut(step);
    return {};
}

Answer AcquisitionSession::stopSample() {
    const PhaseStep step = machine_.stopSampleRequested();
    if (step.refused())
        return refuse(step.refusal);
    carryOut(step);
    return {};
}

void AcquisitionSession::onProgress(quint64 runId, int percent) {
    if (run_ && run_->id == runId && run_->kind != RunKind::View && progressAtEnd_) {
        emit progress(percent);
        emitPanes({{PaneOp::Kind::Figure, QString::number(percent)}});
    }
}

void AcquisitionSession::onBlockFinished(const BlockEnding& ending) {
    if (ending.lines)
        ending.lines->open(); // before their first use here: sealed on the device thread
    const quint64 runId = ending.runId;
    if (!run_ || run_->id != runId)
        return;
    const QString& error = ending.error;
    const BlockPtr lines = ending.lines;
    run_->ended = QDateTime::currentDateTime();
    run_->ending = ending;
    run_->ending.lines.reset(); // processing holds the lines; the run keeps the accounting
    if (run_->kind != RunKind::View)
        receivedLines_ = ending.dataLines;
    PaneOps ops;
    const bool view = run_->kind == RunKind::View;
    const std::optional<QString> shortBlock =
        shortBlockText(ending, phase_ == Phase::Stopping || phase_ == Phase::ViewEnding, view);
    if (!view) {
        // The figure is rewritten only while it still ends the panes; a message that came
        // in between (a disconnect, say) is never overwritten. It shows what arrived.
        if (progressAtEnd_) {
            emit progress(arrivedPercent(ending)); // told before the panes that follow it
            ops.push_back({PaneOp::Kind::Figure, QString::number(arrivedPercent(ending))});
        }
        // A block the board did not end is said as a warning, so that a batch says it too.
        if (shortBlock)
            appendWarning(ops, *shortBlock);
        else if (ending.reason == BlockEndReason::Unended)
            appendWarning(ops, error + "\n");
        else if (const auto slow = slowBoardText(ending, run_->params.sampRate))
            appendWarning(ops, *slow);
        ops.push_back(paneText(progressAtEnd_ && !shortBlock ? "\nProcessing sample...\n"
                                                             : "Processing sample...\n"));
    } else if (shortBlock) {
        ops.push_back(paneText(*shortBlock)); // one line, not a warning every second
    }
    // A lost port is said once, with the port's name, when the link reports the loss; an
    // unended block's error was said as its warning.
    if (!error.isEmpty() && ending.reason != BlockEndReason::PortLost &&
        (view || shortBlock || ending.reason != BlockEndReason::Unended))
        ops.push_back(paneText(error + "\n"));
    emitPanes(std::move(ops));
    carryOut(machine_.blockEnded(), lines);
}

void AcquisitionSession::startProcessing(const BlockPtr& lines) {
    const quint64 runId = run_->id;
    RunParams params = run_->params;
    // A block's files are written and its rows shown straight from the numbers: no text held
    // beside them. A live view's cycles are small and shown as text.
    params.blockTexts = run_->kind == RunKind::View;
    BlockRecipe recipe;
    recipe.prepare = run_->request.prepareDisplay;
    recipe.viewCount = viewCount_;
    AnalysisFields fields = analysisFields(run_->request);
    // A view cycle repeats its fields' notes only in its first cycle.
    if (run_->kind != RunKind::View || viewCount_ == 0)
        emitPanes(std::move(fields.messages));
    recipe.options = fields.options;
    // A view cycle's spectrum and statistics are those of the moving window it joins, the
    // rows the raw plot shows.
    recipe.view = run_->kind == RunKind::View;
    recipe.window = recipe.view ? liveWindow_ : nullptr;
    // A block recovered from its journal stays in volts: its calibrations were not kept.
    if (!run_->recovered)
        recipe.velocitySetup = velocitySetup_;
    recipe.params = params;
    auto work = [lines = BlockPtr(lines), params, recipe = std::move(recipe)]() mutable {
        // The task's copy of the lines is the last: they are freed once parsed. (A copy that
        // is not const, so that it moves rather than copies into the task and the call.)
        return prepareBlock(
            std::make_shared<const BlockResult>(processBlock(std::move(lines), params)), recipe);
    };
    startWorkerTask(
        this, isCurrentRun(runId), std::move(work),
        [this, runId](ProcessedBlock processed) { onProcessed(runId, std::move(processed)); },
        [this](const QString& error) { failRun("Processing the block", error); });
}

void AcquisitionSession::onProcessed(quint64 runId, ProcessedBlock processed) {
    if (!run_ || run_->id != runId)
        return;
    processed.linesExpected = run_->ending.expectedLines;
    processed.linesReceived = run_->ending.dataLines;
    processed.runText = run_->request.runText;
    const BlockResult& result = *processed.result;
    emitPanes(eventPanes(result.events));
    if (result.isZero) {
        if (!result.zeros.empty()) {
            // The panes end on what the run measured, not on "Processing sample...".
            QStringList zeros;
            for (std::size_t k = 0; k < result.actualChans.size() && k < result.zeroTexts.size();
                 ++k) {
                store(keys::zero(result.actualChans[k]), result.zeroTexts[k]);
                zeros << QString("Chan_%1 %2").arg(result.actualChans[k]).arg(result.zeroTexts[k]);
            }
            report("Zeros: " + zeros.join(", ") + "\n");
            emit zerosMeasured(result.actualChans, result.zeroTexts);
            gotZeros_ = !channelsChangedInRun_;
            lastZeroRun_ = ZeroRun{run_->started, result.stdevs};
        }
        emit blockProcessed(processed);
        endRun();
        return;
    }
    if (!run_->reopened)
        opened_.reset(); // the views show this block now, not an opened run
    if (processed.liveWindow)
        liveWindow_ = processed.liveWindow;
    if (result.correctedCutText)
        emit cutOffCorrected(*result.correctedCutText);
    if (processed.analysis && !result.viewing)
        emitPanes(analysisNotes(result.actualChans, *processed.analysis));
    if (!result.viewing)
        emitPanes(velocityPanes(processed));
    if (run_->calibrationPoint)
        takeCalibrationPoint(processed);
    emit blockProcessed(processed);
    const RunRequest& request = run_->request;
    if (result.viewing || !request.save || result.raw.rows() == 0) {
        finishSavedRun(true); // nothing to save
        return;
    }
    run_->result = processed.result;
    run_->analysis = processed.analysis;
    SaveJob job;
    SaveRequest& save = job.files;
    save.dir = request.dir;
    save.prefix = request.prefix;
    save.runText = request.runText;
    save.time = run_->saveTime; // invalid: the chain takes the time it starts
    save.comment = request.comment;
    save.block = processed.result;
    save.saveFiltered = request.saveFiltered;
    // A save a crash cut short is completed under its own names, which the save replaces; any
    // other takes the first free run number, and the journal marks it before a file is written.
    save.completesCutSave = run_->completesCutSave;
    if (request.saveSpectrum)
        job.spectrum = processed.analysis;
    job.velocity = processed.velocity;
    job.velocityAnalysis = processed.velocityAnalysis;
    job.decimal = run_->params.decimal;
    job.journal = run_->journal;
    if (request.record) {
        job.record = recordContent(*run_);
        job.recordNeedsFiles = bool(run_->reopened);
        job.settingsPath = writer_ ? writer_->filePath() : store_.filePath();
    }
    carryOut(machine_.savingStarted(run_->recovered));
    // The files are written off this thread; the run ends when they are. None replaces a
    // file: a run number whose names are taken moves on to the first free one (an opened run
    // saved again so never lands on the opened file).
    startWorkerTask(
        this, isCurrentRun(runId),
        [job = std::move(job)]() mutable { return runSaveJob(std::move(job)); },
        [this, runId](RunSaved saved) { onRunSaved(runId, saved); },
        [this](const QString& error) { failRun("Saving the block", error); });
}

void AcquisitionSession::onRunSaved(quint64 runId, const RunSaved& saved) {
    if (!run_ || run_->id != runId)
        return;
    const SaveOutcome& outcome = saved.files;
    PaneOps ops;
    if (!outcome.ok) {
        // Highlighted without emptying the panes: what was written before stays in view.
        ops.push_back({PaneOp::Kind::Highlighted, QStringLiteral("WARNING\n")});
        setSaveFailed(true);
    }
    for (const QString& message : outcome.messages)
        ops.push_back(paneText(message));
    // The number after the one the files took, which may be past the one asked for.
    const NextRunNumber next =
        nextRunNumber(outcome.runText.isEmpty() ? run_->request.runText : outcome.runText);
    if (next.message)
        ops.push_back(paneText(*next.message));
    emitPanes(std::move(ops));
    emit runNumberChanged(next.text);
    emit filesSaved(outcome);
    run_->textFilesSaved = outcome.ok;
    if (!saved.recordFailure.isEmpty()) {
        failRun("Writing the record", saved.recordFailure);
        return;
    }
    if (!saved.record) {
        finishSavedRun(outcome.ok);
        return;
    }
    if (!saved.record->ok) {
        emitPanes({{PaneOp::Kind::Highlighted, QStringLiteral("WARNING\n")}});
        setSaveFailed(true);
    }
    report(saved.record->message);
    emit recordSaved(*saved.record);
    finishSavedRun(outcome.ok && saved.record->ok);
}

void AcquisitionSession::finishSavedRun(bool saved) {
    run_->saved = saved && run_->textFilesSaved;
    const journal::JournalPtr journal = run_->journal;
    if (!journal) {
        endRun();
        return;
    }
    if (!saved) {
        // After what failed, which stays in the panes. A recovered block would meet the same
        // folder at every start: another one is offered.
        const bool recovered = run_->recovered;
        report(recovered ? QString("The block stays in the journal %1; it is tried again at the "
                                   "next start, or choose another folder for it with \"Save "
                                   "recovered block...\".\n")
                               .arg(QDir::toNativeSeparators(journal->path()))
                         : QString("The block stays in the journal %1; it is saved again at "
                                   "the next start.\n")
                               .arg(QDir::toNativeSeparators(journal->path())));
        if (recovered && !stranded_.contains(journal->path())) {
            stranded_ << journal->path();
            emit strandedChanged();
        }
        endRun();
        return;
    }
    if (stranded_.removeAll(journal->path()) > 0)
        emit strandedChanged();
    const auto removed = [this](const QString& error) {
        if (!error.isEmpty())
            report(QString("The journal %1 could not be removed (%2); it would be recovered "
                           "again at the next start.\n")
                       .arg(QDir::toNativeSeparators(run_->journal->path()), error));
        endRun();
    };
    startWorkerTask(
        this, isCurrentRun(run_->id),
        [journal] {
            QString error;
            return journal->remove(&error) ? QString() : (error.isEmpty() ? QString("?") : error);
        },
        removed, removed);
}

RecordContent AcquisitionSession::recordContent(const ActiveRun& run) const {
    const RunParams& params = run.params;
    const BlockEnding& ending = run.ending;
    const BlockResult& result = *run.result;
    RecordContent c;
    if (run.reopened && run.reopened->record) {
        // An opened record saved again keeps the board, the accounting, the zeros and the
        // times as first recorded; the block, its analysis and the filter are this processing's.
        c = run.reopened->record->content;
        c.programVersion = QString::fromLatin1(kProgramVersion);
        c.textFiles.clear();
        c.settingsText.clear();
        c.orderUsed.reset();
        c.cutHz.reset();
        return withProcessing(c, params, result, run);
    }
    c.programVersion = QString::fromLatin1(kProgramVersion);
    c.boardIdentification = run.identification;
    c.port = run.port;
    c.baud = run.baud;
    c.startTime = run.started;
    c.endTime = run.ended;
    c.channels = params.channels;
    c.sampRate = params.sampRate;
    c.sampTime = params.sampTime;
    c.linesExpected = ending.expectedLines;
    c.linesReceived = ending.dataLines;
    c.endReason = endReasonText(ending);
    c.endLineSeen = ending.endLineSeen;
    c.stopRequested = ending.stopRequested;
    c.firstLineAtMs = ending.firstLineAtMs;
    c.lastLineAtMs = ending.lastLineAtMs;
    if (const auto rate = deliveredRate(ending))
        c.deliveredRateHz = *rate;
    c.skippedLines = 0;
    for (const StatusEvent& event : result.events) {
        if (event.code == StatusEvent::Code::LinesSkipped) {
            c.skippedLines = event.counts.empty() ? 0 : event.counts.front();
            for (std::size_t line : event.lines)
                c.firstSkippedLines.push_back(qint64(line));
        }
    }
    c.ignoredLines =
        std::max<qint64>(0, ending.dataLines - qint64(result.raw.rows()) - c.skippedLines);
    c.cals = params.cals;
    c.zeros = params.zeros;
    c.zerosSubtracted = !params.zeros.empty();
    c.syntheticCounts = params.debug == 1;
    if (run.zeroRun) {
        c.zeroTime = run.zeroRun->time;
        c.zeroSpread = run.zeroRun->spread;
    }
    return withProcessing(c, params, result, run);
}

RecordContent AcquisitionSession::withProcessing(RecordContent c, const RunParams& params,
                                                 const BlockResult& result, const ActiveRun& run) {
    c.lowpass = params.lowpass;
    c.orderText = params.orderText;
    c.cutText = params.cutText;
    if (result.filtered) {
        c.orderUsed = parseWholeNumber(params.orderText);
        if (const auto cut = parseReal(result.correctedCutText.value_or(params.cutText)))
            c.cutHz = *cut;
    }
    c.decimal = params.decimal;
    c.comment = params.comment;
    c.runText = run.request.runText;
    c.planPoint = run.request.planPoint;
    c.block = run.result;
    c.analysis = run.analysis;
    return c;
}

std::function<bool()> AcquisitionSession::isCurrentRun(quint64 runId) const {
    return [this, runId] { return run_ && run_->id == runId; };
}

void AcquisitionSession::failRun(const QString& task, const QString& error) {
    run_->failure = QString("%1 failed: %2").arg(task, error);
    if (run_->request.save)
        setSaveFailed(true);
    // Highlighted without emptying the panes, as a save that failed.
    emitPanes({{PaneOp::Kind::Highlighted, QStringLiteral("WARNING\n")},
               paneText(run_->failure + ".\n")});
    finishSavedRun(false);
}

void AcquisitionSession::endRun() {
    const RunKind kind = run_->kind;
    const bool recovered = run_->recovered;
    const RunEnd end = run_->notStarted.isEmpty()
                           ? runEndOf(kind, run_->ending, run_->failure, run_->saved)
                           : RunEnd{kind, RunEndReason::NotStarted, run_->notStarted, false};
    run_.reset();
    const PhaseStep step = machine_.runEnded(recovered);
    if (recovered) {
        recoverNext();
        emit runEnded(end);
        return;
    }
    if (kind == RunKind::View) {
        ++viewCount_;
    } else {
        suppressWarning_ = false;
        runKind_ = RunKind::None;
    }
    carryOut(step);
    emit runEnded(end);
}

// --- Recovery ---------------------------------------------------------------------

void AcquisitionSession::recoverJournals(DisplayPreparer prepare) {
    if (!machine_.refusal(Request::RecoverAtStart).isEmpty())
        return;
    // A short listing of the program's own folder, once at start-up like the settings file.
    journal::removeStaleFiles(journalDir_);
    recoveries_ = journal::listJournals(journalDir_);
    if (recoveries_.isEmpty())
        return;
    recoveryDisplay_ = std::move(prepare);
    carryOut(machine_.recoveryStarted(Request::RecoverAtStart));
    recoverNext();
}

Answer AcquisitionSession::recoverJournalInto(const QString& journalPath, const QString& dir,
                                              DisplayPreparer prepare) {
    if (const QString why = machine_.refusal(Request::RecoverInto); !why.isEmpty())
        return refuse(why);
    if (!stranded_.contains(journalPath))
        return refuse("No block waits in that journal");
    if (dir.isEmpty())
        return refuse("No folder was chosen");
    recoveries_ = {journalPath};
    recoveryDir_ = dir;
    recoveryDisplay_ = std::move(prepare);
    carryOut(machine_.recoveryStarted(Request::RecoverInto));
    recoverNext();
    return {};
}

void AcquisitionSession::recoverNext() {
    if (recoveries_.isEmpty()) {
        recoveryDisplay_ = {};
        recoveryDir_.clear();
        // A board lost while a block was recovered with the board connected is awaited now.
        carryOut(machine_.recoveryFinished());
        return;
    }
    const QString path = recoveries_.takeFirst();
    auto read = [path] {
        Recovery r;
        r.contents = journal::readJournal(path);
        if (r.contents.inUse || !r.contents.error.isEmpty())
            return r;
        r.header = decodeJournalHeader(r.contents.header, &r.error);
        if (r.header)
            r.ending = protocol::replayBlock(r.contents.data, r.header->expectedLines);
        r.contents.data.clear(); // the lines hold the block now
        return r;
    };
    startWorkerTask(
        this, {}, std::move(read), [this](Recovery r) { onRecoveryRead(std::move(r)); },
        [this, path](const QString& error) {
            report(QString("The journal %1 cannot be read: %2. It is kept as it is.\n")
                       .arg(QDir::toNativeSeparators(path), error));
            recoverNext();
        });
}

void AcquisitionSession::onRecoveryRead(Recovery r) {
    const QString name = QDir::toNativeSeparators(r.contents.path);
    if (r.contents.inUse) {
        recoverNext(); // another instance of the program is writing it
        return;
    }
    const QString error = r.contents.error.isEmpty() ? r.error : r.contents.error;
    if (!r.header) {
        report(
            QString("The journal %1 cannot be read: %2. It is kept as it is.\n").arg(name, error));
        recoverNext();
        return;
    }
    const JournalHeader& h = *r.header;
    ActiveRun run;
    run.id = ++runIds_;
    run.kind = RunKind::Sample;
    run.request = keptRequest(h);
    if (!recoveryDir_.isEmpty())
        run.request.dir = recoveryDir_;
    // A save that had begun is completed under the names it had taken (an older program's
    // mark holds only the time: its run number was the header's). In another folder than its
    // own those names may be another run's, so it is saved there as a new save.
    const bool saveBegun = r.contents.savingAt.isValid();
    run.request.runText =
        saveBegun && !r.contents.savingRun.isEmpty() ? r.contents.savingRun : h.runText;
    run.completesCutSave = saveBegun && recoveryDir_.isEmpty();
    run.request.prepareDisplay = recoveryDisplay_;
    run.params = h.params;
    run.started = h.started;
    run.ended = r.contents.lastWritten;
    run.saveTime = saveBegun ? r.contents.savingAt : r.contents.lastWritten.time();
    run.identification = h.identification;
    run.port = h.port;
    run.baud = h.baud;
    if (h.zeroTime)
        run.zeroRun = ZeroRun{*h.zeroTime, h.zeroSpread};
    run.recovered = true;
    run.journal = r.contents.file;
    const BlockPtr lines = r.ending.lines;
    run.ending = std::move(r.ending);
    run.ending.lines.reset();
    PaneOps ops{paneText(QString("Recovering run %1 from the journal %2: %3 of %4 lines, "
                                 "started %5.\n")
                             .arg(h.runText, name)
                             .arg(run.ending.dataLines)
                             .arg(run.ending.expectedLines)
                             .arg(h.started.toString("yyyy-MM-dd HH:mm:ss")))};
    if (const auto shortBlock = shortBlockText(run.ending, false, false))
        ops.push_back(paneText(*shortBlock));
    if (run.completesCutSave)
        ops.push_back(paneText(QString("Its save had begun when the program ended: it is "
                                       "completed under the same names (run %1, time %2).\n")
                                   .arg(run.request.runText, run.saveTime.toString("HHmmss"))));
    emitPanes(std::move(ops));
    run_ = std::move(run);
    carryOut(machine_.recoveredBlockRead(), lines);
}

} // namespace korvane
