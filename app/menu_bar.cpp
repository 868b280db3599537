// SPDX-License-Identifier: GPL-3.0-or-later
// The menu bar: the usual File, Acquire and Help menus. Their run items are the buttons'
// own requests and follow the same controls table (applyControls); the figure export.
#include "analysis/library_version.h"
#include "app/acquisition_window.h"
#include "app/checked_line_edit.h"
#include "record/library_version.h"
#include "views/plot_view.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSpinBox>
#include <QUrl>
#include <qcustomplot.h>

#include <algorithm>

namespace korvane {

namespace {
// Fills the menu bar and carries out the items that have no button of their own: opening the
// manual and the documents, the About box and the figure export. Each item calls a window method
// or hands a location to the desktop, and a failure to open or write is reported through status().
// An export runs from the dialog, which collects size and resolution, through the file dialog to
// exportFigure(), which has the plot view write the file under figureTitle(). The items kept in
// members can be enabled or disabled from outside buildMenus().
QAction* addItem(QMenu* menu, const char* name, const QString& text,
                 const QKeySequence& shortcut = {}) {
    QAction* action = menu->addAction(text);
    action->setObjectName(name);
    if (!shortcut.isEmpty())
        action->setShortcut(shortcut);
    return action;
}

// The documents as installed beside the program (share/doc/korvane), or in a source
// checkout whose build put the program in <checkout>/<build>/bin.
QString documentsFolder() {
    const QDir bin(QCoreApplication::applicationDirPath());
    // The first folder that exists wins, with the installed one tried first. A program in /usr/bin
    // finds /usr/share/doc/korvane; one in /src/korvane/build/bin finds /src/korvane/docs. Paths
    // are relative to the program, so the current directory plays no part.
    for (const QString& relative : {QStringLiteral("../share/doc/korvane"),
                                    QStringLiteral("../../docs"), QStringLiteral("../docs")}) {
        const QString path = QDir::cleanPath(bin.filePath(relative));
        if (QFileInfo(path).isDir())
            return path;
    }
    // An empty string tells the caller that none of the folders exists.
    return {};
}
} // namespace

void AcquisitionWindow::buildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    actOpen = addItem(file, "actOpen", "&Open run...", QKeySequence::Open);
    actSaveRun = addItem(file, "actSaveRun", "&Save run", QKeySequence::Save);
    QAction* exportFigure = addItem(file, "actExportFigure", "&Export figure...");
    // Every pane message of every day, with its date and time.
    QAction* logFolder = addItem(file, "actLogFolder", "Open &log folder");
    file->addSeparator();
    // Spelled out because Qt's standard Quit key has no binding on some platforms, Windows among
    // them.
    QAction* quit = addItem(file, "actQuit", "&Quit", QKeySequence(Qt::CTRL | Qt::Key_Q));
    QObject::connect(actOpen, &QAction::triggered, this, [this] { openRunDialog(); });
    QObject::connect(actSaveRun, &QAction::triggered, this, [this] { saveOpenedRun(); });
    QObject::connect(exportFigure, &QAction::triggered, this, [this] { exportFigureDialog(); });
    QObject::connect(logFolder, &QAction::triggered, this, [this] { openLogFolder(); });
    // close() goes through the window's close event, which can still refuse, whereas quitting the
    // application directly would not ask the window first.
    QObject::connect(quit, &QAction::triggered, this, &QWidget::close);

    QMenu* acquire = menuBar()->addMenu("&Acquire");
    actZero = addItem(acquire, "actZero", "Acquire &zeros");
    actAcq = addItem(acquire, "actAcq", "Acquire &sample");
    actStop = addItem(acquire, "actStop", "S&top sample");
    actView = addItem(acquire, "actView", "&View raw data");
    QObject::connect(actZero, &QAction::triggered, this, [this] { acqZero(); });
    QObject::connect(actAcq, &QAction::triggered, this, [this] { acqMain(); });
    QObject::connect(actStop, &QAction::triggered, this, [this] { stopSample(); });
    QObject::connect(actView, &QAction::triggered, this, [this] { acqView(); });

    QMenu* help = menuBar()->addMenu("&Help");
    QAction* manual = addItem(help, "actManual", "&Manual page");
    QAction* documents = addItem(help, "actDocuments", "&Documents");
    QAction* about = addItem(help, "actAbout", "&About Korvane");
    QObject::connect(manual, &QAction::triggered, this, [this] {
        // openUrl() returns false when the desktop has no handler for the man: scheme; the message
        // then names the terminal command.
        if (!QDesktopServices::openUrl(QUrl(QStringLiteral("man:korvane(1)"))))
            status("No program here shows manual pages; in a terminal: man korvane\n");
    });
    QObject::connect(documents, &QAction::triggered, this, [this] {
        // Looked up at each click, so documents installed while the program runs are found. An
        // empty folder is caught before openUrl() is tried.
        const QString folder = documentsFolder();
        if (folder.isEmpty() || !QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            status("The documents are not installed here; they are in the docs folder of the "
                   "source and on the project's home page.\n");
    });
    QObject::connect(about, &QAction::triggered, this,
                     [this] { QMessageBox::about(this, "About Korvane", aboutText()); });
}

QString AcquisitionWindow::aboutText() {
    return QString("<p><b>Korvane %1</b><br>Data acquisition for a 16-channel ADC board.</p>"
                   "<p>Free software under the GNU General Public License, version 3 or (at "
                   "your option) any later version; no warranty.</p>"
                   "<p>Qt %2, QCustomPlot %3, HDF5 %4, FFTW %5</p>")
        .arg(kVersion, QString::fromLatin1(qVersion()), QStringLiteral(QCUSTOMPLOT_VERSION_STR),
             hdf5Version(), QString::fromStdString(analysis::fftwVersion()));
}

// Joins what is known of the run: "a.h5" with the comment " wake " gives "a.h5 — wake". A missing
// part leaves no dash behind, and with neither the title is empty, which the dialog shows as
// "(none)".
QString AcquisitionWindow::figureTitle() const {
    QStringList parts;
    if (!runFileName_.isEmpty())
        parts << runFileName_;
    if (!runComment_.trimmed().isEmpty())
        parts << runComment_.trimmed();
    return parts.join(QStringLiteral(" — "));
}

// Passes the size and resolution on as given; the limits are those of the dialog's spin boxes. The
// outcome is both reported in the status text and returned.
bool AcquisitionWindow::exportFigure(const QString& path, int width, int height, int dpi) {
    const bool ok = plotView_->exportFigure(path, width, height, dpi, figureTitle());
    status(ok ? "Written figure to " + QDir::toNativeSeparators(path) + "\n"
              : "Could not write the figure to " + QDir::toNativeSeparators(path) +
                    " (formats: png, pdf, jpg, bmp)\n");
    return ok;
}

void AcquisitionWindow::exportFigureDialog() {
    QDialog dialog(this);
    dialog.setWindowTitle("Export figure");
    auto* form = new QFormLayout(&dialog);
    auto spin = [&](const char* name, int lo, int hi, int value) {
        auto* box = new QSpinBox(&dialog);
        box->setObjectName(name);
        // The range has to come before the value: a new spin box accepts 0 to 99 and would cut
        // 1600 down to 99.
        box->setRange(lo, hi);
        box->setValue(value);
        return box;
    };
    // Proposes the plot's size on screen but at least 1600 by 1000: a view 1200 wide starts at
    // 1600, one 2500 wide at 2500.
    QSpinBox* width = spin("spnFigureWidth", 200, 20000, std::max(plotView_->width(), 1600));
    QSpinBox* height = spin("spnFigureHeight", 150, 20000, std::max(plotView_->height(), 1000));
    QSpinBox* dpi = spin("spnFigureDpi", 50, 1200, 150);
    form->addRow("Width (pixels)", width);
    form->addRow("Height (pixels)", height);
    form->addRow("Resolution (dpi)", dpi);
    form->addRow("Title", new QLabel(figureTitle().isEmpty() ? "(none)" : figureTitle()));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return;
    // completeBaseName() drops only the last suffix, so "run.01.h5" proposes "run.01.png". Without
    // a run file the name is "figure.png".
    const QString start =
        QDir(entDir->text())
            .filePath((runFileName_.isEmpty() ? QString("figure")
                                              : QFileInfo(runFileName_).completeBaseName()) +
                      ".png");
    QString path = QFileDialog::getSaveFileName(
        this, "Export figure", start,
        "PNG image (*.png);;PDF document (*.pdf);;JPEG image (*.jpg *.jpeg);;BMP image (*.bmp)");
    if (path.isEmpty())
        return;
    // A name typed without a suffix becomes a PNG: "wake" is written as "wake.png".
    if (QFileInfo(path).suffix().isEmpty())
        path += ".png";
    exportFigure(path, width->value(), height->value(), dpi->value());
}

} // namespace korvane
