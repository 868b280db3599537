// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/intensity_text.h"

#include <charconv>
#include <cmath>

namespace korvane::analysis {

namespace {
// Gives a turbulence intensity as a percentage, or a dash with its reason. An intensity that is
// not finite is explained from the statistics' own notes; otherwise the mean is compared with its
// standard error, and a figure is printed only after both checks.
std::string fixed(double v, int places) {
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, places);
    // A huge value in fixed notation can outgrow the buffer; the error then gives "nan".
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}

std::string shortNumber(double v) {
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::general, 3);
    return ec == std::errc() ? std::string(buffer, end) : std::string("nan");
}
} // namespace

IntensityText intensityPercent(const TurbulenceStatistics& s, int places) {
    const std::string dash = "\u2014";
    if (!std::isfinite(s.intensity)) {
        std::string reason;
        for (const Undefined& note : s.undefined)
            if (note.figure == Figure::TurbulenceIntensity)
                reason += (reason.empty() ? "" : "\n") + undefinedText(note);
        return {dash, reason.empty() ? "Turbulence intensity: undefined." : reason};
    }
    const double sem = s.standardErrorOfMean;
    // A mean of 0.3 with standard error 0.2 gets a dash, as 0.3 <= 0.4.
    if (std::isfinite(sem) && sem > 0.0 && std::abs(s.mean) <= 2.0 * sem)
        return {dash, "Turbulence intensity: not shown, the mean (" + shortNumber(s.mean) +
                          ") lies within twice its standard error (" + shortNumber(sem) +
                          ") of zero, so the ratio means nothing."};
    return {fixed(100.0 * s.intensity, places), {}};
}

} // namespace korvane::analysis
