// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/hotwire_page.h"
#include "analysis/intensity_text.h"

#include "hotwire/reference.h"
#include "settings/settings_keys.h"
#include "views/calibration_plot.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

// Links the calibration and velocity widgets to the acquisition session. The user's entries are
// read into a reference velocity, a calibration request or an air source and handed to the
// session; the session's signals then call the render methods, which redraw from the session's
// state. The points table and the fit are worked out again at each renderPoints. entries_ keeps
// the calibration list as last shown, so that a table row can be turned back into a path.
// showBlock fills the velocity table from one processed block.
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

// Infinities are shown as "nan" too, so a table has one sign for a value that cannot be given.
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
        // The choice moves only when no point at all has the chosen channel, so a user's working
        // choice is kept. Channel n sits at index n - 1 of the box.
        if (!points.empty() && !points.back().channels.empty() &&
            std::none_of(points.begin(), points.end(), [chosen](const CalibrationPoint& p) {
                return std::find(p.channels.begin(), p.channels.end(), chosen) != p.channels.end();
            }))
            cmbCalChannel->setCurrentIndex(points.back().channels.front() - 1);
        // Called directly because the points have changed even when the chosen channel has not.
        renderPoints();
    });
    QObject::connect(&session_, &AcquisitionSession::controlsChanged, this,
                     [this] { renderControls(); });
    QObject::connect(&session_, &AcquisitionSession::calibrationsListed, this,
                     [this](quint64, const std::vector<hotwire::CalibrationEntry>& entries) {
                         renderFolder(entries);
                     });
    QObject::connect(&session_, &AcquisitionSession::calibrationSaved, this,
                     [this](quint64, const QString&, const QString& error) {
                         if (error.isEmpty())
                             refreshFolder();
                     });
    QObject::connect(&session_, &AcquisitionSession::velocitySetupChanged, this,
                     [this] { renderInUse(); });
    // The file a channel was given is remembered for the next start.
    QObject::connect(&session_, &AcquisitionSession::calibrationUsed, this,
                     [this](quint64, int channel, const QString& path, const QString& error) {
                         // Channel 3 is stored as "hotwire_3", the key that restore() reads.
                         if (error.isEmpty())
                             session_.store(QString("hotwire_%1").arg(channel), path);
                     });
    // The first renders show what the session already holds, since signals report only later
    // changes.
    renderControls();
    renderPoints();
    renderInUse();
}

// Gives the velocity either as typed or from the pitot readings, as the radio button says. On
// failure it returns nothing and writes the reason through `why`, which must not be null; on
// success `why` is left alone.
std::optional<double> HotwirePage::referenceVelocity(QString* why) const {
    if (radRefVelocity->isChecked()) {
        const auto u = number(entRefVelocity);
        if (!u || *u < 0)
            *why = "The reference velocity is not a number of m/s, 0 or more";
        return u && *u >= 0 ? u : std::nullopt;
    }
    // A pressure difference of 0 is accepted, but the air pressure must be above 0. The
    // temperature need only be a number here.
    const auto dp = number(entRefDp), p = number(entRefPressure), t = number(entCalAmbient);
    if (!dp || !p || !t || *dp < 0 || *p <= 0) {
        *why = "The pitot pressure difference, the air pressure or the air temperature is not "
               "a usable number";
        return std::nullopt;
    }
    return hotwire::pitotVelocity(*dp, hotwire::airDensity(*p, *t));
}

// Reads the form without judging it: an unusable wire temperature or King exponent becomes NaN, an
// unreadable order becomes 0, and a missing overheat ratio stays empty. Both saving and
// renderPoints use it, so the fit on display has the settings that a save would send.
CalibrationSave HotwirePage::calibrationSave() const {
    CalibrationSave s;
    s.probe = entProbe->text().trimmed();
    s.channel = cmbCalChannel->currentData().toInt();
    s.wireC = number(entWireTemp).value_or(std::nan(""));
    s.overheatRatio = number(entOverheat);
    s.fit.kind = cmbFitKind->currentData().toString() == "king" ? hotwire::FitKind::King
                                                                : hotwire::FitKind::Polynomial;
    // The conversion drops any fraction: "3.7" gives order 3.
    s.fit.order = int(number(entFitOrder).value_or(0));
    s.fit.kingFreeN = chkKingFreeN->isChecked();
    s.fit.kingN = number(entKingN).value_or(std::nan(""));
    return s;
}

Answer HotwirePage::acquirePoint() {
    QString why;
    const auto u = referenceVelocity(&why);
    // Read apart from referenceVelocity, which does not look at the temperature when the velocity
    // is typed. A missing temperature then goes on as NaN instead of stopping the point here.
    const auto t = number(entCalAmbient);
    if (!u) {
        session_.report(why + " - no point taken.\n");
        return {why};
    }
    return session_.acquireCalibrationPoint(request_(), *u, t.value_or(std::nan("")));
}

// Goes through the form, so the page shows the values used and they meet the same checks as typed
// ones; a negative velocity is refused. 17 significant digits bring a double back unchanged from
// its text.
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
    // currentRow() is -1 when no row is current, which must be ruled out before the cast to an
    // unsigned index.
    if (row < 0 || std::size_t(row) >= entries_.size()) {
        session_.report("Choose a calibration in the list first.\n");
        return;
    }
    session_.useCalibration(cmbUseChannel->currentData().toInt(), entries_[std::size_t(row)].path);
}

// Typed temperature and channel travel together: with a channel chosen, the typed value is still
// passed on. If the text is no number, the session's present value takes its place, and the
// message appears only when no channel supplies the temperature.
void HotwirePage::applyAmbient() {
    hotwire::AmbientSource source;
    if (radAmbientChannel->isChecked())
        source.channel = cmbAmbientChannel->currentData().toInt();
    const auto typed = number(entAmbient);
    if (!typed && !source.channel)
        session_.report("The air temperature is not a number - the last usable one is kept.\n");
    source.typedC = typed.value_or(session_.velocitySetup().ambient.typedC);
    // An unchanged source is neither sent to the session nor stored again.
    if (source == session_.velocitySetup().ambient)
        return;
    session_.setAmbientSource(source);
    // Stores "channel 2" or a plain number such as "21.5", the two forms that restore() tells
    // apart.
    session_.store("hotwire_air", source.channel ? QString("channel %1").arg(*source.channel)
                                                 : QString::number(source.typedC, 'g', 10));
}

// Hands the stored air source and calibration files back to the session. A missing or empty entry
// leaves the session's setting as it is, and an unreadable air entry is reported without stopping
// the calibrations after it.
void HotwirePage::restore(const settings::IniDocument& doc) {
    if (const auto air = settings::readText(doc, "hotwire_air"); air && !air->isEmpty()) {
        hotwire::AmbientSource source;
        bool ok = false;
        // The prefix with its space is 8 characters long, so "channel 3" leaves "3" for toInt.
        if (air->startsWith("channel ")) {
            const int channel = air->mid(8).toInt(&ok);
            if (ok && channel >= 1 && channel <= kChannelCount)
                source.channel = channel;
            // "channel 0" converts well but is out of range, so the channel stays empty and the
            // entry counts as unreadable.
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

// Shows the points that hold the chosen channel, with the fit through them. The King exponent can
// be typed only for a King fit whose exponent is not left free.
void HotwirePage::renderPoints() {
    const bool king = cmbFitKind->currentData().toString() == "king";
    entFitOrder->setEnabled(!king);
    chkKingFreeN->setEnabled(king);
    entKingN->setEnabled(king && !chkKingFreeN->isChecked());
    // calibrationOf() fills this besides returning the calibration; fit.fit is empty when no fit
    // was made, and then the residuals show "nan".
    hotwire::FitResult fit;
    const CalibrationSave save = calibrationSave();
    const hotwire::ProbeCalibration c = session_.calibrationOf(save, &fit);
    const std::vector<CalibrationPoint>& all = session_.calibrationPoints();
    tblCalPoints->setRowCount(0);
    int shown = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        // A channel can stand at a different place in each point, so its place k is looked up anew
        // and then picks its mean and deviation.
        const auto it = std::find(all[i].channels.begin(), all[i].channels.end(), save.channel);
        if (it == all[i].channels.end())
            continue;
        const std::size_t k = std::size_t(it - all[i].channels.begin());
        tblCalPoints->insertRow(shown);
        // Residuals go by shown row, not by i. If only points 1 and 3 have the channel, rows 0 and
        // 1 take residuals 0 and 1, while the first column reads 1 and 3.
        const double residual = fit.fit && std::size_t(shown) < c.residuals.size()
                                    ? c.residuals[std::size_t(shown)]
                                    : std::nan("");
        setRow(tblCalPoints, shown,
               {QString::number(i + 1), fixed(all[i].velocity, 3), fixed(all[i].ambientC, 2),
                fixed(all[i].means[k], 5), fixed(all[i].stdevs[k], 5), fixed(residual, 4)});
        // Keeps the point's index in the session's list, which differs from the row once a point
        // has been skipped.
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
        // Points exist but could not be fitted, so the reason stands in place of the formula.
        text << fit.error;
    } else {
        text << QString("No points for channel %1 yet.").arg(save.channel);
    }
    for (const QString& w : fit.warnings)
        text << "Warning: " + w;
    lblCalFit->setText(text.join("\n"));
    calPlot->showCalibration(c, fit.fit.has_value());
    // Removing needs a row in view, while clearing is offered as soon as any channel has points.
    btnCalRemove->setEnabled(shown > 0);
    btnCalClear->setEnabled(!all.empty());
}

void HotwirePage::renderFolder(const std::vector<hotwire::CalibrationEntry>& entries) {
    // Row i of the table shows entries_[i]; useSelected() depends on the two being replaced
    // together.
    entries_ = entries;
    tblCalFiles->setRowCount(int(entries.size()));
    // Taken once, so all ages in the list are measured from the same moment.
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
            // An unusable file keeps its row, which holds rows and entries in step; its error is
            // in the tooltips of the name and the "not usable" cell.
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
        // Compares numbers, not texts, so a typed "21.50" is not rewritten to "21.5". Text that is
        // no number differs from any value and is replaced.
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
    // A block without a result, or one marked zero, leaves the previous block's figures standing.
    if (!block.result || block.result->isZero)
        return;
    const BlockResult& r = *block.result;
    const hotwire::VelocityBlock* v = block.velocity.get();
    tblVelocity->setRowCount(int(r.actualChans.size()));
    for (std::size_t k = 0; k < r.actualChans.size(); ++k) {
        const int channel = r.actualChans[k];
        // The channel's place in the velocity block, empty if it has none there. With channels 1,
        // 2, 3 and a velocity for 3 only, channel 3 has k = 2 but vk = 0, so the velocity analysis
        // must be read with vk and the voltage analysis with k.
        std::optional<std::size_t> vk;
        if (v)
            for (std::size_t j = 0; j < v->channels.size(); ++j)
                if (v->channels[j] == channel)
                    vk = j;
        const BlockAnalysis* a = vk ? block.velocityAnalysis.get() : block.analysis.get();
        const std::size_t index = vk ? *vk : k;
        // The analysis may be absent or shorter than the channel list; the row is then still
        // written, with "nan" for its figures.
        const bool has = a && index < a->size();
        const analysis::TurbulenceStatistics s =
            has ? (*a)[index].statistics : analysis::TurbulenceStatistics{};
        const double nan = std::nan("");
        const analysis::IntensityText ti =
            has ? analysis::intensityPercent(s) : analysis::IntensityText{"nan", {}};
        setRow(tblVelocity, int(k),
               {QString::number(channel), vk ? "velocity, m/s" : "voltage, V",
                fixed(has ? s.mean : nan, 4), fixed(has ? s.stdev : nan, 5),
                QString::fromStdString(ti.text),
                vk ? fixed(100.0 * v->outsideShare[*vk], 1) : QString("")});
        tblVelocity->item(int(k), 4)->setToolTip(QString::fromStdString(ti.reason));
        // Goes by the count, not the rounded share, so a few samples outside still colour a cell
        // that reads 0.0. vk is set only when v exists, so v can be used here.
        if (vk && v->outside[*vk] > 0)
            tblVelocity->item(int(k), 5)->setBackground(QColor("#ff9090"));
    }
    QStringList notes;
    if (v && !v->error.isEmpty())
        notes << v->error;
    if (v)
        for (const QString& w : v->warnings)
            notes << w;
    // Set even when there are no notes, which clears those of the block before.
    lblVelocityNote->setText(notes.join("\n"));
}

} // namespace korvane
