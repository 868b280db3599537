// SPDX-License-Identifier: GPL-3.0-or-later
// Hot-wire calibration in the session: calibration points are ordinary sample runs that save
// nothing, whose means and spreads are kept; the calibrations in use turn every later
// block's voltages into velocities, which are shown, saved as the _vel file and recorded.
#include "session/velocity_run.h"

#include "acquisition/dsp/butterworth.h"
#include "acquisition/dsp/filtfilt.h"
#include "acquisition/field_numbers.h"
#include "acquisition/parallel.h"
#include "acquisition/processing.h"
#include "analysis/intensity_text.h"

#include "session/acquisition_session.h"
#include "session/version.h"

#include "session/worker_task.h"
#include <QDir>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// Taylor's hypothesis on each velocity: du/dt from the low-pass filtered velocity where the
// block was so filtered, the spectrum fitted below its cut-off.
void addTurbulenceScales(BlockAnalysis& analysed, const BlockResult& result,
                         const hotwire::VelocityBlock& velocity,
                         const hotwire::VelocitySetup& setup, double sampleRate,
                         const analysis::AnalysisOptions& options) {
    // A high-pass filtered block has result.filtered set as well, so the cut-off must also be
    // there before the filtered voltages may be turned into velocities; withLowpassCut sets it
    // only for a low-pass.
    const bool filtered = result.filtered && options.lowpassCutHz.has_value();
    const std::vector<std::vector<double>> smooth =
        filtered ? hotwire::velocityColumns(result, result.filt, velocity)
                 : std::vector<std::vector<double>>{};
    analysis::ScalesConditions conditions;
    conditions.sampleRate = sampleRate;
    conditions.temperatureC = velocity.ambientC;
    // Without a pressure in the setup the standard one is used, and pressureAssumed keeps that
    // visible beside the scales' other conditions.
    conditions.pressurePa = setup.pressurePa.value_or(analysis::kStandardPressurePa);
    conditions.pressureAssumed = !setup.pressurePa.has_value();
    if (filtered)
        conditions.upperHz = *options.lowpassCutHz;
    // analysed[k] was made from velocity.columns[k], so one index serves the statistics, the
    // spectrum and the series.
    for (std::size_t k = 0; k < analysed.size(); ++k) {
        // Decided for each channel: where the smoothed series is missing or empty the derivative
        // comes from the unfiltered velocities, and derivativeFiltered records which of the two
        // was used.
        const bool useSmooth = filtered && k < smooth.size() && !smooth[k].empty();
        analysis::TurbulenceScales scales = analysis::turbulenceScales(
            analysed[k].statistics, analysed[k].spectrum,
            useSmooth ? smooth[k] : velocity.velocity.columns[k], conditions);
        scales.derivativeFiltered = useSmooth;
        analysed[k].scales = std::move(scales);
    }
}

} // namespace

// Works on a local block and fills `processed` step by step: the analysis, then the filtered copy,
// and the velocities last, because the earlier steps still read them through the local pointer
// that the final line moves away.
void addVelocity(ProcessedBlock& processed, const hotwire::VelocitySetup& setup,
                 const analysis::AnalysisOptions& options, const RunParams& params) {
    if (setup.empty() || !processed.result || processed.result->isZero)
        return;
    const BlockResult& result = *processed.result;
    auto velocity =
        std::make_shared<const hotwire::VelocityBlock>(hotwire::velocityBlock(result, setup));
    // An empty channel list that comes with an error is not dropped here: it goes on into
    // processed.velocity, where velocityPanes shows the error as a warning.
    if (velocity->channels.empty() && velocity->error.isEmpty())
        return; // no acquired channel has a calibration
    if (velocity->hasData()) {
        BlockAnalysis analysed =
            analysis::analyseBlock(velocity->velocity.columns, processed.sampleRate, options);
        // The scales must go in before the next line, which moves the analysis into a shared const
        // object that can no longer be changed.
        addTurbulenceScales(analysed, result, *velocity, setup, processed.sampleRate, options);
        processed.velocityAnalysis = std::make_shared<const BlockAnalysis>(std::move(analysed));
    }
    // The velocities through the block's own filter, as its voltages were: a high-pass
    // filter's voltages have no velocity, so the velocities themselves are filtered.
    if (velocity->hasData() && result.filtered) {
        // A corrected cut-off wins over the one in the parameters. withLowpassCut makes the same
        // choice, so the filter used here and the cut-off given to the turbulence scales agree.
        const FilterSetup filter = filterSetup(
            params.orderText, result.correctedCutText.value_or(params.cutText), params.sampRate);
        const auto design = filter.usable ? dsp::butter(filter.order, filter.cut,
                                                        params.lowpass ? dsp::FilterType::Lowpass
                                                                       : dsp::FilterType::Highpass)
                                          : std::nullopt;
        // Without a usable filter or a design no filtered copy is stored, but the unfiltered
        // velocities and their analysis still are.
        if (design) {
            auto filtered = std::make_shared<Table>();
            filtered->time = velocity->velocity.time;
            for (const std::vector<double>& column : velocity->velocity.columns) {
                // One column that cannot be filtered drops the whole table. Skipping just that
                // column would move the later ones down, and column k would no longer belong to
                // channel k.
                std::optional<std::vector<double>> f = dsp::filtfilt(*design, column);
                if (!f) {
                    filtered.reset();
                    break;
                }
                filtered->columns.push_back(std::move(*f));
            }
            processed.velocityFiltered = std::move(filtered);
        }
    }
    processed.velocity = std::move(velocity);
}

analysis::AnalysisOptions withLowpassCut(analysis::AnalysisOptions options, const RunParams& params,
                                         const BlockResult& result) {
    // A high-pass or unfiltered block gets its options back as they were passed in, including any
    // cut-off already set there.
    if (params.lowpass && result.filtered)
        options.lowpassCutHz = parseReal(result.correctedCutText.value_or(params.cutText));
    return options;
}

void saveVelocityFile(const SaveRequest& save, const hotwire::VelocityBlock& velocity, int decimal,
                      SaveOutcome& outcome) {
    // An outcome that has already failed gets no velocity file, so none is written beside a
    // results file that could not be saved.
    if (!velocity.hasData() || !outcome.ok)
        return;
    // The path is built from the same directory, prefix, run text and time that the save request
    // holds for the block's other files.
    const QString path = resultFilePaths(save.dir, save.prefix, save.runText, save.time).velocity;
    QString digest;
    const QString error = writeResultFile(
        path, QStringLiteral("velocity file"),
        hotwire::velocityFileText(save.comment, velocity, decimal), save.lineEnding, digest);
    if (!error.isEmpty()) {
        // Only the flag and a message change on failure: paths and digests added earlier stay in
        // the outcome, since those files were written.
        outcome.ok = false;
        outcome.messages.push_back(error + u'\n');
        return;
    }
    outcome.messages.push_back("Written data to " + path + "\n");
    // Path and digest are added together and only after a successful write, so a failed file
    // leaves neither list with an entry the other lacks.
    outcome.written.push_back(path);
    outcome.sha256.push_back(digest);
}

std::optional<RecordVelocity>
recordVelocity(const std::shared_ptr<const hotwire::VelocityBlock>& velocity,
               const std::shared_ptr<const std::vector<analysis::ChannelAnalysis>>& analysis) {
    if (!velocity || !velocity->hasData())
        return std::nullopt;
    RecordVelocity r;
    r.channels = velocity->channels;
    r.columns = velocity->velocity.columns;
    // Each calibration is stored as its whole text, in the order of the channels:
    // recordedVelocitySetup pairs entry k with channel k again when it reads the record.
    for (const hotwire::ProbeCalibration& c : velocity->calibrations)
        r.calibrations.push_back(QString::fromUtf8(hotwire::calibrationJson(c)));
    r.ambientC = velocity->ambientC;
    // This wording is read back by recordedVelocitySetup, so the two must change together:
    // "channel 3" becomes ambient channel 3 there, and other text falls back to the recorded
    // temperature.
    r.ambientSource = velocity->ambient.channel
                          ? QString("channel %1").arg(*velocity->ambient.channel)
                          : QString("typed");
    r.outsideShare = velocity->outsideShare;
    // Channels without an analysis get NaN rather than being left out, which keeps the three lists
    // as long as the channel list and readable by the same index.
    for (std::size_t k = 0; k < r.channels.size(); ++k) {
        const bool analysed = analysis && k < analysis->size();
        const double nan = std::nan("");
        r.mean.push_back(analysed ? (*analysis)[k].statistics.mean : nan);
        r.stdev.push_back(analysed ? (*analysis)[k].statistics.stdev : nan);
        r.intensity.push_back(analysed ? (*analysis)[k].statistics.intensity : nan);
    }
    return r;
}

std::vector<analysis::TurbulenceScales>
recordScales(const std::shared_ptr<const std::vector<analysis::ChannelAnalysis>>& analysis) {
    std::vector<analysis::TurbulenceScales> out;
    if (!analysis)
        return out;
    for (const analysis::ChannelAnalysis& a : *analysis) {
        // A single channel without scales empties the result. With scales for channels 0 and 2
        // only, a shortened list would show those of channel 2 at index 1.
        if (!a.scales)
            return {};
        out.push_back(*a.scales);
    }
    return out;
}

hotwire::VelocitySetup recordedVelocitySetup(const RecordVelocity& recorded,
                                             QStringList* problems) {
    hotwire::VelocitySetup setup;
    // Stops at the shorter list, so a channel recorded without a calibration text, or a text
    // without a channel, is passed over.
    for (std::size_t k = 0; k < recorded.channels.size() && k < recorded.calibrations.size(); ++k) {
        hotwire::CalibrationRead read =
            hotwire::parseCalibration(recorded.calibrations[k].toUtf8());
        if (!read.calibration) {
            if (problems)
                *problems << QString("The calibration recorded for channel %1 cannot be used: %2")
                                 .arg(recorded.channels[k])
                                 .arg(read.error);
            // The other channels are still restored; only this one ends up without a calibration.
            continue;
        }
        // The channel the velocities were recorded on replaces the one named in the calibration
        // text, as the probe may have been calibrated on another.
        read.calibration->channel = recorded.channels[k];
        setup.calibrations.push_back(std::move(*read.calibration));
    }
    // "channel <n>": the block mean of that channel; "typed": the temperature recorded.
    bool fromChannel = false;
    // "channel " has 8 characters, so "channel 12" leaves "12" and gives 12. If no number follows,
    // toInt sets fromChannel to false and the recorded temperature is used.
    const int channel = recorded.ambientSource.startsWith("channel ")
                            ? recorded.ambientSource.mid(8).toInt(&fromChannel)
                            : 0;
    if (fromChannel)
        setup.ambient.channel = channel;
    else
        setup.ambient.typedC = recorded.ambientC;
    return setup;
}

// ---- the session's side ----

Answer AcquisitionSession::acquireCalibrationPoint(const RunRequest& request, double velocity,
                                                   double ambientC) {
    // A request the state machine refuses is turned down before the values are looked at, with the
    // machine's own reason.
    if (const QString why = machine_.refusal(Request::Run); !why.isEmpty())
        return refuse(why);
    // NaN compares false with everything, so `velocity < 0` alone would let it through; isfinite
    // stops it and infinity. 0 m/s is accepted as a point in still air.
    if (!std::isfinite(velocity) || velocity < 0) {
        report("The reference velocity must be a number of m/s, 0 or more - no point taken.\n");
        return refuse("The reference velocity must be 0 m/s or more");
    }
    // Both ends count as usable: -60 and 200 °C are accepted.
    if (!std::isfinite(ambientC) || ambientC < -60 || ambientC > 200) {
        report("The air temperature must be a number of °C - no point taken.\n");
        return refuse("The air temperature is not usable");
    }
    RunRequest point = request;
    point.save = false; // a calibration point is kept as its means, not as files
    point.record = false;
    point.saveSpectrum = false;
    const Answer answer = acquireSample(point);
    // The reference values are attached only once the run has been accepted, because they live in
    // run_; takeCalibrationPoint reads them from there. A refused run leaves no point pending.
    if (answer.accepted() && run_)
        run_->calibrationPoint = std::make_pair(velocity, ambientC);
    return answer;
}

// Needs a processed result and a run that carries a calibration point: both are dereferenced
// without a check. The point is kept in memory only, in calPoints_.
void AcquisitionSession::takeCalibrationPoint(const ProcessedBlock& processed) {
    const BlockResult& result = *processed.result;
    const auto [velocity, ambientC] = *run_->calibrationPoint;
    // A single row has a mean but no spread, and a point is kept with both.
    if (!result.hasData || result.raw.rows() < 2) {
        report("No calibration point: the block has fewer than two rows.\n");
        return;
    }
    CalibrationPoint p;
    p.velocity = velocity;
    p.ambientC = ambientC;
    // Channels, means and spreads are copied from the same result and stay parallel: calibrationOf
    // finds a channel's position in the first and uses it in the other two.
    p.channels = result.actualChans;
    p.means = result.averages;
    p.stdevs = result.stdevs;
    p.samples = qint64(result.raw.rows());
    p.taken = QDateTime::currentDateTime();
    QStringList means;
    for (std::size_t k = 0; k < p.channels.size() && k < p.means.size(); ++k)
        means << QString("channel %1: %2 V").arg(p.channels[k]).arg(p.means[k], 0, 'f', 5);
    // The text of the means is built before this line because the point is moved away here. The
    // number reported below is the list's new size, so numbers are positions: after one of three
    // points is removed, the next is again called point 3.
    calPoints_.push_back(std::move(p));
    report(QString("Calibration point %1 at %2 m/s, %3 °C: %4.\n")
               .arg(calPoints_.size())
               .arg(velocity)
               .arg(ambientC)
               .arg(means.join(", ")));
    emit calibrationPointsChanged();
}

// The index counts from 0, one less than the number reported when the point was taken, as long as
// none before it has been removed. An index outside the list changes nothing and sends no signal.
void AcquisitionSession::removeCalibrationPoint(int index) {
    if (index < 0 || std::size_t(index) >= calPoints_.size())
        return;
    calPoints_.erase(calPoints_.begin() + index);
    emit calibrationPointsChanged();
}

void AcquisitionSession::clearCalibrationPoints() {
    calPoints_.clear();
    emit calibrationPointsChanged();
}

// Collects the kept points that include the channel and fits them, leaving calPoints_ as it is.
// The fit's outcome, with its error text, goes to `fit` when the caller passes one.
hotwire::ProbeCalibration AcquisitionSession::calibrationOf(const CalibrationSave& save,
                                                            hotwire::FitResult* fit) const {
    hotwire::ProbeCalibration c;
    c.probe = save.probe;
    c.channel = save.channel;
    c.created = QDateTime::currentDateTime();
    c.wireC = save.wireC;
    c.overheatRatio = save.overheatRatio;
    c.programVersion = QString::fromLatin1(kProgramVersion);
    for (const CalibrationPoint& p : calPoints_) {
        // Points may come from runs with different channel sets, so the position is looked up in
        // each: with channels 2 and 5, channel 5 has its mean at index 1. Points without the
        // channel are skipped.
        const auto it = std::find(p.channels.begin(), p.channels.end(), save.channel);
        if (it == p.channels.end())
            continue;
        const std::size_t k = std::size_t(it - p.channels.begin());
        c.points.push_back({p.velocity, p.means[k], p.stdevs[k], p.ambientC, p.samples});
    }
    hotwire::FitResult r = hotwire::calibrate(c, save.fit);
    if (fit)
        *fit = std::move(r);
    return c;
}

Answer AcquisitionSession::saveCalibration(const CalibrationSave& save) {
    if (save.probe.trimmed().isEmpty()) {
        report("Name the probe first - no calibration saved.\n");
        return refuse("Name the probe first");
    }
    hotwire::FitResult fit;
    hotwire::ProbeCalibration c = calibrationOf(save, &fit);
    // A calibration without a fit is never written; the fit's own reason goes to the panes and to
    // the caller.
    if (!fit.fit) {
        report(
            QString("No calibration saved for channel %1: %2\n").arg(save.channel).arg(fit.error));
        return refuse(fit.error);
    }
    const QString dir = save.dir.isEmpty() ? hotwire::defaultCalibrationDir() : save.dir;
    const QString path = QDir(dir).filePath(hotwire::calibrationFileName(c));
    // The ticket is drawn before the work starts and returned at once; calibrationSaved carries it
    // later, so a caller can tell its own save from others.
    const quint64 ticket = ++lastTicket_;
    // Serves both endings of the task. The writer returns an error text, empty on success, and
    // anything it throws arrives as a text too, so each way gives one report and one signal.
    const auto written = [this, path, ticket](const QString& error) {
        report(error.isEmpty() ? "Written calibration to " + QDir::toNativeSeparators(path) + "\n"
                               : "The calibration was not saved: " + error + "\n");
        emit calibrationSaved(ticket, path, error);
    };
    // The empty `current` means the outcome is reported whatever has happened to the run
    // meanwhile. Path and calibration are captured by copy, so the pool thread does not touch the
    // session.
    startWorkerTask(
        this, {}, [path, c] { return hotwire::writeCalibrationFile(path, c); }, written, written);
    Answer answer;
    answer.ticket = ticket;
    return answer;
}

// Returns at once with a ticket; the entries follow in calibrationsListed under the same ticket.
// Saving, listing and reading draw from one counter, so their tickets do not collide.
quint64 AcquisitionSession::listCalibrationFolder(const QString& dir) {
    const QString folder = dir.isEmpty() ? hotwire::defaultCalibrationDir() : dir;
    const quint64 ticket = ++lastTicket_;
    // A listing that failed lists nothing, and says why in the panes.
    startWorkerTask(
        this, {}, [folder] { return hotwire::listCalibrations(folder); },
        [this, ticket](const std::vector<hotwire::CalibrationEntry>& entries) {
            emit calibrationsListed(ticket, entries);
        },
        [this, ticket, folder](const QString& error) {
            report(QString("The folder %1 could not be listed: %2.\n")
                       .arg(QDir::toNativeSeparators(folder), error));
            emit calibrationsListed(ticket, {});
        });
    return ticket;
}

quint64 AcquisitionSession::useCalibration(int channel, const QString& path) {
    const quint64 ticket = ++lastTicket_;
    // Captures by copy because it runs after this method has returned. Both endings pass through
    // it: a file that was read but holds no usable calibration, and a thrown error, which the
    // failure handler below wraps in an empty read.
    const auto taken = [=, this](hotwire::CalibrationRead read) {
        // On failure the setup is not touched, so a calibration already in use on the channel
        // stays in use.
        if (!read.calibration) {
            PaneOps ops;
            ops.push_back({PaneOp::Kind::Highlighted, QStringLiteral("WARNING\n")});
            ops.push_back(paneText(read.error + ".\n"));
            emitPanes(std::move(ops));
            emit calibrationUsed(ticket, channel, path, read.error);
            return;
        }
        // The setup is changed first, so whoever receives calibrationUsed already finds the new
        // calibration in it.
        useCalibration(channel, std::move(*read.calibration));
        emit calibrationUsed(ticket, channel, path, {});
    };
    startWorkerTask(
        this, {}, [path] { return hotwire::readCalibrationFile(path); }, taken,
        [taken](const QString& error) {
            taken({std::nullopt, error});
        });
    return ticket;
}

void AcquisitionSession::useCalibration(int channel, hotwire::ProbeCalibration calibration) {
    // The probe may sit on another channel than the one it was calibrated on.
    calibration.channel = channel;
    // Removing the channel's earlier calibration before adding the new one keeps at most one for
    // each channel passed through here.
    std::erase_if(velocitySetup_.calibrations,
                  [channel](const hotwire::ProbeCalibration& c) { return c.channel == channel; });
    // Reported before the calibration is moved into the setup, as the text still reads its probe,
    // fit and date.
    report(QString("Channel %1 gives velocities through the calibration of %2 (%3, %4).\n")
               .arg(channel)
               .arg(calibration.probe, hotwire::fitName(calibration.fit),
                    calibration.created.toString("yyyy-MM-dd HH:mm")));
    velocitySetup_.calibrations.push_back(std::move(calibration));
    emit velocitySetupChanged();
}

void AcquisitionSession::stopUsingCalibration(int channel) {
    // The count of removed entries decides whether anything is said: a channel without a
    // calibration gives neither a message nor a signal.
    const auto removed =
        std::erase_if(velocitySetup_.calibrations, [channel](const hotwire::ProbeCalibration& c) {
            return c.channel == channel;
        });
    if (removed > 0) {
        report(QString("Channel %1 gives voltages only from now on.\n").arg(channel));
        emit velocitySetupChanged();
    }
}

void AcquisitionSession::setAmbientSource(const hotwire::AmbientSource& source) {
    // Setting the same source again is no change, which spares listeners a needless
    // velocitySetupChanged.
    if (velocitySetup_.ambient == source)
        return;
    velocitySetup_.ambient = source;
    emit velocitySetupChanged();
}

// Only builds the pane operations and leaves their output to the caller. A block without
// velocities gives none.
PaneOps AcquisitionSession::velocityPanes(const ProcessedBlock& processed) const {
    PaneOps ops;
    const hotwire::VelocityBlock* v = processed.velocity.get();
    if (!v)
        return ops;
    // An error stands alone: neither warnings nor channel lines follow it.
    if (!v->error.isEmpty()) {
        ops.push_back({PaneOp::Kind::Highlighted, QStringLiteral("WARNING\n")});
        ops.push_back(paneText(v->error + "\n"));
        return ops;
    }
    for (const QString& warning : v->warnings) {
        ops.push_back({PaneOp::Kind::Highlighted, QStringLiteral("WARNING\n")});
        ops.push_back(paneText(warning + "\n"));
    }
    const BlockAnalysis* a = processed.velocityAnalysis.get();
    for (std::size_t k = 0; k < v->channels.size(); ++k) {
        // Without an analysis, or past its last channel, there are no statistics to print;
        // warnings added above are still returned.
        if (!a || k >= a->size())
            break;
        const analysis::TurbulenceStatistics& s = (*a)[k].statistics;
        const analysis::IntensityText ti = analysis::intensityPercent(s);
        // When the intensity cannot be shown as a percentage, the reason takes its place in the
        // sentence.
        const QString intensity =
            ti.shown() ? QString::fromStdString(ti.text) + " %" : QString::fromStdString(ti.reason);
        ops.push_back(paneText(QString("Channel %1 velocity: mean %2 m/s, u' %3 m/s, turbulence "
                                       "intensity %4 (%5, air %6 °C).\n")
                                   .arg(v->channels[k])
                                   .arg(s.mean, 0, 'f', 3)
                                   .arg(s.stdev, 0, 'f', 4)
                                   .arg(intensity)
                                   .arg(v->calibrations[k].probe)
                                   .arg(v->ambientC, 0, 'f', 1)));
    }
    return ops;
}

} // namespace korvane
