// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Letting go of large values (a block's tables, hundreds of megabytes) on the worker pool
// rather than on the UI thread. Safe from any thread.

#include "acquisition/parallel.h"

#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <memory>
#include <utility>

namespace korvane {

// Destroys `value` on the worker pool. The pool thread reaches it through QThreadPool's
// queue, whose lock is inside Qt where ThreadSanitizer cannot see it: a release here and an
// acquire there state that order in code of our own, so a real race on it is still caught.
template <class T> void freeOnPool(T value) {
    struct Box {
        T value;
        std::atomic<bool> handedOver{false};
    };
    auto box = std::make_shared<Box>();
    box->value = std::move(value);
    box->handedOver.store(true, std::memory_order_release);
    (void)QtConcurrent::run(workerPool(), [box = std::move(box)]() mutable {
        if (box->handedOver.load(std::memory_order_acquire))
            box.reset();
    });
}

} // namespace korvane
