// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/save_chain.h"

#include "session/analysis_output.h"
#include "session/velocity_run.h"
#include "session/worker_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace korvane {

namespace {

// Once a journaled save's run number is chosen and before its files are written: the
// journal's mark of the save's names (time and run number), and the record's temporary
// files a killed save left. A mark that failed is said in `note`.
void prepareJournaledSave(journal::JournalFile& journal, const QTime& time, const QString& runText,
                          const QString& recordPath, QString* note) {
    // An empty path means no record is asked for. Each ? matches one character, so for a record
    // run.h5 the sweep removes run.h5.ab12cd34.tmp but not run.h5 itself or another record's
    // leftovers.
    if (!recordPath.isEmpty()) {
        const QFileInfo record(recordPath);
        QDir folder = record.absoluteDir();
        for (const QString& name :
             folder.entryList({record.fileName() + ".????????.tmp"}, QDir::Files | QDir::Hidden))
            folder.remove(name);
    }
    // A failed mark does not stop the save; the note only warns of what a crash would then cause.
    QString why;
    if (!journal.markSaving(time, runText, &why))
        *note = QString("The journal %1 could not mark this save (%2): were the program to end "
                        "now, the next start would save the block again under a new time.\n")
                    .arg(QDir::toNativeSeparators(journal.path()), why);
}

// Called before the files are written and again for the record itself; both calls agree only
// because files.time is fixed beforehand.
QString recordPathFor(const SaveRequest& files, const QString& runText) {
    return resultFilePaths(files.dir, files.prefix, runText, files.time).record;
}

RecordOutcome writeRecord(SaveJob& job, const RunSaved& saved, const QString& path) {
    RecordContent& content = *job.record;
    // Names and digests pair by index, and the loop ends with the shorter list, so a file without
    // a digest is not listed.
    for (std::size_t k = 0; k < saved.files.written.size() && k < saved.files.sha256.size(); ++k)
        content.textFiles.push_back(
            {QFileInfo(saved.files.written[k]).fileName(), saved.files.sha256[k]});
    // A settings file that cannot be opened leaves the settings text as it was and does not stop
    // the record.
    QFile settingsFile(job.settingsPath);
    if (!job.settingsPath.isEmpty() && settingsFile.open(QIODevice::ReadOnly))
        content.settingsText = QString::fromUtf8(settingsFile.readAll());
    content.velocity = recordVelocity(job.velocity, job.velocityAnalysis);
    content.velocityScales = recordScales(job.velocityAnalysis);
    return writeRunRecord(path, content);
}

} // namespace

RunSaved runSaveJob(SaveJob job) {
    SaveRequest& files = job.files;
    if (!files.time.isValid())
        files.time = QTime::currentTime(); // the journal's mark and the record take it too
    QString unmarked;
    // saveResults calls this with the run number it chose. The lambda refers to locals of this
    // function, so it must not be called after the function returns.
    if (job.journal)
        files.beforeWriting = [&](const QString& runText) {
            prepareJournaledSave(*job.journal, files.time, runText,
                                 job.record ? recordPathFor(files, runText) : QString(), &unmarked);
        };
    bool noSpectrum = false;
    if (job.spectrum)
        files.spectrumText = [&] {
            // No text means that no channel has a spectrum; the flag carries that out of the
            // callback, to be reported after the save.
            auto text = spectrumFileText(files.comment, files.block->actualChans, *job.spectrum);
            noSpectrum = !text;
            return text;
        };
    RunSaved saved;
    saved.files = saveResults(files);
    SaveOutcome& outcome = saved.files;
    // The velocity file must carry the run number actually chosen, which may differ from the one
    // asked for.
    files.runText = outcome.runText;
    if (!unmarked.isEmpty())
        outcome.messages.push_back(unmarked);
    if (job.velocity)
        saveVelocityFile(files, *job.velocity, job.decimal, outcome);
    // Said only when the save succeeded, so that it does not distract from a failure.
    if (noSpectrum && outcome.ok)
        outcome.messages.push_back("No channel of this block has a spectrum, so no spectrum "
                                   "file was written.\n");

    // The record takes the text files' names, with ".h5".
    if (!job.record || outcome.runText.isEmpty() || (job.recordNeedsFiles && !outcome.ok))
        return saved;
    // Failed text files do not by themselves prevent a record: without recordNeedsFiles, a chosen
    // run number is enough to get here.
    const QString path = recordPathFor(files, outcome.runText);
    auto record = [&] { return writeRecord(job, saved, path); };
    // The text files are already dealt with, so an exception must not escape and lose their
    // outcome; it becomes recordFailure, which makes ok() false.
    TaskOutcome<RecordOutcome> written = caughtTask(record);
    if (written.value)
        saved.record = std::move(*written.value);
    else
        saved.recordFailure = written.error;
    return saved;
}

} // namespace korvane
