// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/calibration.h"

#include "acquisition/field_numbers.h"

#include <cmath>

namespace korvane {

// Turns the text fields of the ticked channels into numbers for one run, factors or zeros. The
// reader walks the channels in ascending order and stops at the first text that does not give a
// finite number, handing that channel to the message builder. A list therefore comes back either
// complete or empty with one message.
QString corruptMessage(int channel, CalibrationField field) {
    const QString text = field == CalibrationField::Factor
                             ? QStringLiteral("Channel %1 cal value is corrupt - fix it on the "
                                              "calibration tab.\n")
                             : QStringLiteral("Channel %1 zero value is corrupt - fix it on the "
                                              "calibration tab.\n");
    return text.arg(channel);
}

CalibrationList readCalibrationList(const std::array<QString, kChannelCount>& fieldTexts,
                                    const ChannelTicks& ticks, CalibrationField field) {
    CalibrationList list;
    for (int n = 1; n <= kChannelCount; ++n) {
        if (!ticks[n - 1])
            continue;
        const std::optional<double> value = parseReal(fieldTexts[n - 1]);
        if (!value || !std::isfinite(*value)) {
            // Values already read go too: with channels 1 and 3 ticked and a bad text at 3,
            // channel 1's value is dropped.
            list.values.clear();
            list.failedChannel = n;
            list.message = corruptMessage(n, field);
            return list;
        }
        list.values.push_back(*value);
    }
    return list;
}

} // namespace korvane
