// SPDX-License-Identifier: GPL-3.0-or-later
#include "acquisition/memory_reuse.h"
#include "app/acquisition_window.h"
#include "app/command_line.h"
#include "control/batch_runner.h"
#include "control/socket_name.h"
#include "session/version.h"

#include <QCoreApplication>

#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

using namespace korvane;

int main(int argc, char** argv) {
#ifdef Q_OS_WIN
    // A windowed program has no console: started from one (--help, --batch), it writes to
    // that one, unless its output already goes somewhere (a file, a pipe).
    if (GetStdHandle(STD_OUTPUT_HANDLE) == nullptr && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
    korvane::keepFreedMemoryForReuse();
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Decided before any application exists: help, version and batch need no display.
    const CommandLine line = parseCommandLine(arguments);
    switch (line.mode) {
    case CommandLine::Mode::Usage:
        std::fprintf(stderr, "korvane: %s\n%s", qPrintable(line.error), qPrintable(usageText()));
        return 2;
    case CommandLine::Mode::Help:
        std::fputs(qPrintable(usageText()), stdout);
        return 0;
    case CommandLine::Mode::Version:
        std::printf("korvane %s\n", kProgramVersion);
        return 0;
    case CommandLine::Mode::Batch: {
        QCoreApplication app(argc, argv);
        automation::BatchOptions options;
        options.planPath = line.plan;
        options.port = line.port;
        options.settingsFile = settings::SettingsStore::defaultFilePath();
        options.socketName = automation::defaultSocketName();
        return automation::runBatch(options);
    }
    case CommandLine::Mode::Window:
        break;
    }
    return start_gui(argc, argv, {}, line);
}
