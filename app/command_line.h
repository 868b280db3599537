// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's command line, read before any Qt application exists (so --help, --version
// and --batch need no display). Pure; safe from any thread.

#include <QString>
#include <QStringList>

namespace korvane {

struct CommandLine {
    enum class Mode { Window, Help, Version, Batch, Usage };
    Mode mode = Mode::Window;
    QString port;            // --port NAME: connect to this port at start-up instead of searching
    QString file;            // a saved run to open in the window
    QString plan;            // --batch PLAN.json
    QString error;           // Usage: what is wrong, for the message before the usage text
    QStringList qtArguments; // -platform, -style, -display with their values, for the window
};

// The arguments after the program's name.
CommandLine parseCommandLine(const QStringList& arguments);

// The usage text, ending in a line feed.
QString usageText();

} // namespace korvane
