// SPDX-License-Identifier: GPL-3.0-or-later
// The window as the control socket's target: a client's field goes into the widget the user
// would edit, through the same character checks and the same handlers (focus lost, box
// clicked), and its requests go through the buttons' handlers, so the panes and controls
// show it as if clicked and refuse it for the same reasons.
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"
#include "app/hotwire_page.h"
#include "control/control_server.h"
#include "control/fields.h"
#include "control/socket_name.h"
#include "settings/settings_keys.h"

#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>

namespace korvane {

// Lets a client of the control socket drive the window by settings key. boxFor and entryFor turn a
// key into its widget, and both field and setField go through them, so a new control needs an
// entry in the matching lookup. setField checks the value, changes the widget and then lets the
// usual handler store it. The connect and live view calls test the session's phase before they
// touch anything. An empty string from setField means success; any other text is the reason for
// refusal.
Answer AcquisitionWindow::takeCalibrationPoint(double velocity, double ambientC) {
    return hotwirePage_->acquirePointAt(velocity, ambientC);
}

namespace keys = settings::keys;

// Returns null for a key that has no entry, such as a check box's. setField relies on finding here
// every key that fieldKind gives an entry's kind.
CheckedLineEdit* AcquisitionWindow::entryFor(const QString& key) const {
    const std::pair<QLatin1StringView, CheckedLineEdit*> fields[] = {
        {keys::kRate, entRate},       {keys::kZeroTime, entZeroTime}, {keys::kMainTime, entAcqTime},
        {keys::kDecimal, entDec},     {keys::kOrder, entOrder},       {keys::kCut, entCut},
        {keys::kSegment, entSegment}, {keys::kMaxLag, entMaxLag},     {keys::kDir, entDir},
        {keys::kPrefix, entPrefix}};
    for (const auto& [name, field] : fields)
        if (key == name)
            return field;
    if (key == "run")
        return entRun;
    if (key == "comment")
        return entComment;
    // Keys count channels from 1 and the arrays from 0: the zero of channel 1 is entZero[0].
    for (int n = 1; n <= kChannelCount; ++n) {
        if (key == keys::zero(n))
            return entZero[n - 1];
        if (key == keys::cal(n))
            return entCal[n - 1];
    }
    return nullptr;
}

// Null for the filter type, which has two radios and no box; setField tells it apart by that.
QCheckBox* AcquisitionWindow::boxFor(const QString& key) const {
    const std::pair<QLatin1StringView, QCheckBox*> boxes[] = {{keys::kSave, chkSave},
                                                              {keys::kFilt, chkFilt},
                                                              {keys::kRecord, chkRecord},
                                                              {keys::kSavePsd, chkPsd},
                                                              {keys::kSubtract, chkSubZeros}};
    for (const auto& [name, box] : boxes)
        if (key == name)
            return box;
    for (int n = 1; n <= kChannelCount; ++n)
        if (key == keys::channel(n))
            return chkChan[n - 1];
    return nullptr;
}

// runRequest reads the fields through here too, so a change to these texts reaches the runs as
// well as the remote clients. An unknown key gives a null string, which isEmpty cannot tell from
// an empty entry.
QString AcquisitionWindow::field(const QString& key) const {
    if (QCheckBox* box = boxFor(key))
        return box->isChecked() ? "1" : "0";
    if (key == keys::kFiltType)
        return radFiltLow->isChecked() ? "lowpass" : "highpass";
    if (CheckedLineEdit* entry = entryFor(key))
        return entry->text();
    return {};
}

QString AcquisitionWindow::setField(const QString& key, const QString& text) {
    const std::optional<automation::FieldKind> kind = automation::fieldKind(key);
    if (!kind)
        return QString("unknown field \"%1\"").arg(key);
    if (*kind == automation::FieldKind::Box || *kind == automation::FieldKind::FilterType) {
        // The value is checked first because the tests below are loose: any text but "1" would
        // untick a box, and any but "lowpass" would choose high-pass.
        if (const QString refusal = automation::fieldRefusal(key, text); !refusal.isEmpty())
            return refusal;
        QAbstractButton* button = boxFor(key);
        bool wanted = text == "1";
        if (!button) { // the filter type: the radio of the type asked for is clicked
            button = text == "lowpass" ? static_cast<QAbstractButton*>(radFiltLow) : radFiltHigh;
            wanted = true;
        }
        // click() toggles a box, so "1" sent to a ticked box would untick it. As this test comes
        // before the enabled one, asking for the present state succeeds on a disabled control too.
        if (button->isChecked() == wanted)
            return {};
        // click() does nothing on a disabled button, which would otherwise look like success.
        if (!button->isEnabled())
            return QString("%1 cannot be changed now").arg(key);
        // click() emits clicked, which the handlers listen to; setChecked would change the button
        // without storing the setting.
        button->click();
        return {};
    }
    if (*kind == automation::FieldKind::Text)
        if (const QString refusal = automation::fieldRefusal(key, text); !refusal.isEmpty())
            return refusal;
    CheckedLineEdit* entry = entryFor(key);
    if (!editAllowed(entry->check(), entry->text(), text))
        return QString("\"%1\" cannot be typed into %2").arg(text, key);
    // Set before entChange, which reads the text back from the field.
    entry->setCheckedText(text);
    // As when the field loses the focus: the settings file keeps it.
    if (key != "run" && key != "comment")
        entChange(key, entry);
    return {};
}

Answer AcquisitionWindow::connectPort(const QString& port) {
    if (session_->phase() != Phase::Disconnected)
        return session_->connectTo(port); // refused, with the reason
    // An empty port keeps what the box holds. A bare name gets a description: "/dev/ttyACM0"
    // becomes "/dev/ttyACM0 - port".
    if (!port.isEmpty())
        cmbComs->setEditText(port.contains(" - ") ? port : port + " - port");
    if (cmbComs->currentText().isEmpty())
        return {"No port is chosen"};
    return session_->connectTo(cmbComs->currentText());
}

Answer AcquisitionWindow::startLiveView() {
    // acqView is a toggle: without this test, a second start would stop the view.
    if (session_->phase() == Phase::Viewing)
        return {"A live view is already running"};
    return acqView();
}

Answer AcquisitionWindow::stopLiveView() {
    // The reverse case: acqView would start a view if none were running.
    if (session_->phase() != Phase::Viewing)
        return session_->stopView(); // refused, with the reason
    return acqView();
}

std::unique_ptr<QObject> startRemote(AcquisitionWindow& window) {
    if (!window.remoteEnabled())
        return nullptr;
    auto server =
        std::make_unique<automation::ControlServer>(window, automation::defaultSocketName());
    // The program goes on without remote control when listening fails; the server is destroyed on
    // return.
    if (const QString error = server->listen(); !error.isEmpty()) {
        window.status(QString("No control socket: %1\n").arg(error));
        return nullptr;
    }
    return server;
}

} // namespace korvane
