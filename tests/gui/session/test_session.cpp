// SPDX-License-Identifier: GPL-3.0-or-later
// The session runs a board without any window: connect, a zero run, a sample run that
// subtracts its zeros and saves, and requests refused in phases that cannot take them.
#include "../../common/patience.h"
#include "../../common/sim_boards.h"
#include "device/sim/simulated_board.h"
#include "journal/journal_file.h"
#include "session/acquisition_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace korvane;

namespace {

// Channel 1 reads 1000 counts, channel 2 2000, every line.
std::unique_ptr<sim::SimulatedBoard> constantBoard() {
    sim::BoardConfig config;
    // Lines come without real-time pacing, so a block is over quickly.
    // requestsThePhaseCannotTakeAreRefused turns this off, because there a run has to last while
    // other requests are made.
    config.flatOut = true;
    for (int n = 1; n <= 2; ++n) {
        sim::ChannelSignal constant;
        constant.kind = sim::SignalKind::Constant;
        // Channel 1 gets 1000 and channel 2 gets 2000. With the factor 0.001 from twoChannels they
        // scale to 1.000 and 2.000, the zeros the first test expects.
        constant.offset = 1000.0 * n;
        config.channelSignals[n - 1] = constant;
    }
    auto board = std::make_unique<sim::SimulatedBoard>(config);
    if (!board->start())
        qFatal("cannot start the simulated board");
    return board;
}

// Fills a request for channels 1 and 2 at 100 Hz for 1 s, which is a block of 100 lines. Tests
// copy it and change single fields, so many expected values further down (run 7, prefix "h_",
// comment "headless") come from here.
RunRequest twoChannels(const QString& dir) {
    RunRequest request;
    request.rateText = "100";
    request.timeText = "1";
    request.ticks = {true, true};
    // Index n belongs to channel n + 1. The loop fills all kChannelCount channels, although only
    // the first two are ticked.
    for (int n = 0; n < kChannelCount; ++n) {
        request.cals[n] = "0.001";
        request.zeros[n] = "0";
    }
    request.orderText = "3";
    request.cutText = "20";
    request.dir = dir;
    request.prefix = "h_";
    request.runText = "7";
    request.comment = "headless";
    return request;
}

// Channel 1 counts the lines of the block, channel 2 reads 2000; in real time.
std::unique_ptr<sim::SimulatedBoard> rampBoard() {
    auto board = std::make_unique<sim::SimulatedBoard>(testing::rampAndConstantBoard(2000));
    if (!board->start())
        qFatal("cannot start the simulated board");
    return board;
}

SessionTiming fast() {
    // Starts from the default timing; a field not set below keeps its default.
    SessionTiming timing;
    timing.readTimeoutMs = protocol::kReadTimeoutMs; // a busy machine may be slow to send
    timing.reconnectDelayMs = 300;
    timing.viewPauseMs = 20;
    return timing;
}

// Runs the event loop until the session reports the phase, and returns false when the time is up.
// It returns at once if the phase already holds, so a test that waits for Idle after starting a
// run relies on the run having left Idle by the time the request returns.
bool waitPhase(const AcquisitionSession& session, Phase phase,
               int ms = korvane::testing::kPatienceMs) {
    return QTest::qWaitFor([&] { return session.phase() == phase; }, ms);
}

// Joins the text of every Append and Highlighted operation a spy on the panes signal has recorded,
// in the order sent. Operations of other kinds are skipped and remove nothing, so the result is
// what was said since the spy was made or cleared, not what a pane would show at the end.
QString panesText(const QList<QList<QVariant>>& emitted) {
    QString text;
    for (const QList<QVariant>& args : emitted)
        for (const PaneOp& op : args.at(0).value<PaneOps>())
            if (op.kind == PaneOp::Kind::Append || op.kind == PaneOp::Kind::Highlighted)
                text += op.text;
    return text;
}

} // namespace

// Drives AcquisitionSession through its public requests and watches it through its signals, its
// phase and the files it leaves. Each test makes its own temporary folders and session, and all
// but the one about opening a file also start a simulated board. Folders and board are declared
// before the session, so they are destroyed after it. A request answers at once with accepted or a
// refusal, while the work itself goes on in the event loop, so tests check the answer first and
// then wait for a phase or a signal. Spies must exist before the step whose signals they are to
// record.
class TestSessionHeadless : public QObject {
    Q_OBJECT
private slots:
    // Takes the zeros of a constant signal, hands them to a sample run and follows that block into
    // the text files, the record and the settings file. A constant input makes each expected
    // number exact: 1000 counts x 0.001 - 1.000 = 0.
    void zeroRunThenSampleRunWithoutAWindow() {
        QTemporaryDir settings, files;
        auto board = constantBoard();
        AcquisitionSession session(fast(), settings.path() + "/config.ini");
        // Keeps the journals inside this test's own folder, so the check further down that the
        // folder is empty concerns only these runs.
        session.setJournalDir(settings.path() + "/journal");
        session.readSettings();
        QSignalSpy zeros(&session, &AcquisitionSession::zerosMeasured);
        QSignalSpy saved(&session, &AcquisitionSession::filesSaved);
        QSignalSpy runNumber(&session, &AcquisitionSession::runNumberChanged);
        QSignalSpy blocks(&session, &AcquisitionSession::blockProcessed);
        QSignalSpy records(&session, &AcquisitionSession::recordSaved);

        QVERIFY(session.connectTo(board->portPath() + " - sim").accepted());
        QVERIFY(waitPhase(session, Phase::Idle));

        QVERIFY(session.acquireZeros(twoChannels(files.path())).accepted());
        // The phase has changed by the time the request returns; otherwise the wait for Idle on
        // the next line could succeed before the run had begun.
        QCOMPARE(session.phase(), Phase::ZeroRun);
        QVERIFY(waitPhase(session, Phase::Idle));
        QCOMPARE(zeros.size(), 1);
        // The signal reports channel numbers counted from 1, not indices, and the values as text
        // with three decimals in the same order.
        QCOMPARE(zeros[0][0].value<std::vector<int>>(), (std::vector<int>{1, 2}));
        QCOMPARE(zeros[0][1].value<std::vector<QString>>(),
                 (std::vector<QString>{"1.000", "2.000"}));
        QVERIFY(session.gotZeros());

        RunRequest sample = twoChannels(files.path());
        // The request carries its zeros as text. These are the two values the zero run has just
        // reported.
        sample.zeros[0] = "1.000";
        sample.zeros[1] = "2.000";
        QVERIFY(session.acquireSample(sample).accepted());
        QCOMPARE(session.phase(), Phase::SampleRun);
        QVERIFY(waitPhase(session, Phase::Idle));
        // The second field has one bit for each channel, 1 + 2 = 3 for channels 1 and 2. The third
        // is the number of lines in hexadecimal: 100 Hz x 1 s = 100 = 0x64. The zero run sent a
        // command too, hence last().
        QCOMPARE(board->receivedCommands().last(), QString("<000A,0003,0064>"));

        // The zeros were subtracted: every scaled value is 0.
        const auto& result = *blocks.last()[0].value<ProcessedBlock>().result;
        QCOMPARE(result.raw.rows(), std::size_t(100));
        for (const auto& column : result.raw.columns)
            for (double value : column)
                QCOMPARE(value, 0.0);
        // One save after two runs: the zero run announces no files.
        QCOMPARE(saved.size(), 1);
        const SaveOutcome outcome = saved[0][0].value<SaveOutcome>();
        QVERIFY(outcome.ok);
        QCOMPARE(outcome.written.size(), std::size_t(3)); // results, filtered, spectrum
        const QStringList written = QDir(files.path()).entryList({"h_7_*"}, QDir::Files);
        // The three text files and the .h5 record, which is announced by its own signal and is not
        // counted in the outcome above.
        QCOMPARE(written.size(), 4);
        // The record holds the counts exactly as the board sent them.
        QCOMPARE(records.size(), 1);
        const RecordOutcome recorded = records[0][0].value<RecordOutcome>();
        QVERIFY2(recorded.ok, qPrintable(recorded.message));
        QVERIFY(written.contains(QFileInfo(recorded.path).fileName()));
        QString error;
        const auto read = readRunRecord(recorded.path, &error);
        QVERIFY2(read, qPrintable(error));
        // A reference into what `read` holds, so `read` has to stay alive as long as `content` is
        // used.
        const RecordContent& content = read->content;
        QCOMPARE(content.linesExpected, qint64(100));
        QCOMPARE(content.linesReceived, qint64(100));
        QCOMPARE(content.channels, (std::vector<int>{1, 2}));
        QCOMPARE(content.comment, QString("headless"));
        QCOMPARE(content.textFiles.size(), std::size_t(3));
        // The digests taken while writing are those of the files on disk.
        for (const TextFileDigest& file : content.textFiles)
            QCOMPARE(file.sha256, sha256Hex(files.path() + "/" + file.name));
        // Counts are stored line after line with the channels side by side: 100 lines x 2 channels
        // = 200 values. Line i has channel 1 at 2 * i and channel 2 at 2 * i + 1.
        QCOMPARE(content.block->counts.size(), std::size_t(200));
        for (std::size_t i = 0; i < 100; ++i) {
            QCOMPARE(int(content.block->counts[2 * i]), 1000);
            QCOMPARE(int(content.block->counts[2 * i + 1]), 2000);
        }
        // The run was saved as 7, so the session proposes the next number.
        QCOMPARE(runNumber.last()[0].toString(), QString("8"));
        // Saved, the block's journal is gone; a zero run never had one.
        QVERIFY(QDir(session.journalDir()).isEmpty());

        // "Save record?" unticked: the text files only.
        sample.record = false;
        sample.runText = "8";
        QVERIFY(session.acquireSample(sample).accepted());
        QVERIFY(waitPhase(session, Phase::Idle));
        QCOMPARE(QDir(files.path()).entryList({"h_8_*"}, QDir::Files).size(), 3);
        // The one record in the folder is still that of run 7.
        QCOMPARE(QDir(files.path()).entryList({"*.h5"}, QDir::Files).size(), 1);

        // The zeros reach the settings file once the session has written what is pending.
        session.shutdown();
        QFile config(settings.path() + "/config.ini");
        QVERIFY(config.open(QIODevice::ReadOnly));
        const QByteArray text = config.readAll();
        QVERIFY(text.contains("zero_1 = 1.000\n"));
        QVERIFY(text.contains("zero_2 = 2.000\n"));
    }

    // The window closed (or the program died) in the middle of a block: the next start saves
    // what arrived, like a normal run, before a board is connected. A damaged journal beside
    // it is named and kept.
    void aBlockLeftInAJournalIsSavedAtTheNextStart() {
        QTemporaryDir settings, files;
        const QString journals = settings.path() + "/journal";
        auto board = rampBoard();
        // Declared outside the block because the count is needed as an upper bound after the first
        // session is gone.
        qint64 sent = 0;
        {
            AcquisitionSession session(fast(), settings.path() + "/config.ini");
            session.setJournalDir(journals);
            session.readSettings();
            // Without this the sample run would be refused with "Acquire zeros before sampling",
            // as no zero run comes first.
            session.setSubtractZeros(false);
            QVERIFY(session.connectTo(board->portPath() + " - sim").accepted());
            QVERIFY(waitPhase(session, Phase::Idle));
            RunRequest request = twoChannels(files.path());
            request.subtractZeros = false;
            request.timeText = "60"; // 6000 lines, far more than arrive before the end
            QVERIFY(session.acquireSample(request).accepted());
            // Received by the session, not only sent by the board: lines still on their way
            // when it stops are not in the journal.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const auto block = session.statusInputs().block;
                    return block && block->receivedLines >= 150;
                },
                korvane::testing::kPatienceMs));
            session.shutdown();
            // Read after the session has stopped, so it is no smaller than the number of lines the
            // session can have received.
            sent = qint64(board->linesSentInBlock());
        }
        // The stopped session has saved nothing; the block exists only in its journal.
        QVERIFY(QDir(files.path()).isEmpty());
        QCOMPARE(journal::listJournals(journals).size(), 1);
        const QString damaged = journals + "/block-20261216-120000-1-0.journal";
        {
            // The inner scope closes the file, so its bytes are on disk before the next session
            // looks for journals. The second line is what leads to the "its header is not JSON"
            // message expected below.
            QFile file(damaged);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("Korvane journal 1\nnot a header\n0001\n");
        }

        AcquisitionSession next(fast(), settings.path() + "/config.ini");
        next.setJournalDir(journals);
        next.readSettings();
        // Made before recoverJournals, so that the first messages of the recovery are caught.
        QSignalSpy panes(&next, &AcquisitionSession::panes);
        QSignalSpy records(&next, &AcquisitionSession::recordSaved);
        next.recoverJournals();
        // Recovery counts as a phase of its own from the moment the call returns, and connecting
        // is refused until it is over.
        QCOMPARE(next.phase(), Phase::Recovering);
        QCOMPARE(next.connectTo(board->portPath() + " - sim").refusal, QString("Busy: Recovering"));
        QVERIFY(waitPhase(next, Phase::Disconnected));
        const QString text = panesText(panes);
        QVERIFY2(text.contains("Recovering run 7 from the journal "), qPrintable(text));
        QVERIFY2(text.contains("lines received - the program stopped during the block."),
                 qPrintable(text));
        QVERIFY2(text.contains("The journal " + QDir::toNativeSeparators(damaged) +
                               " cannot be read: its header is not JSON"),
                 qPrintable(text));
        // The saved journal went, the damaged one stays.
        QCOMPARE(journal::listJournals(journals), QStringList{damaged});
        // This session was never given a RunRequest: the folder, the prefix and run number 7 come
        // from the journal. The four files are those of a normal save, three text files and the
        // record.
        QCOMPARE(QDir(files.path()).entryList({"h_7_*"}, QDir::Files).size(), 4);

        QCOMPARE(records.size(), 1);
        const RecordOutcome recorded = records[0][0].value<RecordOutcome>();
        QVERIFY2(recorded.ok, qPrintable(recorded.message));
        QString error;
        const auto read = readRunRecord(recorded.path, &error);
        QVERIFY2(read, qPrintable(error));
        const RecordContent& content = read->content;
        // What the request asked for, 100 Hz x 60 s, not what arrived; linesReceived holds that.
        QCOMPARE(content.linesExpected, qint64(6000));
        QCOMPARE(content.endReason, QString("the program stopped during the block"));
        QCOMPARE(content.comment, QString("headless"));
        // No board was connected during the recovery, so the identification has to come from the
        // journal too.
        QCOMPARE(content.boardIdentification, QString("Korvane simulated board CTA 1.0"));
        // A prefix of what the board sent, in order, nothing made up.
        const qint64 rows = content.linesReceived;
        // At least the 150 lines the first session was seen to have received, and no more than the
        // board sent.
        QVERIFY2(rows >= 150 && rows <= sent, qPrintable(QString::number(rows)));
        QCOMPARE(qint64(content.block->counts.size()), 2 * rows);
        for (qint64 i = 0; i < rows; ++i) {
            QCOMPARE(int(content.block->counts[2 * i]), int(i));
            QCOMPARE(int(content.block->counts[2 * i + 1]), 2000);
        }
    }

    // What a worker task throws (FFTW that cannot plan, memory that runs out; here the
    // views' preparation, which runs in the processing task) fails that run in the panes and
    // in runEnded, keeps the block in its journal, and leaves the session able to run again.
    void aWorkerThatThrowsFailsItsRunOnly_data() {
        QTest::addColumn<int>("thrown");
        QTest::addColumn<QString>("said");
        // The number selects what the lambda in the test throws: 0 std::bad_alloc, 1 a
        // std::runtime_error whose own text is expected in the message, 2 a plain int, which
        // carries no text.
        QTest::newRow("no memory") << 0 << "not enough memory";
        QTest::newRow("FFTW") << 1 << "FFTW could not plan a transform";
        QTest::newRow("anything else") << 2 << "an unknown error";
    }
    void aWorkerThatThrowsFailsItsRunOnly() {
        QFETCH(int, thrown);
        QFETCH(QString, said);
        QTemporaryDir settings, files;
        const QString journals = settings.path() + "/journal";
        auto board = constantBoard();
        AcquisitionSession session(fast(), settings.path() + "/config.ini");
        session.setJournalDir(journals);
        session.readSettings();
        session.setSubtractZeros(false);
        QVERIFY(session.connectTo(board->portPath() + " - sim").accepted());
        QVERIFY(waitPhase(session, Phase::Idle));
        // Made after connecting, so the spies hold only what the runs say and `ended` starts
        // empty.
        QSignalSpy panes(&session, &AcquisitionSession::panes);
        QSignalSpy ended(&session, &AcquisitionSession::runEnded);
        QSignalSpy progress(&session, &AcquisitionSession::progress);

        RunRequest request = twoChannels(files.path());
        request.subtractZeros = false;
        // The return type is spelled out because the body only throws; without a return statement
        // it would be deduced as void. `thrown` is captured by value, since the lambda is called
        // later from the processing task.
        request.prepareDisplay = [thrown](const BlockResult&,
                                          const BlockAnalysis*) -> std::shared_ptr<DisplayData> {
            if (thrown == 0)
                throw std::bad_alloc();
            if (thrown == 1)
                throw std::runtime_error("FFTW could not plan a transform");
            // An int is not a std::exception, so a handler for that class alone would let it
            // through.
            throw 42;
        };
        QVERIFY(session.acquireSample(request).accepted());
        QVERIFY(QTest::qWaitFor([&] { return !ended.isEmpty(); }, korvane::testing::kPatienceMs));
        QCOMPARE(session.phase(), Phase::Idle);
        const QString failure = "Processing the block failed: " + said;
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended[0][0].value<RunEnd>(),
                 (RunEnd{RunKind::Sample, RunEndReason::Failed, failure, false}));
        // The block had arrived in full; the failure came afterwards, in processing.
        QCOMPARE(progress.last()[0].toInt(), 100);
        const QString text = panesText(panes);
        QVERIFY2(text.contains("WARNING\n" + failure + ".\nThe block stays in the journal "),
                 qPrintable(text));
        // The flag covers a block that never got as far as being written, not just a file that
        // could not be written.
        QVERIFY(session.statusInputs().saveFailed);
        QVERIFY(QDir(files.path()).isEmpty());
        QCOMPARE(journal::listJournals(journals).size(), 1);

        // The next run is whole and saved, as if nothing had happened.
        request.prepareDisplay = {};
        request.runText = "8";
        QVERIFY(session.acquireSample(request).accepted());
        // The failed run's entry is still in the spy, so the end of this run is the second one.
        QVERIFY(QTest::qWaitFor([&] { return ended.size() == 2; }, korvane::testing::kPatienceMs));
        QCOMPARE(ended[1][0].value<RunEnd>(),
                 (RunEnd{RunKind::Sample, RunEndReason::Completed, {}, true}));
        QCOMPARE(session.phase(), Phase::Idle);
        QCOMPARE(QDir(files.path()).entryList({"h_8_*"}, QDir::Files).size(), 4);
        QCOMPARE(journal::listJournals(journals).size(), 1); // the failed block's only
    }

    // Walks one session through Disconnected, Connecting, Idle, ZeroRun and Stopping and tries
    // requests each phase must turn down. A refused request must leave the phase as it was, which
    // is why the later steps can build on the earlier ones.
    void requestsThePhaseCannotTakeAreRefused() {
        QTemporaryDir settings, files;
        auto board = constantBoard();
        AcquisitionSession session(fast(), settings.path() + "/config.ini");
        session.readSettings();
        const RunRequest request = twoChannels(files.path());

        // Disconnected: nothing but connecting.
        QCOMPARE(session.acquireZeros(request).refusal, QString("Not connected"));
        QCOMPARE(session.acquireSample(request).refusal, QString("Not connected"));
        QCOMPARE(session.startView(request).refusal, QString("Not connected"));
        QCOMPARE(session.reset().refusal, QString("Not connected"));
        QVERIFY(!session.stopSample().accepted());
        QCOMPARE(session.phase(), Phase::Disconnected);

        QVERIFY(session.connectTo(board->portPath() + " - sim").accepted());
        // No events are handled between the two calls, so the first connection is still under way.
        QCOMPARE(session.connectTo(board->portPath() + " - sim").refusal,
                 QString("Busy: Connecting"));
        QVERIFY(waitPhase(session, Phase::Idle));
        QCOMPARE(session.connectTo(board->portPath() + " - sim").refusal,
                 QString("Already connected"));
        // With "Subtract zeros?" and no zeros yet, a sample run waits for a zero run.
        session.setSubtractZeros(true);
        QCOMPARE(session.acquireSample(request).refusal, QString("Acquire zeros before sampling"));

        RunRequest slow = request;
        slow.timeText = "60";
        // Set before the run starts: 60 s at 100 Hz is 6000 lines, and at full speed the block
        // might end before the requests below are made.
        board->setFlatOut(false);
        QVERIFY(session.acquireZeros(slow).accepted());
        QCOMPARE(session.acquireZeros(request).refusal, QString("Busy: Zero run"));
        QCOMPARE(session.startView(request).refusal, QString("Busy: Zero run"));
        QCOMPARE(session.disconnectBoard().refusal, QString("Busy: Zero run"));
        QCOMPARE(session.phase(), Phase::ZeroRun);
        // Stopped, the rest of the block arrives; the board may be left meanwhile.
        QVERIFY(session.stopSample().accepted());
        QCOMPARE(session.phase(), Phase::Stopping);
        // The same request was refused during the zero run; once the run is stopping, it is
        // accepted.
        QVERIFY(session.disconnectBoard().accepted());
        QVERIFY(waitPhase(session, Phase::Disconnected));
        QVERIFY(!session.runInFlight());
    }

    // A comment the files cannot hold as their first line: refused before the board is asked.
    void aCommentThatCannotBeSavedIsRefused() {
        QTemporaryDir settings, files;
        auto board = constantBoard();
        AcquisitionSession session(fast(), settings.path() + "/config.ini");
        session.readSettings();
        session.setSubtractZeros(false);
        QVERIFY(session.connectTo(board->portPath() + " - sim").accepted());
        QVERIFY(waitPhase(session, Phase::Idle));
        RunRequest request = twoChannels(files.path());
        request.subtractZeros = false;
        // Connecting has already made the board receive commands, so the test compares with this
        // count rather than with zero.
        const int commands = int(board->receivedCommands().size());
        // One comment would spread over two lines, the other is too long. The reason in the middle
        // of the message differs, so only its start and end are compared.
        for (const QString& comment : {QString("line one\nline two"), QString(5000, u'x')}) {
            request.comment = comment;
            const QString refusal = session.acquireSample(request).refusal;
            QVERIFY2(refusal.startsWith("The comment cannot be saved: ") &&
                         refusal.endsWith(" - run not started."),
                     qPrintable(refusal));
            QCOMPARE(session.phase(), Phase::Idle);
        }
        QCOMPARE(int(board->receivedCommands().size()), commands);
        QVERIFY(QDir(files.path()).isEmpty());
    }

    // A file whose reading does not end is left with "Cancel opening"; what it brings later
    // is dropped.
    void anOpeningThatTakesLongIsCancelled() {
        QTemporaryDir settings, files;
        AcquisitionSession session(fast(), settings.path() + "/config.ini");
        session.readSettings();
        // Replaces the program that reads records with a test helper from the build folder, which
        // makes the reading slow on purpose. The macro is a string literal, joined to the file
        // name at compile time.
        session.setRecordReader(QStringLiteral(KORVANE_BIN_DIR "/fake_record_reader"));
        const QString path = files.path() + "/slow.h5";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("loop\n");
        }
        QSignalSpy panes(&session, &AcquisitionSession::panes);
        QSignalSpy shown(&session, &AcquisitionSession::blockProcessed);
        // Opening needs no board: the session is still disconnected, and cancelling brings it back
        // to that phase.
        QVERIFY(session.openRun(path, twoChannels(files.path())).accepted());
        QCOMPARE(session.phase(), Phase::Opening);
        // The control that opens a file turns into the one that cancels while the reading goes on.
        QVERIFY(session.controls().open.enabled);
        QCOMPARE(session.controls().open.text, QString("Cancel opening"));
        QVERIFY(session.cancelOpen().accepted());
        QCOMPARE(session.phase(), Phase::Disconnected);
        QVERIFY2(panesText(panes).contains("Opening " + QDir::toNativeSeparators(path) +
                                           " cancelled: the file is not shown."),
                 qPrintable(panesText(panes)));
        // With no opening left to cancel, the request is refused.
        QVERIFY(!session.cancelOpen().accepted());
        // The reader ends after five seconds; its answer changes nothing.
        panes.clear();
        // Longer than the reader's five seconds, and with the event loop running, so a late answer
        // would be delivered and noticed.
        QTest::qWait(6000);
        QCOMPARE(session.phase(), Phase::Disconnected);
        QCOMPARE(shown.size(), 0);
        QVERIFY2(!panesText(panes).contains("Could not read"), qPrintable(panesText(panes)));
    }

    void refusedStartsSayWhyAndChangeNothing_data() {
        QTest::addColumn<QString>("rate");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QString>("cal");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty rate")
            << ""
            << "1"
            << "0.001"
            << "The sample rate must be a whole number of Hz above 0 - run not started.";
        QTest::newRow("zero time")
            << "100"
            << "0"
            << "0.001"
            << "The zero time must be a whole number of seconds above 0 - run not started.";
        // One above the highest rate the message allows, 11000.
        QTest::newRow("rate above ten times the limit")
            << "11001"
            << "1"
            << "0.001"
            << "A rate above 11000Hz is refused - run not started.";
        // Written like a number, but beyond the range of a double (about 1.8e308), so it has no
        // finite value.
        QTest::newRow("factor not a number")
            << "100"
            << "1"
            << "1e999"
            << "Channel 1 cal value is corrupt - fix it on the calibration tab.";
    }
    // Each row spoils one field of an otherwise good request. The refusal must name the reason
    // both in the returned value and in the panes, send nothing to the board and leave the session
    // idle.
    void refusedStartsSayWhyAndChangeNothing() {
        QFETCH(QString, rate);
        QFETCH(QString, time);
        QFETCH(QString, cal);
        QFETCH(QString, reason);
        QTemporaryDir settings, files;
        auto board = constantBoard();
        AcquisitionSession session(fast(), settings.path() + "/config.ini");
        session.readSettings();
        QVERIFY(session.connectTo(board->portPath() + " - sim").accepted());
        QVERIFY(waitPhase(session, Phase::Idle));
        // Made after connecting, so the reason found in the panes can only come from the refused
        // start.
        QSignalSpy panes(&session, &AcquisitionSession::panes);
        RunRequest request = twoChannels(files.path());
        request.ticks = {true, true};
        request.rateText = rate;
        request.timeText = time;
        // Index 0 is the "Channel 1" of the expected message.
        request.cals[0] = cal;
        const int commands = int(board->receivedCommands().size());
        QCOMPARE(session.acquireZeros(request).refusal, reason);
        QCOMPARE(session.phase(), Phase::Idle);
        QVERIFY(session.controls().connect.enabled); // the board can still be left
        QCOMPARE(int(board->receivedCommands().size()), commands);
        QVERIFY2(panesText(panes).contains(reason), qPrintable(panesText(panes)));
    }
};

// Runs the tests with a QCoreApplication: timers and signals have their event loop, but no GUI is
// set up, so a session that needed a window could not pass here.
QTEST_GUILESS_MAIN(TestSessionHeadless)
#include "test_session.moc"
