// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One task on workerPool() whose result comes back to its owner's thread: how every worker
// of the session runs. What the task throws (an FFT plan FFTW cannot make, an allocation
// that fails) is caught at its edge and comes back as a failure's text, so no exception
// leaves the task nor reaches the owner's event loop. Thread contract: start on the owner's
// thread; `current`, `done` and `failed` run there, the work on the pool.

#include "acquisition/parallel.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace korvane {

// A task's result, or why there is none.
template <typename T> struct TaskOutcome {
    std::optional<T> value;
    QString error; // set when value is not
};

// Runs the work here, catching what it throws.
template <typename Work> auto caughtTask(Work& work) -> TaskOutcome<std::invoke_result_t<Work&>> {
    try {
        return {work(), {}};
    } catch (const std::bad_alloc&) {
        return {std::nullopt, QStringLiteral("not enough memory")};
    } catch (const std::exception& e) {
        return {std::nullopt, QString::fromLocal8Bit(e.what())};
    } catch (...) {
        return {std::nullopt, QStringLiteral("an unknown error")};
    }
}

// Runs `work` on workerPool(); on `owner`'s thread, once it has finished, hands its result
// to `done` or its failure to `failed` — neither when `current` (if given) says the result
// is no longer wanted (the run it belongs to has ended, a newer one began).
// The work reaches the pool thread, and its outcome the owner's, through Qt's queues, whose
// locks ThreadSanitizer cannot see (Qt is not instrumented). So each hand-over is also an
// order of our own that it checks (a release where the value is handed over, an acquire
// where it is taken), and a real race on the work's values is still reported.
template <typename Work, typename Done, typename Failed>
void startWorkerTask(QObject* owner, std::function<bool()> current, Work work, Done done,
                     Failed failed) {
    using Result = std::invoke_result_t<Work&>;
    struct Box {
        explicit Box(Work w) : work(std::move(w)) {}
        std::optional<Work> work; // let go of on the pool thread, as soon as it has run
        std::optional<TaskOutcome<Result>> outcome;
        std::atomic<bool> handedOver{false}, finished{false};
    };
    auto box = std::make_shared<Box>(std::move(work));
    box->handedOver.store(true, std::memory_order_release);
    auto* watcher = new QFutureWatcher<void>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, box, current = std::move(current), done = std::move(done),
                      failed = std::move(failed)]() mutable {
                         watcher->deleteLater();
                         if (current && !current())
                             return;
                         // The future has finished, so the task has set both.
                         box->finished.load(std::memory_order_acquire);
                         TaskOutcome<Result> outcome = std::move(*box->outcome);
                         if (outcome.value)
                             done(std::move(*outcome.value));
                         else
                             failed(outcome.error);
                     });
    watcher->setFuture(QtConcurrent::run(workerPool(), [box] {
        box->handedOver.load(std::memory_order_acquire); // stored before the task was queued
        box->outcome = caughtTask(*box->work);
        box->work.reset();
        box->finished.store(true, std::memory_order_release);
    }));
}

} // namespace korvane
