// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/hotwire_page.h"

#include "hotwire/reference.h"
#include "settings/settings_keys.h"
#include "views/calibration_plot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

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

QComboBox* channelBox(QWidget* parent, const char* name) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    for (int n = 1; n <= kChannelCount; ++n)
        box->addItem(QString::number(n), n);
    return box;
}

QTableWidget* table(QWidget* parent, const char* name, const QStringList& headers) {
    auto* t = new QTableWidget(0, int(headers.size()), parent);
    t->setObjectName(name);
    t->setHorizontalHeaderLabels(headers);
    t->verticalHeader()->setVisible(false);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 4);
    return t;
}

void setRow(QTableWidget* t, int row, const QStringList& cells) {
    for (int c = 0; c < cells.size(); ++c)
        t->setItem(row, c, new QTableWidgetItem(cells[c]));
}

// A number as typed, or nothing; the point is the decimal separator whatever the language.
std::optional<double> number(const QLineEdit* e) {
    bool ok = false;
    const double x = e->text().trimmed().toDouble(&ok);
    return ok && std::isfinite(x) ? std::optional<double>(x) : std::nullopt;
}

QString fixed(double x, int places) {
    return std::isfinite(x) ? QString::number(x, 'f', places) : QStringLiteral("nan");
}

} // namespace

HotwirePage::HotwirePage(AcquisitionSession& session, std::function<RunRequest()> request,
                         QWidget* parent)
    : QWidget(parent), session_(session), request_(std::move(request)) {
    build();
    QObject::connect(&session_, &AcquisitionSession::calibrationPointsChanged, this, [this] {
        // The first point shows its first channel when the chosen one has none.
        const std::vector<CalibrationPoint>& points = session_.calibrationPoints();
        const int chosen = cmbCalChannel->currentData().toInt();
        if (!points.empty() && !points.back().channels.empty() &&
            std::none_of(points.begin(), points.end(), [chosen](const CalibrationPoint& p) {
                return std::find(p.channels.begin(), p.channels.end(), chosen) != p.channels.end();
            }))
            cmbCalChannel->setCurrentIndex(points.back().channels.front() - 1);
        renderPoints();
    });
    QObject::connect(&session_, &AcquisitionSession::controlsChanged, this,
                     [this] { renderControls(); });
    QObject::connect(
        &session_, &AcquisitionSession::calibrationsListed, this,
        [this](const std::vector<hotwire::CalibrationEntry>& entries) { renderFolder(entries); });
    QObject::connect(&session_, &AcquisitionSession::calibrationSaved, this,
                     [this](const QString&, const QString& error) {
                         if (error.isEmpty())
                             refreshFolder();
                     });
    QObject::connect(&session_, &AcquisitionSession::velocitySetupChanged, this,
                     [this] { renderInUse(); });
    // The file a channel was given is remembered for the next start.
    QObject::connect(&session_, &AcquisitionSession::calibrationUsed, this,
                     [this](int channel, const QString& path, const QString& error) {
                         if (error.isEmpty())
                             session_.store(QString("hotwire_%1").arg(channel), path);
                     });
    renderControls();
    renderPoints();
    renderInUse();
}

void HotwirePage::build() {
    auto* tabs = new QTabWidget(this);
    tabs->setObjectName("tabHotwirePages");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(2, 2, 2, 2);
    outer->addWidget(tabs);

    // ---- calibrate ----
    auto* calibrate = new QWidget;
    calibrate->setObjectName("pageCalibrate");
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
    left->addWidget(tblCalPoints, 1);

    auto* fit = new QGroupBox("Fit", calibrate);
    auto* fitForm = new QGridLayout(fit);
    cmbFitKind = new QComboBox(fit);
    cmbFitKind->setObjectName("cmbFitKind");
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
        const int row = tblCalPoints->currentRow();
        if (row >= 0)
            session_.removeCalibrationPoint(tblCalPoints->item(row, 0)->data(Qt::UserRole).toInt());
    });
    QObject::connect(btnCalClear, &QPushButton::clicked, this,
                     [this] { session_.clearCalibrationPoints(); });
    QObject::connect(btnCalSave, &QPushButton::clicked, this, [this] { saveCalibration(); });
    for (QLineEdit* e : {entWireTemp, entFitOrder, entKingN})
        QObject::connect(e, &QLineEdit::textChanged, this, [this] { renderPoints(); });
    QObject::connect(cmbCalChannel, &QComboBox::currentIndexChanged, this,
                     [this] { renderPoints(); });
    QObject::connect(cmbFitKind, &QComboBox::currentIndexChanged, this, [this] { renderPoints(); });
    QObject::connect(chkKingFreeN, &QCheckBox::toggled, this, [this] { renderPoints(); });
    QObject::connect(btnCalRefresh, &QPushButton::clicked, this, [this] { refreshFolder(); });
    // A calibration chosen in the list proposes the channel it was made on.
    QObject::connect(tblCalFiles, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (row >= 0 && std::size_t(row) < entries_.size() &&
            entries_[std::size_t(row)].calibration)
            cmbUseChannel->setCurrentIndex(entries_[std::size_t(row)].calibration->channel - 1);
    });
    QObject::connect(btnCalUse, &QPushButton::clicked, this, [this] { useSelected(); });
    QObject::connect(btnCalUnuse, &QPushButton::clicked, this, [this] {
        const int channel = cmbUseChannel->currentData().toInt();
        session_.stopUsingCalibration(channel);
        session_.store(QString("hotwire_%1").arg(channel), QString());
    });
    QObject::connect(radAmbientTyped, &QRadioButton::toggled, this, [this] { applyAmbient(); });
    QObject::connect(entAmbient, &QLineEdit::editingFinished, this, [this] { applyAmbient(); });
    QObject::connect(cmbAmbientChannel, &QComboBox::currentIndexChanged, this,
                     [this] { applyAmbient(); });
}

std::optional<double> HotwirePage::referenceVelocity(QString* why) const {
    if (radRefVelocity->isChecked()) {
        const auto u = number(entRefVelocity);
        if (!u || *u < 0)
            *why = "The reference velocity is not a number of m/s, 0 or more";
        return u && *u >= 0 ? u : std::nullopt;
    }
    const auto dp = number(entRefDp), p = number(entRefPressure), t = number(entCalAmbient);
    if (!dp || !p || !t || *dp < 0 || *p <= 0) {
        *why = "The pitot pressure difference, the air pressure or the air temperature is not "
               "a usable number";
        return std::nullopt;
    }
    return hotwire::pitotVelocity(*dp, hotwire::airDensity(*p, *t));
}

CalibrationSave HotwirePage::calibrationSave() const {
    CalibrationSave s;
    s.probe = entProbe->text().trimmed();
    s.channel = cmbCalChannel->currentData().toInt();
    s.wireC = number(entWireTemp).value_or(std::nan(""));
    s.overheatRatio = number(entOverheat);
    s.fit.kind = cmbFitKind->currentData().toString() == "king" ? hotwire::FitKind::King
                                                                : hotwire::FitKind::Polynomial;
    s.fit.order = int(number(entFitOrder).value_or(0));
    s.fit.kingFreeN = chkKingFreeN->isChecked();
    s.fit.kingN = number(entKingN).value_or(std::nan(""));
    return s;
}

Answer HotwirePage::acquirePoint() {
    QString why;
    const auto u = referenceVelocity(&why);
    const auto t = number(entCalAmbient);
    if (!u) {
        session_.report(why + " - no point taken.\n");
        return {why};
    }
    return session_.acquireCalibrationPoint(request_(), *u, t.value_or(std::nan("")));
}

Answer HotwirePage::acquirePointAt(double velocity, double ambientC) {
    radRefVelocity->setChecked(true);
    entRefVelocity->setText(QString::number(velocity, 'g', 17));
    entCalAmbient->setText(QString::number(ambientC, 'g', 17));
    return acquirePoint();
}

Answer HotwirePage::saveCalibration() {
    return session_.saveCalibration(calibrationSave());
}

void HotwirePage::useSelected() {
    const int row = tblCalFiles->currentRow();
    if (row < 0 || std::size_t(row) >= entries_.size()) {
        session_.report("Choose a calibration in the list first.\n");
        return;
    }
    session_.useCalibration(cmbUseChannel->currentData().toInt(), entries_[std::size_t(row)].path);
}

void HotwirePage::applyAmbient() {
    hotwire::AmbientSource source;
    if (radAmbientChannel->isChecked())
        source.channel = cmbAmbientChannel->currentData().toInt();
    const auto typed = number(entAmbient);
    if (!typed && !source.channel)
        session_.report("The air temperature is not a number - the last usable one is kept.\n");
    source.typedC = typed.value_or(session_.velocitySetup().ambient.typedC);
    if (source == session_.velocitySetup().ambient)
        return;
    session_.setAmbientSource(source);
    session_.store("hotwire_air", source.channel ? QString("channel %1").arg(*source.channel)
                                                 : QString::number(source.typedC, 'g', 10));
}

void HotwirePage::restore(const settings::IniDocument& doc) {
    if (const auto air = settings::readText(doc, "hotwire_air"); air && !air->isEmpty()) {
        hotwire::AmbientSource source;
        bool ok = false;
        if (air->startsWith("channel ")) {
            const int channel = air->mid(8).toInt(&ok);
            if (ok && channel >= 1 && channel <= kChannelCount)
                source.channel = channel;
            ok = ok && source.channel.has_value();
        } else {
            source.typedC = air->toDouble(&ok);
            ok = ok && std::isfinite(source.typedC);
        }
        if (ok)
            session_.setAmbientSource(source);
        else
            session_.report(QString("The settings' hotwire_air \"%1\" is neither a temperature "
                                    "nor \"channel <n>\" - the air is taken as %2 °C.\n")
                                .arg(*air)
                                .arg(session_.velocitySetup().ambient.typedC));
    }
    for (int n = 1; n <= kChannelCount; ++n)
        if (const auto path = settings::readText(doc, QString("hotwire_%1").arg(n));
            path && !path->isEmpty())
            session_.useCalibration(n, *path);
}

void HotwirePage::renderControls() {
    const bool idle = session_.phase() == Phase::Idle;
    btnCalPoint->setEnabled(idle);
}

void HotwirePage::renderPoints() {
    const bool king = cmbFitKind->currentData().toString() == "king";
    entFitOrder->setEnabled(!king);
    chkKingFreeN->setEnabled(king);
    entKingN->setEnabled(king && !chkKingFreeN->isChecked());
    hotwire::FitResult fit;
    const CalibrationSave save = calibrationSave();
    const hotwire::ProbeCalibration c = session_.calibrationOf(save, &fit);
    const std::vector<CalibrationPoint>& all = session_.calibrationPoints();
    tblCalPoints->setRowCount(0);
    int shown = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto it = std::find(all[i].channels.begin(), all[i].channels.end(), save.channel);
        if (it == all[i].channels.end())
            continue;
        const std::size_t k = std::size_t(it - all[i].channels.begin());
        tblCalPoints->insertRow(shown);
        const double residual = fit.fit && std::size_t(shown) < c.residuals.size()
                                    ? c.residuals[std::size_t(shown)]
                                    : std::nan("");
        setRow(tblCalPoints, shown,
               {QString::number(i + 1), fixed(all[i].velocity, 3), fixed(all[i].ambientC, 2),
                fixed(all[i].means[k], 5), fixed(all[i].stdevs[k], 5), fixed(residual, 4)});
        tblCalPoints->item(shown, 0)->setData(Qt::UserRole, int(i));
        ++shown;
    }
    QStringList text;
    if (fit.fit) {
        text << hotwire::fitFormula(c.fit)
             << QString("RMS of the residuals: %1 m/s, %2 %; calibrated from %3 to %4 V "
                        "(%5 to %6 m/s) at %7 °C.")
                    .arg(fixed(c.rmsVelocity, 4), fixed(c.rmsPercent, 3),
                         fixed(c.fit.voltageMin, 4), fixed(c.fit.voltageMax, 4),
                         fixed(c.fit.velocityMin, 2), fixed(c.fit.velocityMax, 2),
                         fixed(c.referenceC, 2));
    } else if (!c.points.empty()) {
        text << fit.error;
    } else {
        text << QString("No points for channel %1 yet.").arg(save.channel);
    }
    for (const QString& w : fit.warnings)
        text << "Warning: " + w;
    lblCalFit->setText(text.join("\n"));
    calPlot->showCalibration(c, fit.fit.has_value());
    btnCalRemove->setEnabled(shown > 0);
    btnCalClear->setEnabled(!all.empty());
}

void HotwirePage::renderFolder(const std::vector<hotwire::CalibrationEntry>& entries) {
    entries_ = entries;
    tblCalFiles->setRowCount(int(entries.size()));
    const QDateTime now = QDateTime::currentDateTime();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const hotwire::CalibrationEntry& e = entries[i];
        if (e.calibration) {
            const hotwire::ProbeCalibration& c = *e.calibration;
            setRow(tblCalFiles, int(i),
                   {c.probe, QString::number(c.channel), c.created.toString("yyyy-MM-dd HH:mm"),
                    hotwire::ageText(c.created, now), hotwire::fitName(c.fit),
                    fixed(c.rmsPercent, 2)});
        } else {
            setRow(tblCalFiles, int(i),
                   {QFileInfo(e.path).fileName(), "", "", "", "not usable", ""});
            tblCalFiles->item(int(i), 0)->setToolTip(e.error);
            tblCalFiles->item(int(i), 4)->setToolTip(e.error);
        }
    }
}

void HotwirePage::renderInUse() {
    const hotwire::VelocitySetup& setup = session_.velocitySetup();
    // The air's source as the session has it (a client may have set it), without feeding
    // the change back.
    {
        const QSignalBlocker b1(entAmbient), b2(cmbAmbientChannel), b3(radAmbientTyped),
            b4(radAmbientChannel);
        if (number(entAmbient) != setup.ambient.typedC)
            entAmbient->setText(QString::number(setup.ambient.typedC, 'g', 10));
        if (setup.ambient.channel)
            cmbAmbientChannel->setCurrentIndex(*setup.ambient.channel - 1);
        (setup.ambient.channel ? radAmbientChannel : radAmbientTyped)->setChecked(true);
    }
    QStringList lines;
    for (const hotwire::ProbeCalibration& c : setup.calibrations)
        lines << QString("Channel %1: %2, %3, made %4")
                     .arg(c.channel)
                     .arg(c.probe, hotwire::fitName(c.fit), c.created.toString("yyyy-MM-dd HH:mm"));
    lblCalInUse->setText(lines.isEmpty() ? "No channel gives velocities: every channel is shown "
                                           "in volts."
                                         : "Velocity (m/s) on " + lines.join("; ") +
                                               ". Other channels in volts.");
}

void HotwirePage::showBlock(const ProcessedBlock& block) {
    if (!block.result || block.result->isZero)
        return;
    const BlockResult& r = *block.result;
    const hotwire::VelocityBlock* v = block.velocity.get();
    tblVelocity->setRowCount(int(r.actualChans.size()));
    for (std::size_t k = 0; k < r.actualChans.size(); ++k) {
        const int channel = r.actualChans[k];
        std::optional<std::size_t> vk;
        if (v)
            for (std::size_t j = 0; j < v->channels.size(); ++j)
                if (v->channels[j] == channel)
                    vk = j;
        const BlockAnalysis* a = vk ? block.velocityAnalysis.get() : block.analysis.get();
        const std::size_t index = vk ? *vk : k;
        const bool has = a && index < a->size();
        const analysis::TurbulenceStatistics s =
            has ? (*a)[index].statistics : analysis::TurbulenceStatistics{};
        const double nan = std::nan("");
        setRow(tblVelocity, int(k),
               {QString::number(channel), vk ? "velocity, m/s" : "voltage, V",
                fixed(has ? s.mean : nan, 4), fixed(has ? s.stdev : nan, 5),
                fixed(has ? 100.0 * s.intensity : nan, 2),
                vk ? fixed(100.0 * v->outsideShare[*vk], 1) : QString("")});
        if (vk && v->outside[*vk] > 0)
            tblVelocity->item(int(k), 5)->setBackground(QColor("#ff9090"));
    }
    QStringList notes;
    if (v && !v->error.isEmpty())
        notes << v->error;
    if (v)
        for (const QString& w : v->warnings)
            notes << w;
    lblVelocityNote->setText(notes.join("\n"));
}

} // namespace korvane
