// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/reader_job.h"

#include <QProcess>

#if defined(Q_OS_WIN)
#include <windows.h>

#include <tlhelp32.h>
#endif

namespace korvane {

#if defined(Q_OS_WIN)

namespace {

// On Windows, holds a child process to a memory limit through a job object; elsewhere it does
// nothing. The constructor builds the job, prepare() has the child start suspended, and adopt()
// puts it in the job and only then resumes it. A failure in the constructor is kept in problem_
// and comes back from adopt(), which leaves the child suspended for the caller to stop.
// systemReason reads the thread's last error, so it must run before any clean-up call that could
// change it.
QString systemReason(const char* call) {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString reason =
        text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return QStringLiteral("%1: %2").arg(QLatin1String(call), reason);
}

// The threads of a suspended process, resumed; false when none was found.
bool resumeThreads(DWORD processId) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    bool resumed = false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // The snapshot lists the threads of the whole system, whatever process id it is given.
        if (entry.th32OwnerProcessID != processId)
            continue;
        if (HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
            // ResumeThread returns the former suspend count, or -1 as a DWORD on failure; one
            // thread let go is enough for true.
            resumed |= ResumeThread(thread) != DWORD(-1);
            CloseHandle(thread);
        }
    }
    CloseHandle(snapshot);
    return resumed;
}

} // namespace

ReaderJob::ReaderJob(qint64 memoryBytes) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) {
        problem_ = systemReason("CreateJobObject");
        return;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY |
                                              JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                              JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    limits.ProcessMemoryLimit = SIZE_T(memoryBytes);
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        problem_ = systemReason("SetInformationJobObject");
        CloseHandle(job);
        return;
    }
    job_ = job;
}

ReaderJob::~ReaderJob() {
    // This is the job's only handle: closing it ends a reader still in the job, through the
    // kill-on-close limit, so this object must outlive the reader's work.
    if (job_)
        CloseHandle(static_cast<HANDLE>(job_));
}

void ReaderJob::prepare(QProcess& reader) {
    reader.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= CREATE_SUSPENDED; });
}

QString ReaderJob::adopt(qint64 processId) {
    const DWORD pid = DWORD(processId);
    QString problem = problem_;
    // A set problem_ means job_ is null, and then nothing is assigned or resumed.
    if (problem.isEmpty()) {
        HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
        if (!process) {
            problem = systemReason("OpenProcess");
        } else {
            if (!AssignProcessToJobObject(static_cast<HANDLE>(job_), process))
                problem = systemReason("AssignProcessToJobObject");
            CloseHandle(process);
        }
    }
    // A reader outside its limit is not let go: the caller stops it.
    if (problem.isEmpty() && !resumeThreads(pid))
        problem = QStringLiteral("its threads could not be resumed");
    return problem;
}

#else

ReaderJob::ReaderJob(qint64) {}
ReaderJob::~ReaderJob() = default;
void ReaderJob::prepare(QProcess&) {}
QString ReaderJob::adopt(qint64) {
    // Empty means success to the caller; prepare() did not suspend the process, so nothing has to
    // be resumed.
    return {};
}

#endif

} // namespace korvane
