// SPDX-License-Identifier: GPL-3.0-or-later
// The command line is read before any Qt application exists: each form gives its mode and
// values, and anything else the usage message (exit code 2 in main) with what was wrong.
#include "app/command_line.h"

#include <QTest>

using namespace korvane;

// Runs argument lists through parseCommandLine and compares the mode, port, file, plan and error
// text that come back. forms_data fills the table and forms runs once per row, fetching the
// columns by name, so a column's name and type must agree in both. Declaring the mode as a
// metatype lets it travel as a column value. Arguments meant for Qt have a separate test, because
// the table has no column for them.
Q_DECLARE_METATYPE(CommandLine::Mode)

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void forms_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<CommandLine::Mode>("mode");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<QString>("error");
        using M = CommandLine::Mode;
        // An empty error means that the row must parse without one; any other text is the
        // beginning of the expected message.
        auto row = [](const char* name, QStringList args, M mode, const char* port,
                      const char* file, const char* plan, const char* error) {
            QTest::newRow(name) << args << mode << QString(port) << QString(file) << QString(plan)
                                << QString(error);
        };
        row("nothing", {}, M::Window, "", "", "", "");
        row("a saved run", {"run_1.txt"}, M::Window, "", "run_1.txt", "", "");
        // The bare "--" ends the options, so the "--port" after it is a file name and not an
        // option that lacks its value.
        row("a file named like an option", {"--", "--port"}, M::Window, "", "--port", "", "");
        row("port", {"--port", "/dev/ttyACM0"}, M::Window, "/dev/ttyACM0", "", "", "");
        row("port with =", {"--port=COM3", "r.h5"}, M::Window, "COM3", "r.h5", "", "");
        row("help", {"--help"}, M::Help, "", "", "", "");
        // Two names alone are a usage error, as the "two files" row shows; -h overrides that even
        // when it comes last.
        row("help wins over a bad file count", {"a", "b", "-h"}, M::Help, "", "", "", "");
        row("version", {"--version"}, M::Version, "", "", "", "");
        row("batch", {"--batch", "plan.json"}, M::Batch, "", "", "plan.json", "");
        row("batch with a port", {"--batch=p.json", "--port", "/dev/pts/3"}, M::Batch, "/dev/pts/3",
            "", "p.json", "");
        row("unknown option", {"--verbose"}, M::Usage, "", "", "", "unknown option --verbose");
        row("unknown short option", {"-x"}, M::Usage, "", "", "", "unknown option -x");
        row("port without a name", {"--port"}, M::Usage, "", "", "", "--port needs");
        row("port empty", {"--port="}, M::Usage, "", "", "", "--port needs");
        row("batch without a plan", {"--batch"}, M::Usage, "", "", "", "--batch needs");
        row("batch and a file", {"--batch", "p.json", "r.txt"}, M::Usage, "", "", "", "--batch");
        row("two files", {"a.txt", "b.txt"}, M::Usage, "", "", "", "one saved run");
        row("help with a value", {"--help=1"}, M::Usage, "", "", "", "unknown option --help");
    }
    void forms() {
        QFETCH(QStringList, args);
        QFETCH(CommandLine::Mode, mode);
        const CommandLine line = parseCommandLine(args);
        QCOMPARE(line.mode, mode);
        QTEST(line.port, "port");
        QTEST(line.file, "file");
        QTEST(line.plan, "plan");
        QFETCH(QString, error);
        // Emptiness is compared first, so a message on a row that expects none fails here; the
        // prefix check below lets such a row through.
        QCOMPARE(line.error.isEmpty(), error.isEmpty());
        QVERIFY2(error.isEmpty() || line.error.startsWith(error), qPrintable(line.error));
    }

    // The Qt options a window takes are passed on, not refused.
    void qtOptionsGoToTheWindow() {
        const CommandLine line = parseCommandLine({"-platform", "offscreen", "r.txt"});
        QCOMPARE(line.mode, CommandLine::Mode::Window);
        // "offscreen" must go along with "-platform": counted as a file, it would make two with
        // r.txt.
        QCOMPARE(line.qtArguments, (QStringList{"-platform", "offscreen"}));
        QCOMPARE(line.file, QString("r.txt"));
    }
};

QTEST_APPLESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
