// SPDX-License-Identifier: GPL-3.0-or-later
// A headless session that starts one long sample run on the board at the port it is given
// and keeps reading until it is killed: the subject of the crash test.
//   korvane-crash-runner PORT SAVE_DIR JOURNAL_DIR [SECONDS]
// Prints "RUNNING" once the block has been asked for; a failure is printed and ends it with 1.
// With SECONDS, one block of that length: "SAVING" when its save begins, "SAVED" when it ends.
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
    if (args.size() != 4 && args.size() != 5) {
        std::fprintf(stderr, "usage: korvane-crash-runner PORT SAVE_DIR JOURNAL_DIR [SECONDS]\n");
        return 2;
    }
    const bool once = args.size() == 5;
    SessionTiming timing;
    timing.readTimeoutMs = 30000; // a board held still is not taken for a silent one
    AcquisitionSession session(timing, QFileInfo(args[3]).path() + "/runner-config.ini");
    session.setJournalDir(args[3]);
    session.readSettings();
    session.setSubtractZeros(false);

    RunRequest request;
    request.rateText = "1000";
    request.timeText = once ? args[4] : QStringLiteral("60");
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
    bool started = false;
    const auto say = [](const char* word) {
        std::fprintf(stdout, "%s\n", word);
        std::fflush(stdout);
    };
    QObject::connect(&session, &AcquisitionSession::phaseChanged, &app, [&](Phase phase) {
        if (once && phase == Phase::Saving) {
            say("SAVING");
        } else if (once && started && phase == Phase::Idle) {
            say("SAVED");
        } else if (phase == Phase::Idle && !session.runInFlight()) {
            started = true;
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
