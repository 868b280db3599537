// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/fft_plans.h"

#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

namespace korvane::analysis::fft {

namespace {

// FFTW_ESTIMATE plans take milliseconds to make and are the same on every run.
// FFTW_MEASURE ran the 65536-point transform of the default segment only about 10 % faster,
// after more than a second of planning whose outcome varies from run to run.
constexpr unsigned kFlags = FFTW_ESTIMATE;

enum class Direction { Forward, Inverse };

fftw_plan cachedPlan(Direction direction, std::size_t n) {
    static std::mutex mutex;
    // Plans live as long as the process, held through a pointer that is never freed: a map
    // destroyed at exit would leave FFTW's plans behind it unreferenced.
    static auto* const cache = new std::map<std::pair<Direction, std::size_t>, fftw_plan>;
    auto& plans = *cache;
    const std::lock_guard lock(mutex);
    fftw_plan& plan = plans[{direction, n}];
    if (!plan) {
        RealBuffer real(n);
        ComplexBuffer complex(n / 2 + 1);
        const int length = static_cast<int>(n);
        plan = direction == Direction::Forward
                   ? fftw_plan_dft_r2c_1d(length, real.data(), complex.data(), kFlags)
                   : fftw_plan_dft_c2r_1d(length, complex.data(), real.data(), kFlags);
        if (!plan) {
            plans.erase({direction, n});
            throw std::runtime_error("FFTW could not plan a transform");
        }
    }
    return plan;
}

} // namespace

fftw_plan forwardPlan(std::size_t n) {
    return cachedPlan(Direction::Forward, n);
}

fftw_plan inversePlan(std::size_t n) {
    return cachedPlan(Direction::Inverse, n);
}

std::size_t fastLength(std::size_t n) {
    for (std::size_t m = n > 2 ? n + n % 2 : 2;; m += 2) {
        std::size_t r = m;
        for (std::size_t p : {2, 3, 5, 7})
            while (r % p == 0)
                r /= p;
        if (r == 1)
            return m;
    }
}

} // namespace korvane::analysis::fft
