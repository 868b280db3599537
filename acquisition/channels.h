// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Channel selection and the sample-rate limit: from the sixteen channel ticks to the mask
// sent to the board, the acquired channel list and the rate check. Pure; safe from any thread.

#include "device/protocol/protocol.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace korvane {

using protocol::kChannelCount;

// ticks[n - 1] is the state of channel n's box.
using ChannelTicks = std::array<bool, kChannelCount>;

struct ChannelMask {
    std::uint32_t mask = 0; // bit n - 1 set for channel n
    int count = 0;          // number of ticked channels
    bool operator==(const ChannelMask&) const = default;
};

ChannelMask channelMask(const ChannelTicks& ticks);
// Ticked channel numbers (1-16), ascending: the acquired channels of a run.
std::vector<int> tickedChannels(const ChannelTicks& ticks);

// 1200 - 50 * count Hz.
int maxRate(int count);
// A run starts only at rates up to ten times maxRate.
int rateLimit(int count);
// "Maximum sample rate for <count> channels is <maxRate>Hz\n".
QString maxRateMessage(int count);

struct RateCheck {
    int maxRate = 0;
    int limit = 0;       // 10 * maxRate
    bool warn = false;   // rate above maxRate: show "WARNING" and maxRateMessage
    bool allowed = true; // rate <= limit: the run may start
    QString message;     // maxRateMessage when warn, else empty
};
RateCheck checkRate(int sampRate, int count);

} // namespace korvane
