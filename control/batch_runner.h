// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The batch mode: runs a plan (batch_plan.h) on a headless session, saving every block as a
// window run would and adding one row per block to the series file. Exit codes: 0 done,
// 1 plan error, 2 device error (also a board lost and not back within the plan's
// reconnect_wait), 3 disk error, 130 stopped by Ctrl+C, SIGTERM or SIGHUP (the block in
// flight is stopped, processed and saved first). Thread contract: the main thread, with a
// QCoreApplication.

#include <QString>

#include <cstdio>

namespace korvane::automation {

enum BatchExit {
    kBatchDone = 0,
    kPlanError = 1,
    kDeviceError = 2,
    kDiskError = 3,
    kInterrupted = 130
};

struct BatchOptions {
    QString planPath;
    QString port;         // from the command line; over the plan's
    QString settingsFile; // the user's stored settings, read and never written
    QString socketName;   // the control socket; empty: none
    std::FILE* out = stdout;
    std::FILE* err = stderr;
    QString planSha256; // set by runBatch from the plan's bytes
};

// Runs the plan in the application's event loop and returns the exit code.
int runBatch(const BatchOptions& options);

} // namespace korvane::automation
