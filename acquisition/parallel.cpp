// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/parallel.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace korvane {

namespace {

std::atomic<int> g_maxThreads{0};

// Threads kept waiting for the parts of the next call: a block makes some ten calls, and
// starting threads for each would cost a good share of a short block's time. One call at a
// time; a call made while another runs (from another thread, or from inside a part) runs its
// parts on its own thread.
class Crew {
public:
    static Crew& instance() {
        static Crew crew; // its threads are ended and joined at exit
        return crew;
    }

    ~Crew() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }

    // False when the crew is busy with another call.
    bool run(std::size_t parts, const std::function<void(std::size_t)>& part, std::size_t helpers) {
        std::unique_lock busy(busy_, std::try_to_lock);
        if (!busy.owns_lock())
            return false;
        hire(helpers);
        {
            const std::lock_guard lock(mutex_);
            job_ = &part;
            parts_ = parts;
            next_.store(0);
            failure_ = nullptr;
            wanted_ = helpers;
            working_ = helpers;
            ++generation_;
        }
        wake_.notify_all();
        work();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return working_ == 0; });
        job_ = nullptr;
        if (failure_)
            std::rethrow_exception(std::exchange(failure_, nullptr));
        return true;
    }

private:
    void hire(std::size_t helpers) {
        while (threads_.size() < helpers) {
            try {
                threads_.emplace_back(&Crew::serve, this, threads_.size());
            } catch (const std::system_error&) {
                break; // no more threads to be had: those there are do the work
            }
        }
    }

    // Runs parts until none is left; the first failure is kept for the caller.
    void work() {
        for (std::size_t i = next_.fetch_add(1); i < parts_; i = next_.fetch_add(1)) {
            try {
                (*job_)(i);
            } catch (...) {
                const std::lock_guard lock(mutex_);
                if (!failure_)
                    failure_ = std::current_exception();
            }
        }
    }

    void serve(std::size_t index) {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen || stopping_; });
                if (stopping_)
                    return;
                seen = generation_;
                if (index >= wanted_)
                    continue; // not needed for this call
            }
            work();
            const std::lock_guard lock(mutex_);
            if (--working_ == 0)
                done_.notify_one();
        }
    }

    std::mutex busy_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(std::size_t)>* job_ = nullptr;
    std::size_t parts_ = 0;
    std::atomic<std::size_t> next_{0};
    std::exception_ptr failure_;
    std::size_t wanted_ = 0, working_ = 0;
    std::uint64_t generation_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_; // only the thread holding busy_ adds to it
};

} // namespace

int maxParallelThreads() {
    const int set = g_maxThreads.load(std::memory_order_relaxed);
    if (set > 0)
        return set;
    // KORVANE_PARALLEL_THREADS caps it for a machine shared with other work (the test
    // suite runs many programs at once, each with its own threads).
    static const int cores = [] {
        const int machine = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
        const char* cap = std::getenv("KORVANE_PARALLEL_THREADS");
        const int asked = cap ? std::atoi(cap) : 0;
        return asked > 0 ? std::min(asked, machine) : machine;
    }();
    return cores;
}

void setMaxParallelThreads(int threads) {
    g_maxThreads.store(std::max(0, threads), std::memory_order_relaxed);
}

QThreadPool* workerPool() {
    // Destroyed at exit, after main(): it waits for the tasks left and ends its threads, so
    // their thread-local state (OpenSSL's, FFTW's plans) is freed. The crew its tasks use is
    // made first, so that it is destroyed after the pool.
    Crew::instance();
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(maxParallelThreads());
        return true;
    }();
    (void)sized;
    return &pool;
}

void parallelFor(std::size_t parts, const std::function<void(std::size_t)>& part) {
    const std::size_t threads =
        std::min<std::size_t>(parts, static_cast<std::size_t>(maxParallelThreads()));
    if (threads > 1 && Crew::instance().run(parts, part, threads - 1))
        return;
    for (std::size_t i = 0; i < parts; ++i)
        part(i);
}

} // namespace korvane
