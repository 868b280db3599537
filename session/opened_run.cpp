// SPDX-License-Identifier: GPL-3.0-or-later
// Opening a saved run and saving it again: the file is read and processed on a worker and
// shown as if just acquired; saving it again goes through the sample run's own saving.
#include "acquisition/processing.h"

#include "acquisition/parallel.h"
#include "session/acquisition_session.h"
#include "session/analysis_output.h"
#include "session/event_panes.h"
#include "session/prepare_block.h"
#include "session/velocity_run.h"

#include "session/worker_task.h"
#include <QDir>

#include <utility>

namespace korvane {

namespace {

// The saved run's parameters with the filter fields as the request has them now.
RunParams withFilterOf(RunParams params, const RunRequest& request) {
    params.orderText = request.orderText;
    params.cutText = request.cutText;
    params.lowpass = request.lowpass;
    return params;
}

// Processes the rows of a saved run again and analyses them, as a sample block is. A
// record's velocities are made again through the calibrations recorded with it.
ProcessedBlock reprocess(const SavedRun& run, const RunParams& params,
                         const analysis::AnalysisOptions& options, const DisplayPreparer& prepare,
                         QStringList* problems) {
    RunParams fileParams = params;
    fileParams.blockTexts = false; // the files are written and the rows shown from the numbers
    BlockRecipe recipe;
    recipe.params = fileParams;
    recipe.options = options;
    recipe.prepare = prepare;
    if (run.record && run.record->content.velocity)
        recipe.velocitySetup = recordedVelocitySetup(*run.record->content.velocity, problems);
    return prepareBlock(
        std::make_shared<const BlockResult>(processRows(run.rows, run.counts, fileParams)), recipe);
}

} // namespace

Answer AcquisitionSession::openRun(const QString& path, const RunRequest& request) {
    const PhaseStep step = machine_.openRequested();
    if (step.refused())
        return refuse(step.refusal);
    report(QString("Opening %1 ...\n").arg(QDir::toNativeSeparators(path)));
    AnalysisFields fields = analysisFields(request);
    emitPanes(std::move(fields.messages));
    const analysis::AnalysisOptions options = fields.options;
    const DisplayPreparer prepare = request.prepareDisplay;
    const RunRequest filter = request; // the filter is run again with the fields as they are now
    carryOut(step);
    struct Opened {
        QString error;
        ProcessedBlock processed;
        std::shared_ptr<const SavedRun> saved;
        QStringList problems; // with the calibrations recorded
    };
    openingPath_ = path;
    const quint64 opening = ++openings_;
    const auto opened = [this, path](Opened opened) {
        PaneOps notes;
        for (const QString& problem : opened.problems) {
            notes.push_back({PaneOp::Kind::Highlighted, QStringLiteral("WARNING\n")});
            notes.push_back(paneText(problem + ".\n"));
        }
        emitPanes(std::move(notes));
        onOpened(path, opened.error, std::move(opened.processed), std::move(opened.saved));
    };
    const QString reader = recordReader_;
    const auto read = [=] {
        Opened out;
        std::optional<SavedRun> run = readSavedRun(path, &out.error, reader);
        if (!run)
            return out;
        out.saved = std::make_shared<const SavedRun>(std::move(*run));
        out.processed = reprocess(*out.saved, withFilterOf(out.saved->params, filter), options,
                                  prepare, &out.problems);
        return out;
    };
    // A cancelled opening's result is dropped.
    startWorkerTask(
        this, [this, opening] { return opening == openings_; }, read, opened,
        [this, path](const QString& error) {
            onOpened(
                path,
                QString("%1 could not be opened: %2.").arg(QDir::toNativeSeparators(path), error),
                {}, nullptr);
        });
    return {};
}

Answer AcquisitionSession::cancelOpen() {
    const PhaseStep step = machine_.openCancelled();
    if (step.refused())
        return refuse(step.refusal);
    ++openings_; // what the reading task still brings is dropped
    report(QString("Opening %1 cancelled: the file is not shown.\n")
               .arg(QDir::toNativeSeparators(openingPath_)));
    carryOut(step);
    return {};
}

void AcquisitionSession::onOpened(const QString& path, const QString& error,
                                  ProcessedBlock processed, std::shared_ptr<const SavedRun> saved) {
    if (!processed.result) {
        report(error + "\n");
    } else {
        const BlockResult& result = *processed.result;
        PaneOps ops = eventPanes(result.events);
        QStringList channels;
        for (int c : result.actualChans)
            channels << QString::number(c);
        ops.push_back(paneText(QString("Opened %1: %2 rows of channel(s) %3 at %4 Hz.\n")
                                   .arg(QDir::toNativeSeparators(path))
                                   .arg(result.raw.rows())
                                   .arg(channels.join(", "))
                                   .arg(processed.sampleRate)));
        if (processed.analysis)
            for (PaneOp& op : analysisNotes(result.actualChans, *processed.analysis))
                ops.push_back(std::move(op));
        if (processed.velocity && processed.velocity->hasData()) {
            QStringList calibrated;
            for (int c : processed.velocity->channels)
                calibrated << QString::number(c);
            ops.push_back(paneText(QString("Velocities of channel(s) %1 made again through the "
                                           "calibrations recorded with the run.\n")
                                       .arg(calibrated.join(", "))));
        }
        for (PaneOp& op : velocityPanes(processed))
            ops.push_back(std::move(op));
        emitPanes(std::move(ops));
        opened_ = result.raw.rows() > 0 ? std::move(saved) : nullptr;
        emit blockProcessed(processed);
    }
    // The board was lost while the file was read: it is awaited as after a run.
    carryOut(machine_.opened());
}

Answer AcquisitionSession::saveOpenedRun(const RunRequest& request) {
    if (const QString why = machine_.refusal(Request::SaveOpenedRun); !why.isEmpty())
        return refuse(why);
    if (!opened_)
        return refuse(QStringLiteral("No opened run to save"));
    const std::shared_ptr<const SavedRun> saved = opened_;
    run_ = ActiveRun{};
    run_->id = ++runIds_;
    run_->kind = RunKind::Sample;
    run_->reopened = saved;
    run_->params = withFilterOf(saved->params, request);
    run_->request = request;
    run_->request.save = true; // the button asks for it, whatever "Save data?" says
    // The run's own comment (already in its params) stays with its numbers.
    run_->request.comment = saved->params.comment;
    run_->saveTime = QTime::currentTime();
    if (request.record && !saved->record) {
        run_->request.record = false;
        report(QString("No record is written for %1: a text file holds no counts.\n")
                   .arg(QDir::toNativeSeparators(saved->path)));
    }
    AnalysisFields fields = analysisFields(request);
    emitPanes(std::move(fields.messages));
    report(QString("Saving %1 again as a new run...\n").arg(QDir::toNativeSeparators(saved->path)));
    carryOut(machine_.openedRunSaveStarted());

    const quint64 runId = run_->id;
    const RunParams params = run_->params;
    const analysis::AnalysisOptions options = fields.options;
    const DisplayPreparer prepare = request.prepareDisplay;
    startWorkerTask(
        this, isCurrentRun(runId),
        [saved, params, options, prepare] {
            return reprocess(*saved, params, options, prepare, nullptr);
        },
        [this, runId](ProcessedBlock processed) { onProcessed(runId, std::move(processed)); },
        [this](const QString& error) { failRun("Processing the opened run", error); });
    return {};
}

} // namespace korvane
