// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Boards whose every count can be traced back: channel 1 counts the lines of the block
// (0, 1, 2 ... modulo 65536), channel 2 holds one constant count.
#include "device/sim/simulated_board.h"

#include <cmath>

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

// Channel 1 an AR(1) noise of known spread and integral time scale about `mean` counts, so
// that the standard error of a block's mean is known (sim::SignalKind::Ar1); flat out.
struct Ar1Noise {
    double mean = 20000, sd = 200, integralSeconds = 0.01;
    // The blocks of `seconds` each after which the standard error of the pooled mean, sd
    // sqrt(2 T_int / (k seconds)), first falls below `targetPercent` of the mean.
    int blocksFor(double targetPercent, double seconds) const {
        const double relative = targetPercent / 100 * mean / sd;
        return int(std::floor(2 * integralSeconds / (seconds * relative * relative))) + 1;
    }
};
inline sim::BoardConfig ar1Board(const Ar1Noise& noise) {
    sim::BoardConfig config;
    config.flatOut = true;
    sim::ChannelSignal ar1;
    ar1.kind = sim::SignalKind::Ar1;
    ar1.offset = noise.mean;
    ar1.noise = noise.sd;
    ar1.integralSeconds = noise.integralSeconds;
    config.channelSignals[0] = ar1;
    return config;
}

} // namespace korvane::testing
