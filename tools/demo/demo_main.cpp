// SPDX-License-Identifier: GPL-3.0-or-later
// korvane-demo: the Korvane window with a simulated board in its port list, so that it
// connects at start-up and every run works without hardware.
//   korvane-demo [--exit-when-connected]   the option closes the window once it has
//   connected to the simulated board (exit code 0; 1 when it has not within 60 s), for checks of a
//   fresh installation.
//   korvane-demo --hotwire   channel 3 is a hot wire in a simulated tunnel that runs at the
//   reference velocity typed on the Hot wire tab, to try a calibration.
//   korvane-demo --dark-palette   the application palette of a dark desktop theme (light
//   text on dark grey), to see the window as a dark-theme user does.
#include "acquisition/memory_reuse.h"
#include "app/acquisition_window.h"
#include "device/sim/simulated_board.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>
#include <QStyleFactory>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    korvane::keepFreedMemoryForReuse();
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));

    if (app.arguments().contains(QStringLiteral("--dark-palette"))) {
        QPalette dark(QColor("#353535"), QColor("#2d2d2d"));
        dark.setColor(QPalette::WindowText, QColor("#eeeeee"));
        dark.setColor(QPalette::Text, QColor("#eeeeee"));
        dark.setColor(QPalette::ButtonText, QColor("#eeeeee"));
        dark.setColor(QPalette::Base, QColor("#1e1e1e"));
        dark.setColor(QPalette::Highlight, QColor("#15539e"));
        dark.setColor(QPalette::HighlightedText, Qt::white);
        QApplication::setPalette(dark);
    }

    korvane::sim::BoardConfig config;
    // A mix of signals so that the plots and the intermittency differ between channels.
    for (int n = 1; n <= korvane::sim::kChannelCount; ++n) {
        korvane::sim::ChannelSignal signal;
        if (n % 4 == 2) {
            signal.kind = korvane::sim::SignalKind::Sine;
            signal.frequencyHz = 0.5 * n;
        } else if (n % 4 == 3) {
            signal.kind = korvane::sim::SignalKind::Bursts;
        }
        config.channelSignals[n - 1] = signal;
    }
    const bool hotwire = app.arguments().contains(QStringLiteral("--hotwire"));
    if (hotwire) {
        korvane::sim::ChannelSignal wire;
        wire.kind = korvane::sim::SignalKind::King;
        wire.turbulence = 0.03;
        config.channelSignals[2] = wire;
    }
    korvane::sim::SimulatedBoard board(config);
    QString error;
    if (!board.start(&error)) {
        std::fprintf(stderr, "korvane-demo: cannot start the simulated board: %s\n",
                     qPrintable(error));
        return 1;
    }
    const QString path = board.portPath();
    korvane::AcquisitionWindow window([path] {
        QList<korvane::PortEntry> ports = korvane::systemPorts();
        ports.append({path, "Arduino (simulated board)"});
        return ports;
    });
    if (hotwire) {
        // The tunnel follows the reference velocity of the next calibration point.
        auto* reference = window.findChild<QLineEdit*>(QStringLiteral("entRefVelocity"));
        QObject::connect(reference, &QLineEdit::textChanged, &window,
                         [&board](const QString& text) {
                             bool ok = false;
                             const double u = text.toDouble(&ok);
                             if (ok && u >= 0)
                                 board.setTunnelVelocity(u);
                         });
    }
    // The control socket, as in the program (tests drive the demo through it).
    const std::unique_ptr<QObject> remote = korvane::startRemote(window);
    window.show();
    if (app.arguments().contains(QStringLiteral("--exit-when-connected"))) {
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&window] {
            if (window.isConnected()) {
                std::printf("korvane-demo: connected to the simulated board\n");
                std::fflush(stdout);
                window.close();
            }
        });
        poll->start(50);
        QTimer::singleShot(60000, &window, [] {
            std::fprintf(stderr, "korvane-demo: not connected after 60 s\n");
            QApplication::exit(1);
        });
    }
    const int code = app.exec();
    board.stop();
    return code;
}
