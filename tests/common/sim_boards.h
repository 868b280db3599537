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

} // namespace korvane::testing
