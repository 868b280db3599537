// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/undefined.h"

#include <charconv>
#include <cstddef>

namespace korvane::analysis {

namespace {

// Shortest decimal text that reads back as the same double, independent of the locale. Whole
// values carry no decimal point, so 1024.0 gives "1024", but the exponent form is used where it is
// shorter: 100000.0 gives "1e+05".
std::string number(double v) {
    // The longest shortest-form double takes 24 characters, as in -1.7976931348623157e+308, so the
    // conversion cannot run out of room and its error code is not checked.
    char buf[32];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating zero; the end pointer sets the length.
    return std::string(buf, res.ptr);
}

// A note with fewer values than its reason calls for reads as 0 there instead of indexing past the
// end.
double value(const Undefined& note, std::size_t i) {
    return i < note.values.size() ? note.values[i] : 0.0;
}

const char* figureName(Figure f) {
    // Without a default label, a compiler can warn when a new Figure has no case here.
    switch (f) {
    case Figure::Spectrum:
        return "Power spectral density";
    case Figure::Mean:
        return "Mean";
    case Figure::StandardDeviation:
        return "Standard deviation";
    case Figure::TurbulenceIntensity:
        return "Turbulence intensity";
    case Figure::Moments:
        return "Skewness and flatness";
    case Figure::Autocorrelation:
        return "Autocorrelation";
    case Figure::IntegralTimeScale:
        return "Integral time scale";
    case Figure::TaylorMicroscale:
        return "Taylor microscale";
    case Figure::Histogram:
        return "Probability density";
    case Figure::Gaussian:
        return "Gaussian";
    case Figure::Viscosity:
        return "Kinematic viscosity";
    case Figure::IntegralLength:
        return "Integral length scale";
    case Figure::TaylorLength:
        return "Taylor microscale (length)";
    case Figure::DissipationIsotropic:
        return "Dissipation rate (isotropic)";
    case Figure::DissipationSpectral:
        return "Dissipation rate (inertial range)";
    case Figure::KolmogorovScales:
        return "Kolmogorov scales";
    case Figure::TaylorReynolds:
        return "Taylor Reynolds number";
    }
    // Reached only by a value that matches no enumerator.
    return "Figure";
}

} // namespace

// The reason picks a lower-case clause without a full stop, and the last line frames it with the
// figure's name. Values are read by position, so the order listed at Reason must match: Mean,
// TooFewSamples and {1, 2} give "Mean: undefined, 1 samples, at least 2 needed."
std::string undefinedText(const Undefined& note) {
    std::string why;
    switch (note.reason) {
    case Reason::TooFewSamples:
        why = number(value(note, 0)) + " samples, at least " + number(value(note, 1)) + " needed";
        break;
    case Reason::NotFinite:
        why = "sample " + number(value(note, 0)) + " is not a finite number";
        break;
    case Reason::ConstantChannel:
        why = "the channel is constant";
        break;
    case Reason::ZeroMean:
        why = "the mean is zero within rounding";
        break;
    case Reason::SampleRateInvalid:
        why = "the sample rate " + number(value(note, 0)) + " Hz is not positive";
        break;
    case Reason::SegmentOutOfRange:
        // The length asked comes first, then the sample count as upper limit: {4096, 1000} reads
        // "4096 is not between 2 and the 1000 samples".
        why = "the segment length " + number(value(note, 0)) + " is not between 2 and the " +
              number(value(note, 1)) + " samples";
        break;
    case Reason::NoZeroCrossing:
        why = "the autocorrelation does not cross zero up to lag " + number(value(note, 0));
        break;
    case Reason::NoDecorrelation:
        why = "the autocorrelation at lag 1 is not below 1";
        break;
    case Reason::BinCountOutOfRange:
        why = number(value(note, 0)) + " bins asked, at least 1 needed";
        break;
    case Reason::NoMeanFlow:
        why = "the mean velocity " + number(value(note, 0)) +
              " m/s is not positive, so Taylor's hypothesis gives no lengths";
        break;
    case Reason::AirUnusable:
        why = "no viscosity of air at " + number(value(note, 0)) + " °C and " +
              number(value(note, 1)) + " Pa";
        break;
    case Reason::NoInertialRange:
        // The value counts the bands examined, not the length of the best run found.
        why = "no stretch of the " + number(value(note, 0)) +
              " spectrum bands follows k^-5/3 over enough of a decade";
        break;
    }
    // The conversion to std::string is needed because two character pointers cannot be joined with
    // +.
    return std::string(figureName(note.figure)) + ": undefined, " + why + ".";
}

} // namespace korvane::analysis
