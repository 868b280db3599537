// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The acquisition session below the window: it owns the device thread and its link, the
// processing and saving tasks, the run number and the settings writes, and it holds the one
// explicit phase. Requests come in (from the window, later from a control socket or a batch
// plan); a request the phase cannot take is refused with a reason and changes nothing.
// Its PhaseMachine decides every phase; the session carries out the machine's actions.
// Thread contract: create and use on one thread (the UI thread of a window, the main
// thread headless); the link and the tasks report back to it through queued signals.

#include "acquisition/block_types.h"
#include "acquisition/processing.h"
#include "acquisition/result_files.h"
#include "analysis/block_analysis.h"
#include "device/device_link.h"
#include "device/port_list.h"
#include "hotwire/velocity.h"
#include "journal/journal_file.h"
#include "record/record_reader_process.h"
#include "record/run_record.h"
#include "reopen/saved_run.h"
#include "session/controls.h"
#include "session/journal_header.h"
#include "session/pane_log.h"
#include "session/pane_ops.h"
#include "session/phase.h"
#include "session/phase_machine.h"
#include "session/run_end.h"
#include "session/run_request.h"
#include "session/session_values.h"
#include "session/status_line.h"
#include "settings/settings_keys.h"
#include "settings/settings_store.h"
#include "settings/settings_writer.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvane {

struct RunSaved;

// Durations that tests may shorten; the defaults are the program's own.
struct SessionTiming {
    int readTimeoutMs = protocol::kReadTimeoutMs;
    int reconnectDelayMs = 3000;
    int viewPauseMs = 100;
    int reconnectPollMs = 1000; // how often the ports are listed while a lost board is awaited
};

class AcquisitionSession : public QObject {
    Q_OBJECT
public:
    explicit AcquisitionSession(SessionTiming timing = {},
                                QString settingsFile = settings::SettingsStore::defaultFilePath(),
                                QObject* parent = nullptr);
    ~AcquisitionSession() override;

    Phase phase() const { return phase_; }
    RunKind runKind() const { return runKind_; }
    bool gotZeros() const { return gotZeros_; }
    bool linkUp() const { return machine_.linkUp(); }
    bool runInFlight() const { return run_.has_value(); }
    int viewCount() const { return viewCount_; }
    int decimal() const { return decimal_; }
    int baud() const { return baud_; }
    int debug() const { return debug_; }
    // Whether a lost board is awaited and connected again (settings key reconnect).
    bool reconnects() const { return reconnectLost_; }
    ControlInputs controlInputs() const;
    Controls controls() const { return controlsFor(controlInputs()); }
    // What the status bar shows now; it changes with statusChanged.
    StatusInputs statusInputs() const;

    // Stops the board (a block in flight is stopped), closes the port, ends the device
    // thread and writes pending settings. Also done on destruction; nothing is asked of the
    // session afterwards.
    void shutdown();

    // Settings: read once at start-up, before any write; the document fills the fields.
    // Its error, if any, goes to the panes. The session takes baud, debug and decimal.
    settings::IniDocument readSettings();
    // Stores a value; the values stored in one turn of the event loop become one write.
    void store(const QString& key, const QString& value);
    // A field lost the focus: stores its text; the decimal places field also sets decimal.
    void fieldChanged(const QString& key, const QString& text);
    // Hands what was stored in this turn to the writer thread (done at the end of the turn).
    void flushSettings();

    // Window state the controls depend on.
    void setSubtractZeros(bool ticked);
    void setPortChosen(bool chosen);
    // A channel box was toggled by the user: the zeros no longer fit.
    void channelChanged(int channel, bool ticked, const ChannelTicks& ticks);

    // Where sample runs that save keep their journal while the block arrives (by default the
    // program's per-user data folder). Set before the first run.
    void setJournalDir(const QString& dir) { journalDir_ = dir; }
    // The program that reads opened records in a process of its own (by default the one
    // beside the running program, when it is there); empty: read in this process.
    void setRecordReader(const QString& program) { recordReader_ = program; }
    const QString& journalDir() const { return journalDir_; }
    // Where every pane message is logged with its date and time (PaneLog; by default the
    // per-user folder beside the journals). The window's "Open log folder" shows it.
    void setLogDir(const QString& dir);
    QString logDir() const { return log_ ? log_->dir() : QString(); }
    // Waits until every message so far is in the log file (tests; the program's end).
    void flushLog() {
        if (log_)
            log_->flush();
    }
    // At start-up, before a board is connected: blocks that journals hold (left by a crash,
    // or by a save that failed) are processed and saved like a normal run, one after the
    // other, in the Recovering phase; each journal is removed once its files are saved.
    // `prepare` makes the views' data, as a run request's does.
    void recoverJournals(DisplayPreparer prepare = {});
    // Journals whose block could not be saved where it was asked for (a folder that cannot be
    // written): kept, and offered to be saved elsewhere. Changes with strandedChanged.
    const QStringList& strandedJournals() const { return stranded_; }
    // Saves a stranded journal's block into `dir` instead, as at start-up; the journal goes
    // once its files are written. In Disconnected or Idle.
    Answer recoverJournalInto(const QString& journalPath, const QString& dir,
                              DisplayPreparer prepare = {});

    // A saved results file or record, read and processed again with the request's filter and
    // analysis fields, then shown as if just acquired (blockProcessed); nothing is saved. In
    // Disconnected or Idle; the phase is Opening meanwhile.
    Answer openRun(const QString& path, const RunRequest& request);
    // In Opening: leaves the file being read (its result, should it come, is dropped) and
    // goes back to Idle or Disconnected.
    Answer cancelOpen();
    // The run last opened, processed again with the request's filter and analysis fields and
    // saved as new files under the request's folder, prefix and run number (which then
    // advances), like a sample run: never over an existing file, so never over the opened
    // one. A record is written too when asked and the opened file was a record (a text file
    // holds no counts). In Disconnected or Idle while the views show the opened run.
    Answer saveOpenedRun(const RunRequest& request);
    bool openedRunShown() const { return opened_ != nullptr; }

    // Where the device thread lists the ports while a lost board is awaited (by default the
    // system's list); called there, so it must be safe on any thread.
    void setPortEnumerator(PortEnumerator ports);

    // The port group. After a lost port (not the user's Disconnect or Reset) the session
    // waits for the same board in Reconnecting, when the settings allow; disconnectBoard
    // there stops waiting.
    Answer connectTo(const QString& portEntry);
    Answer disconnectBoard();
    Answer reset();
    // Runs.
    Answer acquireZeros(const RunRequest& request);
    Answer acquireSample(const RunRequest& request);
    Answer startView(const RunRequest& request);
    Answer stopView();
    Answer stopSample();
    // Restarts the live window's time axis (the plot type changed).
    void restartViewWindow() {
        viewCount_ = 0;
        liveWindow_.reset();
    }

    // Hot-wire calibration (session/velocity_run.cpp). A point is a sample run that saves
    // nothing, at the reference velocity (m/s) and air temperature given; its channels'
    // means and spreads join the points. In Idle.
    Answer acquireCalibrationPoint(const RunRequest& request, double velocity, double ambientC);
    const std::vector<CalibrationPoint>& calibrationPoints() const { return calPoints_; }
    void removeCalibrationPoint(int index);
    void clearCalibrationPoints();
    // The points of one channel as a calibration, fitted (its error says why there is none).
    hotwire::ProbeCalibration calibrationOf(const CalibrationSave& save,
                                            hotwire::FitResult* fit = nullptr) const;
    // Fits and writes the calibration file on a worker; calibrationSaved reports it under
    // the answer's ticket.
    Answer saveCalibration(const CalibrationSave& save);
    // Lists a calibration folder on a worker (empty: the per-user one); calibrationsListed
    // reports it under the ticket returned.
    quint64 listCalibrationFolder(const QString& dir = {});
    // Reads a calibration file on a worker and gives its velocities to `channel` from the
    // next block on; a file that cannot be used is reported and changes nothing.
    // calibrationUsed reports it under the ticket returned.
    quint64 useCalibration(int channel, const QString& path);
    void useCalibration(int channel, hotwire::ProbeCalibration calibration);
    void stopUsingCalibration(int channel);
    void setAmbientSource(const hotwire::AmbientSource& source);
    const hotwire::VelocitySetup& velocitySetup() const { return velocitySetup_; }
    // The air's pressure (Pa) for the viscosity of later blocks' velocities; unset: assumed.
    void setAirPressure(std::optional<double> pressurePa) {
        velocitySetup_.pressurePa = pressurePa;
    }

    // A message of the window's own (a figure that could not be saved, say), kept in order
    // with the session's.
    void report(const QString& text);
    void report(PaneOps ops) { emitPanes(std::move(ops)); }

signals:
    void phaseChanged(korvane::Phase phase);
    // Emitted after every change of the phase or of an input of the controls table.
    void controlsChanged();
    // The status line may read otherwise: a phase change, lines received, or a few times a
    // second while a timed block arrives (its clock moves on).
    void statusChanged();
    void panes(const korvane::PaneOps& ops);
    void blockProcessed(const korvane::ProcessedBlock& block);
    // The rows of the live view's cycle being read, as they arrive (opened); its
    // blockProcessed shows the cycle as processed.
    void viewRowsArrived(const std::shared_ptr<const korvane::ArrivedRows>& rows);
    // A timed block's progress figure, each time the panes show a new one (0 to 100).
    void progress(int percent);
    // A run ended (a zero run, a sample run, a view cycle, a recovered or re-saved block),
    // once the session is in the phase that follows it.
    void runEnded(const korvane::RunEnd& end);
    // A zero run measured these zeros (channel numbers, texts with `decimal` places).
    void zerosMeasured(const std::vector<int>& channels, const std::vector<QString>& texts);
    void filesSaved(const korvane::SaveOutcome& outcome);
    // A sample run that was accepted did not start after all (its save folder cannot take
    // its files, say): the board was asked for nothing. The reason is in the panes too.
    void startRefused(const QString& reason);
    void recordSaved(const korvane::RecordOutcome& outcome);
    void runNumberChanged(const QString& text);
    // A corrected cut-off for the filter field.
    void cutOffCorrected(const QString& text);
    // Hot-wire calibration: the points changed; a calibration file was written (or why
    // not); the folder was listed; the calibrations in use changed, or a file was refused.
    void calibrationPointsChanged();
    void calibrationSaved(quint64 ticket, const QString& path, const QString& error);
    void calibrationsListed(quint64 ticket,
                            const std::vector<korvane::hotwire::CalibrationEntry>& entries);
    void velocitySetupChanged();
    void strandedChanged();
    // A calibration file given to a channel was taken (error empty) or refused.
    void calibrationUsed(quint64 ticket, int channel, const QString& path, const QString& error);

private:
    // The last zero run: when it was taken and each channel's spread, for the record.
    struct ZeroRun {
        QDateTime time;
        std::vector<double> spread;
    };
    struct ActiveRun {
        quint64 id = 0;
        RunKind kind = RunKind::None;
        RunRequest request;
        RunParams params;
        QDateTime started, ended;                  // wall-clock times of the block
        BlockEnding ending;                        // how the block ended, its accounting
        std::shared_ptr<const BlockResult> result; // once processed
        std::shared_ptr<const BlockAnalysis> analysis;
        // The board and the zero run as they were when the block was asked for.
        QString identification, port;
        int baud = 0;
        std::optional<ZeroRun> zeroRun;
        journal::JournalPtr journal;   // the block's journal, once the block has ended
        bool recovered = false;        // read back from a journal at start-up
        QTime saveTime;                // the files' time of day; invalid: when saving starts
        bool completesCutSave = false; // recovered: its save had begun, under the same names
        bool textFilesSaved = false;
        // An opened run being saved again: what was read, whose record gives the board, the
        // accounting and the times.
        std::shared_ptr<const SavedRun> reopened;
        // A calibration point: its reference velocity and air temperature.
        std::optional<std::pair<double, double>> calibrationPoint;
        QString notStarted; // why the board was never asked for the block
        QString failure;    // a worker task of the run failed: how
        bool saved = false; // its files (and record, when asked) were written
    };
    // A journal read back on a worker.
    struct Recovery {
        journal::JournalContents contents;
        std::optional<JournalHeader> header;
        BlockEnding ending;
        QString error;
    };
    void emitPanes(PaneOps ops);
    // The signals of a phase entered; only the machine's EnterPhase calls it.
    void setPhase(Phase phase);
    // Carries out what the phase machine decided; `lines` are the block to process, if any.
    void carryOut(const PhaseStep& step, const BlockPtr& lines = {});
    void tell(act::Message message);
    // The run's block was never asked for: said, and the run ends.
    void startNotSent(const act::StartNotSent& notSent);
    Answer refuse(const QString& reason);
    Answer startRun(RunKind kind, const RunRequest& request);
    void setSaveFailed(bool failed);
    void checkSaveFolder();
    void onFolderChecked(quint64 runId, const QString& problem);
    void sendBlock();
    void endRun();
    // Whether the run `runId` is still the one in flight: a worker's result for another is
    // dropped.
    std::function<bool()> isCurrentRun(quint64 runId) const;
    // A worker task of the run in flight failed: said in the panes, the run ends (a journal
    // keeps its block).
    void failRun(const QString& task, const QString& error);

    void onPortOpened();
    void onOpenFailed(const QString& error);
    void onIdentified(const QString& reply);
    void onIdentificationFailed(const QStringList& messages);
    void onPortLost(const QString& error);
    void onReconnected(const QString& entryText, const QString& reply);
    void onNotReconnecting(const QString& port, const QString& answer, const QString& expected,
                           bool byUsb);
    void onProgress(quint64 runId, int percent);
    void onReceived(quint64 runId, qint64 dataLines);
    void onLinesArrived(quint64 runId, const BlockPtr& lines);
    void onBlockFinished(const korvane::BlockEnding& ending);
    void startProcessing(const BlockPtr& lines);
    void onProcessed(quint64 runId, ProcessedBlock processed);
    void onRunSaved(quint64 runId, const RunSaved& saved);
    // The run's record as far as the session knows it (the save chain adds the files').
    RecordContent recordContent(const ActiveRun& run) const;
    // The filter as used, the places, the comment, the block and its analysis.
    static RecordContent withProcessing(RecordContent c, const RunParams& params,
                                        const BlockResult& result, const ActiveRun& run);
    // The run's files are written (or were not): its journal goes (or stays), then it ends.
    void finishSavedRun(bool saved);
    JournalStart journalStart(const ActiveRun& run) const;
    void onJournalProblem(quint64 runId, const QString& error);
    void onJournalClosed(quint64 runId, const journal::JournalPtr& journal);
    void recoverNext();
    void onRecoveryRead(Recovery recovery);
    void onOpened(const QString& path, const QString& error, ProcessedBlock processed,
                  std::shared_ptr<const SavedRun> saved);
    void onReconnectDue();
    void nextCycle();
    // velocity_run.cpp: the point a calibration run took, and the panes of a block's velocities.
    void takeCalibrationPoint(const ProcessedBlock& processed);
    PaneOps velocityPanes(const ProcessedBlock& processed) const;

    SessionTiming timing_;
    PhaseMachine machine_;
    Phase phase_ = Phase::Disconnected; // the machine's, as last carried out
    RunKind runKind_ = RunKind::None;
    bool subtractZeros_ = true;
    bool portChosen_ = false;
    bool gotZeros_ = false;
    bool suppressWarning_ = false;
    bool channelsChangedInRun_ = false; // the boxes changed while the block was in flight
    bool progressAtEnd_ = false;        // the progress figure ends the panes and may be rewritten
    bool saveFailed_ = false;           // the last run's files or record failed; until the next run
    int decimal_ = settings::defaults::kDecimalPlaces;
    int baud_ = protocol::kDefaultBaud;
    int debug_ = 0;
    quint64 lastTicket_ = 0; // of the requests answered later
    bool reconnectLost_ = settings::defaults::kReconnect != 0;
    int viewCount_ = 0;
    quint64 runIds_ = 0;
    std::optional<ActiveRun> run_;
    std::optional<RunRequest> view_;          // the live view's request, for its next cycles
    RunParams viewParams_;                    // and its parameters, fixed when it started
    std::shared_ptr<const Table> liveWindow_; // the live view's moving window of raw rows
    std::optional<ArrivingRows> arriving_;    // the view cycle's rows read as its lines come
    QString portEntry_;                       // what the last connect was given, for a reset
    QString identification_;                  // the board's reply to the identification
    std::optional<ZeroRun> lastZeroRun_;
    QString journalDir_ = journal::defaultDir();
    QString recordReader_ = recordReaderProgram();
    quint64 openings_ = 0; // the opening in flight; a cancelled one's result is dropped
    QString openingPath_;
    std::shared_ptr<const SavedRun> opened_; // the opened run the views show, if any
    QStringList recoveries_;                 // journals still to recover
    QString recoveryDir_;                    // where they are saved; empty: their own folder
    QStringList stranded_;                   // journals whose folder could not take the block
    std::vector<CalibrationPoint> calPoints_;
    hotwire::VelocitySetup velocitySetup_;
    DisplayPreparer recoveryDisplay_;
    QTimer reconnect_;
    QTimer viewPause_;
    QTimer statusTick_;        // while a timed block arrives
    QElapsedTimer blockClock_; // since the timed block's start command
    qint64 receivedLines_ = 0; // its data lines so far

    settings::SettingsWriter& settingsWriter();
    settings::SettingsStore store_; // until the writer takes it over
    std::unique_ptr<settings::SettingsWriter> writer_;
    std::vector<settings::SettingsValue> pendingSettings_; // stored in this turn of the loop

    std::unique_ptr<PaneLog> log_;

    QThread deviceThread_;
    DeviceLink* link_ = nullptr;
};

} // namespace korvane

Q_DECLARE_METATYPE(korvane::PaneOps)
