// SPDX-License-Identifier: GPL-3.0-or-later
// How a run ended, as the control socket and the batch mode hear it: a worker's failure
// outweighs the block, a short block names its cause, the user's stop is no error.
#include "session/run_end.h"

#include <QTest>

using namespace korvane;

// Feeds one table of block endings through runEndOf and checks the reason, the error text, the
// saved flag and the kind of the RunEnd it returns. The data method stores each row as plain ints
// and strings, and the test method rebuilds a BlockEnding from them before the call. The rows
// differ in how the block ended, how many lines came, whether a stop was asked and what a worker
// reported.
class TestRunEnd : public QObject {
    Q_OBJECT
private slots:
    void runEndsAreNamed_data() {
        QTest::addColumn<int>("blockReason");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<bool>("stopAsked");
        QTest::addColumn<QString>("blockError");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<int>("reason");
        QTest::addColumn<QString>("error");
        // The enums travel as int, so their columns need no metatype. The values have to be
        // streamed in the order of the addColumn calls above.
        const auto row = [](const char* name, BlockEndReason block, qint64 received, bool stop,
                            const char* blockError, const char* failure, RunEndReason reason,
                            const char* error) {
            QTest::newRow(name) << int(block) << received << stop << QString(blockError)
                                << QString(failure) << int(reason) << QString(error);
        };
        using B = BlockEndReason;
        using R = RunEndReason;
        row("whole", B::EndLine, 100, false, "", "", R::Completed, "");
        // All 100 lines arrived, so the stop changed nothing; the same request with 40 lines is
        // Stopped in the next row.
        row("whole although a stop was asked", B::EndLine, 100, true, "", "", R::Completed, "");
        row("stopped", B::EndLine, 40, true, "", "", R::Stopped, "");
        row("ended early", B::EndLine, 40, false, "", "", R::Incomplete,
            "the board ended the block early");
        row("silent", B::Silence, 40, false, "", "", R::Incomplete, "the board fell silent");
        // The link's own text becomes the error, without its trailing line feed.
        row("not UTF-8, with the link's text", B::NotUtf8, 40, false,
            "Bytes not UTF-8 at line 41\n", "", R::Incomplete, "Bytes not UTF-8 at line 41");
        row("port lost", B::PortLost, 40, false, "", "", R::BoardLost, "the port was lost");
        // The stop flag is false here: the block's reason alone makes the run Stopped, with an
        // empty error.
        row("disconnected by the user", B::Disconnected, 40, false, "", "", R::Stopped, "");
        row("reset by the user", B::Reset, 40, false, "", "", R::Stopped, "");
        row("a worker failed", B::EndLine, 100, false, "", "Saving the block failed: disk full",
            R::Failed, "Saving the block failed: disk full");
        row("a failure outweighs a short block", B::Silence, 40, false, "",
            "Processing the block failed: not enough memory", R::Failed,
            "Processing the block failed: not enough memory");
    }
    void runEndsAreNamed() {
        QFETCH(int, blockReason);
        QFETCH(qint64, received);
        QFETCH(bool, stopAsked);
        QFETCH(QString, blockError);
        QFETCH(QString, failure);
        QFETCH(int, reason);
        QFETCH(QString, error);
        BlockEnding ending;
        ending.reason = BlockEndReason(blockReason);
        // Each row is measured against 100 lines: 100 received is a whole block, 40 a short one.
        ending.expectedLines = 100;
        ending.dataLines = received;
        ending.stopRequested = stopAsked;
        ending.error = blockError;
        // Whether the block was saved must not sway the verdict: reason and error are the same for
        // both values.
        for (bool saved : {false, true}) {
            const RunEnd end = runEndOf(RunKind::Sample, ending, failure, saved);
            QCOMPARE(int(end.reason), reason);
            QCOMPARE(end.error, error);
            QCOMPARE(end.saved, saved);
            QCOMPARE(end.kind, RunKind::Sample);
        }
    }
};

QTEST_GUILESS_MAIN(TestRunEnd)
#include "tst_run_end.moc"
