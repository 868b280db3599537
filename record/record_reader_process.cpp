// SPDX-License-Identifier: GPL-3.0-or-later
#include "record/record_reader_process.h"

#include "record/reader_job.h"
#include "record/record_wire.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <cstdio>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace korvane {

namespace {

// On Windows abort() (also operator new past the memory limit) ends a program with code 3,
// where elsewhere it is a signal and so a crash.
#if defined(Q_OS_WIN)
constexpr int kAbortExitCode = 3;
#else
// Exit codes read back from a normal end are not negative outside Windows, so this value matches
// none of them.
constexpr int kAbortExitCode = -1;
#endif

QString refused(const QString& path, const QString& reason) {
    return QStringLiteral("Could not read the run record: %1: %2").arg(path, reason);
}

} // namespace

QString recordReaderProgram() {
#if defined(Q_OS_WIN)
    const QString name = QStringLiteral("/korvane-record-reader.exe");
#else
    const QString name = QStringLiteral("/korvane-record-reader");
#endif
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& path : {dir + name, dir + QStringLiteral("/../libexec/korvane") + name})
        if (QFileInfo(path).isExecutable())
            return QFileInfo(path).canonicalFilePath();
    return {};
}

// Runs the reader with both limits, gathers its standard output and decodes it. A failure leaves
// through `fail`, except the reader's own message, which is passed on as it stands.
std::optional<RecordRead> readRunRecordApart(const QString& program, const QString& path,
                                             QString* error, const RecordReaderLimits& limits) {
    const auto fail = [&](const QString& reason) -> std::optional<RecordRead> {
        if (error)
            *error = refused(path, reason);
        return std::nullopt;
    };
    if (const QString problem = recordFileProblem(path); !problem.isEmpty())
        return fail(problem);
    const qint64 size = QFileInfo(path).size();
    // One more second per 4 MB, at most 3600: a 40 MB file gets 60 + 10 = 70 s with the default
    // limits.
    const int seconds = limits.baseSeconds + int(std::min<qint64>(size / (4 << 20), 3600));
    QProcess reader;
    reader.setProgram(program);
    reader.setArguments({QStringLiteral("--"), path});
    reader.setStandardInputFile(QProcess::nullDevice());
    reader.setStandardErrorFile(QProcess::nullDevice());
    // The size is capped at 2^34 before the multiplication, so the product stays within 2^40 and
    // cannot overflow. A 10 MB file adds 640 MB to the base.
    const qint64 room = limits.baseBytes + std::min<qint64>(size, qint64(1) << 34) * 64;
    ReaderJob job(room);
    job.prepare(reader);
#if defined(Q_OS_UNIX)
    // Runs in the child between fork and exec, so it may make async-signal-safe calls only; `room`
    // is captured by value for it.
    reader.setChildProcessModifier([room = rlim_t(room)] {
        if (!kSanitizedBuild) {
            // Soft and hard limit alike, so the reader cannot raise its own limit again.
            const rlimit memory{room, room};
            ::setrlimit(RLIMIT_AS, &memory);
        }
        const rlimit core{0, 0};
        ::setrlimit(RLIMIT_CORE, &core);
    });
#endif
    reader.start();
    if (!reader.waitForStarted(30000))
        return fail(QStringLiteral("the record reader %1 could not be started (%2)")
                        .arg(program, reader.errorString()));
    // Needs the process id, so it comes after the start; a reader that cannot be limited is
    // killed, not left running.
    if (const QString problem = job.adopt(reader.processId()); !problem.isEmpty()) {
        reader.kill();
        reader.waitForFinished(30000);
        return fail(
            QStringLiteral("the record reader could not be held to its limits (%1)").arg(problem));
    }
    QByteArray answer;
    QElapsedTimer clock;
    clock.start();
    // Wakes every 200 ms to take output and look at the clock, so a looping reader is stopped
    // shortly after its time.
    while (!reader.waitForFinished(200)) {
        answer += reader.readAllStandardOutput();
        if (clock.elapsed() > qint64(seconds) * 1000) {
            reader.kill();
            reader.waitForFinished(30000);
            return fail(QStringLiteral("the HDF5 library had not read it after %1 s, and its "
                                       "reader was stopped")
                            .arg(seconds));
        }
    }
    // What arrived between the last round and the reader's end.
    answer += reader.readAllStandardOutput();
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() == kAbortExitCode)
        return fail(QStringLiteral("the HDF5 library failed on it (its reader ended by a "
                                   "fault or ran out of its memory limit)"));
    // Exit code 1 alone is not enough: the text must also open as readRunRecord's messages do. It
    // already holds path and reason, so it does not go through `fail`.
    if (reader.exitCode() == 1 && answer.startsWith("Could not read the run record: ")) {
        if (error)
            *error = QString::fromUtf8(answer).left(2000);
        return std::nullopt;
    }
    if (reader.exitCode() != 0)
        return fail(QStringLiteral("its reader ended with code %1").arg(reader.exitCode()));
    QString why;
    std::optional<RecordRead> read = decodeRecordRead(answer, &why);
    if (!read)
        return fail(why);
    return read;
}

int recordReaderMain(const QString& path) {
    QString error;
    const std::optional<RecordRead> read = readRunRecord(path, &error);
    const QByteArray out = read ? encodeRecordRead(*read) : error.toUtf8();
    // Flushed before the exit code is chosen, so output that could not be delivered ends with 1
    // and not as a whole record.
    const bool written =
        std::fwrite(out.data(), 1, std::size_t(out.size()), stdout) == std::size_t(out.size()) &&
        std::fflush(stdout) == 0;
    return read && written ? 0 : 1;
}

} // namespace korvane
