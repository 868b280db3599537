// Construction, the status panes and closing.
#include "app/acquisition_window.h"
#include "app/custom_text.h"

#include <QApplication>
#include <QCloseEvent>
#include <QStyleFactory>

namespace korvane {

AcquisitionWindow::AcquisitionWindow(PortEnumerator ports, WindowTiming timing, QWidget* parent)
    : QMainWindow(parent), ports_(ports ? std::move(ports) : PortEnumerator(systemPorts)),
      timing_(timing) {
    setObjectName("AcquisitionWindow");
    buildWindow();
    setInitialState();
    startDeviceThread();
    connectControls();
    readConfig();
    status(QString("Korvane v%1\n\n").arg(kVersion));
    status("Select a COM port to connect to:\n");
    getPorts();
}

AcquisitionWindow::~AcquisitionWindow() {
    stopDeviceThread();
}

void AcquisitionWindow::setInitialState() {
    connected_ = false;
    viewing_ = false;
    isZero_ = false;
    gotZeros_ = false;
    suppressWarning_ = 0;
    viewCount_ = 0;
    sampRate_ = 0;
    sampTime_ = 0;
    decimal_ = 3;
    baud_ = protocol::kDefaultBaud;
    debug_ = 0;
}

void AcquisitionWindow::status(const QString& message, bool highlight) {
    for (CustomText* pane : txtInfo)
        pane->updateText(message, highlight);
    progressAtEnd_ = false;
}

void AcquisitionWindow::statusClear() {
    for (CustomText* pane : txtInfo)
        pane->clearText();
    progressAtEnd_ = false;
}

void AcquisitionWindow::statusPC(const QString& text) {
    for (CustomText* pane : txtInfo)
        pane->updatePC(text);
}

void AcquisitionWindow::closeEvent(QCloseEvent* event) {
    // The port is closed (after a stop command when a block is running) before the
    // window goes; the device thread ends with it.
    stopDeviceThread();
    event->accept();
}

int start_gui(int argc, char** argv, PortEnumerator ports) {
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    AcquisitionWindow window(std::move(ports));
    window.show();
    return app.exec();
}

} // namespace korvane
