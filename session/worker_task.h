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

#include <exception>
#include <functional>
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
template <typename Work, typename Done, typename Failed>
void startWorkerTask(QObject* owner, std::function<bool()> current, Work work, Done done,
                     Failed failed) {
    using Result = std::invoke_result_t<Work&>;
    auto* watcher = new QFutureWatcher<TaskOutcome<Result>>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, current = std::move(current), done = std::move(done),
                      failed = std::move(failed)]() mutable {
                         watcher->deleteLater();
                         if (current && !current())
                             return;
                         TaskOutcome<Result> outcome = watcher->future().takeResult();
                         if (outcome.value)
                             done(std::move(*outcome.value));
                         else
                             failed(outcome.error);
                     });
    watcher->setFuture(QtConcurrent::run(
        workerPool(), [work = std::move(work)]() mutable { return caughtTask(work); }));
}

} // namespace korvane
