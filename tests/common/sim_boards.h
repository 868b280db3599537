// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Boards whose every count can be traced back: channel 1 counts the lines of the block
// (0, 1, 2 ... modulo 65536), channel 2 holds one constant count.
#include "device/sim/simulated_board.h"

namespace korvane::testing {

inline sim::BoardConfig rampAndConstantBoard(int constantCount) {
    sim::BoardConfig config;
    sim::ChannelSignal ramp;
    ramp.kind = sim::SignalKind::Ramp;
    config.channelSignals[0] = ramp;
    sim::ChannelSignal constant;
    constant.kind = sim::SignalKind::Constant;
    constant.offset = constantCount;
    config.channelSignals[1] = constant;
    return config;
}

// A hot wire on `channel` following the simulator's default King's law (E^2 = 1.6 + 0.9
// U^0.45 volts, 0.000157 V a count) in a tunnel with this turbulence; flat out.
inline sim::BoardConfig hotWireBoard(int channel, double turbulence) {
    sim::BoardConfig config;
    config.flatOut = true;
    sim::ChannelSignal wire;
    wire.kind = sim::SignalKind::King;
    wire.turbulence = turbulence;
    config.channelSignals[std::size_t(channel - 1)] = wire;
    return config;
}

} // namespace korvane::testing
