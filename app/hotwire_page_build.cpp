// SPDX-License-Identifier: GPL-3.0-or-later
// Building the Hot wire page: its two pages, every control by name, and the forwarding of
// their signals.
#include "app/hotwire_page.h"

#include "views/calibration_plot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Creates the widgets of the page's two tabs, lays them out and connects their signals. The
// helpers give each widget its object name and the settings its kind shares, and build() fills the
// member pointers, which are null until then, so it has to run before anything reads a field or
// fills a table. The connections come last, after the starting texts and checks are set, so the
// setup itself triggers no redraw and no ambient update. Afterwards edits to the fit lead to
// renderPoints(), air settings to applyAmbient(), and buttons to requests on the session.
QLineEdit* entry(QWidget* parent, const char* name, const QString& text, int width = 80) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
    e->setMaximumWidth(width);
    return e;
}

QPushButton* button(QWidget* parent, const char* name, const QString& text) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// Items run from 1 to kChannelCount with the channel number as item data, so a channel's index is
// its number less one: channel 5 sits at index 4. Code that selects by index or reads
// currentData() relies on both, so keep the list gapless and in order.
QComboBox* channelBox(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (int n = 1; n <= kChannelCount; ++n)
        box->addItem(QString::number(n), n);
    return box;
}

// Makes an empty, read-only table with one column per header. Selection is one whole row, so
// currentRow() is enough to tell which entry a button acts on.
QTableWidget* table(QWidget* parent, const char* name, const QStringList& headers) {
    auto* t = new QTableWidget(0, int(headers.size()), parent);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->setVisible(false);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    // Stretched columns share the width of the table equally, and the user cannot drag them to
    // another size.
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // Row height follows the font: a font 17 pixels high gives rows of 21.
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 4);
    return t;
}

} // namespace

// Meant to run once per page, since it installs the page's layout and overwrites the member
// pointers. Those pointers own nothing: Qt's parent-child tree deletes the widgets together with
// the page.
void HotwirePage::build() {
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("tabHotwirePages");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->addWidget(tabs);

    // ---- calibrate ----
    auto* calibrate = new QWidget;
    calibrate->setObjectName("pageCalibrate");
    // The page was made without a parent; addTab() hands it to the tab widget, which owns it from
    // here on.
    tabs->addTab(calibrate, "Calibrate");
    auto* columns = new QHBoxLayout(calibrate);
    auto* left = new QVBoxLayout;
    columns->addLayout(left, 1);

    auto* probe = new QGroupBox("Probe", calibrate);
    auto* probeForm = new QGridLayout(probe);
    entProbe = entry(probe, "entProbe", "", 160);
    cmbCalChannel = channelBox(probe, "cmbCalChannel");
    entWireTemp = entry(probe, "entWireTemp", "250");
    entOverheat = entry(probe, "entOverheat", "");
    // Labels made without a parent get one when they are added, because the grid is already
    // installed on its group box.
    probeForm->addWidget(new QLabel("Name"), 0, 0);
    probeForm->addWidget(entProbe, 0, 1);
    probeForm->addWidget(new QLabel("Channel"), 0, 2);
    probeForm->addWidget(cmbCalChannel, 0, 3);
    probeForm->addWidget(new QLabel("Wire °C"), 1, 0);
    probeForm->addWidget(entWireTemp, 1, 1);
    probeForm->addWidget(new QLabel("Overheat"), 1, 2);
    probeForm->addWidget(entOverheat, 1, 3);
    left->addWidget(probe);

    auto* reference = new QGroupBox("Reference of the next point", calibrate);
    auto* refForm = new QGridLayout(reference);
    radRefVelocity = new QRadioButton("U (m/s)", reference);
    radRefVelocity->setObjectName("radRefVelocity");
    // Radio buttons with the same parent exclude each other, so this pair depends on both having
    // the group box as parent. No signal of the reference fields is connected: changing them
    // redraws nothing.
    radRefVelocity->setChecked(true);
    radRefPitot = new QRadioButton("Pitot Δp (Pa)", reference);
    radRefPitot->setObjectName("radRefPitot");
    entRefVelocity = entry(reference, "entRefVelocity", "");
    entRefDp = entry(reference, "entRefDp", "");
    entRefPressure = entry(reference, "entRefPressure", "101325");
    entCalAmbient = entry(reference, "entCalAmbient", "20.0");
    refForm->addWidget(radRefVelocity, 0, 0);
    refForm->addWidget(entRefVelocity, 0, 1);
    refForm->addWidget(radRefPitot, 0, 2);
    refForm->addWidget(entRefDp, 0, 3);
    refForm->addWidget(new QLabel("Air °C"), 1, 0);
    refForm->addWidget(entCalAmbient, 1, 1);
    refForm->addWidget(new QLabel("Air p (Pa)"), 1, 2);
    refForm->addWidget(entRefPressure, 1, 3);
    left->addWidget(reference);

    auto* pointButtons = new QHBoxLayout;
    btnCalPoint = button(calibrate, "btnCalPoint", "Acquire point");
    btnCalRemove = button(calibrate, "btnCalRemove", "Remove point");
    btnCalClear = button(calibrate, "btnCalClear", "Clear points");
    pointButtons->addWidget(btnCalPoint);
    pointButtons->addWidget(btnCalRemove);
    pointButtons->addWidget(btnCalClear);
    left->addLayout(pointButtons);
    tblCalPoints =
        table(calibrate, "tblCalPoints", {"#", "U m/s", "Air °C", "E V", "sd V", "Res. m/s"});
    // The stretch of 1 gives the table the spare height of the column, while the groups above and
    // below keep their natural height.
    left->addWidget(tblCalPoints, 1);

    auto* fit = new QGroupBox("Fit", calibrate);
    auto* fitForm = new QGridLayout(fit);
    cmbFitKind = new QComboBox(fit);
    cmbFitKind->setObjectName("cmbFitKind");
    // The second argument is item data, a key that stays the same when the displayed formula is
    // reworded.
    cmbFitKind->addItem("Polynomial U = Σ cₖ Eᵏ", "polynomial");
    cmbFitKind->addItem("King's law E² = A + B·Uⁿ", "king");
    entFitOrder = entry(fit, "entFitOrder", "4", 40);
    chkKingFreeN = new QCheckBox("n fitted", fit);
    chkKingFreeN->setObjectName("chkKingFreeN");
    chkKingFreeN->setChecked(true);
    entKingN = entry(fit, "entKingN", "0.45", 60);
    fitForm->addWidget(cmbFitKind, 0, 0, 1, 4);
    fitForm->addWidget(new QLabel("Order"), 1, 0);
    fitForm->addWidget(entFitOrder, 1, 1);
    fitForm->addWidget(chkKingFreeN, 1, 2);
    fitForm->addWidget(entKingN, 1, 3);
    lblCalFit = new QLabel(fit);
    lblCalFit->setObjectName("lblCalFit");
    lblCalFit->setWordWrap(true);
    fitForm->addWidget(lblCalFit, 2, 0, 1, 4);
    btnCalSave = button(fit, "btnCalSave", "Save calibration");
    fitForm->addWidget(btnCalSave, 3, 0, 1, 4);
    left->addWidget(fit);

    calPlot = new CalibrationPlot(calibrate);
    calPlot->setObjectName("calPlot");
    // Same stretch as the left column, so controls and plot divide the width evenly.
    columns->addWidget(calPlot, 1);

    // ---- use ----
    auto* use = new QWidget;
    use->setObjectName("pageUseCalibration");
    tabs->addTab(use, "Use");
    auto* useLayout = new QVBoxLayout(use);
    tblCalFiles = table(use, "tblCalFiles", {"Probe", "Ch.", "Made", "Age", "Fit", "RMS %"});
    useLayout->addWidget(new QLabel("Calibrations in the per-user data folder:"));
    useLayout->addWidget(tblCalFiles, 2);
    auto* useRow = new QHBoxLayout;
    btnCalRefresh = button(use, "btnCalRefresh", "Refresh");
    cmbUseChannel = channelBox(use, "cmbUseChannel");
    btnCalUse = button(use, "btnCalUse", "Use for channel");
    btnCalUnuse = button(use, "btnCalUnuse", "Stop using");
    useRow->addWidget(btnCalRefresh);
    useRow->addStretch();
    useRow->addWidget(btnCalUse);
    useRow->addWidget(cmbUseChannel);
    useRow->addWidget(btnCalUnuse);
    useLayout->addLayout(useRow);
    auto* ambientRow = new QHBoxLayout;
    radAmbientTyped = new QRadioButton("Air °C", use);
    radAmbientTyped->setObjectName("radAmbientTyped");
    // This pair excludes each other through the shared parent, the Use page; another radio button
    // placed directly on that page would join the group.
    radAmbientTyped->setChecked(true);
    entAmbient = entry(use, "entAmbient", "20.0");
    radAmbientChannel = new QRadioButton("Air °C from channel", use);
    radAmbientChannel->setObjectName("radAmbientChannel");
    cmbAmbientChannel = channelBox(use, "cmbAmbientChannel");
    ambientRow->addWidget(radAmbientTyped);
    ambientRow->addWidget(entAmbient);
    ambientRow->addWidget(radAmbientChannel);
    ambientRow->addWidget(cmbAmbientChannel);
    ambientRow->addStretch();
    useLayout->addLayout(ambientRow);
    lblCalInUse = new QLabel(use);
    lblCalInUse->setObjectName("lblCalInUse");
    lblCalInUse->setWordWrap(true);
    useLayout->addWidget(lblCalInUse);
    useLayout->addWidget(new QLabel("The last block:"));
    tblVelocity = table(use, "tblVelocity",
                        {"Ch.", "Quantity", "Mean", "u′ (sd)", "TI %", "Outside range %"});
    useLayout->addWidget(tblVelocity, 2);
    lblVelocityNote = new QLabel(use);
    lblVelocityNote->setObjectName("lblVelocityNote");
    lblVelocityNote->setWordWrap(true);
    useLayout->addWidget(lblVelocityNote);

    // Forwarding.
    QObject::connect(btnCalPoint, &QPushButton::clicked, this, [this] { acquirePoint(); });
    QObject::connect(btnCalRemove, &QPushButton::clicked, this, [this] {
        // currentRow() is -1 when no row is current, and then nothing is removed. The session is
        // given the number stored in column 0 under Qt::UserRole, not the row, so whatever fills
        // the table has to put an item with that data in each row.
        const int row = tblCalPoints->currentRow();
        if (row >= 0)
            session_.removeCalibrationPoint(tblCalPoints->item(row, 0)->data(Qt::UserRole).toInt());
    });
    QObject::connect(btnCalClear, &QPushButton::clicked, this,
                     [this] { session_.clearCalibrationPoints(); });
    QObject::connect(btnCalSave, &QPushButton::clicked, this, [this] { saveCalibration(); });
    // textChanged fires at each keystroke and also when code sets the text, so the fit follows the
    // typing. renderPoints() therefore meets half-typed values, such as an empty field or "0." on
    // the way to "0.45".
    for (QLineEdit* e : {entWireTemp, entFitOrder, entKingN})
        QObject::connect(e, &QLineEdit::textChanged, this, [this] { renderPoints(); });
    QObject::connect(cmbCalChannel, &QComboBox::currentIndexChanged, this,
                     [this] { renderPoints(); });
    QObject::connect(cmbFitKind, &QComboBox::currentIndexChanged, this, [this] { renderPoints(); });
    QObject::connect(chkKingFreeN, &QCheckBox::toggled, this, [this] { renderPoints(); });
    QObject::connect(btnCalRefresh, &QPushButton::clicked, this, [this] { refreshFolder(); });
    // A calibration chosen in the list proposes the channel it was made on.
    QObject::connect(tblCalFiles, &QTableWidget::currentCellChanged, this, [this](int row) {
        // The row is -1 when the table loses its current cell, and the list may be shorter than
        // the table while it is being refilled, hence both bounds tests. Rows and entries_ must
        // keep the same order. An entry without a calibration leaves the channel as it is; one
        // made on channel 3 selects index 2. Nothing is put to use until the button is pressed.
        if (row >= 0 && std::size_t(row) < entries_.size() &&
            entries_[std::size_t(row)].calibration)
            cmbUseChannel->setCurrentIndex(entries_[std::size_t(row)].calibration->channel - 1);
    });
    QObject::connect(btnCalUse, &QPushButton::clicked, this, [this] { useSelected(); });
    QObject::connect(btnCalUnuse, &QPushButton::clicked, this, [this] {
        // The channel comes from the combo box, not from the row selected in the list. Stopping
        // also writes the channel's key, hotwire_3 for channel 3, because restore() reads that key
        // at the next start.
        const int channel = cmbUseChannel->currentData().toInt();
        session_.stopUsingCalibration(channel);
        session_.store(QString("hotwire_%1").arg(channel), QString());
    });
    // Switching between the two radio buttons toggles this one in either direction, so one
    // connection covers both choices; connecting the other as well would apply each change twice.
    QObject::connect(radAmbientTyped, &QRadioButton::toggled, this, [this] { applyAmbient(); });
    // editingFinished waits for Return or loss of focus, so typing 21.5 does not apply 2 and 21 as
    // air temperatures on the way.
    QObject::connect(entAmbient, &QLineEdit::editingFinished, this, [this] { applyAmbient(); });
    QObject::connect(cmbAmbientChannel, &QComboBox::currentIndexChanged, this,
                     [this] { applyAmbient(); });
}

} // namespace korvane
