// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The calibration table read into the per-run lists: one factor or zero per ticked channel,
// in ascending channel order. Pure; safe from any thread.

#include "acquisition/channels.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace korvane {

enum class CalibrationField { Factor, Zero };

struct CalibrationList {
    std::vector<double> values; // entry k belongs to the k-th ticked channel; empty on failure
    std::optional<int> failedChannel; // first ticked channel whose text is not a usable number
    QString message; // "Channel %d cal value is corrupt - ..." for the failed channel
    bool ok() const { return !failedChannel.has_value(); }
};

// fieldTexts[n - 1] is the text of channel n's field. A text counts as corrupt when it is
// not a number (see parseReal) and also when it is NaN or infinite: such a factor or zero
// would only fill the results with numbers that were never measured.
CalibrationList readCalibrationList(const std::array<QString, kChannelCount>& fieldTexts,
                                    const ChannelTicks& ticks, CalibrationField field);

// "Channel <n> cal value is corrupt - fix it on the calibration tab.\n", or its zero
// counterpart.
QString corruptMessage(int channel, CalibrationField field);

} // namespace korvane
