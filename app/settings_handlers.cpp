// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file (read at start-up, one key stored per change) and the save group.
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"
#include "app/hotwire_page.h"
#include "settings/settings_keys.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QPushButton>
#include <QRadioButton>

namespace korvane {

namespace keys = settings::keys;

// Ties the controls to their handlers and, further down, moves settings between the widgets and
// the session. The handlers read the widget's state themselves and pass it on, so the lambdas
// carry no values. Boxes and radios are connected through clicked, which setChecked does not emit;
// readConfig can therefore fill them quietly and calls by hand the handlers whose effects it
// needs. The session and both button groups must exist before this runs, and a second call would
// run each handler twice.
void AcquisitionWindow::connectControls() {
    const std::pair<CheckedLineEdit*, QString> fields[] = {
        {entDec, QString(keys::kDecimal)},       {entRate, QString(keys::kRate)},
        {entZeroTime, QString(keys::kZeroTime)}, {entAcqTime, QString(keys::kMainTime)},
        {entDir, QString(keys::kDir)},           {entPrefix, QString(keys::kPrefix)},
        {entOrder, QString(keys::kOrder)},       {entCut, QString(keys::kCut)},
        {entSegment, QString(keys::kSegment)},   {entMaxLag, QString(keys::kMaxLag)}};
    // The init-captures copy the pointer and the key, because the array is gone by the time the
    // signal fires.
    for (const auto& [field, key] : fields)
        QObject::connect(field, &CheckedLineEdit::focusLost, this,
                         [this, field = field, key = key] { entChange(key, field); });
    // n, zero and cal are captured by value: each lambda keeps its own channel after the loop
    // ends.
    for (int n = 1; n <= kChannelCount; ++n) {
        CheckedLineEdit* zero = entZero[n - 1];
        CheckedLineEdit* cal = entCal[n - 1];
        QObject::connect(zero, &CheckedLineEdit::focusLost, this,
                         [this, zero, n] { entChange(keys::zero(n), zero); });
        QObject::connect(cal, &CheckedLineEdit::focusLost, this,
                         [this, cal, n] { entChange(keys::cal(n), cal); });
    }
    // Follows typing and picking alike, and the text connectPort sets; clearing the box tells the
    // session that no port is chosen.
    QObject::connect(cmbComs, &QComboBox::editTextChanged, this,
                     [this](const QString& text) { session_->setPortChosen(!text.isEmpty()); });
    QObject::connect(btnZero, &QPushButton::clicked, this, [this] { acqZero(); });
    // The lambda drops the bool that clicked carries. Connected directly, acqMain would take it as
    // askFolder.
    QObject::connect(btnAcq, &QPushButton::clicked, this, [this] { acqMain(); });
    QObject::connect(btnStop, &QPushButton::clicked, this, [this] { stopSample(); });
    QObject::connect(btnView, &QPushButton::clicked, this, [this] { acqView(); });
    QObject::connect(btnBrowse, &QPushButton::clicked, this, [this] { browse(); });
    QObject::connect(chkSubZeros, &QCheckBox::clicked, this, [this] { chkSubZerosChange(); });
    QObject::connect(chkSave, &QCheckBox::clicked, this, [this] { chkSaveChange(); });
    QObject::connect(chkFilt, &QCheckBox::clicked, this, [this] { chkFiltChange(); });
    QObject::connect(chkRecord, &QCheckBox::clicked, this, [this] { chkRecordChange(); });
    QObject::connect(chkPsd, &QCheckBox::clicked, this, [this] { chkPsdChange(); });
    // clicked fires once per choice, on the radio pressed; toggled would also fire on the one that
    // loses its mark.
    for (QAbstractButton* radio : plotGroup_->buttons())
        QObject::connect(radio, &QRadioButton::clicked, this, [this] { radPlotChange(); });
    for (QAbstractButton* radio : filtGroup_->buttons())
        QObject::connect(radio, &QRadioButton::clicked, this, [this] { radFiltChange(); });
    // activated reports only the user's choice, not an index set by code, so the handler below has
    // to call quantityChanged itself.
    QObject::connect(cmbQuantity, &QComboBox::activated, this, [this] { quantityChanged(); });
    QObject::connect(session_.get(), &AcquisitionSession::velocitySetupChanged, this, [this] {
        // Taken first, because offerQuantities may switch the choice to velocity or disable the
        // box. With a first calibration put to use it goes from false to true, and the views are
        // redrawn; an unchanged choice costs no redraw.
        const bool before = velocityChosen();
        offerQuantities();
        if (velocityChosen() != before)
            quantityChanged();
    });
}

// Boxes whose key gives no value stay as they are, while the entries in the table below fall back
// to a default. The document is read once, so what the handlers store along the way does not alter
// the values still to be applied. The plot view and the hot-wire page must be built already, as
// the handlers draw and the page is restored at the end.
void AcquisitionWindow::readConfig() {
    const settings::IniDocument doc = session_->readSettings();
    auto wholeNumber = [&](QAnyStringView key) { return settings::readWholeNumber(doc, key); };
    auto text = [&](QAnyStringView key) { return settings::readText(doc, key); };

    for (int n = 1; n <= kChannelCount; ++n) {
        // The tick is set before the zero: chkChanChange puts the zero back to "0", so the stored
        // zero has to come after it.
        if (const auto ticked = wholeNumber(keys::channel(n)))
            chkChan[n - 1]->setChecked(*ticked != 0);
        // Text that is not a number is passed over, and the field keeps what it had.
        if (const auto zero = text(keys::zero(n)); zero && settings::isNumber(*zero))
            entZero[n - 1]->setCheckedText(*zero);
        if (const auto cal = text(keys::cal(n)); cal && settings::isNumber(*cal))
            entCal[n - 1]->setCheckedText(*cal);
    }
    if (const auto save = wholeNumber(keys::kSave)) {
        chkSave->setChecked(*save != 0);
        // Called after the box is set, since it shows or hides the save group by the box's state.
        // It also stores the key again in plain form: a stored 2 ticks the box and goes back as
        // "1".
        chkSaveChange();
    }
    if (const auto filt = wholeNumber(keys::kFilt)) {
        chkFilt->setChecked(*filt != 0);
        chkFiltChange();
    }
    // chkRecordChange would do no more than write the key back, so setting the box is enough; the
    // same holds for the spectral density box.
    if (const auto record = wholeNumber(keys::kRecord))
        chkRecord->setChecked(*record != 0);
    if (const auto psd = wholeNumber(keys::kSavePsd))
        chkPsd->setChecked(*psd != 0);
    if (const auto subtract = wholeNumber(keys::kSubtract)) {
        chkSubZeros->setChecked(*subtract != 0);
        // Passes the restored choice to the session, which setChecked alone would not do.
        chkSubZerosChange();
    }
    // Each entry is paired with its key first and its default second.
    const std::pair<CheckedLineEdit*, std::pair<QLatin1StringView, QLatin1StringView>> fields[] = {
        {entRate, {keys::kRate, settings::defaults::kRate}},
        {entDir, {keys::kDir, settings::defaults::kDir}},
        {entZeroTime, {keys::kZeroTime, settings::defaults::kZeroTime}},
        {entAcqTime, {keys::kMainTime, settings::defaults::kMainTime}},
        {entPrefix, {keys::kPrefix, settings::defaults::kPrefix}},
        {entDec, {keys::kDecimal, settings::defaults::kDecimal}},
        {entOrder, {keys::kOrder, settings::defaults::kOrder}},
        {entCut, {keys::kCut, settings::defaults::kCut}},
        {entSegment, {keys::kSegment, settings::defaults::kSegment}},
        {entMaxLag, {keys::kMaxLag, settings::defaults::kMaxLag}}};
    for (const auto& [field, key] : fields)
        field->setCheckedText(text(key.first).value_or(QString(key.second)));

    remote_ = wholeNumber(keys::kRemote).value_or(settings::defaults::kRemote) != 0;
    const QString filtType = settings::filtTypeFrom(text(keys::kFiltType));
    (filtType == "lowpass" ? radFiltLow : radFiltHigh)->setChecked(true);
    radFiltChange();
    const QString plotTypeValue = settings::plotTypeFrom(text(keys::kPlotType));
    (plotTypeValue == "filt"  ? radPlotFilt
     : plotTypeValue == "int" ? radPlotInt
                              : radPlotRaw)
        ->setChecked(true);
    // plotType reads the checked button, so a radio must be checked before this call.
    radPlotChange();
    hotwirePage_->restore(doc);
}

void AcquisitionWindow::writeConfig(const QString& key, const QString& value) {
    session_->store(key, value);
}

// Reached both from focusLost and from setField, so typed and remote values take the same path
// into the session.
void AcquisitionWindow::entChange(const QString& key, CheckedLineEdit* field) {
    session_->fieldChanged(key, field->text());
}

void AcquisitionWindow::chkFiltChange() {
    writeConfig(QString(keys::kFilt), chkFilt->isChecked() ? "1" : "0");
}

void AcquisitionWindow::chkRecordChange() {
    writeConfig(QString(keys::kRecord), chkRecord->isChecked() ? "1" : "0");
}

void AcquisitionWindow::chkPsdChange() {
    writeConfig(QString(keys::kSavePsd), chkPsd->isChecked() ? "1" : "0");
}

// One key stands for both radios, in the same words readConfig and setField understand.
void AcquisitionWindow::radFiltChange() {
    writeConfig(QString(keys::kFiltType), radFiltLow->isChecked() ? "lowpass" : "highpass");
}

void AcquisitionWindow::chkSaveChange() {
    frmSave->setVisible(chkSave->isChecked());
    writeConfig(QString(keys::kSave), chkSave->isChecked() ? "1" : "0");
}

void AcquisitionWindow::browse() {
    // The chooser starts in the present folder, or at the root when the field is empty.
    const QString start = entDir->text().isEmpty() ? QString("/") : entDir->text();
    // A chooseDirectory_ that is set takes the place of the dialog.
    const QString chosen =
        chooseDirectory_
            ? chooseDirectory_(start)
            : QFileDialog::getExistingDirectory(this, "Select the working directory", start);
    if (!chosen.isEmpty())
        entDir->setCheckedText(chosen);
    // Stored here directly rather than through entChange. After a cancelled chooser, the key
    // simply gets the folder the field already held.
    writeConfig(QString(keys::kDir), entDir->text());
}

} // namespace korvane
