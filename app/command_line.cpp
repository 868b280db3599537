// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

namespace korvane {

namespace {

// Turns the argument list into a CommandLine and supplies the usage text. The loop only collects
// files, flags and values; the mode is chosen after it, so the order of the options does not
// matter. A bad option ends parsing at once, even after --help. usage() builds a fresh CommandLine
// for such errors, so nothing parsed earlier is carried along with the message.
CommandLine usage(const QString& error) {
    CommandLine line;
    line.mode = CommandLine::Mode::Usage;
    line.error = error;
    return line;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool help = false, version = false, batch = false, optionsEnded = false;
    QStringList files;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        // A lone "-" counts as a file, and after "--" so does anything else, even "--port".
        if (optionsEnded || !arg.startsWith('-') || arg == "-") {
            files.append(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name value" or "--name=value".
        QString name = arg, value;
        bool inlineValue = false;
        // "--port=COM3" splits at the first '=' into "--port" and "COM3", so a value may itself
        // contain '='. Single-dash arguments are not split: "-style=x" ends as an unknown option.
        if (const qsizetype eq = arg.indexOf('='); arg.startsWith("--") && eq > 0) {
            name = arg.left(eq);
            value = arg.mid(eq + 1);
            inlineValue = true;
        }
        // Advancing i keeps the loop from reading the value as an argument of its own. The next
        // argument is taken whatever it looks like, and an empty value is refused in both forms.
        const auto takeValue = [&]() -> bool {
            if (inlineValue)
                return !value.isEmpty();
            if (i + 1 >= arguments.size())
                return false;
            value = arguments[++i];
            return !value.isEmpty();
        };
        if ((name == "--help" || name == "-h") && !inlineValue) {
            help = true;
        } else if (name == "--version" && !inlineValue) {
            version = true;
        } else if (name == "--port") {
            if (!takeValue())
                return usage("--port needs a port name");
            line.port = value;
        } else if (name == "--batch") {
            if (!takeValue())
                return usage("--batch needs a plan file");
            line.plan = value;
            batch = true;
        } else if ((name == "-platform" || name == "-style" || name == "-display") &&
                   !inlineValue) {
            if (!takeValue())
                return usage(name + " needs a value");
            // Name and value go in as two neighbouring entries, the form in which they were typed.
            line.qtArguments << name << value;
        } else {
            return usage(QString("unknown option %1").arg(name));
        }
    }
    // Help wins over version, and both win over the file checks below: "--help a b" shows the
    // help.
    if (help) {
        line.mode = CommandLine::Mode::Help;
        return line;
    }
    if (version) {
        line.mode = CommandLine::Mode::Version;
        return line;
    }
    if (files.size() > 1)
        return usage(QString("one saved run at a time, not %1").arg(files.size()));
    if (batch) {
        if (!files.isEmpty())
            return usage("--batch takes no saved run");
        line.mode = CommandLine::Mode::Batch;
        return line;
    }
    if (!files.isEmpty())
        line.file = files.front();
    return line;
}

QString usageText() {
    return QStringLiteral(
        "Usage: korvane [--port NAME] [FILE]\n"
        "       korvane --batch PLAN.json [--port NAME]\n"
        "\n"
        "  FILE              open a saved results file or run record in the window\n"
        "  --port NAME       connect to this serial port at start-up instead of searching\n"
        "  --batch PLAN.json run a series of blocks without a window (docs/automation.md);\n"
        "                    exit codes: 0 done, 1 plan error, 2 device error,\n"
        "                    3 disk error, 130 stopped by Ctrl+C\n"
        "  --help            show this text\n"
        "  --version         show the version\n");
}

} // namespace korvane
