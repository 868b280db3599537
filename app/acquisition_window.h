// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's one window, a view of the session: it builds every control, renders the
// session's controls table and panes, and forwards what the user asks. Thread contract: UI
// thread only; the session below it owns the device thread and the workers.

#include "acquisition/block_types.h"
#include "acquisition/channels.h"
#include "app/button_look.h"
#include "app/command_line.h"
#include "control/control_target.h"
#include "device/port_list.h"
#include "session/acquisition_session.h"
#include "session/version.h"
#include "views/line_index.h"
#include "views/plot_view.h"

#include <QMainWindow>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QAction;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QVBoxLayout;

namespace korvane {

class CheckedLineEdit;
class CustomText;
class HotwirePage;
class PlotView;
class SpectrumView;
class StatisticsView;
class RawDataView;
class StatusBarView;
class SummaryTable;

// Durations that tests may shorten; the defaults are the program's own.
struct WindowTiming {
    int readTimeoutMs = protocol::kReadTimeoutMs;
    int reconnectDelayMs = 3000;
    int viewPauseMs = 100;
    int reconnectPollMs = 1000;
    QString startPort; // connect to this port at start-up instead of searching (--port)
};

// It is also the control socket's target: a client's field and request go through the same
// widgets and handlers as the user's (remote_handlers.cpp).
class AcquisitionWindow : public QMainWindow, public automation::ControlTarget {
    Q_OBJECT
public:
    static constexpr const char* kVersion = kProgramVersion;

    explicit AcquisitionWindow(PortEnumerator ports = {}, WindowTiming timing = {},
                               QWidget* parent = nullptr);
    ~AcquisitionWindow() override;

    // Status panes: the same text goes to the three of them.
    void status(const QString& message, bool highlight = false);

    // Port group.
    void getPorts();
    void connect();
    void reset();

    // Channels and calibration table.
    void chkChanChange(int n, bool ticked);
    void setZeros(const std::vector<int>& channels, const std::vector<QString>& texts);

    // Runs.
    Answer acqZero();
    // askFolder: without a save folder, the chooser opens first (not for a remote client).
    Answer acqMain(bool askFolder = true);
    Answer stopSample();
    void chkSubZerosChange();

    // Results.
    void browse();
    void chkSaveChange();
    void chkRecordChange();
    void chkPsdChange();

    // Views.
    void plot();
    void updateTreeview();
    void radPlotChange();
    Answer acqView();

    // Settings.
    void readConfig();
    void writeConfig(const QString& key, const QString& value);
    void entChange(const QString& key, CheckedLineEdit* field);
    void chkFiltChange();
    void radFiltChange();

    // Where "Browse" asks for a folder; tests replace the dialog.
    using DirectoryChooser = std::function<QString(const QString& start)>;
    void setDirectoryChooser(DirectoryChooser chooser) { chooseDirectory_ = std::move(chooser); }
    // Where "Open run..." asks for a file (empty: cancelled); tests replace the dialog.
    using FileChooser = std::function<QString(const QString& start)>;
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    // Opens a saved results file or record in every view (also the program's FILE argument).
    void openRun(const QString& path);
    // "Open run...": asks for the file, then opens it.
    void openRunDialog();
    // Saves the opened run again, filtered and analysed with the fields as they are now.
    void saveOpenedRun();
    // Shows the folder of the log of every pane message in the desktop's file manager (for a
    // menu's "Open log folder"); false when it could not be shown.
    bool openLogFolder();
    // A block recovered at start-up that its folder could not take: saved in a folder the
    // user chooses (btnSaveRecovered, shown while such a block waits).
    Answer saveRecoveredBlock();

    // The Plot tab's figure `width` x `height` pixels at `dpi`, titled with the run's file
    // name and comment (File > Export figure...); says in the panes what was written.
    bool exportFigure(const QString& path, int width, int height, int dpi);
    // "run_3_101500.txt — probe at y = 5 mm": of the run the views show; empty before one.
    QString figureTitle() const;
    // The About box's text: version, licence and the libraries' versions.
    static QString aboutText();

    AcquisitionSession& session() override { return *session_; }
    HotwirePage* hotwirePage() const { return hotwirePage_; }
    // The settings key "remote": whether the control socket is opened.
    bool remoteEnabled() const { return remote_; }

    // The control socket's target (remote_handlers.cpp).
    QString field(const QString& key) const override;
    QString setField(const QString& key, const QString& text) override;
    QList<PortEntry> portList() override { return ports_(); }
    Answer connectPort(const QString& port) override;
    Answer disconnectPort() override { return session_->disconnectBoard(); }
    Answer resetBoard() override { return session_->reset(); }
    Answer startZeroRun() override { return acqZero(); }
    Answer startSampleRun() override { return acqMain(false); }
    // The blocks of a run until converged are sample runs as the fields hold them.
    ConvergedRun& convergedRun() override { return *converged_; }
    Answer startLiveView() override;
    Answer stopLiveView() override;
    Answer stopRun() override { return stopSample(); }
    // As typed into the Hot wire page and clicked.
    Answer takeCalibrationPoint(double velocity, double ambientC) override;
    bool isConnected() const { return session_->linkUp(); }
    bool isViewing() const { return session_->phase() == Phase::Viewing; }
    int viewCount() const { return session_->viewCount(); }
    const Table& viewVals() const { return viewVals_; }
    int decimalPlaces() const { return session_->decimal(); }
    bool isRunning() const { return session_->runInFlight(); }
    int baud() const { return session_->baud(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Building (window_build.cpp, menu_bar.cpp).
    void buildWindow();
    void buildMenus();
    void exportFigureDialog();
    void buildConfigTab(QVBoxLayout* column);
    void buildAcquireTab(QVBoxLayout* column);
    void buildCalibrationTab(QVBoxLayout* column);
    void buildOutputTabs();
    void buildResultViews(QVBoxLayout* plotColumn);
    void connectControls();
    QFrame* makeGroup(QVBoxLayout* column, const char* name, const char* background);
    QPushButton* makeButton(QWidget* parent, const char* name, const QString& text);
    CheckedLineEdit* makeEntry(QWidget* parent, const char* name, int check, bool mono,
                               int pointSize);

    // Rendering what the session says (acquisition_window.cpp).
    void connectSession();
    void buildRecoveredBlock(); // recovered_block.cpp
    void applyPanes(const PaneOps& ops);
    void applyControls();
    void applyStatus();

    // The port list in the selector; the index of the board's port, or -1.
    int fillPorts();
    CheckedLineEdit* entryFor(const QString& key) const;
    QCheckBox* boxFor(const QString& key) const;

    // Runs (run_handlers.cpp).
    ChannelTicks ticks() const;
    RunRequest runRequest(RunKind kind) const;
    DisplayPreparer displayPreparer() const;

    // Views (view_handlers.cpp).
    void showBlock(const ProcessedBlock& block);
    // A live view's rows as they arrive, drawn after its window until the cycle is processed.
    void showArrivedRows(const std::shared_ptr<const ArrivedRows>& arrived);
    void showAnalysis(DisplayData* prepared);
    // The quantity choice: offered with a calibration in use; velocities when chosen.
    void offerQuantities();
    void quantityChanged();
    bool velocityChosen() const;
    void plotCycle(bool newCycle, DisplayData* prepared = nullptr);
    QString plotType() const;

    PortEnumerator ports_;
    std::unique_ptr<AcquisitionSession> session_;
    std::unique_ptr<ConvergedRun> converged_;

    // What the views show.
    std::shared_ptr<const BlockResult> lastBlock_;  // the last processed block, zeros included
    std::shared_ptr<const BlockResult> lastSample_; // the last sample block or view cycle
    // Of the last sample block or cycle: its analysis and, with a calibration in use, its
    // velocities, their analysis and their filtered copy.
    std::shared_ptr<const BlockAnalysis> lastAnalysis_;
    double lastSampleRate_ = 0;
    std::shared_ptr<const hotwire::VelocityBlock> lastVelocity_;
    std::shared_ptr<const BlockAnalysis> lastVelocityAnalysis_;
    std::shared_ptr<const Table> lastVelocityFiltered_;
    Table viewVals_;
    DirectoryChooser chooseDirectory_;
    FileChooser chooseFile_;
    bool remote_ = true;

    // Controls, named as in the window's control table.
    QTabWidget* tabMain = nullptr;
    QTabWidget* tabOutput = nullptr;
    std::array<CustomText*, 3> txtInfo{};
    QFrame* frmConfig = nullptr;
    QFrame* frmChans = nullptr;
    QFrame* frmAcq = nullptr;
    QFrame* frmSave = nullptr;
    QFrame* frmCal = nullptr;
    QComboBox* cmbComs = nullptr;
    QPushButton* btnRefresh = nullptr;
    QPushButton* btnReset = nullptr;
    QPushButton* btnConnect = nullptr;
    std::array<QCheckBox*, kChannelCount> chkChan{};
    CheckedLineEdit* entDec = nullptr;
    CheckedLineEdit* entRate = nullptr;
    CheckedLineEdit* entZeroTime = nullptr;
    CheckedLineEdit* entAcqTime = nullptr;
    QPushButton* btnZero = nullptr;
    QPushButton* btnView = nullptr;
    QPushButton* btnOpen = nullptr;
    QPushButton* btnSaveRun = nullptr;
    QPushButton* btnSaveRecovered = nullptr; // in the status bar
    QCheckBox* chkSubZeros = nullptr;
    QCheckBox* chkSave = nullptr;
    QCheckBox* chkFilt = nullptr;
    QCheckBox* chkRecord = nullptr;
    QCheckBox* chkPsd = nullptr;
    // "Until converged": the sample run's blocks go on until the quantity's mean converges.
    QCheckBox* chkConverge = nullptr;
    CheckedLineEdit* entConvTarget = nullptr;   // % of |mean|
    CheckedLineEdit* entConvMax = nullptr;      // blocks at most
    CheckedLineEdit* entConvQuantity = nullptr; // "ch3", "velocity ch3" (Filter page)
    QPushButton* btnAcq = nullptr;
    QPushButton* btnStop = nullptr;
    CheckedLineEdit* entDir = nullptr;
    QPushButton* btnBrowse = nullptr;
    CheckedLineEdit* entPrefix = nullptr;
    CheckedLineEdit* entRun = nullptr;
    CheckedLineEdit* entComment = nullptr;
    std::array<CheckedLineEdit*, kChannelCount> entZero{};
    std::array<CheckedLineEdit*, kChannelCount> entCal{};
    QRadioButton* radPlotRaw = nullptr;
    QRadioButton* radPlotFilt = nullptr;
    QRadioButton* radPlotInt = nullptr;
    QButtonGroup* plotGroup_ = nullptr;
    QLabel* lblQuantity = nullptr;
    QComboBox* cmbQuantity = nullptr;
    QRadioButton* radFiltLow = nullptr;
    QRadioButton* radFiltHigh = nullptr;
    QButtonGroup* filtGroup_ = nullptr;
    CheckedLineEdit* entOrder = nullptr;
    CheckedLineEdit* entCut = nullptr;
    CheckedLineEdit* entSegment = nullptr;
    CheckedLineEdit* entMaxLag = nullptr;
    PlotView* plotView_ = nullptr;
    SpectrumView* spectrumView_ = nullptr;
    StatisticsView* statisticsView_ = nullptr;
    SummaryTable* tree = nullptr;
    RawDataView* txtData = nullptr;
    QWidget* plotPage_ = nullptr;
    QWidget* summaryPage_ = nullptr;
    QWidget* rawPage_ = nullptr;
    QWidget* filterPage_ = nullptr;
    QWidget* spectrumPage_ = nullptr;
    QWidget* statisticsPage_ = nullptr;
    QWidget* hotwireTab_ = nullptr;
    HotwirePage* hotwirePage_ = nullptr;
    // What the spectrum and statistics show of each channel: velocity or voltage.
    QLabel* lblSpectrumQuantity = nullptr;
    QLabel* lblStatisticsQuantity = nullptr;
    std::unique_ptr<StatusBarView> statusBar_;
    // Menu items that do what a button does, enabled as it is.
    QAction* actOpen = nullptr;
    QAction* actSaveRun = nullptr;
    QAction* actZero = nullptr;
    QAction* actAcq = nullptr;
    QAction* actStop = nullptr;
    QAction* actView = nullptr;
    // The run the views show, for a figure's title.
    QString runFileName_;
    QString runComment_;
};

// Builds the window on the application and runs the event loop until it is closed; the
// command line gives the port to connect to and the saved run to open.
int start_gui(int argc, char** argv, PortEnumerator ports = {}, const CommandLine& line = {});

// The window's control socket (docs/automation.md), unless the settings key "remote" is 0;
// a socket that cannot be opened is said in the panes. Null when there is none.
std::unique_ptr<QObject> startRemote(AcquisitionWindow& window);

} // namespace korvane
