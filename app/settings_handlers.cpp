// The settings file (read at start-up, one key stored per change) and the save group.
#include "acquisition/field_numbers.h"
#include "acquisition/result_files.h"
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"
#include "settings/settings_keys.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFileDialog>
#include <QFrame>
#include <QFutureWatcher>
#include <QPushButton>
#include <QRadioButton>
#include <QtConcurrent/QtConcurrentRun>

namespace korvane {

namespace keys = settings::keys;

void AcquisitionWindow::connectControls() {
    const std::pair<CheckedLineEdit*, QString> fields[] = {
        {entDec, QString(keys::kDecimal)},       {entRate, QString(keys::kRate)},
        {entZeroTime, QString(keys::kZeroTime)}, {entAcqTime, QString(keys::kMainTime)},
        {entDir, QString(keys::kDir)},           {entPrefix, QString(keys::kPrefix)},
        {entOrder, QString(keys::kOrder)},       {entCut, QString(keys::kCut)}};
    for (const auto& [field, key] : fields)
        QObject::connect(field, &CheckedLineEdit::focusLost, this,
                         [this, field = field, key = key] { entChange(key, field); });
    for (int n = 1; n <= 16; ++n) {
        CheckedLineEdit* zero = entZero[n - 1];
        CheckedLineEdit* cal = entCal[n - 1];
        QObject::connect(zero, &CheckedLineEdit::focusLost, this,
                         [this, zero, n] { entChange(keys::zero(n), zero); });
        QObject::connect(cal, &CheckedLineEdit::focusLost, this,
                         [this, cal, n] { entChange(keys::cal(n), cal); });
    }
    QObject::connect(btnZero, &QPushButton::clicked, this, [this] { acqZero(); });
    QObject::connect(btnAcq, &QPushButton::clicked, this, [this] { acqMain(); });
    QObject::connect(btnStop, &QPushButton::clicked, this, [this] { stopSample(); });
    QObject::connect(btnView, &QPushButton::clicked, this, [this] { acqView(); });
    QObject::connect(btnBrowse, &QPushButton::clicked, this, [this] { browse(); });
    QObject::connect(chkSubZeros, &QCheckBox::clicked, this, [this] { chkSubZerosChange(); });
    QObject::connect(chkSave, &QCheckBox::clicked, this, [this] { chkSaveChange(); });
    QObject::connect(chkFilt, &QCheckBox::clicked, this, [this] { chkFiltChange(); });
    for (QAbstractButton* radio : plotGroup_->buttons())
        QObject::connect(radio, &QRadioButton::clicked, this, [this] { radPlotChange(); });
    for (QAbstractButton* radio : filtGroup_->buttons())
        QObject::connect(radio, &QRadioButton::clicked, this, [this] { radFiltChange(); });
}

void AcquisitionWindow::readConfig() {
    const settings::SettingsStore::ReadResult read = settings_.read();
    if (!read.error.isEmpty())
        status(read.error + "\n");
    const settings::IniDocument& doc = read.document;
    auto wholeNumber = [&](QAnyStringView key) { return settings::readWholeNumber(doc, key); };
    auto text = [&](QAnyStringView key) { return settings::readText(doc, key); };

    for (int n = 1; n <= 16; ++n) {
        if (const auto ticked = wholeNumber(keys::channel(n)))
            chkChan[n - 1]->setChecked(*ticked != 0);
        if (const auto zero = text(keys::zero(n)); zero && settings::isNumber(*zero))
            entZero[n - 1]->setCheckedText(*zero);
        if (const auto cal = text(keys::cal(n)); cal && settings::isNumber(*cal))
            entCal[n - 1]->setCheckedText(*cal);
    }
    if (const auto save = wholeNumber(keys::kSave)) {
        chkSave->setChecked(*save != 0);
        chkSaveChange();
    }
    if (const auto filt = wholeNumber(keys::kFilt)) {
        chkFilt->setChecked(*filt != 0);
        chkFiltChange();
    }
    if (const auto subtract = wholeNumber(keys::kSubtract)) {
        chkSubZeros->setChecked(*subtract != 0);
        chkSubZerosChange();
    }
    const std::pair<CheckedLineEdit*, std::pair<QLatin1StringView, QLatin1StringView>> fields[] = {
        {entRate, {keys::kRate, settings::defaults::kRate}},
        {entDir, {keys::kDir, settings::defaults::kDir}},
        {entZeroTime, {keys::kZeroTime, settings::defaults::kZeroTime}},
        {entAcqTime, {keys::kMainTime, settings::defaults::kMainTime}},
        {entPrefix, {keys::kPrefix, settings::defaults::kPrefix}},
        {entDec, {keys::kDecimal, settings::defaults::kDecimal}},
        {entOrder, {keys::kOrder, settings::defaults::kOrder}},
        {entCut, {keys::kCut, settings::defaults::kCut}}};
    for (const auto& [field, key] : fields)
        field->setCheckedText(text(key.first).value_or(QString(key.second)));
    if (const auto decimal = wholeNumber(keys::kDecimal);
        decimal && *decimal >= 0 && *decimal <= 17)
        decimal_ = int(*decimal);
    if (const auto baud = wholeNumber(keys::kBaud); baud && *baud > 0 && *baud <= INT_MAX)
        baud_ = int(*baud);
    if (const auto debug = wholeNumber(keys::kDebug))
        debug_ = *debug == 1 ? 1 : 0;

    const QString filtType = settings::filtTypeFrom(text(keys::kFiltType));
    (filtType == "lowpass" ? radFiltLow : radFiltHigh)->setChecked(true);
    radFiltChange();
    const QString plotTypeValue = settings::plotTypeFrom(text(keys::kPlotType));
    (plotTypeValue == "filt"  ? radPlotFilt
     : plotTypeValue == "int" ? radPlotInt
                              : radPlotRaw)
        ->setChecked(true);
    radPlotChange();
}

void AcquisitionWindow::writeConfig(const QString& key, const QString& value,
                                    const QString& section) {
    for (const QString& error : settings_.write(key, value, section))
        status(error + "\n");
}

void AcquisitionWindow::entChange(const QString& key, CheckedLineEdit* field) {
    writeConfig(key, field->text());
    if (key == keys::kDecimal) {
        // Beyond 17 places a double has no more digits to show.
        if (const auto places = parseWholeNumber(field->text()); places && *places <= 17)
            decimal_ = *places;
    }
}

void AcquisitionWindow::chkFiltChange() {
    writeConfig(QString(keys::kFilt), chkFilt->isChecked() ? "1" : "0");
}

void AcquisitionWindow::radFiltChange() {
    writeConfig(QString(keys::kFiltType), radFiltLow->isChecked() ? "lowpass" : "highpass");
}

void AcquisitionWindow::chkSaveChange() {
    frmSave->setVisible(chkSave->isChecked());
    writeConfig(QString(keys::kSave), chkSave->isChecked() ? "1" : "0");
}

void AcquisitionWindow::browse() {
    const QString start = entDir->text().isEmpty() ? QString("/") : entDir->text();
    const QString chosen =
        chooseDirectory_
            ? chooseDirectory_(start)
            : QFileDialog::getExistingDirectory(this, "Select the working directory", start);
    if (!chosen.isEmpty())
        entDir->setCheckedText(chosen);
    writeConfig(QString(keys::kDir), entDir->text());
}

void AcquisitionWindow::saveData() {
    if (entDir->text().isEmpty())
        browse();
    SaveRequest request;
    request.dir = entDir->text();
    request.prefix = entPrefix->text();
    request.runText = entRun->text();
    request.time = QTime::currentTime();
    request.comment = run_ ? run_->params.comment : entComment->text();
    request.block = lastSample_;
    request.saveFiltered = chkFilt->isChecked();
    // The files are written off the UI thread; the run ends when they are.
    auto* watcher = new QFutureWatcher<SaveOutcome>(this);
    QObject::connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const SaveOutcome outcome = watcher->result();
        for (const QString& message : outcome.messages)
            status(message);
        const NextRunNumber next = nextRunNumber(entRun->text());
        entRun->setCheckedText(next.text);
        if (next.message)
            status(*next.message);
        if (lastSample_)
            finishRun(*lastSample_);
    });
    watcher->setFuture(QtConcurrent::run([request] { return saveResults(request); }));
}

} // namespace korvane
