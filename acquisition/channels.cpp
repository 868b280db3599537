// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/channels.h"

namespace korvane {

// Derives the mask and the channel list from the ticks, and judges a sample rate against limits
// that shrink as channels are added. Both walks over the ticks run upwards, so mask bits and list
// entries agree in order.
ChannelMask channelMask(const ChannelTicks& ticks) {
    ChannelMask result;
    for (int n = 1; n <= kChannelCount; ++n) {
        if (ticks[n - 1]) {
            // Channels 1 and 3 give 1 + 4 = 5.
            result.mask |= 1u << (n - 1);
            ++result.count;
        }
    }
    return result;
}

std::vector<int> tickedChannels(const ChannelTicks& ticks) {
    std::vector<int> channels;
    for (int n = 1; n <= kChannelCount; ++n) {
        if (ticks[n - 1])
            channels.push_back(n);
    }
    return channels;
}

int maxRate(int count) {
    return 1200 - 50 * count;
}

int rateLimit(int count) {
    return 10 * maxRate(count);
}

QString maxRateMessage(int count) {
    return QStringLiteral("Maximum sample rate for %1 channels is %2Hz\n")
        .arg(count)
        .arg(maxRate(count));
}

RateCheck checkRate(int sampRate, int count) {
    RateCheck check;
    check.maxRate = maxRate(count);
    check.limit = rateLimit(count);
    // Two thresholds: with 4 channels, 1500 Hz warns but may start, 10001 Hz may not.
    check.warn = sampRate > check.maxRate;
    check.allowed = sampRate <= check.limit;
    if (check.warn)
        check.message = maxRateMessage(count);
    return check;
}

} // namespace korvane
