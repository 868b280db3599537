// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared pieces of the window tests: a private settings folder, a simulated board on a real
// pseudo-terminal, finding controls by name and waiting for the status panes.

#include "../../common/patience.h"
#include "app/acquisition_window.h"
#include "app/custom_text.h"
#include "device/sim/simulated_board.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace korvane::testing {

// Each test gets an empty settings folder through APPDATA.
class SettingsFolder {
public:
    SettingsFolder() { qputenv("APPDATA", dir_.path().toLocal8Bit()); }
    QString path() const { return dir_.path(); }
    QString configFile() const { return dir_.path() + "/Korvane/config.ini"; }

private:
    QTemporaryDir dir_;
};

inline WindowTiming fastTiming() {
    WindowTiming timing;
    // The program's own read time-out: a busy machine (sanitizers, every core taken) may
    // well keep the board's first line longer than a short one, which would end the block
    // as fallen silent. Only tests of silence wait for it.
    timing.readTimeoutMs = protocol::kReadTimeoutMs;
    timing.reconnectDelayMs = 400;
    timing.viewPauseMs = 20;
    timing.reconnectPollMs = 150;
    return timing;
}

inline std::unique_ptr<sim::SimulatedBoard> startBoard(sim::BoardConfig config = {}) {
    config.resetQuietMs = 100;
    auto board = std::make_unique<sim::SimulatedBoard>(std::move(config));
    QString error;
    if (!board->start(&error))
        qFatal("cannot start the simulated board: %s", qPrintable(error));
    return board;
}

inline PortEnumerator portsOf(QList<PortEntry> ports) {
    return [ports] { return ports; };
}

inline PortEntry arduino(const sim::SimulatedBoard& board) {
    PortEntry entry;
    entry.name = board.portPath();
    entry.description = QStringLiteral("Arduino (simulated board)");
    return entry;
}

// The board's port while it is plugged in, as the system lists a USB board. A gone
// board's last path may already be another test's pseudo-terminal: a session waiting for
// its board must not open it.
inline PortEnumerator whilePluggedIn(const sim::SimulatedBoard& board) {
    return [&board] {
        return board.isRunning() ? QList<PortEntry>{arduino(board)} : QList<PortEntry>{};
    };
}

template <typename T> T* control(const QWidget& window, const QString& name) {
    T* widget = window.findChild<T*>(name);
    if (!widget)
        qFatal("no control named %s", qPrintable(name));
    return widget;
}

inline QString panes(const QWidget& window) {
    return control<CustomText>(window, "txtInfo")->toPlainText();
}

inline bool waitForPane(const QWidget& window, const QString& text,
                        int timeoutMs = korvane::testing::kPatienceMs) {
    return QTest::qWaitFor([&] { return panes(window).contains(text); }, timeoutMs);
}

inline QPushButton* button(const QWidget& window, const char* name) {
    return control<QPushButton>(window, name);
}

inline QString look(const QWidget& window, const char* name) {
    return lookName(button(window, name));
}

} // namespace korvane::testing
