// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers for tests that run blocks: a connected window on a simulated board, fields set
// the way a user would leave them, and waiting for runs to end.

#include "gui_fixture.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTextStream>

namespace korvane::testing {

inline QLineEdit* field(const QWidget& window, const QString& name) {
    return control<QLineEdit>(window, name);
}

inline QCheckBox* box(const QWidget& window, const QString& name) {
    return control<QCheckBox>(window, name);
}

// Ticks exactly the given channels, as the settings would at start-up (no change handler).
inline void tickOnly(const QWidget& window, const QList<int>& channels) {
    for (int n = 1; n <= 16; ++n)
        box(window, QString("chkChan%1").arg(n))->setChecked(channels.contains(n));
}

inline bool waitConnected(const AcquisitionWindow& window) {
    return QTest::qWaitFor([&] { return window.isConnected(); }, korvane::testing::kPatienceMs);
}

inline bool waitRunEnd(const AcquisitionWindow& window,
                       int timeoutMs = korvane::testing::kPatienceMs) {
    return QTest::qWaitFor([&] { return !window.isRunning(); }, timeoutMs);
}

// A replay file: one row of sixteen counts per sample.
inline QString writeReplay(const QString& dir, const std::vector<std::array<int, 16>>& rows) {
    const QString path = dir + "/replay.txt";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        qFatal("cannot write the replay file");
    QTextStream out(&file);
    for (const auto& row : rows) {
        for (int count : row)
            out << count << ' ';
        out << '\n';
    }
    return path;
}

inline QString readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

inline QStringList savedFiles(const QString& dir) {
    return QDir(dir).entryList({"*.txt"}, QDir::Files, QDir::Name);
}

// A window connected to a simulated board (flat out unless asked otherwise), saving into a
// private folder.
struct ConnectedBench {
    SettingsFolder settings;
    QTemporaryDir files;
    std::unique_ptr<sim::SimulatedBoard> board;
    std::unique_ptr<AcquisitionWindow> window;

    explicit ConnectedBench(sim::BoardConfig config = {}, bool flatOut = true) {
        config.flatOut = flatOut;
        board = startBoard(config);
        window = std::make_unique<AcquisitionWindow>(portsOf({arduino(*board)}), fastTiming());
        if (!waitConnected(*window))
            qFatal("no connection to the simulated board");
        field(*window, "entDir")->setText(files.path());
    }
    AcquisitionWindow& w() { return *window; }
};

} // namespace korvane::testing
