// SPDX-License-Identifier: GPL-3.0-or-later
// Building the window: every control of the control table, in table order, with its text,
// font, colour, place and initial state.
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"
#include "app/custom_text.h"
#include "app/placement.h"
#include "app/status_bar_view.h"
#include "settings/settings_keys.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTabWidget>

namespace korvane {

namespace {
const QColor kPageBlue("#b6f1fc");
const QColor kGroupGreen("#b3ffbc");

QFont uiFont(int pointSize) {
    QFont font;
    font.setFamilies({"Segoe UI", "DejaVu Sans", "Liberation Sans", "Sans Serif"});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(pointSize);
    return font;
}

QFont monoFont(int pointSize) {
    QFont font;
    font.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono", "Monospace"});
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(pointSize);
    return font;
}

void fill(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int pointSize) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(uiFont(pointSize));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QWidget* makePage(QTabWidget* tabs, const char* name, const QString& title) {
    auto* page = new QWidget;
    page->setObjectName(name);
    fill(page, kPageBlue);
    page->setContentsMargins(3, 3, 3, 3);
    tabs->addTab(page, title);
    return page;
}
} // namespace

QPushButton* AcquisitionWindow::makeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(uiFont(12));
    return button;
}

CheckedLineEdit* AcquisitionWindow::makeEntry(QWidget* parent, const char* name, int check,
                                              bool mono, int pointSize) {
    auto* entry = new CheckedLineEdit(static_cast<EntryCheck>(check), parent);
    entry->setObjectName(name);
    entry->setFont(mono ? monoFont(pointSize) : uiFont(pointSize));
    QPalette palette = entry->palette();
    palette.setColor(QPalette::Base, Qt::white);
    entry->setPalette(palette);
    return entry;
}

QFrame* AcquisitionWindow::makeGroup(QWidget* page, Placer* placer, const char* name, int top,
                                     int height, const char* background) {
    auto* group = new QFrame(page);
    group->setObjectName(name);
    group->setFrameShape(QFrame::Box);
    group->setFrameShadow(QFrame::Sunken); // a 2-pixel groove
    group->setLineWidth(1);
    fill(group, QColor(background));
    placer->place(group, Place::rel(0.02, top, 370, height).pixelY());
    return group;
}

void AcquisitionWindow::buildWindow() {
    setWindowTitle("Korvane");
    // The controls keep their 1200 x 640 pixels; the status bar comes below them.
    statusBar_ = std::make_unique<StatusBarView>(statusBar());
    const int barHeight = statusBar()->sizeHint().height();
    setMinimumSize(1200, 640 + barHeight);
    resize(1200, 640 + barHeight);
    auto* central = new QWidget(this);
    central->setObjectName("root");
    fill(central, kWindowGrey);
    setCentralWidget(central);
    auto* rootPlacer = new Placer(central);

    tabMain = new QTabWidget(central);
    tabMain->setObjectName("tabMain");
    rootPlacer->place(tabMain, Place::rel(0, 0, 400, 1).relHeight());
    tabOutput = new QTabWidget(central);
    tabOutput->setObjectName("tabOutput");
    Place output = Place::px(400, 0, 0.65, 1).relWidth().relHeight();
    rootPlacer->place(tabOutput, output);

    const char* pageNames[] = {"tabConfig", "tabAcquire", "tabCalibration"};
    const QString titles[] = {" Config ", " Acquire ", " Calibration "};
    for (int i = 0; i < 3; ++i) {
        QWidget* page = makePage(tabMain, pageNames[i], titles[i]);
        auto* placer = new Placer(page);
        txtInfo[i] = new CustomText(page);
        txtInfo[i]->setObjectName(i == 0 ? "txtInfo" : QString("txtInfo%1").arg(i + 1));
        txtInfo[i]->setFont(uiFont(10));
        placer->place(txtInfo[i], Place::rel(0.025, 0.01, 0.95, 130).relWidth());
        if (i == 0)
            buildConfigTab(page, placer);
        else if (i == 1)
            buildAcquireTab(page, placer);
        else
            buildCalibrationTab(page, placer);
    }
    buildOutputTabs();
}

void AcquisitionWindow::buildConfigTab(QWidget* page, Placer* placer) {
    frmConfig = makeGroup(page, placer, "frmConfig", 150, 180, "#d9d9d9");
    auto* config = new Placer(frmConfig);
    config->place(makeLabel(frmConfig, "lbl5", "Port", 10), Place::rel(0.02, 0.06, 90, 20));
    cmbComs = new QComboBox(frmConfig);
    cmbComs->setObjectName("cmbComs");
    cmbComs->setEditable(true);
    config->place(cmbComs, Place::rel(0.02, 0.23, 140, 30));
    btnRefresh = makeButton(frmConfig, "btnRefresh", "Refresh ports");
    setBackground(btnRefresh, kWindowGrey);
    config->place(btnRefresh, Place::rel(0.5, 0.23, 140, 30));
    btnReset = makeButton(frmConfig, "btnReset", "Reset device");
    setBackground(btnReset, kWindowGrey);
    btnReset->setEnabled(false);
    config->place(btnReset, Place::rel(0.5, 0.483, 140, 30));
    btnConnect = makeButton(frmConfig, "btnConnect", "Connect");
    config->place(btnConnect, Place::rel(0.5, 0.75, 140, 30));
    QObject::connect(btnRefresh, &QPushButton::clicked, this, [this] { getPorts(); });
    QObject::connect(btnReset, &QPushButton::clicked, this, [this] { reset(); });
    QObject::connect(btnConnect, &QPushButton::clicked, this, [this] { connect(); });

    frmChans = makeGroup(page, placer, "frmChans", 320, 250, "#d9d9d9");
    auto* chans = new Placer(frmChans);
    chans->place(makeLabel(frmChans, "lblChan", "Channels to acquire", 10),
                 Place::rel(0.02, 0.02, 190, 20));
    for (int n = 1; n <= kChannelCount; ++n) {
        auto* box = new QCheckBox(QString("Chan%1").arg(n), frmChans);
        box->setObjectName(QString("chkChan%1").arg(n));
        box->setFont(uiFont(10));
        box->setChecked(true);
        const int row = (n - 1) % 8;
        chans->place(box, Place::rel(n <= 8 ? 0.15 : 0.6, 0.12 + 0.09 * row, 70, 21));
        chkChan[n - 1] = box;
        // Only a toggle by the user counts as a channel change; settings set boxes quietly.
        QObject::connect(box, &QCheckBox::clicked, this,
                         [this, n](bool ticked) { chkChanChange(n, ticked); });
    }
    chans->place(makeLabel(frmChans, "lblDec", "Decimal places:", 12),
                 Place::rel(0.02, 0.88, 190, 20));
    entDec = makeEntry(frmChans, "entDec", int(EntryCheck::PositiveInteger), true, 12);
    chans->place(entDec, Place::rel(0.36, 0.88, 40, 25));
}

void AcquisitionWindow::buildAcquireTab(QWidget* page, Placer* placer) {
    frmAcq = makeGroup(page, placer, "frmAcq", 150, 220, "#b3ffbc");
    auto* acq = new Placer(frmAcq);
    const char* labels[] = {"lbl1", "lbl2", "lbl3"};
    const QString texts[] = {"Sample rate (Hz)", "Zero time (s)", "Sample time (s)"};
    const char* entries[] = {"entRate", "entZeroTime", "entAcqTime"};
    CheckedLineEdit** fields[] = {&entRate, &entZeroTime, &entAcqTime};
    const double rows[] = {0.03, 0.18, 0.33};
    for (int i = 0; i < 3; ++i)
        acq->place(makeLabel(frmAcq, labels[i], texts[i], 12), Place::rel(0.01, rows[i], 90, 30));
    for (int i = 0; i < 3; ++i) {
        *fields[i] = makeEntry(frmAcq, entries[i], int(EntryCheck::PositiveInteger), true, 14);
        acq->place(*fields[i], Place::rel(0.32, rows[i], 60, 30));
    }
    btnZero = makeButton(frmAcq, "btnZero", "Acquire zeros");
    btnZero->setEnabled(false);
    acq->place(btnZero, Place::rel(0.05, 0.6, 140, 30));
    // A saved run shown again in every view.
    btnOpen = makeButton(frmAcq, "btnOpen", "Open run...");
    acq->place(btnOpen, Place::rel(0.55, 0.03, 140, 28));
    QObject::connect(btnOpen, &QPushButton::clicked, this, [this] {
        if (session_->phase() == Phase::Opening) { // "Cancel opening"
            session_->cancelOpen();
            return;
        }
        const QString start = entDir->text();
        const QString path =
            chooseFile_
                ? chooseFile_(start)
                : QFileDialog::getOpenFileName(this, "Open a saved run", start,
                                               "Results and records (*.txt *.h5);;All files (*)");
        if (!path.isEmpty())
            openRun(path);
    });
    btnView = makeButton(frmAcq, "btnView", "View raw data");
    btnView->setEnabled(false);
    acq->place(btnView, Place::rel(0.52, 0.6, 140, 30));
    auto makeBox = [&](const char* name, const QString& text, double y) {
        auto* box = new QCheckBox(text, frmAcq);
        box->setObjectName(name);
        box->setFont(uiFont(12));
        box->setChecked(true);
        acq->place(box, Place::rel(0.55, y, 140, 25));
        return box;
    };
    chkSubZeros = makeBox("chkSubZeros", "Subtract zeros?", 0.2);
    chkSave = makeBox("chkSave", "Save data?", 0.3);
    chkFilt = makeBox("chkFilt", "Save filtered?", 0.4);
    chkPsd = makeBox("chkPsd", "Save spectrum?", 0.48);
    // A sample run until the quantity's mean has converged: the target and the maximum of
    // blocks beside the box; the quantity is on the Filter page, with the analysis fields.
    chkConverge = new QCheckBox("Until converged", frmAcq);
    chkConverge->setObjectName("chkConverge");
    chkConverge->setFont(uiFont(9));
    acq->place(chkConverge, Place::rel(0.01, 0.47, 110, 25));
    entConvTarget = makeEntry(frmAcq, "entConvTarget", int(EntryCheck::RealNumber), true, 9);
    entConvTarget->setCheckedText("1");
    acq->place(entConvTarget, Place::rel(0.31, 0.47, 32, 24));
    acq->place(makeLabel(frmAcq, "lblConvPercent", "%", 9), Place::rel(0.4, 0.47, 12, 24));
    entConvMax = makeEntry(frmAcq, "entConvMax", int(EntryCheck::PositiveInteger), true, 9);
    entConvMax->setCheckedText("20");
    acq->place(entConvMax, Place::rel(0.44, 0.47, 32, 24));
    btnAcq = makeButton(frmAcq, "btnAcq", "Acquire sample");
    btnAcq->setEnabled(false);
    acq->place(btnAcq, Place::rel(0.05, 0.8, 140, 30));
    btnStop = makeButton(frmAcq, "btnStop", "Stop sample");
    btnStop->setEnabled(false);
    acq->place(btnStop, Place::rel(0.52, 0.8, 140, 30));

    frmSave = makeGroup(page, placer, "frmSave", 380, 225, "#b3ffbc");
    auto* save = new Placer(frmSave);
    save->place(makeLabel(frmSave, "lblWork", "Save directory:", 12),
                Place::rel(0.0, 0.02, 150, 30));
    entDir = makeEntry(frmSave, "entDir", int(EntryCheck::Directory), false, 10);
    save->place(entDir, Place::rel(0.01, 0.14, 240, 25));
    // An opened run saved again as new files (see "Open run...").
    btnSaveRun = makeButton(frmSave, "btnSaveRun", "Save run");
    btnSaveRun->setEnabled(false);
    save->place(btnSaveRun, Place::rel(0.6, 0.02, 110, 25));
    QObject::connect(btnSaveRun, &QPushButton::clicked, this, [this] { saveOpenedRun(); });
    btnBrowse = makeButton(frmSave, "btnBrowse", "Browse");
    setBackground(btnBrowse, kWindowGrey);
    save->place(btnBrowse, Place::rel(0.75, 0.14, 70, 25));
    save->place(makeLabel(frmSave, "lblPrefix", "File prefix:", 12),
                Place::rel(0.01, 0.33, 150, 30));
    entPrefix = makeEntry(frmSave, "entPrefix", int(EntryCheck::FileName), false, 10);
    save->place(entPrefix, Place::rel(0.35, 0.33, 200, 25));
    save->place(makeLabel(frmSave, "lblSuffix", "Run number:", 12),
                Place::rel(0.01, 0.55, 150, 30));
    entRun = makeEntry(frmSave, "entRun", int(EntryCheck::PositiveInteger), false, 10);
    entRun->setCheckedText("1");
    save->place(entRun, Place::rel(0.35, 0.55, 80, 25));
    // Beside the run number: the lossless HDF5 record written with the text files.
    chkRecord = new QCheckBox("Save record?", frmSave);
    chkRecord->setObjectName("chkRecord");
    chkRecord->setFont(uiFont(12));
    chkRecord->setChecked(true);
    save->place(chkRecord, Place::rel(0.6, 0.55, 140, 25));
    save->place(makeLabel(frmSave, "lblComment", "Comment:", 12), Place::rel(0.01, 0.72, 150, 30));
    entComment = makeEntry(frmSave, "entComment", int(EntryCheck::None), false, 10);
    save->place(entComment, Place::rel(0.01, 0.85, 0.95, 25).relWidth());
}

void AcquisitionWindow::buildCalibrationTab(QWidget* page, Placer* placer) {
    frmCal = makeGroup(page, placer, "frmCal", 150, 450, "#b3ffbc");
    auto* cal = new Placer(frmCal);
    cal->place(makeLabel(frmCal, "lblZ", "Zeros", 12), Place::px(60, 5, 150, 30));
    cal->place(makeLabel(frmCal, "lblC", "Calibration factors", 12), Place::px(180, 5, 150, 30));
    for (int n = 1; n <= kChannelCount; ++n) {
        const int y = 35 + 25 * (n - 1);
        cal->place(makeLabel(frmCal, qPrintable(QString("lblChan%1").arg(n)),
                             QString("Chan %1").arg(n), 8),
                   Place::px(0, y, 100, 25));
        entZero[n - 1] = makeEntry(frmCal, qPrintable(QString("entZero%1").arg(n)),
                                   int(EntryCheck::RealNumber), false, 10);
        entZero[n - 1]->setCheckedText(settings::defaults::kZero);
        cal->place(entZero[n - 1], Place::px(60, y, 100, 24));
        entCal[n - 1] = makeEntry(frmCal, qPrintable(QString("entCal%1").arg(n)),
                                  int(EntryCheck::RealNumber), false, 10);
        entCal[n - 1]->setCheckedText(settings::defaults::kCal);
        cal->place(entCal[n - 1], Place::px(180, y, 100, 24));
    }
}

void AcquisitionWindow::buildOutputTabs() {
    plotPage_ = makePage(tabOutput, "tabPlot", " Plot ");
    summaryPage_ = makePage(tabOutput, "tabSummary", " Summary ");
    rawPage_ = makePage(tabOutput, "tabRaw", " Raw Data ");
    filterPage_ = makePage(tabOutput, "tabFilter", " Filter ");
    spectrumPage_ = makePage(tabOutput, "tabSpectrum", " Spectrum ");
    statisticsPage_ = makePage(tabOutput, "tabStatistics", " Statistics ");
    hotwireTab_ = makePage(tabOutput, "tabHotwire", " Hot wire ");

    auto* plotPlacer = new Placer(plotPage_);
    plotPlacer->place(makeLabel(plotPage_, "lblRadPlt1", "Plot type:", 14),
                      Place::rel(0.01, 0.03, 150, 30));
    plotGroup_ = new QButtonGroup(this);
    auto makeRadio = [](QWidget* page, const char* name, const QString& text, const char* value) {
        auto* radio = new QRadioButton(text, page);
        radio->setObjectName(name);
        radio->setFont(uiFont(12));
        radio->setProperty("value", value);
        radio->setStyleSheet("QRadioButton { background-color: #b6f1fc; }");
        return radio;
    };
    radPlotRaw = makeRadio(plotPage_, "radPlotRaw", "Raw data", "raw");
    radPlotFilt = makeRadio(plotPage_, "radPlotFilt", "Filtered data", "filt");
    radPlotInt = makeRadio(plotPage_, "radPlotInt", "Intermittency", "int");
    const double xs[] = {0.18, 0.4, 0.62};
    QRadioButton* plotRadios[] = {radPlotRaw, radPlotFilt, radPlotInt};
    for (int i = 0; i < 3; ++i) {
        plotGroup_->addButton(plotRadios[i]);
        plotPlacer->place(plotRadios[i], Place::rel(xs[i], 0.03, 150, 30));
    }
    buildResultViews(plotPlacer);

    auto* filterPlacer = new Placer(filterPage_);
    filterPlacer->place(makeLabel(filterPage_, "lblRafFilt", "Filter type:", 12),
                        Place::rel(0.01, 0.05, 150, 30));
    filtGroup_ = new QButtonGroup(this);
    radFiltLow = makeRadio(filterPage_, "radFiltLow", "lowpass", "lowpass");
    radFiltHigh = makeRadio(filterPage_, "radFiltHigh", "highpass", "highpass");
    filtGroup_->addButton(radFiltLow);
    filtGroup_->addButton(radFiltHigh);
    filterPlacer->place(radFiltLow, Place::rel(0.01, 0.1, 150, 30));
    filterPlacer->place(radFiltHigh, Place::rel(0.01, 0.15, 150, 30));
    filterPlacer->place(makeLabel(filterPage_, "lblOrder", "Filter order:", 12),
                        Place::rel(0.01, 0.3, 150, 30));
    filterPlacer->place(makeLabel(filterPage_, "lblCutoff", "Filter cut-off (Hz):", 12),
                        Place::rel(0.01, 0.4, 150, 30));
    entOrder = makeEntry(filterPage_, "entOrder", int(EntryCheck::PositiveInteger), true, 14);
    filterPlacer->place(entOrder, Place::rel(0.2, 0.3, 60, 30));
    entCut = makeEntry(filterPage_, "entCut", int(EntryCheck::PositiveInteger), true, 14);
    filterPlacer->place(entCut, Place::rel(0.2, 0.4, 60, 30));
    // The analysis of every block (spectrum, statistics); empty fields take the defaults.
    filterPlacer->place(makeLabel(filterPage_, "lblAnalysis", "Analysis (empty: default)", 12),
                        Place::rel(0.01, 0.55, 250, 30));
    filterPlacer->place(makeLabel(filterPage_, "lblSegment", "Segment (samples):", 12),
                        Place::rel(0.01, 0.62, 170, 30));
    entSegment = makeEntry(filterPage_, "entSegment", int(EntryCheck::PositiveInteger), true, 14);
    filterPlacer->place(entSegment, Place::rel(0.2, 0.62, 80, 30));
    filterPlacer->place(makeLabel(filterPage_, "lblMaxLag", "Largest lag (samples):", 12),
                        Place::rel(0.01, 0.7, 170, 30));
    entMaxLag = makeEntry(filterPage_, "entMaxLag", int(EntryCheck::PositiveInteger), true, 14);
    filterPlacer->place(entMaxLag, Place::rel(0.2, 0.7, 80, 30));
    filterPlacer->place(makeLabel(filterPage_, "lblConvQuantity", "Converge on:", 12),
                        Place::rel(0.01, 0.78, 170, 30));
    entConvQuantity = makeEntry(filterPage_, "entConvQuantity", int(EntryCheck::None), true, 14);
    entConvQuantity->setCheckedText("ch1");
    filterPlacer->place(entConvQuantity, Place::rel(0.2, 0.78, 160, 30));
}

} // namespace korvane
