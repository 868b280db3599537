// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows has no setrlimit: there the record reader runs in a job object of its own, which
// holds it to a memory limit, ends it quietly on a fault (no error dialog for the user to
// close) and ends it with the job when the program lets go of it. The reader is started
// suspended and let go only once it is in the job, so no byte of the record is read
// outside the limit. Elsewhere these are no-ops. Used by one thread at a time.

#include <QString>
#include <QtGlobal>

class QProcess;

namespace korvane {

class ReaderJob {
public:
    explicit ReaderJob(qint64 memoryBytes);
    ~ReaderJob();
    ReaderJob(const ReaderJob&) = delete;
    ReaderJob& operator=(const ReaderJob&) = delete;

    // Before QProcess::start: the reader is created suspended.
    void prepare(QProcess& reader);
    // After it started: into the job, then let go. Empty, or the system's reason.
    QString adopt(qint64 processId);

private:
    void* job_ = nullptr;
    QString problem_;
};

} // namespace korvane
