// SPDX-License-Identifier: GPL-3.0-or-later
// The control socket on a headless session against the simulated board: a client connects,
// sets fields, runs zeros and a sample and reads back the figures and files; subscribers see
// the events; bad input gets an error reply or a closed connection and never stops the
// program; a client that goes away mid-run leaves the run to finish and save.
#include "../../common/patience.h"
#include "../../common/sim_boards.h"
#include "acquisition/parallel.h"
#include "control/control_server.h"
#include "control/headless_target.h"
#include "control/socket_name.h"
#include "device/sim/simulated_board.h"

#include <QCoreApplication>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace korvane;
using namespace korvane::automation;

namespace {

// A client as a script would be: one request at a time, events kept aside.
class Client {
public:
    // Only starts the connection; connected() waits for it, so a test calls that before it sends
    // anything.
    explicit Client(const QString& name) { socket.connectToServer(socketPlace(name).path); }
    bool connected() { return socket.waitForConnected(5000); }

    // Sends the bytes as they are, so a test can also write malformed lines or leave a request
    // unanswered for a while. flush() writes what the socket takes without blocking; the rest of a
    // large buffer goes out when the socket is next served by a wait or the event loop.
    void sendRaw(const QByteArray& bytes) {
        socket.write(bytes);
        socket.flush();
    }
    // The next line that is not an event.
    QJsonObject reply(int ms = 20000) {
        // The time limit holds for each line, not for the whole wait: every event that arrives
        // starts a fresh one. A long run that keeps sending events can therefore take longer than
        // ms in total.
        for (;;) {
            const QJsonObject line = nextLine(ms);
            // An empty object stands for a timeout, a closed connection or a line that does not
            // parse, and goes back to the caller as it is. Checks such as ["ok"].toBool() then
            // fail by themselves.
            if (line.isEmpty() || !line.contains("event"))
                return line;
            events.append(line);
        }
    }
    // Sends one request and blocks until the next line that is not an event. Requests are numbered
    // from 1, and a reply with another id is only warned about and still returned, so a test must
    // read the reply to each sendRaw() request before it uses call() again.
    QJsonObject call(const QString& cmd, const QJsonObject& args = {}, int ms = 20000) {
        const int id = ++ids;
        sendRaw(QJsonDocument(QJsonObject{{"id", id}, {"cmd", cmd}, {"args", args}})
                    .toJson(QJsonDocument::Compact) +
                "\n");
        const QJsonObject r = reply(ms);
        if (r.value("id").toInt() != id)
            qWarning() << "reply to another request" << r;
        return r;
    }
    // Client and server live in the same thread here. Waiting on the client's socket alone would
    // never let the server read the request, so each round waits at most 50 ms and then runs the
    // event loop, in which the server and the session do their work.
    QJsonObject nextLine(int ms) {
        QElapsedTimer timer;
        timer.start();
        // Buffered lines are looked for before the connection state, so a line the server sent
        // just before it closed the connection is still delivered.
        while (!socket.canReadLine()) {
            if (timer.elapsed() > ms || socket.state() != QLocalSocket::ConnectedState)
                return {};
            socket.waitForReadyRead(50);
            QCoreApplication::processEvents();
        }
        // A line that is not a JSON object gives an empty object, which callers cannot tell from a
        // timeout.
        return QJsonDocument::fromJson(socket.readLine()).object();
    }
    QStringList eventNames() const {
        QStringList names;
        for (const QJsonObject& e : events)
            names << e.value("event").toString();
        return names;
    }

    QLocalSocket socket;
    QList<QJsonObject> events;
    int ids = 0;
};

// The member at a dotted path ("result.block.zeros"), or undefined.
QJsonValue at(const QJsonObject& object, const QString& path) {
    // A step that is missing or not an object turns into undefined and stays so to the end of the
    // path, so a wrong path never crashes but compares as an empty string, 0 or false. Array
    // elements cannot be reached this way; callers take the array and index it.
    QJsonValue v = object;
    for (const QString& part : path.split('.'))
        v = v.toObject().value(part);
    return v;
}

} // namespace

// Qt Test calls init() and cleanup() around every test slot, and around every data row, so each
// one has its own board, session, settings directory and socket name. Tests that need another
// board swap it before the session connects.
class TestControlSocket : public QObject {
    Q_OBJECT
private slots:
    // The order follows the references: the target is built on the session, the server on the
    // target. The settings file and the journal both lie in the temporary directory, so no run
    // reads or changes the user's own.
    void init() {
        board_ = std::make_unique<sim::SimulatedBoard>(sim::BoardConfig{});
        QVERIFY(board_->start());
        tmp_ = std::make_unique<QTemporaryDir>(); // each test with settings of its own
        QVERIFY(tmp_->isValid());
        SessionTiming timing;
        timing.readTimeoutMs = 1000;
        session_ = std::make_unique<AcquisitionSession>(timing, tmp_->filePath("config.ini"));
        session_->setJournalDir(tmp_->filePath("journal"));
        const settings::IniDocument doc = session_->readSettings();
        target_ = std::make_unique<HeadlessTarget>(*session_, doc);
        // Process id and random number together keep test programs that run at the same time from
        // meeting on one socket.
        name_ = QString("korvane-test-%1-%2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(QRandomGenerator::global()->generate());
        server_ = std::make_unique<ControlServer>(*target_, name_);
        // listen() returns the reason for a failure, so an empty string means the server is
        // listening.
        QCOMPARE(server_->listen(), QString());
    }
    // Takes things down in the reverse order of use: the server refers to the target and the
    // target to the session, so each goes before what it refers to. The session is shut down while
    // the board still runs. The temporary directory stays until the next init() replaces it.
    void cleanup() {
        server_.reset();
        session_->shutdown();
        target_.reset();
        session_.reset();
        board_->stop();
    }

    // A script calibrates a wire on channel 2 point by point, saves the calibration, gives it
    // to the channel and reads the next block's velocities; bad calibration requests are
    // refused with the reason.
    void aClientCalibratesAProbeAndReadsVelocities() {
        // The session has not connected yet, so the board from init() can be replaced; the new
        // one's port path is read only at the connect call below.
        board_->stop();
        board_ = std::make_unique<sim::SimulatedBoard>(testing::hotWireBoard(2, 0.005));
        QVERIFY(board_->start());
        Client c(name_);
        QVERIFY(c.connected());
        QJsonObject fields{{"rate", 200},
                           {"maintime", "1"},
                           {"subtract", "0"},
                           {"cal_2", "0.000157"},
                           {"dir", tmp_->filePath("out")}};
        // Channel 2 alone is on, so the lists of channels and velocities further down hold exactly
        // one entry.
        for (int n = 1; n <= 16; ++n)
            fields.insert(QString("c%1").arg(n), n == 2);
        QVERIFY(c.call("set", {{"fields", fields}})["ok"].toBool());
        QVERIFY(c.call("connect", {{"port", board_->portPath()}})["ok"].toBool());
        // The reply to connect is not taken as a sign that the session is ready; the test waits
        // for the Idle phase, with the event loop running, before it asks for any measurement.
        QVERIFY(QTest::qWaitFor([&] { return session_->phase() == Phase::Idle; },
                                korvane::testing::kPatienceMs));

        // Numbers are strict here: the string "3" is refused, whereas set takes numbers, strings
        // and booleans for its fields.
        QCOMPARE(
            c.call("calibration_point", {{"velocity", "3"}, {"ambient", 20}})["error"].toString(),
            QString("\"velocity\" must be a number"));
        QCOMPARE(c.call("calibration_point", {{"velocity", 3}})["error"].toString(),
                 QString("calibration_point needs \"ambient\""));
        // The tunnel speed is set before each point, and "wait" holds the reply back until the
        // point is measured. Without it the loop could change the speed while the board is still
        // being sampled for the point before.
        for (double u : {3.0, 6.0, 10.0, 15.0, 22.0}) {
            board_->setTunnelVelocity(u);
            const QJsonObject point =
                c.call("calibration_point", {{"velocity", u}, {"ambient", 20}, {"wait", true}});
            QVERIFY2(point["ok"].toBool(), qPrintable(point["error"].toString()));
        }
        const QJsonArray points = c.call("calibration_points")["result"].toArray();
        QCOMPARE(points.size(), 5);
        QCOMPARE(points[4].toObject()["channels"].toArray(), (QJsonArray{2}));
        // 200 samples per second for 1 s of maintime give 200 samples a point.
        QCOMPARE(points[4].toObject()["samples"].toInteger(), 200);

        const QJsonObject saved =
            c.call("calibration_save",
                   {{"probe", "S2"}, {"channel", 2}, {"wire_temperature", 250}, {"fit", "king"}});
        QVERIFY2(saved["ok"].toBool(), qPrintable(saved["error"].toString()));
        // The path comes from the reply and goes back into calibration_use, so the test need not
        // know where calibrations are kept.
        const QString path = at(saved, "result.path").toString();
        QVERIFY(QFileInfo::exists(path));
        // The third coefficient of the fit must come out between 0.44 and 0.46.
        QVERIFY(std::abs(at(saved, "result.coefficients").toArray()[2].toDouble() - 0.45) < 0.01);

        const QJsonObject missing =
            c.call("calibration_use", {{"channel", 2}, {"path", tmp_->filePath("none.json")}});
        QVERIFY(!missing["ok"].toBool());
        QVERIFY2(missing["error"].toString().contains("cannot be read"),
                 qPrintable(missing["error"].toString()));
        QVERIFY(c.call("calibration_use", {{"channel", 2}, {"path", path}})["ok"].toBool());
        QVERIFY(c.call("calibration_air", {{"celsius", 20}})["ok"].toBool());
        const QJsonArray listed = c.call("calibration_list")["result"].toArray();
        QVERIFY(!listed.isEmpty());
        QCOMPARE(listed[0].toObject()["probe"].toString(), QString("S2"));

        // 12 lies between the calibrated speeds 10 and 15, so the fitted curve is tested and not a
        // stored point. The mean may be off by 1 %, that is 0.12, and as 12 is well within the
        // calibrated 3 to 22, no sample may count as outside.
        board_->setTunnelVelocity(12.0);
        const QJsonObject sample = c.call("acquire_sample", {{"wait", true}});
        QVERIFY2(sample["ok"].toBool(), qPrintable(sample["error"].toString()));
        const QJsonObject velocity = at(sample, "result.block.velocity").toObject();
        QCOMPARE(velocity["channels"].toArray(), (QJsonArray{2}));
        const double mean = velocity["mean"].toArray()[0].toDouble();
        QVERIFY2(std::abs(mean - 12.0) < 0.12, qPrintable(QString::number(mean)));
        QCOMPARE(velocity["outside_share"].toArray()[0].toDouble(), 0.0);
        bool vel = false;
        for (const QJsonValue& file : at(sample, "result.files.written").toArray())
            vel = vel || file.toString().endsWith("_vel.txt");
        QVERIFY(vel);
    }

    // A calibration request of another asker (the window) finishing while a script's waits
    // does not take the script's reply. The pool is held to one thread and stopped, so the
    // other request runs first and the script's second, whatever the machine's speed.
    void anotherAskersCalibrationReplyIsNotAClients() {
        QThreadPool* pool = workerPool();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        // QVERIFY and QCOMPARE return from the function when they fail, so the guard is what gives
        // the shared pool its threads back on every way out.
        const auto restore = qScopeGuard([&] { pool->setMaxThreadCount(threads); });
        QSemaphore gate;
        // This task takes the only thread and blocks on the gate, so whatever is queued after it
        // waits in order until the gate is released.
        QFuture<void> held = QtConcurrent::run(pool, [&gate] { gate.acquire(); });
        // Neither file is ever created, so both requests fail, and the path in the error text
        // shows whose reply it is.
        const QString theirs = tmp_->filePath("the window's.json");
        const QString ours = tmp_->filePath("the script's.json");
        session_->useCalibration(3, theirs);
        Client c(name_);
        QVERIFY(c.connected());
        // Sent raw because call() would wait for a reply that cannot come before the gate is
        // released.
        c.sendRaw(QJsonDocument(QJsonObject{{"id", 7},
                                            {"cmd", "calibration_use"},
                                            {"args", QJsonObject{{"channel", 2}, {"path", ours}}}})
                      .toJson(QJsonDocument::Compact) +
                  "\n");
        QTest::qWait(300); // the server has read the request and queued its task
        gate.release();
        const QJsonObject reply = c.reply();
        QCOMPARE(reply["id"].toInt(), 7);
        QVERIFY(!reply["ok"].toBool());
        QVERIFY2(reply["error"].toString().contains(ours), qPrintable(reply["error"].toString()));
        // The held task uses gate by reference, so it has to be over before gate goes out of
        // scope.
        held.waitForFinished();
    }

    // The whole way a script takes: fields, a zero run, a sample run, the figures and files.
    void aClientRunsZerosAndASample() {
        Client c(name_);
        QVERIFY(c.connected());
        QVERIFY(c.call("subscribe")["ok"].toBool());
        // Not connected yet: refused with the session's own reason.
        QCOMPARE(c.call("acquire_zeros")["error"].toString(), QString("Not connected"));
        const QString out = tmp_->filePath("out");
        // The values are a deliberate mix of booleans, numbers and strings. Fields are read back
        // as strings whatever type was sent: 200 comes back as "200" and false as "0".
        QJsonObject set = c.call("set", {{"fields", QJsonObject{{"c1", true},
                                                                {"c2", true},
                                                                {"c3", false},
                                                                {"rate", 200},
                                                                {"zerotime", "1"},
                                                                {"maintime", "1"},
                                                                {"dir", out},
                                                                {"prefix", "sock_"},
                                                                {"run", "5"},
                                                                {"comment", "from a client"}}}});
        QVERIFY2(set["ok"].toBool(), qPrintable(set["error"].toString()));
        // Channels 4 to 16 are switched off one request at a time, this time with the string "0".
        // Channels 1 and 2 remain, hence two zeros, two means and two "ti" values below.
        for (int n = 4; n <= 16; ++n)
            QVERIFY(c.call("set", {{"fields", QJsonObject{{QString("c%1").arg(n), "0"}}}})["ok"]
                        .toBool());
        const QJsonObject got = c.call("get", {{"keys", QJsonArray{"rate", "c3", "prefix"}}});
        QCOMPARE(got["result"].toObject(),
                 (QJsonObject{{"rate", "200"}, {"c3", "0"}, {"prefix", "sock_"}}));

        QVERIFY(c.call("connect", {{"port", board_->portPath()}})["ok"].toBool());
        QVERIFY(QTest::qWaitFor([&] { return session_->phase() == Phase::Idle; },
                                korvane::testing::kPatienceMs));
        QCOMPARE(at(c.call("status"), "result.phase").toString(), QString("Idle"));

        const QJsonObject zeros = c.call("acquire_zeros", {{"wait", true}});
        QVERIFY2(zeros["ok"].toBool(), qPrintable(zeros["error"].toString()));
        QCOMPARE(at(zeros, "result.block.kind").toString(), QString("zero"));
        QCOMPARE(at(zeros, "result.block.zeros").toArray().size(), 2);
        // The measured zeros are in the fields, as the window's would be.
        QCOMPARE(at(c.call("get", {{"keys", QJsonArray{"zero_1"}}}), "result.zero_1").toString(),
                 at(zeros, "result.block.zero_texts").toArray().at(0).toString());

        const QJsonObject sample = c.call("acquire_sample", {{"wait", true}});
        QVERIFY2(sample["ok"].toBool(), qPrintable(sample["error"].toString()));
        const QJsonObject block = at(sample, "result.block").toObject();
        QCOMPARE(block["kind"].toString(), QString("sample"));
        QCOMPARE(block["channels"].toArray(), (QJsonArray{1, 2}));
        // 200 lines per second for 1 s of maintime.
        QCOMPARE(block["lines_expected"].toInteger(), 200);
        QCOMPARE(block["lines_received"].toInteger(), 200);
        QCOMPARE(block["run"].toString(), QString("5"));
        QCOMPARE(block["mean"].toArray().size(), 2);
        QCOMPARE(block["ti"].toArray().size(), 2);
        const QJsonArray written = at(sample, "result.files.written").toArray();
        QVERIFY(!written.isEmpty());
        for (const QJsonValue& path : written) {
            QVERIFY2(QFileInfo::exists(path.toString()), qPrintable(path.toString()));
            // File names start with the prefix and the run number: "sock_" and run 5 give
            // "sock_5_".
            QVERIFY(QFileInfo(path.toString()).fileName().startsWith("sock_5_"));
        }
        QVERIFY(QFileInfo::exists(at(sample, "result.record.path").toString()));
        // The run number went on, as after a click.
        QCOMPARE(at(c.call("get", {{"keys", QJsonArray{"run"}}}), "result.run").toString(),
                 QString("6"));
        // last_result must give the very same block as the waiting request did, so a client that
        // did not wait can still fetch all of it.
        QCOMPARE(at(c.call("last_result"), "result.block").toObject(), block);

        // The events were put aside while the replies were awaited, so by now those sent before
        // the last reply have been collected.
        const QStringList events = c.eventNames();
        for (const char* name : {"phase", "progress", "status", "block", "files", "record"})
            QVERIFY2(events.contains(name), name);
    }

    // acquire_sample until converged: one block is enough for a loose target, a fine one stops
    // at its maximum; each block is a run; the reply comes after the last block, and a
    // quantity the block does not hold ends the run with the reason.
    void aClientSamplesUntilConverged() {
        board_->stop();
        const testing::Ar1Noise noise; // one 1-s block: 0.14 % of the mean
        board_ = std::make_unique<sim::SimulatedBoard>(testing::ar1Board(noise));
        QVERIFY(board_->start());
        Client c(name_);
        QVERIFY(c.connected());
        QVERIFY(c.call("subscribe")["ok"].toBool());
        QJsonObject fields{{"rate", 1000},
                           {"maintime", "1"},
                           {"subtract", "0"},
                           {"run", "1"},
                           {"dir", tmp_->filePath("out")},
                           {"record", "0"},
                           {"cal_1", "1"}};
        for (int n = 1; n <= 16; ++n)
            fields.insert(QString("c%1").arg(n), n == 1);
        QVERIFY(c.call("set", {{"fields", fields}})["ok"].toBool());
        QVERIFY(c.call("connect", {{"port", board_->portPath()}})["ok"].toBool());
        QVERIFY(QTest::qWaitFor([&] { return session_->phase() == Phase::Idle; },
                                korvane::testing::kPatienceMs));
        // The reply comes only after the last block, so the call gets the long patience limit in
        // place of the default 20 s.
        const auto converge = [&](const QString& quantity, double target, int most) {
            return c.call("acquire_sample",
                          {{"wait", true},
                           {"converge", QJsonObject{{"quantity", quantity},
                                                    {"target_percent", target},
                                                    {"max_blocks", most}}}},
                          korvane::testing::kPatienceMs);
        };

        // The first block's error of about 0.14 % is already below 0.5 %, so one of the five
        // allowed blocks is enough. It uses run 1.
        const QJsonObject loose = converge("ch1", 0.5, 5);
        QVERIFY2(loose["ok"].toBool(), qPrintable(loose["error"].toString()));
        QCOMPARE(at(loose, "result.converge.state").toString(), QString("converged"));
        QCOMPARE(at(loose, "result.converge.blocks").toInt(), 1);
        QVERIFY(at(loose, "result.converge.sem_percent").toDouble() < 0.5);

        // Three blocks bring the error down only to about 0.14 / √3 = 0.08 %, far above 0.001 %,
        // so the run ends at its maximum. That is still an ok reply; the state tells the two
        // endings apart.
        const QJsonObject fine = converge("ch1", 0.001, 3);
        QVERIFY2(fine["ok"].toBool(), qPrintable(fine["error"].toString()));
        const QJsonObject figures = at(fine, "result.converge").toObject();
        QCOMPARE(figures["state"].toString(), QString("max reached"));
        QCOMPARE(figures["blocks"].toInt(), 3);
        QVERIFY(figures["ended"].toBool());
        // The standard error of the mean of a correlated signal, sd · √(2 · integral time /
        // averaging time), with three 1 s blocks as averaging time. An estimate from so short a
        // record scatters, so it may be off by half.
        const double sem = noise.sd * std::sqrt(2 * noise.integralSeconds / 3);
        QVERIFY2(std::abs(figures["sem"].toDouble() / sem - 1) < 0.5,
                 qPrintable(QString::number(figures["sem"].toDouble())));
        // The loose request used run 1 and this one runs 2, 3 and 4, which leaves 5 in the field.
        QCOMPARE(at(fine, "result.block.run").toString(), QString("4"));
        QCOMPARE(at(c.call("get", {{"keys", QJsonArray{"run"}}}), "result.run").toString(),
                 QString("5"));
        QVERIFY(c.eventNames().contains("converge"));

        // Channel 2 is off, so the quantity is found missing only once a block is there. The
        // request therefore succeeds with the reason under "stopped", and the one block it took
        // moves the run number from 5 to 6.
        const QJsonObject absent = converge("ch2", 1, 3);
        QVERIFY2(absent["ok"].toBool(), qPrintable(absent["error"].toString()));
        QVERIFY2(at(absent, "result.converge.stopped").toString().contains("not acquired"),
                 qPrintable(QJsonDocument(absent).toJson()));
        QCOMPARE(at(c.call("get", {{"keys", QJsonArray{"run"}}}), "result.run").toString(),
                 QString("6"));

        // A target of zero is refused with an error reply, unlike the missing quantity above.
        const QJsonObject zero = converge("ch1", 0, 3);
        QVERIFY2(zero["error"].toString().contains("target must be a percentage"),
                 qPrintable(zero["error"].toString()));
    }

    void badInputIsAnsweredAndTheConnectionGoesOn_data() {
        // Each row is one raw line with its newline and a part of the error text expected for it.
        // The newline matters: without it the server would have no complete line to answer.
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error");
        QTest::newRow("malformed") << QByteArray("{\"id\": 1, \"cmd\": \n") << "not JSON";
        QTest::newRow("unknown command") << QByteArray("{\"cmd\":\"rm\"}\n") << "unknown command";
        QTest::newRow("wrong type")
            << QByteArray("{\"cmd\":\"set\",\"args\":{\"fields\":{\"rate\":[]}}}\n")
            << "takes a string";
        QTest::newRow("refused field")
            << QByteArray("{\"cmd\":\"set\",\"args\":{\"fields\":{\"prefix\":\"../x\"}}}\n")
            << "file name part";
        // Three times the limit in one line, with a single newline at the very end, so the server
        // has to get past the whole of it before it can serve the next request.
        QTest::newRow("oversized")
            << "{\"cmd\":\"status\",\"id\":\"" + QByteArray(3 * kMaxLineBytes, 'x') + "\"}\n"
            << "longer than";
        // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a valid second byte.
        QTest::newRow("not UTF-8") << QByteArray("\xc3\x28\n") << "not JSON";
    }
    void badInputIsAnsweredAndTheConnectionGoesOn() {
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        Client c(name_);
        QVERIFY(c.connected());
        c.sendRaw(line);
        const QJsonObject reply = c.reply();
        // The default of true makes a reply without "ok", or no reply at all, fail the comparison.
        QCOMPARE(reply["ok"].toBool(true), false);
        QVERIFY2(reply["error"].toString().contains(error), qPrintable(reply["error"].toString()));
        // Also shows that the bad line got just one reply: a second error would be read here as
        // the answer to status and have no phase.
        QCOMPARE(at(c.call("status"), "result.phase").toString(), QString("Disconnected"));
        // The prefix keeps its default, so the refused "../x" never reached the field.
        QCOMPARE(target_->field("prefix"), QString("run_"));
    }

    // A client that writes far more than it lets be handled is closed; others are served.
    void aFloodClosesOnlyThatClient() {
        Client flood(name_);
        QVERIFY(flood.connected());
        // Every line is a valid, short request, so only the amount waiting can be the reason for
        // closing. The client reads none of the replies.
        QByteArray many;
        while (many.size() < 3 * ControlServer::kMaxPending)
            many += "{\"cmd\":\"status\"}\n";
        flood.sendRaw(many);
        // The wait runs the event loop, which both sends the rest of the flood and lets the server
        // read it.
        QVERIFY(
            QTest::qWaitFor([&] { return flood.socket.state() == QLocalSocket::UnconnectedState; },
                            korvane::testing::kPatienceMs));
        Client other(name_);
        QVERIFY(other.connected());
        QVERIFY(other.call("status")["ok"].toBool());
    }

    // A second program of the same user (a batch run, say) finds the socket answering: it
    // says so and leaves it alone, and the first goes on serving, also after the second ends.
    void aSecondProgramLeavesTheSocketAlone() {
        const QString path = socketPlace(name_).path;
        QCOMPARE(server_->fullServerName(), path);
        {
            // The inner scope ends the second server before the checks below, which show that its
            // destructor does not remove a socket file it never took over.
            ControlServer second(*target_, name_);
            QCOMPARE(second.listen(), "another program is listening on " + path);
        }
        QVERIFY(QFileInfo::exists(path));
        Client c(name_);
        QVERIFY(c.connected());
        QVERIFY(c.call("status")["ok"].toBool());
        // A socket file left by a program that ended without closing it is taken over.
        server_.reset();
        // The server that does own the socket removes the file when it goes.
        QVERIFY(!QFileInfo::exists(path));
        // bind() creates the socket file and close() does not remove it, so what remains is a file
        // on which nobody listens, just as after a program that was killed.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroed first, because the memcpy below copies the path without its terminating NUL.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        QCOMPARE(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
        QVERIFY(QFileInfo::exists(path));
        server_ = std::make_unique<ControlServer>(*target_, name_);
        QCOMPARE(server_->listen(), QString());
        Client again(name_);
        QVERIFY(again.connected());
        QVERIFY(again.call("status")["ok"].toBool());
    }

    // Each client holds a descriptor: past the cap a client is told so and closed, and the
    // program goes on serving the others and those that come once some have gone.
    void clientsPastTheCapAreRefused() {
        // The clients have to stay alive for their places to remain taken. They are held by
        // pointer because a QLocalSocket can be neither copied nor moved.
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < ControlServer::kMaxClients; ++i) {
            clients.push_back(std::make_unique<Client>(name_));
            QVERIFY(clients.back()->connected());
            // Served, so the server has taken it.
            QVERIFY(clients.back()->call("status")["ok"].toBool());
        }
        // Three in a row, so that a refused client is also shown not to upset the refusal of the
        // next.
        for (int i = 0; i < 3; ++i) {
            Client refused(name_);
            QVERIFY(refused.connected());
            // The refusal comes unasked: connecting itself succeeds, and the line is read without
            // any request having been sent.
            const QJsonObject line = refused.nextLine(20000);
            QCOMPARE(line["ok"].toBool(true), false);
            QCOMPARE(line["error"].toString(),
                     QString("too many clients (at most %1) - connection closed")
                         .arg(ControlServer::kMaxClients));
            QVERIFY(QTest::qWaitFor(
                [&] { return refused.socket.state() == QLocalSocket::UnconnectedState; }, 10000));
        }
        // The oldest client is still served after the refusals.
        QVERIFY(clients.front()->call("status")["ok"].toBool());
        clients.pop_back();
        clients.pop_back();
        QTest::qWait(100); // the server hears of the two that left
        Client next(name_);
        QVERIFY(next.connected());
        QVERIFY(next.call("status")["ok"].toBool());
    }

    // The client goes while its block arrives: the block is processed and saved all the same.
    void aClientVanishingMidRunLeavesTheRunGoing() {
        // The fields are set on the target directly, since no client is needed yet; setField()
        // returns an empty string when it accepts the value.
        QVERIFY(target_->setField("subtract", "0").isEmpty());
        QVERIFY(target_->setField("dir", tmp_->filePath("vanish")).isEmpty());
        QVERIFY(target_->setField("maintime", "2").isEmpty());
        QVERIFY(target_->setField("rate", "100").isEmpty());
        QVERIFY(target_->connectPort(board_->portPath()).accepted());
        QVERIFY(QTest::qWaitFor([&] { return session_->phase() == Phase::Idle; },
                                korvane::testing::kPatienceMs));
        {
            Client c(name_);
            QVERIFY(c.connected());
            QVERIFY(c.call("subscribe")["ok"].toBool());
            // Sent raw because call() would block until the run is over, and the client has to
            // leave before that.
            c.sendRaw("{\"id\":1,\"cmd\":\"acquire_sample\",\"args\":{\"wait\":true}}\n");
            // Waiting for the SampleRun phase makes sure that the client goes during the run and
            // not before it starts.
            QVERIFY(QTest::qWaitFor([&] { return session_->phase() == Phase::SampleRun; },
                                    korvane::testing::kPatienceMs));
            // abort() drops the connection at once, as when a script is killed.
            c.socket.abort();
        }
        QVERIFY(QTest::qWaitFor([&] { return session_->phase() == Phase::Idle; },
                                korvane::testing::kPatienceMs));
        // The default prefix "run_" and run number 1 make up the start of the file name.
        const QStringList saved = QDir(tmp_->filePath("vanish")).entryList({"run_1_*.txt"});
        QVERIFY2(!saved.isEmpty(),
                 qPrintable(QDir(tmp_->filePath("vanish")).entryList().join(",")));
        Client after(name_);
        QVERIFY(after.connected());
        const QJsonObject last = after.call("last_result")["result"].toObject();
        // 100 lines per second for 2 s: the block is complete although its client left early.
        QCOMPARE(at(last, "block.lines_received").toInteger(), 200);
        QVERIFY(at(last, "files.ok").toBool());
    }

private:
    // Members are destroyed in reverse order, so even without cleanup() the server would go before
    // the target, the target before the session, and the directory last.
    std::unique_ptr<QTemporaryDir> tmp_;
    std::unique_ptr<sim::SimulatedBoard> board_;
    std::unique_ptr<AcquisitionSession> session_;
    std::unique_ptr<HeadlessTarget> target_;
    std::unique_ptr<ControlServer> server_;
    QString name_;
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestControlSocket)
#include "test_control_socket.moc"
