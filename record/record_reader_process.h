// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading a run record in a process of its own (korvane-record-reader), with a time and a
// memory limit: a record someone else made is outside input, and the HDF5 library itself
// faults or loops on some damaged files. A fault, a loop or a limit reached is then a
// refusal with its reason, never the program's end. Blocks the calling thread until the
// reader ends: call it on a worker. Safe from any thread.

#include "record/run_record.h"

#include <QString>

#include <optional>

namespace korvane {

// Built under AddressSanitizer or ThreadSanitizer: they reserve terabytes of address space for
// their shadow memory, so the reader then runs without an address-space limit, and a fault in
// it is the sanitizer's finding rather than a refusal.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// The reader beside the running program, or in its libexec/korvane folder; empty when it
// is in neither.
QString recordReaderProgram();

struct RecordReaderLimits {
    int baseSeconds = 60;               // and one more second per 4 MB of the file
    qint64 baseBytes = qint64(4) << 30; // of address space, and 64 times the file's size
};

std::optional<RecordRead> readRunRecordApart(const QString& program, const QString& path,
                                             QString* error = nullptr,
                                             const RecordReaderLimits& limits = {});

// The reader's side: reads `path` and writes the record (record_wire.h) to standard output
// with exit code 0, or the reason with exit code 1.
int recordReaderMain(const QString& path);

} // namespace korvane
