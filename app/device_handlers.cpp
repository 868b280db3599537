// The port group: listing ports, connecting with identification, disconnecting, resetting.
#include "app/acquisition_window.h"
#include "app/custom_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTimer>

namespace korvane {

void AcquisitionWindow::startDeviceThread() {
    link_ = new DeviceLink(timing_.readTimeoutMs);
    link_->moveToThread(&deviceThread_);
    QObject::connect(&deviceThread_, &QThread::finished, link_, &QObject::deleteLater);
    QObject::connect(link_, &DeviceLink::portOpened, this, &AcquisitionWindow::onPortOpened);
    QObject::connect(link_, &DeviceLink::openFailed, this, &AcquisitionWindow::onOpenFailed);
    QObject::connect(link_, &DeviceLink::identified, this, &AcquisitionWindow::onIdentified);
    QObject::connect(link_, &DeviceLink::identificationFailed, this,
                     &AcquisitionWindow::onIdentificationFailed);
    QObject::connect(link_, &DeviceLink::portLost, this, &AcquisitionWindow::onPortLost);
    QObject::connect(link_, &DeviceLink::progress, this, &AcquisitionWindow::onProgress);
    QObject::connect(link_, &DeviceLink::blockFinished, this, &AcquisitionWindow::onBlockFinished);
    deviceThread_.setObjectName("korvane-device");
    deviceThread_.start();
}

void AcquisitionWindow::stopDeviceThread() {
    if (!deviceThread_.isRunning())
        return;
    // Nothing the link says from here on reaches the window.
    QObject::disconnect(link_, nullptr, this, nullptr);
    DeviceLink* link = link_;
    QMetaObject::invokeMethod(
        link, [link] { link->disconnectDevice(); }, Qt::BlockingQueuedConnection);
    deviceThread_.quit();
    deviceThread_.wait();
    link_ = nullptr;
    connected_ = false;
}

void AcquisitionWindow::getPorts() {
    const QList<PortEntry> ports = ports_();
    const int match = boardPortIndex(ports);
    cmbComs->clear();
    for (const PortEntry& port : ports)
        cmbComs->addItem(portEntryText(port));
    setLook(btnConnect, Look::Ready);
    btnConnect->setEnabled(true);
    if (match >= 0) {
        cmbComs->setCurrentIndex(match);
        connect();
    } else if (!ports.isEmpty()) {
        cmbComs->setCurrentIndex(0);
    } else {
        cmbComs->setCurrentIndex(-1);
        cmbComs->setEditText(QString());
        status("No COM ports found.\n");
        setLook(btnConnect, Look::Off);
        btnConnect->setEnabled(false);
    }
}

void AcquisitionWindow::connect() {
    if (identifying_)
        return;
    if (connected_) {
        DeviceLink* link = link_;
        QMetaObject::invokeMethod(link, [link] { link->disconnectDevice(); });
        showDisconnected();
        status("Disconnected. \n");
        return;
    }
    const QString text = cmbComs->currentText();
    status(QString("Connecting to %1 ...").arg(text));
    const QString name = portNameFromEntry(text);
    // Identification may take ten read time-outs; it runs on the device thread and the
    // connection buttons wait for its answer.
    beforeConnect_ = {btnRefresh->isEnabled(), btnReset->isEnabled(), btnConnect->isEnabled()};
    identifying_ = true;
    btnRefresh->setEnabled(false);
    btnReset->setEnabled(false);
    btnConnect->setEnabled(false);
    DeviceLink* link = link_;
    const int baud = baud_;
    QMetaObject::invokeMethod(link, [link, name, baud] { link->connectDevice(name, baud); });
}

void AcquisitionWindow::onPortOpened() {
    status("Connected! \n");
}

void AcquisitionWindow::onOpenFailed(const QString& error) {
    identifying_ = false;
    status("Cannot connect to COM port \n");
    if (!error.isEmpty())
        status(error + "\n");
    showConnectOffered();
}

// Not connected, ready to try: Connect offered, Reset off, Refresh on.
void AcquisitionWindow::showConnectOffered() {
    btnConnect->setText("Connect");
    setLook(btnConnect, Look::Ready);
    btnConnect->setEnabled(true);
    btnReset->setEnabled(false);
    setLook(btnReset, Look::Off);
    btnRefresh->setEnabled(true);
    setBackground(btnRefresh, kWindowGrey);
}

void AcquisitionWindow::onIdentified(const QString& reply) {
    identifying_ = false;
    status(reply + "\n");
    btnConnect->setText("Disconnect");
    setLook(btnConnect, Look::Busy);
    btnConnect->setEnabled(true);
    connected_ = true;
    btnReset->setEnabled(true);
    btnRefresh->setEnabled(false);
    setBackground(btnRefresh, kWindowGrey);
    btnView->setEnabled(true);
    setLook(btnView, Look::Ready);
    if (!chkSubZeros->isChecked()) {
        btnAcq->setEnabled(true);
        setLook(btnAcq, Look::Ready);
        btnZero->setEnabled(false);
        setLook(btnZero, Look::Off);
        setTextColour(btnZero, Qt::black);
    } else {
        btnZero->setEnabled(true);
        setLook(btnZero, Look::Ready);
    }
}

void AcquisitionWindow::onIdentificationFailed(const QStringList& messages) {
    identifying_ = false;
    for (const QString& message : messages)
        status(message);
    restoreConnectionButtons();
}

void AcquisitionWindow::restoreConnectionButtons() {
    btnRefresh->setEnabled(beforeConnect_.refresh);
    btnReset->setEnabled(beforeConnect_.reset);
    btnConnect->setEnabled(beforeConnect_.connect);
}

void AcquisitionWindow::onPortLost(const QString& error) {
    status(error + "\n");
    if (identifying_) {
        identifying_ = false;
        restoreConnectionButtons();
        return;
    }
    if (connected_) {
        showDisconnected();
        status("Disconnected. \n");
    }
}

void AcquisitionWindow::showDisconnected() {
    showConnectOffered();
    connected_ = false;
    for (QPushButton* button : {btnAcq, btnZero, btnStop, btnView}) {
        button->setEnabled(false);
        setLook(button, Look::Off);
    }
    endView();
}

void AcquisitionWindow::reset() {
    if (!connected_)
        return;
    status("Resetting device... \n");
    btnReset->setText("Resetting...");
    btnReset->repaint();
    DeviceLink* link = link_;
    QMetaObject::invokeMethod(link, [link] { link->resetDevice(); });
    connected_ = false;
    btnConnect->setText("Connect");
    setLook(btnConnect, Look::Ready);
    btnConnect->setEnabled(false);
    QTimer::singleShot(timing_.reconnectDelayMs, this, [this] { connect(); });
    btnReset->setText("Reset device");
}

void AcquisitionWindow::setButtons(bool lock) {
    btnRefresh->setEnabled(!lock);
    btnReset->setEnabled(!lock);
    btnConnect->setEnabled(!lock);
}

} // namespace korvane
