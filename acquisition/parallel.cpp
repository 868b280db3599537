// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/parallel.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace korvane {

namespace {
std::atomic<int> g_maxThreads{0};
} // namespace

int maxParallelThreads() {
    const int set = g_maxThreads.load(std::memory_order_relaxed);
    if (set > 0)
        return set;
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void setMaxParallelThreads(int threads) {
    g_maxThreads.store(std::max(0, threads), std::memory_order_relaxed);
}

QThreadPool* workerPool() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool; // lives as long as the process: tasks may outlive main()
        p->setMaxThreadCount(maxParallelThreads());
        return p;
    }();
    return pool;
}

void parallelFor(std::size_t parts, const std::function<void(std::size_t)>& part) {
    const std::size_t threads =
        std::min<std::size_t>(parts, static_cast<std::size_t>(maxParallelThreads()));
    if (threads <= 1) {
        for (std::size_t i = 0; i < parts; ++i)
            part(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (std::size_t i = next.fetch_add(1); i < parts; i = next.fetch_add(1)) {
            try {
                part(i);
            } catch (...) {
                // The first failure is rethrown on the calling thread once all have ended.
                if (!failed.exchange(true))
                    failure = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    try {
        for (std::size_t t = 1; t < threads; ++t)
            helpers.emplace_back(work);
    } catch (const std::system_error&) {
        // No thread to be had: the calling thread does the rest alone.
    }
    work();
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace korvane
