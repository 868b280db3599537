#pragma once
// The program's one window: builds every control and choreographs the handlers. Thread
// contract: UI thread only; the serial port lives on the device thread (DeviceLink) and
// blocks are processed on worker threads, both reached through queued calls and signals.

#include "acquisition/block_types.h"
#include "acquisition/calibration.h"
#include "acquisition/channels.h"
#include "app/button_look.h"
#include "device/device_link.h"
#include "device/port_list.h"
#include "settings/settings_store.h"
#include "views/line_index.h"
#include "views/plot_view.h"

#include <QMainWindow>
#include <QPointer>
#include <QThread>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;

namespace korvane {

class CheckedLineEdit;
class CustomText;
class Placer;
class PlotView;
class RawDataView;
class SummaryTable;

// Durations that tests may shorten; the defaults are the program's own.
struct WindowTiming {
    int readTimeoutMs = protocol::kReadTimeoutMs;
    int reconnectDelayMs = 3000;
    int viewPauseMs = 100;
    int lineMarkDelayMs = 10;
};

class AcquisitionWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr char kVersion[] = "1.6";

    explicit AcquisitionWindow(PortEnumerator ports = {}, WindowTiming timing = {},
                               QWidget* parent = nullptr);
    ~AcquisitionWindow() override;

    // Status panes: the same text goes to the three of them.
    void status(const QString& message, bool highlight = false);
    void statusClear();
    void statusPC(const QString& text);

    // Port group.
    void getPorts();
    void connect();
    void reset();
    void setButtons(bool lock);

    // Channels and calibration table.
    void chkChanChange(int n, bool ticked);
    bool getCals();
    bool getZeros();
    void setZeros(const std::vector<int>& channels, const std::vector<QString>& texts);

    // Runs.
    void acqZero();
    void acqMain();
    void stopSample();
    void chkSubZerosChange();

    // Results.
    void saveData();
    void browse();
    void chkSaveChange();

    // Views.
    void plot();
    void updateTreeview();
    void radPlotChange();
    void acqView();

    // Settings.
    void readConfig();
    void writeConfig(const QString& key, const QString& value,
                     const QString& section = QStringLiteral("general"));
    void entChange(const QString& key, CheckedLineEdit* field);
    void chkFiltChange();
    void radFiltChange();

    // Where "Browse" asks for a folder; tests replace the dialog.
    using DirectoryChooser = std::function<QString(const QString& start)>;
    void setDirectoryChooser(DirectoryChooser chooser) { chooseDirectory_ = std::move(chooser); }

    bool isConnected() const { return connected_; }
    bool isViewing() const { return viewing_; }
    int viewCount() const { return viewCount_; }
    const Table& viewVals() const { return viewVals_; }
    int decimalPlaces() const { return decimal_; }
    int debugMode() const { return debug_; }
    bool isRunning() const { return run_.has_value(); }
    int baud() const { return baud_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Building (window_build.cpp).
    void buildWindow();
    void buildConfigTab(QWidget* page, Placer* placer);
    void buildAcquireTab(QWidget* page, Placer* placer);
    void buildCalibrationTab(QWidget* page, Placer* placer);
    void buildOutputTabs();
    void buildResultViews(Placer* plotPlacer);
    void connectControls();
    void setInitialState();
    QFrame* makeGroup(QWidget* page, Placer* placer, const char* name, int top, int height,
                      const char* background);
    QPushButton* makeButton(QWidget* parent, const char* name, const QString& text);
    CheckedLineEdit* makeEntry(QWidget* parent, const char* name, int check, bool mono,
                               int pointSize);

    // Device link (device_handlers.cpp).
    void startDeviceThread();
    void stopDeviceThread();
    void onPortOpened();
    void onOpenFailed(const QString& error);
    void onIdentified(const QString& reply);
    void onIdentificationFailed(const QStringList& messages);
    void onPortLost(const QString& error);
    void showDisconnected();
    void showConnectOffered();
    void restoreConnectionButtons();

    // Runs (run_handlers.cpp).
    enum class StartField { ZeroTime, AcqTime, View };
    bool readRunFields(StartField field);
    bool readCalibration(CalibrationField kind, std::vector<double>& values);
    bool checkRateLimit();
    void refuseStart();
    ChannelTicks ticks() const;
    void startRun(bool isZero, bool viewing);
    void onProgress(quint64 runId, int percent);
    void onBlockFinished(const korvane::BlockEnding& ending);
    struct ProcessedBlock {
        std::shared_ptr<const BlockResult> result;
        LineIndex rawIndex;
        std::optional<PreparedLines> lines; // plot data made on the worker
        bool filteredLines = false;         // lines are of the filtered rows
    };
    void onProcessed(ProcessedBlock processed);
    void applyEvents(const std::vector<StatusEvent>& events);
    void finishRun(const BlockResult& result);
    void restoreRunButtonsAfterView();
    void endView();
    void viewData();
    void showResult(std::shared_ptr<const BlockResult> result, ProcessedBlock processed);
    void plotCycle(bool newCycle, std::optional<PreparedLines> prepared = {},
                   bool preparedFiltered = false);
    QString plotType() const;

    PortEnumerator ports_;
    WindowTiming timing_;

    // Run state.
    bool connected_ = false;
    bool viewing_ = false;
    bool isZero_ = false;
    bool gotZeros_ = false;
    int suppressWarning_ = 0;
    int viewCount_ = 0;
    int sampRate_ = 0;
    int sampTime_ = 0;
    int decimal_ = 3;
    int baud_ = protocol::kDefaultBaud;
    int debug_ = 0;
    bool identifying_ = false;
    bool progressAtEnd_ = false; // the progress figure ends the panes and may be rewritten
    quint64 runId_ = 0;
    struct ButtonState {
        bool refresh, reset, connect;
    };
    ButtonState beforeConnect_{};
    struct ActiveRun {
        quint64 id = 0;
        RunParams params;
    };
    std::optional<ActiveRun> run_; // the block in flight, read or being processed
    std::vector<double> cals_, zeros_;
    std::shared_ptr<const BlockResult> lastBlock_;  // the last processed block, zeros included
    std::shared_ptr<const BlockResult> lastSample_; // the last sample block or view cycle
    Table viewVals_;
    bool restoreAfterCycle_ = false;
    DirectoryChooser chooseDirectory_;
    settings::SettingsStore settings_;

    // Device thread.
    QThread deviceThread_;
    DeviceLink* link_ = nullptr;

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
    std::array<QCheckBox*, 16> chkChan{};
    CheckedLineEdit* entDec = nullptr;
    CheckedLineEdit* entRate = nullptr;
    CheckedLineEdit* entZeroTime = nullptr;
    CheckedLineEdit* entAcqTime = nullptr;
    QPushButton* btnZero = nullptr;
    QPushButton* btnView = nullptr;
    QCheckBox* chkSubZeros = nullptr;
    QCheckBox* chkSave = nullptr;
    QCheckBox* chkFilt = nullptr;
    QPushButton* btnAcq = nullptr;
    QPushButton* btnStop = nullptr;
    CheckedLineEdit* entDir = nullptr;
    QPushButton* btnBrowse = nullptr;
    CheckedLineEdit* entPrefix = nullptr;
    CheckedLineEdit* entRun = nullptr;
    CheckedLineEdit* entComment = nullptr;
    std::array<CheckedLineEdit*, 16> entZero{};
    std::array<CheckedLineEdit*, 16> entCal{};
    QRadioButton* radPlotRaw = nullptr;
    QRadioButton* radPlotFilt = nullptr;
    QRadioButton* radPlotInt = nullptr;
    QButtonGroup* plotGroup_ = nullptr;
    QRadioButton* radFiltLow = nullptr;
    QRadioButton* radFiltHigh = nullptr;
    QButtonGroup* filtGroup_ = nullptr;
    CheckedLineEdit* entOrder = nullptr;
    CheckedLineEdit* entCut = nullptr;
    PlotView* plotView_ = nullptr;
    SummaryTable* tree = nullptr;
    RawDataView* txtData = nullptr;
    QWidget* plotPage_ = nullptr;
    QWidget* summaryPage_ = nullptr;
    QWidget* rawPage_ = nullptr;
    QWidget* filterPage_ = nullptr;
};

// Builds the window on the application and runs the event loop until it is closed.
int start_gui(int argc, char** argv, PortEnumerator ports = {});

} // namespace korvane
