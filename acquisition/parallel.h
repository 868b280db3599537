// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Work split over the cores: the parts of one block (channels to filter, row ranges to
// format) run on waiting threads and the calling thread, and the call returns when every
// part has run; a standard mutex and condition variable hand the parts out and back, so
// every write of a part happens before the caller reads it. Safe from any thread.

#include <cstddef>
#include <functional>

class QThreadPool;

namespace korvane {

// The pool that runs the program's background tasks (processing, saving, the record, the
// plot's copies). Not Qt's global pool: the raster paint engine splits large fills over
// the global pool and waits for them, so a long task of ours there would freeze painting
// until it ended. As many threads as cores, at most maxParallelThreads().
QThreadPool* workerPool();

// Runs part(0) .. part(parts - 1), each once, on at most maxParallelThreads() threads
// (the calling thread among them). The parts must not depend on one another.
void parallelFor(std::size_t parts, const std::function<void(std::size_t)>& part);

// The number of threads parallelFor uses: the machine's cores, or fewer when the environment
// variable KORVANE_PARALLEL_THREADS says so, unless set here (a benchmark measures what a
// smaller machine gets; 1 runs everything on the calling thread).
int maxParallelThreads();
void setMaxParallelThreads(int threads); // 0: the machine's cores

} // namespace korvane
