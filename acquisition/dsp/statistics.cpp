// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/dsp/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>

namespace korvane::dsp {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Pairwise summation: ranges of up to kLeaf values are summed in kLanes interleaved partial
// sums, longer ranges are split in halves. The error grows with log(n) instead of n, and
// the independent lanes keep the loop fast.
constexpr std::size_t kLeaf = 128;
constexpr std::size_t kLanes = 4;

double pairwiseSum(const double* x, std::size_t n) {
    if (n > kLeaf) {
        const std::size_t half = n / 2 / kLanes * kLanes;
        return pairwiseSum(x, half) + pairwiseSum(x + half, n - half);
    }
    double lane[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (std::size_t l = 0; l < kLanes; ++l)
            lane[l] += x[i + l];
    for (; i < n; ++i)
        lane[0] += x[i];
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// Sums of the first four powers of the deviations d = x - m.
struct PowerSums {
    double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
};

PowerSums pairwisePowers(const double* x, std::size_t n, double m) {
    if (n > kLeaf) {
        const std::size_t half = n / 2 / kLanes * kLanes;
        const PowerSums lo = pairwisePowers(x, half, m);
        const PowerSums hi = pairwisePowers(x + half, n - half, m);
        return {lo.s1 + hi.s1, lo.s2 + hi.s2, lo.s3 + hi.s3, lo.s4 + hi.s4};
    }
    double p1[kLanes] = {}, p2[kLanes] = {}, p3[kLanes] = {}, p4[kLanes] = {};
    auto add = [&](std::size_t l, double v) {
        const double d = v - m;
        const double d2 = d * d;
        p1[l] += d;
        p2[l] += d2;
        p3[l] += d2 * d;
        p4[l] += d2 * d2;
    };
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (std::size_t l = 0; l < kLanes; ++l)
            add(l, x[i + l]);
    for (; i < n; ++i)
        add(0, x[i]);
    auto total = [](const double* p) { return (p[0] + p[1]) + (p[2] + p[3]); };
    return {total(p1), total(p2), total(p3), total(p4)};
}

} // namespace

BlockStatistics blockStatistics(const std::vector<double>& x) {
    BlockStatistics out{kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    const std::size_t count = x.size();
    if (count == 0)
        return out;
    const auto n = static_cast<double>(count);

    // Deviations from the rounded mean m are exact or nearly so; their own sums then give
    // the residue r of the mean and the central moments about m + r, so an offset large
    // against the spread costs no precision.
    const double m = pairwiseSum(x.data(), count) / n;
    const PowerSums p = pairwisePowers(x.data(), count, m);
    const double r = p.s1 / n;
    out.mean = m + r;
    if (count < 2)
        return out;

    const bool constant = std::adjacent_find(x.begin(), x.end(), std::not_equal_to<>()) == x.end();
    const double m2 = constant ? 0.0 : std::max(p.s2 - r * p.s1, 0.0);
    out.variance = m2 / (n - 1.0);
    out.stdev = std::sqrt(out.variance);
    if (!(m2 > 0.0))
        return out;

    const double r2 = r * r;
    const double m4 = p.s4 - 4.0 * r * p.s3 + 6.0 * r2 * p.s2 - 3.0 * n * r2 * r2;
    out.flatness = m4 / (n * out.variance * out.variance);
    out.intermittency = 3.0 / out.flatness;
    const double m3 = p.s3 - 3.0 * r * p.s2 + 2.0 * n * r2 * r;
    out.skewness = m3 / (n * out.variance * out.stdev);
    return out;
}

double mean(const std::vector<double>& x) {
    return blockStatistics(x).mean;
}

double sampleVariance(const std::vector<double>& x) {
    return blockStatistics(x).variance;
}

double sampleStdev(const std::vector<double>& x) {
    return blockStatistics(x).stdev;
}

double flatness(const std::vector<double>& x) {
    return blockStatistics(x).flatness;
}

double intermittency(const std::vector<double>& x) {
    return blockStatistics(x).intermittency;
}

} // namespace korvane::dsp
