// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The acquisition board's side of the serial protocol, served on a POSIX pseudo-terminal so
// that a real QSerialPort can open it by name (tests, the demo, korvane-devsim).
// Threads: one internal thread serves the port; every public member may be called from any
// thread (one internal mutex guards settings and observations). start/stop/restart must
// not race each other.

#include "device/sim/block_source.h"

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvane::sim {

struct BoardConfig {
    // The reply to "<Q>"; a line feed is added when missing.
    QString identification = QStringLiteral("Korvane simulated board CTA 1.0\n");
    // The reply while a wrong-identification fault lasts.
    QString wrongIdentification =
        QStringLiteral("Korvane simulated board 0.9 (unknown firmware)\n");
    // Lines are due by the clock unless flat out, which sends as fast as the reader takes.
    bool flatOut = false;
    std::uint64_t seed = 1;
    ChannelSignal defaultSignal;
    std::array<std::optional<ChannelSignal>, kChannelCount> channelSignals; // 1..16 at 0..15
    QString replayFile;      // required when a channel replays
    int resetQuietMs = 500;  // input ignored this long after "<X>"
    int burstIntervalMs = 5; // real-time lines are written in bursts this far apart
    Faults faults;
    // The tunnel's velocity (m/s) of every King channel for block 1, 2, … of the board, over
    // again after the last; empty: each channel's own (setTunnelVelocity overrides both).
    std::vector<double> tunnelVelocities;
    // Called on the board's thread with every command received, in order.
    std::function<void(const QString&)> onCommand;
};

class SimulatedBoard {
public:
    explicit SimulatedBoard(BoardConfig config = {});
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    // Opens a new pseudo-terminal and serves it; false with the reason when that fails or
    // the replay file cannot be read. Starting a running or vanished board restarts it, at
    // a new path.
    bool start(QString* error = nullptr);
    // Ends serving and closes the port. Safe to call twice.
    void stop();
    // After a vanished port: a new pseudo-terminal at a new path.
    bool restart(QString* error = nullptr);

    // True while the port is served; false before start, after stop and after a vanish.
    bool isRunning() const;
    // The path the host opens (e.g. /dev/pts/N); the last one after a stop or vanish.
    QString portPath() const;

    // Faults and pace apply to blocks started after the call; identification faults count
    // replies from the call on.
    void setFaults(const Faults& faults);
    Faults faults() const;
    void setFlatOut(bool flatOut);
    // The tunnel's velocity (m/s) of every King channel, for blocks started after the call.
    void setTunnelVelocity(double metresPerSecond);

    // Observation: commands received ("<Q>", "<000A,0013,0064>", ...) in order, excluding
    // input ignored after a reset.
    QStringList receivedCommands() const;
    int blocksStarted() const;
    // Data lines (short and faulty ones included, garbage lines not) queued to the port in
    // the current or last block.
    std::uint64_t linesSentInBlock() const;
    // True while a block is being sent (not after its end line, a stop, reset or silence).
    bool blockInProgress() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace korvane::sim
