// SPDX-License-Identifier: GPL-3.0-or-later
// A headless session that starts one long sample run on the board at the port it is given
// and keeps reading until it is killed: the subject of the crash test.
//   korvane-crash-runner PORT SAVE_DIR JOURNAL_DIR
// Prints "RUNNING" once the block has been asked for; a failure is printed and ends it with 1.
#include "session/acquisition_session.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

using namespace korvane;

namespace {

int fail(const QString& why) {
    std::fprintf(stdout, "FAILED %s\n", qPrintable(why));
    std::fflush(stdout);
    QCoreApplication::exit(1);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: korvane-crash-runner PORT SAVE_DIR JOURNAL_DIR\n");
        return 2;
    }
    SessionTiming timing;
    timing.readTimeoutMs = 30000; // a board held still is not taken for a silent one
    AcquisitionSession session(timing, QFileInfo(args[3]).path() + "/runner-config.ini");
    session.setJournalDir(args[3]);
    session.readSettings();
    session.setSubtractZeros(false);

    RunRequest request;
    request.rateText = "1000";
    request.timeText = "60";
    request.ticks = {true, true};
    for (int n = 0; n < kChannelCount; ++n) {
        request.cals[n] = "1";
        request.zeros[n] = "0";
    }
    request.subtractZeros = false;
    request.orderText = "3";
    request.cutText = "100";
    request.dir = args[2];
    request.prefix = "crash_";
    request.runText = "1";
    request.comment = "crash test";

    // What the panes would show goes to stderr: a failure then says why.
    QObject::connect(&session, &AcquisitionSession::panes, &app, [](const PaneOps& ops) {
        for (const PaneOp& op : ops)
            if (op.kind == PaneOp::Kind::Append || op.kind == PaneOp::Kind::Highlighted)
                std::fprintf(stderr, "pane: %s", qPrintable(op.text));
    });
    QObject::connect(&session, &AcquisitionSession::phaseChanged, &app, [&](Phase phase) {
        if (phase == Phase::Idle && !session.runInFlight()) {
            if (const Answer answer = session.acquireSample(request); !answer.accepted()) {
                fail(answer.refusal);
                return;
            }
            std::fprintf(stdout, "RUNNING\n");
            std::fflush(stdout);
        } else if (phase == Phase::Disconnected) {
            fail("the board was lost");
        }
    });
    if (const Answer answer = session.connectTo(args[1] + " - sim"); !answer.accepted())
        return fail(answer.refusal);
    return app.exec();
}
