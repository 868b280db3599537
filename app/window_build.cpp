// SPDX-License-Identifier: GPL-3.0-or-later
// Building the window: every control of the control table, in table order, with its text,
// font, colour, place and initial state.
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"
#include "app/custom_text.h"
#include "app/status_bar_view.h"
#include "settings/settings_keys.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace korvane {

namespace {
// The pages' background. makeRadio repeats the same value as text in its style sheet, so a change
// here has to be made there as well.
const QColor kPageBlue("#b6f1fc");
const QColor kGroupGreen("#b3ffbc");

// Qt tries the families in order and takes the first one installed; the style hint guides the
// substitute when none is. Sizes are in points, so the width in pixels depends on the screen,
// which is why the entry widths are measured by fitChars.
QFont uiFont(int pointSize) {
    QFont font;
    font.setFamilies({"Segoe UI", "DejaVu Sans", "Liberation Sans", "Sans Serif"});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(pointSize);
    return font;
}

// The same fallback scheme as uiFont, with families whose digits are all equally wide, so numbers
// of the same length line up.
QFont monoFont(int pointSize) {
    QFont font;
    font.setFamilies({"Courier New", "Liberation Mono", "DejaVu Sans Mono", "Monospace"});
    font.setStyleHint(QFont::Monospace);
    font.setPointSize(pointSize);
    return font;
}

// Starts from the widget's present palette and changes just the Window role, so the text and field
// colours still come from the parent. A later setPalette on the same widget can replace the colour
// set here.
void fill(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    // A plain child QWidget does not paint its Window colour by itself; without this flag the
    // parent's background would show through.
    widget->setAutoFillBackground(true);
}

// The name is turned into a QString by setObjectName before the call returns, so a caller may pass
// a temporary buffer, as buildCalibrationTab does.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int pointSize) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFont(uiFont(pointSize));
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The page is made without a parent; addTab hands it to the tab widget, which then owns it. Tabs
// appear in the order of the calls.
QWidget* makePage(QTabWidget* tabs, const char* name, const QString& title) {
    auto* page = new QWidget;
    page->setObjectName(name);
    fill(page, kPageBlue);
    // These margins belong to the widget and add to those of its layout: scrolledColumn sets its
    // outer layout to 0, yet 3 pixels of page colour remain around the scroll area.
    page->setContentsMargins(3, 3, 3, 3);
    tabs->addTab(page, title);
    return page;
}

// Where the window fixes a background it fixes the text with it: everything inside the
// central widget draws on the window's own light colours whatever the desktop theme is
// (a dark theme's light text on #b6f1fc or on a white field cannot be read).
QPalette lightPalette() {
    QPalette palette(kWindowGrey); // Qt derives the other roles from a light button colour
    palette.setColor(QPalette::Window, kWindowGrey);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Button, kWindowGrey);
    palette.setColor(QPalette::ButtonText, Qt::black);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor("#f0f0f0"));
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor("#2a62c9"));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::PlaceholderText, QColor("#6a6a6a"));
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor("#e8e8e8"));
    palette.setColor(QPalette::Mid, QColor("#a0a0a0"));
    palette.setColor(QPalette::Dark, QColor("#808080"));
    palette.setColor(QPalette::Shadow, QColor("#404040"));
    palette.setColor(QPalette::Link, QColor("#0b4fb0"));
    // The two-argument setColor writes the active, inactive and disabled groups alike. The
    // disabled greys therefore have to follow the general colours, or they would be overwritten
    // with black and white.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#6a6a6a"));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor("#6a6a6a"));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor("#6a6a6a"));
    palette.setColor(QPalette::Disabled, QPalette::Base, QColor("#f0f0f0"));
    return palette;
}

// A field wide enough for `chars` digits of its font (never narrower than the design's
// `pixels`), so that the values it is meant for are never cut.
void fitChars(QWidget* field, int chars, int pixels) {
    // Measured with the font the field has at this moment, so the font must be set first;
    // makeEntry does that before it returns.
    const int digits = field->fontMetrics().horizontalAdvance(QString(chars, QLatin1Char('0')));
    // With digits 11 pixels wide, fitChars(field, 6, 60) gives max(60, 66 + 16) = 82; with digits
    // 7 pixels wide, fitChars(field, 3, 40) gives max(40, 21 + 16) = 40. This is a minimum, so a
    // layout may still stretch the field.
    field->setMinimumWidth(std::max(pixels, digits + 16));
}

// Passing the group to the constructor installs the grid as its layout, and the group owns it from
// then on. A widget holds one layout, so this is called once for each group.
QGridLayout* gridOf(QWidget* group) {
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(8, 6, 8, 8);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(4);
    return grid;
}

// A left tab page: its status pane and groups at their natural size in a column that
// scrolls when the window is too short for it.
QVBoxLayout* scrolledColumn(QWidget* page) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    scroll->setObjectName(page->objectName() + "Scroll");
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the width of the viewport, so the groups fill the column; without this
    // it would stay at its own preferred size.
    scroll->setWidgetResizable(true);
    // Content wider than the viewport would be cut off with no way to reach it. buildWindow
    // prevents this by measuring each column and fixing the width of tabMain to suit.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar's room is always kept, so a window made shorter never squeezes the groups.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Made without a parent because setWidget gives it to the scroll area. It is filled with the
    // page colour so that the scrolled part matches the page around it.
    auto* content = new QWidget;
    content->setObjectName(page->objectName() + "Content");
    fill(content, kPageBlue);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // The column is the layout of the content widget, not of the page, so its parentWidget() is
    // the content. buildWindow relies on this when it measures the width.
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(10);
    return column;
}

// The "value" property keeps a fixed word beside the shown text, so code can tell which choice a
// button stands for without depending on its label.
QRadioButton* makeRadio(QWidget* page, const char* name, const QString& text, const char* value) {
    auto* radio = new QRadioButton(text, page);
    radio->setObjectName(name);
    radio->setFont(uiFont(12));
    radio->setProperty("value", value);
    // A style sheet overrides the palette for the button, so text and background are both fixed
    // here to stay readable together.
    radio->setStyleSheet("QRadioButton { background-color: #b6f1fc; color: #000000; }");
    return radio;
}
} // namespace

// Sets the common look and a minimum size that a caller can lower afterwards, as buildAcquireTab
// does for btnSaveRun and btnBrowse. Connecting the click is left to the caller.
QPushButton* AcquisitionWindow::makeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFont(uiFont(12));
    button->setMinimumSize(140, 30);
    return button;
}

// The check arrives as an int and is cast back to EntryCheck without a range test, so callers pass
// int(EntryCheck::...). The entry starts without text set here, and its width is left to fitChars
// or the layout.
CheckedLineEdit* AcquisitionWindow::makeEntry(QWidget* parent, const char* name, int check,
                                              bool mono, int pointSize) {
    auto* entry = new CheckedLineEdit(static_cast<EntryCheck>(check), parent);
    entry->setObjectName(name);
    entry->setFont(mono ? monoFont(pointSize) : uiFont(pointSize));
    // White with black text and a visible selection, whatever the palette around it.
    QPalette palette = entry->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::Highlight, QColor("#2a62c9"));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    entry->setPalette(palette);
    return entry;
}

// The frame is created without a parent and gets one from column->addWidget, because the column is
// already installed on a content widget. Groups stand in the column in the order of these calls.
QFrame* AcquisitionWindow::makeGroup(QVBoxLayout* column, const char* name,
                                     const char* background) {
    auto* group = new QFrame;
    group->setObjectName(name);
    group->setFrameShape(QFrame::Box);
    group->setFrameShadow(QFrame::Sunken); // a 2-pixel groove
    group->setLineWidth(1);
    fill(group, QColor(background));
    // The fixed vertical policy holds a group at the height its controls ask for; spare height
    // goes to the stretch that buildWindow adds below the last group.
    group->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(group);
    return group;
}

// Builds from the outside in: the central widget and its palette, the two notebooks, the three
// left pages, then the output pages. The left width can be fixed only after its pages are filled,
// since it is measured from them. Every call creates new widgets and overwrites the member
// pointers, so it is meant to run once per window.
void AcquisitionWindow::buildWindow() {
    setWindowTitle("Korvane");
    // statusBar() creates the bar on its first call and returns the same one later, so the height
    // used for the window size below is that of the bar this view works on.
    statusBar_ = std::make_unique<StatusBarView>(statusBar());
    auto* central = new QWidget(this);
    central->setObjectName("root");
    // Set on the central widget, from which both notebooks and their controls inherit. The status
    // bar is not among its children and does not get this palette.
    central->setPalette(lightPalette());
    fill(central, kWindowGrey);
    setCentralWidget(central);
    auto* root = new QHBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    tabMain = new QTabWidget(central);
    tabMain->setObjectName("tabMain");
    tabOutput = new QTabWidget(central);
    tabOutput->setObjectName("tabOutput");
    // With stretch 0 here and 1 for tabOutput, extra window width goes to the output side.
    root->addWidget(tabMain, 0);
    root->addWidget(tabOutput, 1);

    const char* pageNames[] = {"tabConfig", "tabAcquire", "tabCalibration"};
    const QString titles[] = {" Config ", " Acquire ", " Calibration "};
    int columnWidth = 0;
    // The index ties together the page name, the title, the info pane and the build method, so a
    // new or moved page needs the same change in all of them. Each pane is added before the build
    // method runs, which puts it above the groups.
    for (int i = 0; i < 3; ++i) {
        QWidget* page = makePage(tabMain, pageNames[i], titles[i]);
        QVBoxLayout* column = scrolledColumn(page);
        txtInfo[i] = new CustomText;
        // The first pane has no number: i = 0, 1, 2 give txtInfo, txtInfo2 and txtInfo3.
        txtInfo[i]->setObjectName(i == 0 ? "txtInfo" : QString("txtInfo%1").arg(i + 1));
        txtInfo[i]->setFont(uiFont(10));
        txtInfo[i]->setFixedHeight(130);
        column->addWidget(txtInfo[i]);
        if (i == 0)
            buildConfigTab(column);
        else if (i == 1)
            buildAcquireTab(column);
        else
            buildCalibrationTab(column);
        // Must follow the build method: as the last item the stretch takes the leftover height and
        // keeps the groups packed at the top.
        column->addStretch(1);
        // Read after the page is filled, when the hint includes the minimum widths set by
        // makeButton and fitChars. parentWidget() is the content inside the scroll area.
        columnWidth = std::max(columnWidth, column->parentWidget()->minimumSizeHint().width());
    }
    // The left column as wide as its widest page needs (and the design's 400 pixels at
    // least), with the scroll bar beside it; the notebook on the right takes the rest.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // A widest page of 430 pixels and a bar of 17 give 430 + 17 + 12 = 459; a widest page of 350
    // gives 379, so 400 is used.
    tabMain->setFixedWidth(std::max(400, columnWidth + bar + 12));
    buildOutputTabs();
    // The bar's height is added on top of the 640, so it does not reduce the room for the pages.
    // This is a starting size, not a limit.
    resize(1200, 640 + statusBar()->sizeHint().height());
}

void AcquisitionWindow::buildConfigTab(QVBoxLayout* column) {
    frmConfig = makeGroup(column, "frmConfig", "#d9d9d9");
    QGridLayout* config = gridOf(frmConfig);
    config->addWidget(makeLabel(frmConfig, "lbl5", "Port", 10), 0, 0);
    cmbComs = new QComboBox(frmConfig);
    cmbComs->setObjectName("cmbComs");
    // Editable, so a port that is not in the list can be typed in.
    cmbComs->setEditable(true);
    cmbComs->setMinimumSize(140, 30);
    // The width is taken from the 14 characters set below instead of from the longest entry. A
    // long port name then cannot widen the column, whose width is fixed once the window is built.
    cmbComs->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cmbComs->setMinimumContentsLength(14);
    config->addWidget(cmbComs, 1, 0);
    btnRefresh = makeButton(frmConfig, "btnRefresh", "Refresh ports");
    setBackground(btnRefresh, kWindowGrey);
    config->addWidget(btnRefresh, 1, 1);
    btnReset = makeButton(frmConfig, "btnReset", "Reset device");
    setBackground(btnReset, kWindowGrey);
    btnReset->setEnabled(false);
    config->addWidget(btnReset, 2, 1);
    btnConnect = makeButton(frmConfig, "btnConnect", "Connect");
    config->addWidget(btnConnect, 3, 1);
    config->setColumnStretch(0, 1);
    // The qualified QObject::connect is needed because this class has a connect() of its own,
    // which hides Qt's inside its methods. In the btnConnect handler the plain connect() is that
    // member. Giving this as the context ends the connections along with the window.
    QObject::connect(btnRefresh, &QPushButton::clicked, this, [this] { getPorts(); });
    QObject::connect(btnReset, &QPushButton::clicked, this, [this] { reset(); });
    QObject::connect(btnConnect, &QPushButton::clicked, this, [this] { connect(); });

    frmChans = makeGroup(column, "frmChans", "#d9d9d9");
    QGridLayout* chans = gridOf(frmChans);
    chans->addWidget(makeLabel(frmChans, "lblChan", "Channels to acquire", 10), 0, 0, 1, 3);
    // Channels are counted from 1 in texts, names and the change handler, but from 0 in the array,
    // so channel n is chkChan[n - 1].
    for (int n = 1; n <= kChannelCount; ++n) {
        auto* box = new QCheckBox(QString("Chan%1").arg(n), frmChans);
        box->setObjectName(QString("chkChan%1").arg(n));
        box->setFont(uiFont(10));
        box->setChecked(true);
        // Eight boxes a column, below the heading in row 0: n = 1 lands in row 1, column 1; n = 8
        // in row 8, column 1; n = 9 in row 1, column 2. A channel 17 would land on the cell of
        // channel 9, so more than 16 need another rule.
        chans->addWidget(box, 1 + (n - 1) % 8, n <= 8 ? 1 : 2);
        chkChan[n - 1] = box;
        // Only a toggle by the user counts as a channel change; settings set boxes quietly.
        QObject::connect(box, &QCheckBox::clicked, this,
                         [this, n](bool ticked) { chkChanChange(n, ticked); });
    }
    // Column 0 holds no box and indents them by 30 pixels under the heading; the empty column 3
    // takes the spare width so the two columns of boxes stay together.
    chans->setColumnMinimumWidth(0, 30);
    chans->setColumnStretch(3, 1);
    auto* decimals = new QHBoxLayout;
    decimals->addWidget(makeLabel(frmChans, "lblDec", "Decimal places:", 12));
    entDec = makeEntry(frmChans, "entDec", int(EntryCheck::PositiveInteger), true, 12);
    fitChars(entDec, 3, 40);
    decimals->addWidget(entDec);
    decimals->addStretch(1);
    // Row 9 is the first one below the eight rows of boxes; a longer box column would have to move
    // this too.
    chans->addLayout(decimals, 9, 0, 1, 4);
}

void AcquisitionWindow::buildAcquireTab(QVBoxLayout* column) {
    frmAcq = makeGroup(column, "frmAcq", "#b3ffbc");
    QGridLayout* acq = gridOf(frmAcq);
    // The four arrays run in parallel, and their index is also the grid row. The last holds the
    // addresses of the member pointers, so the loop can store each new entry in its own member.
    const char* labels[] = {"lbl1", "lbl2", "lbl3"};
    const QString texts[] = {"Sample rate (Hz)", "Zero time (s)", "Sample time (s)"};
    const char* entries[] = {"entRate", "entZeroTime", "entAcqTime"};
    CheckedLineEdit** fields[] = {&entRate, &entZeroTime, &entAcqTime};
    for (int i = 0; i < 3; ++i)
        acq->addWidget(makeLabel(frmAcq, labels[i], texts[i], 12), i, 0);
    for (int i = 0; i < 3; ++i) {
        *fields[i] = makeEntry(frmAcq, entries[i], int(EntryCheck::PositiveInteger), true, 14);
        fitChars(*fields[i], 6, 60);
        acq->addWidget(*fields[i], i, 1);
    }
    // Qt's Tab key follows the order in which controls are created, while the grids further down
    // decide where they stand. Moving one of these calls changes the keyboard order without
    // changing the picture.
    btnZero = makeButton(frmAcq, "btnZero", "Acquire zeros");
    btnZero->setEnabled(false);
    // A saved run shown again in every view.
    btnOpen = makeButton(frmAcq, "btnOpen", "Open run...");
    QObject::connect(btnOpen, &QPushButton::clicked, this, [this] { openRunDialog(); });
    btnView = makeButton(frmAcq, "btnView", "View raw data");
    btnView->setEnabled(false);
    // Makes the boxes that start ticked. It captures locals by reference, so it must not outlive
    // this method.
    auto makeBox = [&](const char* name, const QString& text) {
        auto* box = new QCheckBox(text, frmAcq);
        box->setObjectName(name);
        box->setFont(uiFont(12));
        box->setChecked(true);
        return box;
    };
    chkSubZeros = makeBox("chkSubZeros", "Subtract zeros?");
    chkSave = makeBox("chkSave", "Save data?");
    chkFilt = makeBox("chkFilt", "Save filtered?");
    chkPsd = makeBox("chkPsd", "Save spectrum?");
    // A sample run until the quantity's mean has converged: the target and the maximum of
    // blocks beside the box; the quantity is on the Filter page, with the analysis fields.
    chkConverge = new QCheckBox("Until converged", frmAcq);
    // Not made with makeBox: it has a smaller font to fit the row and starts unticked.
    chkConverge->setObjectName("chkConverge");
    chkConverge->setFont(uiFont(9));
    entConvTarget = makeEntry(frmAcq, "entConvTarget", int(EntryCheck::RealNumber), true, 9);
    // The starting target is 1 percent and the starting maximum 20 blocks. The target's check
    // accepts real numbers, the maximum's a positive integer.
    entConvTarget->setCheckedText("1");
    fitChars(entConvTarget, 4, 32);
    entConvMax = makeEntry(frmAcq, "entConvMax", int(EntryCheck::PositiveInteger), true, 9);
    entConvMax->setCheckedText("20");
    fitChars(entConvMax, 4, 32);
    auto* converge = new QHBoxLayout;
    converge->setSpacing(4);
    converge->addWidget(entConvTarget);
    converge->addWidget(makeLabel(frmAcq, "lblConvPercent", "%", 9));
    converge->addWidget(makeLabel(frmAcq, "lblConvMax", "max", 9));
    converge->addWidget(entConvMax);
    converge->addStretch(1);
    // The options two a row under the fields, then the run buttons: the column stays narrow.
    auto* options = new QGridLayout;
    options->addWidget(chkSubZeros, 0, 0);
    options->addWidget(chkSave, 0, 1);
    options->addWidget(chkFilt, 1, 0);
    options->addWidget(chkPsd, 1, 1);
    options->addWidget(btnOpen, 2, 0);
    options->addWidget(chkConverge, 3, 0);
    options->addLayout(converge, 3, 1);
    // The fields occupy rows 0 to 2, so the options take row 3 and the run buttons row 4. Both
    // span all three columns, so their width does not push the entries away from their labels.
    acq->addLayout(options, 3, 0, 1, 3);
    btnAcq = makeButton(frmAcq, "btnAcq", "Acquire sample");
    btnAcq->setEnabled(false);
    btnStop = makeButton(frmAcq, "btnStop", "Stop sample");
    btnStop->setEnabled(false);
    auto* runs = new QGridLayout;
    runs->addWidget(btnZero, 0, 0);
    runs->addWidget(btnView, 0, 1);
    runs->addWidget(btnAcq, 1, 0);
    runs->addWidget(btnStop, 1, 1);
    acq->addLayout(runs, 4, 0, 1, 3);
    // Column 2 has no control of its own and absorbs the spare width beside the entries.
    acq->setColumnStretch(2, 1);

    frmSave = makeGroup(column, "frmSave", "#b3ffbc");
    QGridLayout* save = gridOf(frmSave);
    save->addWidget(makeLabel(frmSave, "lblWork", "Save directory:", 12), 0, 0, 1, 2);
    // An opened run saved again as new files (see "Open run...").
    btnSaveRun = makeButton(frmSave, "btnSaveRun", "Save run");
    // Lowers the 140 pixels from makeButton; together with the smaller Browse button below, this
    // leaves more of the row to the directory.
    btnSaveRun->setMinimumWidth(110);
    btnSaveRun->setEnabled(false);
    save->addWidget(btnSaveRun, 0, 2);
    QObject::connect(btnSaveRun, &QPushButton::clicked, this, [this] { saveOpenedRun(); });
    entDir = makeEntry(frmSave, "entDir", int(EntryCheck::Directory), false, 10);
    entDir->setMinimumWidth(200);
    save->addWidget(entDir, 1, 0, 1, 2);
    btnBrowse = makeButton(frmSave, "btnBrowse", "Browse");
    btnBrowse->setMinimumSize(70, 25);
    setBackground(btnBrowse, kWindowGrey);
    save->addWidget(btnBrowse, 1, 2);
    save->addWidget(makeLabel(frmSave, "lblPrefix", "File prefix:", 12), 2, 0);
    entPrefix = makeEntry(frmSave, "entPrefix", int(EntryCheck::FileName), false, 10);
    save->addWidget(entPrefix, 2, 1, 1, 2);
    save->addWidget(makeLabel(frmSave, "lblSuffix", "Run number:", 12), 3, 0);
    entRun = makeEntry(frmSave, "entRun", int(EntryCheck::PositiveInteger), false, 10);
    entRun->setCheckedText("1");
    fitChars(entRun, 6, 80);
    // With an alignment given, the entry keeps its preferred width instead of filling the cell,
    // which grows because column 1 has the stretch.
    save->addWidget(entRun, 3, 1, Qt::AlignLeft);
    // Beside the run number: the lossless HDF5 record written with the text files.
    chkRecord = new QCheckBox("Save record?", frmSave);
    chkRecord->setObjectName("chkRecord");
    chkRecord->setFont(uiFont(12));
    chkRecord->setChecked(true);
    save->addWidget(chkRecord, 3, 2);
    save->addWidget(makeLabel(frmSave, "lblComment", "Comment:", 12), 4, 0, 1, 3);
    entComment = makeEntry(frmSave, "entComment", int(EntryCheck::None), false, 10);
    save->addWidget(entComment, 5, 0, 1, 3);
    save->setColumnStretch(1, 1);
}

void AcquisitionWindow::buildCalibrationTab(QVBoxLayout* column) {
    frmCal = makeGroup(column, "frmCal", "#b3ffbc");
    QGridLayout* cal = gridOf(frmCal);
    cal->addWidget(makeLabel(frmCal, "lblZ", "Zeros", 12), 0, 1);
    cal->addWidget(makeLabel(frmCal, "lblC", "Calibration factors", 12), 0, 2);
    // The grid row equals the channel number, with the headings in row 0, while the arrays start
    // at 0: channel 3 sits in row 3 and uses entZero[2] and entCal[2].
    for (int n = 1; n <= kChannelCount; ++n) {
        // The buffer from qPrintable lives until the end of the full expression, which is long
        // enough because the name is copied during the call. Keeping the pointer in a variable for
        // later use would leave it dangling.
        cal->addWidget(makeLabel(frmCal, qPrintable(QString("lblChan%1").arg(n)),
                                 QString("Chan %1").arg(n), 8),
                       n, 0);
        entZero[n - 1] = makeEntry(frmCal, qPrintable(QString("entZero%1").arg(n)),
                                   int(EntryCheck::RealNumber), false, 10);
        // Each zero and factor starts from the default text in the settings, so the fields are
        // filled before any other values are put in.
        entZero[n - 1]->setCheckedText(settings::defaults::kZero);
        fitChars(entZero[n - 1], 10, 100);
        cal->addWidget(entZero[n - 1], n, 1);
        entCal[n - 1] = makeEntry(frmCal, qPrintable(QString("entCal%1").arg(n)),
                                  int(EntryCheck::RealNumber), false, 10);
        entCal[n - 1]->setCheckedText(settings::defaults::kCal);
        fitChars(entCal[n - 1], 10, 100);
        cal->addWidget(entCal[n - 1], n, 2);
    }
    cal->setColumnStretch(3, 1);
}

// Creates all pages first, which settles the tab order and sets the page pointers before anything
// uses them. Here controls are then laid out on the Plot and Filter pages.
void AcquisitionWindow::buildOutputTabs() {
    plotPage_ = makePage(tabOutput, "tabPlot", " Plot ");
    summaryPage_ = makePage(tabOutput, "tabSummary", " Summary ");
    rawPage_ = makePage(tabOutput, "tabRaw", " Raw Data ");
    filterPage_ = makePage(tabOutput, "tabFilter", " Filter ");
    spectrumPage_ = makePage(tabOutput, "tabSpectrum", " Spectrum ");
    statisticsPage_ = makePage(tabOutput, "tabStatistics", " Statistics ");
    hotwireTab_ = makePage(tabOutput, "tabHotwire", " Hot wire ");

    auto* plotColumn = new QVBoxLayout(plotPage_);
    plotColumn->setContentsMargins(6, 6, 6, 6);
    auto* types = new QHBoxLayout;
    types->setSpacing(16);
    types->addWidget(makeLabel(plotPage_, "lblRadPlt1", "Plot type:", 14));
    // The group makes the choice exclusive: checking one button clears the others. It does not own
    // the buttons, which belong to the page. No plot type is checked in this method.
    plotGroup_ = new QButtonGroup(this);
    radPlotRaw = makeRadio(plotPage_, "radPlotRaw", "Raw data", "raw");
    radPlotFilt = makeRadio(plotPage_, "radPlotFilt", "Filtered data", "filt");
    radPlotInt = makeRadio(plotPage_, "radPlotInt", "Intermittency", "int");
    // The order of this list is the order on screen. The buttons get no explicit ids, so the
    // "value" property is what identifies them.
    for (QRadioButton* radio : {radPlotRaw, radPlotFilt, radPlotInt}) {
        plotGroup_->addButton(radio);
        types->addWidget(radio);
    }
    types->addStretch(1);
    plotColumn->addLayout(types);
    // Scaled values or, with a hot-wire calibration in use, velocities: a row of its own
    // under the plot types, which leave no room beside them on a small screen.
    lblQuantity = makeLabel(plotPage_, "lblQuantity", "Quantity:", 12);
    cmbQuantity = new QComboBox(plotPage_);
    cmbQuantity->setObjectName("cmbQuantity");
    cmbQuantity->setFont(uiFont(12));
    // Each item carries a fixed word as its data beside the shown text, so the text can change
    // without affecting code that reads the data. The first item added to an empty box becomes
    // current, so "scaled" is the starting choice.
    cmbQuantity->addItem("Scaled value (V)", "scaled");
    cmbQuantity->addItem("Velocity (m/s)", "velocity");
    cmbQuantity->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto* quantities = new QHBoxLayout;
    quantities->setSpacing(16);
    quantities->addWidget(lblQuantity);
    quantities->addWidget(cmbQuantity);
    quantities->addStretch(1);
    plotColumn->addLayout(quantities);
    // Called after the two rows of controls are in the column, so what it appends there comes
    // below them. The Filter page's fields are created further down, so it must not use them.
    buildResultViews(plotColumn);

    auto* filter = new QGridLayout(filterPage_);
    filter->setContentsMargins(10, 10, 10, 10);
    filter->setVerticalSpacing(6);
    filter->addWidget(makeLabel(filterPage_, "lblRafFilt", "Filter type:", 12), 0, 0);
    // A group separate from plotGroup_, so the filter type and the plot type are chosen
    // independently.
    filtGroup_ = new QButtonGroup(this);
    radFiltLow = makeRadio(filterPage_, "radFiltLow", "lowpass", "lowpass");
    radFiltHigh = makeRadio(filterPage_, "radFiltHigh", "highpass", "highpass");
    filtGroup_->addButton(radFiltLow);
    filtGroup_->addButton(radFiltHigh);
    filter->addWidget(radFiltLow, 1, 0);
    filter->addWidget(radFiltHigh, 2, 0);
    // Row 3, like row 6 below, holds no control and serves as a 20-pixel gap between sections.
    filter->setRowMinimumHeight(3, 20);
    filter->addWidget(makeLabel(filterPage_, "lblOrder", "Filter order:", 12), 4, 0);
    entOrder = makeEntry(filterPage_, "entOrder", int(EntryCheck::PositiveInteger), true, 14);
    fitChars(entOrder, 4, 60);
    filter->addWidget(entOrder, 4, 1);
    filter->addWidget(makeLabel(filterPage_, "lblCutoff", "Filter cut-off (Hz):", 12), 5, 0);
    entCut = makeEntry(filterPage_, "entCut", int(EntryCheck::PositiveInteger), true, 14);
    fitChars(entCut, 6, 60);
    filter->addWidget(entCut, 5, 1);
    filter->setRowMinimumHeight(6, 20);
    // The analysis of every block (spectrum, statistics); empty fields take the defaults.
    filter->addWidget(makeLabel(filterPage_, "lblAnalysis", "Analysis (empty: default)", 12), 7, 0,
                      1, 2);
    filter->addWidget(makeLabel(filterPage_, "lblSegment", "Segment (samples):", 12), 8, 0);
    entSegment = makeEntry(filterPage_, "entSegment", int(EntryCheck::PositiveInteger), true, 14);
    fitChars(entSegment, 8, 80);
    filter->addWidget(entSegment, 8, 1);
    filter->addWidget(makeLabel(filterPage_, "lblMaxLag", "Largest lag (samples):", 12), 9, 0);
    entMaxLag = makeEntry(filterPage_, "entMaxLag", int(EntryCheck::PositiveInteger), true, 14);
    fitChars(entMaxLag, 8, 80);
    filter->addWidget(entMaxLag, 9, 1);
    filter->addWidget(makeLabel(filterPage_, "lblConvQuantity", "Converge on:", 12), 10, 0);
    entConvQuantity = makeEntry(filterPage_, "entConvQuantity", int(EntryCheck::None), true, 14);
    // Segment and lag are left empty to take their defaults, but this field starts with a text.
    // Its check is None because it takes a name such as ch1 and not a number.
    entConvQuantity->setCheckedText("ch1");
    fitChars(entConvQuantity, 14, 160);
    filter->addWidget(entConvQuantity, 10, 1);
    // The empty row 11 and column 2 take all spare room, which keeps the fields together at the
    // top left. A field added in row 11 would need the stretch moved below it.
    filter->setRowStretch(11, 1);
    filter->setColumnStretch(2, 1);
}

} // namespace korvane
