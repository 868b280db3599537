// SPDX-License-Identifier: GPL-3.0-or-later
// korvane-record-reader -- PATH: reads one run record for the program, in a process of its
// own (record_reader_process.h); not meant to be run by hand.
#include "record/record_reader_process.h"

#include <QCoreApplication>

#include <cstdio>

#if defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 || args[1] != QLatin1String("--")) {
        std::fputs("usage: korvane-record-reader -- PATH (run by korvane)\n", stderr);
        return 2;
    }
#if defined(Q_OS_WIN)
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    return korvane::recordReaderMain(args[2]);
}
