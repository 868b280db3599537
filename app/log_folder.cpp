// SPDX-License-Identifier: GPL-3.0-or-later
// The folder of the pane log, shown in the desktop's file manager.
#include "app/acquisition_window.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

namespace korvane {

bool AcquisitionWindow::openLogFolder() {
    const QString dir = session_->logDir();
    // Made when no message was logged yet, so that the file manager has a folder to show.
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        status(QString("The log folder %1 cannot be made.\n").arg(QDir::toNativeSeparators(dir)));
        return false;
    }
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(dir)))
        return true;
    status(QString("No file manager could show the log folder %1.\n")
               .arg(QDir::toNativeSeparators(dir)));
    return false;
}

} // namespace korvane
