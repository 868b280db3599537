// SPDX-License-Identifier: GPL-3.0-or-later
// The port group: listing ports, connecting with identification, disconnecting, resetting.
// The session does the work; these forward the user's request.
#include "app/acquisition_window.h"

#include <QComboBox>

namespace korvane {

void AcquisitionWindow::getPorts() {
    if (fillPorts() >= 0)
        connect();
}

int AcquisitionWindow::fillPorts() {
    const QList<PortEntry> ports = ports_();
    const int match = boardPortIndex(ports);
    cmbComs->clear();
    for (const PortEntry& port : ports)
        cmbComs->addItem(portEntryText(port));
    if (match >= 0) {
        cmbComs->setCurrentIndex(match);
    } else if (!ports.isEmpty()) {
        cmbComs->setCurrentIndex(0);
    } else {
        cmbComs->setCurrentIndex(-1);
        cmbComs->setEditText(QString());
        status("No COM ports found.\n");
    }
    session_->setPortChosen(!cmbComs->currentText().isEmpty());
    return match;
}

void AcquisitionWindow::connect() {
    if (session_->phase() == Phase::Disconnected)
        session_->connectTo(cmbComs->currentText());
    else
        session_->disconnectBoard();
}

void AcquisitionWindow::reset() {
    session_->reset();
}

} // namespace korvane
