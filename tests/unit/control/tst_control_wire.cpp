// SPDX-License-Identifier: GPL-3.0-or-later
// The control socket's wire: what a request line becomes (or which error it gets), how a
// byte stream is cut into lines with overlong ones dropped, how a field value is read, that
// the socket name cannot be steered into a path, and that figures travel at full precision.
#include "control/block_json.h"
#include "control/fields.h"
#include "control/request_reader.h"
#include "control/socket_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cmath>
#include <limits>

using namespace korvane;
using namespace korvane::automation;

// Feeds literal input to the request reader, the field rules, the line splitter, the socket naming
// and the block writer, and compares what they return; no socket is opened. A table test is a pair
// of slots: the `_data` slot fills the rows, and Qt Test runs the slot of the same name once per
// row, where QFETCH reads the columns by name. Most tests depend on their arguments alone. The
// socket folder test also needs a file tree and two environment variables, which it sets up before
// the call and restores on the way out. The splitter test is one sequence over a single object, so
// its steps cannot be reordered.
class TestControlWire : public QObject {
    Q_OBJECT
private slots:
    void requestsAreReadOrRefused_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("error"); // empty: read; otherwise a part of the error
        QTest::addColumn<QString>("id");    // the id the reply carries, compact JSON
        // The explicit QString conversions matter: Qt Test asserts when a streamed value is not of
        // the type its column was declared with, and a bare `const char*` would not match.
        auto row = [](const char* name, const QByteArray& line, const char* error, const char* id) {
            QTest::newRow(name) << line << QString(error) << QString(id);
        };
        row("status", R"({"id":1,"cmd":"status"})", "", "1");
        row("string id and empty args", R"({"id":"a","cmd":"ports","args":{}})", "", "\"a\"");
        row("no id", R"({"cmd":"stop"})", "", "null");
        // A sender that ends lines with CR LF leaves the CR behind once the line is cut at the
        // feed, so a trailing one must not spoil the request.
        row("carriage return", "{\"id\":2,\"cmd\":\"status\"}\r", "", "2");
        row("not JSON", R"({"id":1,"cmd":)", "not JSON", "null");
        // The length is given because the bytes include a zero: without it the QByteArray would
        // end after two bytes and the brace would not be tested.
        row("binary", QByteArray("\xff\xfe\x00{", 4), "not JSON", "null");
        row("array", R"([1,2])", "JSON object", "null");
        // Here the id itself is what is refused, so the reply falls back to null. In the refused
        // rows that follow with a plain id, that id must come back with the error, so that a
        // client can tell which request failed.
        row("object id", R"({"id":{},"cmd":"status"})", "\"id\"", "null");
        row("unknown command", R"({"id":3,"cmd":"format_disk"})", "unknown command", "3");
        row("cmd a number", R"({"id":3,"cmd":7})", "\"cmd\" must be a string", "3");
        row("extra member", R"({"id":3,"cmd":"status","x":1})", "unknown member", "3");
        row("args an array", R"({"id":4,"cmd":"status","args":[]})", "\"args\"", "4");
        row("argument not taken", R"({"id":4,"cmd":"status","args":{"port":"x"}})",
            "takes no argument", "4");
        row("port a number", R"({"id":5,"cmd":"connect","args":{"port":5}})", "\"port\"", "5");
        row("wait a string", R"({"id":6,"cmd":"acquire_sample","args":{"wait":"yes"}})", "\"wait\"",
            "6");
        row("set without fields", R"({"id":7,"cmd":"set","args":{}})", "fields", "7");
        row("set unknown field", R"({"id":7,"cmd":"set","args":{"fields":{"baud":"9600"}}})",
            "unknown field", "7");
        row("set box from an array", R"({"id":7,"cmd":"set","args":{"fields":{"c1":[1]}}})",
            "takes a string", "7");
        row("set prefix from a number", R"({"id":7,"cmd":"set","args":{"fields":{"prefix":1}}})",
            "not a number", "7");
        // One bad key refuses the whole request, even though "rate" beside it is a known field.
        row("get unknown key", R"({"id":8,"cmd":"get","args":{"keys":["rate","nope"]}})",
            "unknown field", "8");
        row("calibration point",
            R"({"id":9,"cmd":"calibration_point","args":{"velocity":3,"ambient":21.5,"wait":true}})",
            "", "9");
        row("calibration point without air",
            R"({"id":9,"cmd":"calibration_point","args":{"velocity":3}})", "needs \"ambient\"",
            "9");
        row("calibration velocity a string",
            R"({"id":9,"cmd":"calibration_point","args":{"velocity":"3","ambient":20}})",
            "\"velocity\" must be a number", "9");
        // Channel and temperature are acceptable here, which leaves the missing member as the
        // thing to report.
        row("calibration save without a probe",
            R"({"id":9,"cmd":"calibration_save","args":{"channel":3,"wire_temperature":250}})",
            "needs \"probe\"", "9");
        // Zero is the value just below the accepted range of 1 to 16.
        row("calibration channel 0",
            R"({"id":9,"cmd":"calibration_use","args":{"channel":0,"path":"a"}})",
            "whole number from 1 to 16", "9");
        // The two arguments are alternatives: giving both is an error, and neither takes
        // precedence.
        row("calibration air twice",
            R"({"id":9,"cmd":"calibration_air","args":{"celsius":20,"channel":2}})", "one of them",
            "9");
        row("calibration argument unknown",
            R"({"id":9,"cmd":"calibration_list","args":{"dir":"/"}})", "takes no argument", "9");
        // The run of letters alone is as long as the limit, so the JSON around it pushes the line
        // over. "status" takes no argument either; expecting the length error shows that length is
        // judged before content.
        row("oversized",
            "{\"cmd\":\"status\",\"args\":{\"x\":\"" + QByteArray(kMaxLineBytes, 'a') + "\"}}",
            "longer than", "null");
    }
    void requestsAreReadOrRefused() {
        QFETCH(QByteArray, line);
        QFETCH(QString, error);
        QFETCH(QString, id);
        const ReadResult read = readRequest(line);
        QCOMPARE(read.request.has_value(), error.isEmpty());
        // An accepted row expects the empty text, which any string contains, so this check only
        // bears on the refused rows.
        QVERIFY2(read.error.contains(error), qPrintable(read.error));
        // The id sits in the request when there is one, and in the result itself when the line was
        // refused.
        const QJsonValue replyId = read.request ? read.request->id : read.id;
        // QJsonDocument holds an object or an array but no bare value, so the id is wrapped in an
        // array to be printed: the string id a is compared as ["a"], which also tells it from a
        // number.
        QCOMPARE(
            QString::fromUtf8(QJsonDocument(QJsonArray{replyId}).toJson(QJsonDocument::Compact)),
            "[" + id + "]");
    }

    // What set and get carry: texts as the settings file writes them.
    void setFieldsBecomeTexts() {
        const ReadResult read = readRequest(
            R"({"cmd":"set","args":{"fields":{"rate":400,"c3":false,"cal_2":0.000157,"prefix":"p_"}}})");
        QVERIFY(read.request);
        // The order differs from the request because QJsonObject keeps its keys sorted. False
        // becomes "0", and 0.000157 must stay in plain decimals, as the exponent form is refused
        // for a factor (see the 1e-3 row in fieldRefusals_data).
        const QList<QPair<QString, QString>> expected{
            {"c3", "0"}, {"cal_2", "0.000157"}, {"prefix", "p_"}, {"rate", "400"}};
        QCOMPARE(read.request->fields, expected);
        // A value of the wrong JSON type gives an error and leaves the text empty, so the two
        // results are checked together.
        QCOMPARE(fieldText("rate", QJsonValue(true)).text, QString());
        QVERIFY(!fieldText("rate", QJsonValue(true)).error.isEmpty());
    }

    // The key selects the rule the text is held to, so the same character can pass in one field
    // and fail in another: a minus sign is refused for rate but taken for cal_1, and a slash is
    // refused in prefix but taken in dir.
    void fieldRefusals_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("taken");
        QTest::newRow("rate digits") << "rate"
                                     << "400" << true;
        QTest::newRow("rate with a sign") << "rate"
                                          << "-400" << false;
        QTest::newRow("factor") << "cal_1"
                                << "-0.5" << true;
        QTest::newRow("factor with a letter") << "cal_1"
                                              << "1e-3" << false;
        QTest::newRow("box two") << "c1"
                                 << "2" << false;
        QTest::newRow("filter") << "filttype"
                                << "highpass" << true;
        QTest::newRow("filter unknown") << "filttype"
                                        << "bandpass" << false;
        QTest::newRow("prefix") << "prefix"
                                << "trav_y5." << true;
        QTest::newRow("prefix slash") << "prefix"
                                      << "../x" << false;
        QTest::newRow("prefix backslash") << "prefix"
                                          << "a\\b" << false;
        // Two dots in a row are refused even between letters, while the single dot in "trav_y5."
        // is fine.
        QTest::newRow("prefix dot dot") << "prefix"
                                        << "a..b" << false;
        QTest::newRow("dir with slashes") << "dir"
                                          << "/data/run 1" << true;
        QTest::newRow("dir with a star") << "dir"
                                         << "/data/*" << false;
        QTest::newRow("comment two lines") << "comment"
                                           << "a\nb" << false;
    }
    void fieldRefusals() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(bool, taken);
        QCOMPARE(fieldRefusal(key, text).isEmpty(), taken);
    }

    void linesAreCutAndOverlongOnesDropped() {
        LineSplitter splitter;
        // The chunk holds one whole line and the start of a second. The second call to next() must
        // give nothing yet keep the fragment, which the following append completes.
        splitter.append("{\"a\":1}\n{\"b\"");
        QCOMPARE(splitter.next(), std::optional<QByteArray>("{\"a\":1}"));
        QCOMPARE(splitter.next(), std::nullopt);
        splitter.append(":2}\n");
        QCOMPARE(splitter.next(), std::optional<QByteArray>("{\"b\":2}"));
        // An overlong line in pieces without a feed is dropped up to its feed, once reported,
        // and the buffer does not grow with it.
        for (int i = 0; i < 5; ++i) {
            // Five halves make about two and a half times the limit with no feed among them, so
            // the limit is crossed inside the loop and the later pieces arrive while the line is
            // already being dropped.
            splitter.append(QByteArray(kMaxLineBytes / 2, 'x'));
            QCOMPARE(splitter.next(), std::nullopt);
            QVERIFY(splitter.buffered() <= kMaxLineBytes + 2);
        }
        // Taking the report clears it, hence the opposite answers of two calls in a row.
        QVERIFY(splitter.takeOverflow());
        QVERIFY(!splitter.takeOverflow());
        // The first feed ends the dropped line. Its tail "xxx" must not surface as a line of its
        // own, so next() goes straight to "next".
        splitter.append("xxx\nnext\n");
        QCOMPARE(splitter.next(), std::optional<QByteArray>("next"));
        // A line exactly at the limit is kept.
        splitter.append(QByteArray(kMaxLineBytes, 'y') + "\n");
        // The feed is not part of the returned line, so the size equals the limit and is not one
        // more.
        QCOMPARE(splitter.next()->size(), kMaxLineBytes);
        QVERIFY(!splitter.takeOverflow());
    }

    void socketNameStaysAName_data() {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "anna"
                               << "korvane-anna";
        // Separators and leading dots vanish and the letters close up, so the result has no slash
        // left that could lead to another folder.
        QTest::newRow("path") << "../../etc/x"
                              << "korvane-etcx";
        QTest::newRow("absolute") << "/tmp/sock"
                                  << "korvane-tmpsock";
        QTest::newRow("empty") << ""
                               << "korvane-user";
        QTest::newRow("dots") << "a..b"
                              << "korvane-a_b";
        // The user part is cut to 64 characters, 72 with the prefix. A Unix socket address has
        // room for only about a hundred bytes of path, and the folder has to fit in it as well.
        QTest::newRow("long") << QString(200, 'u') << "korvane-" + QString(64, 'u');
    }
    void socketNameStaysAName() {
        QFETCH(QString, user);
        QFETCH(QString, name);
        QCOMPARE(socketName(user), name);
    }

#ifndef Q_OS_WIN
    // The socket lives where no one else can make its path first: the runtime folder when it
    // is the user's own and closed, else a folder of the program's own that must be so too.
    void socketPlaceIsAFolderOfTheUsersOwn_data() {
        QTest::addColumn<QString>("runtime"); // "ok", "open" (mode 0755), "none"
        QTest::addColumn<QString>("own");     // the korvane-<uid> folder: "absent", "ok",
                                              // "open", "link", "file"
        QTest::addColumn<QString>("where");   // "runtime", "own" or the start of the error
        QTest::newRow("runtime folder") << "ok"
                                        << "absent"
                                        << "runtime";
        QTest::newRow("no runtime folder: one made") << "none"
                                                     << "absent"
                                                     << "own";
        QTest::newRow("no runtime folder: one there") << "none"
                                                      << "ok"
                                                      << "own";
        // An unsuitable runtime folder is no error in itself, it only moves the choice on to the
        // own folder. An unsuitable own folder, as in the rows below, ends in an error because
        // nothing is left to fall back on.
        QTest::newRow("an open runtime folder is passed over") << "open"
                                                               << "ok"
                                                               << "own";
        QTest::newRow("an open own folder") << "none"
                                            << "open"
                                            << "the socket's folder is not safe";
        QTest::newRow("a link as own folder") << "none"
                                              << "link"
                                              << "the socket's folder is not safe";
        QTest::newRow("a file as own folder") << "none"
                                              << "file"
                                              << "the socket's folder is not safe";
    }
    void socketPlaceIsAFolderOfTheUsersOwn() {
        QFETCH(QString, runtime);
        QFETCH(QString, own);
        QFETCH(QString, where);
        QTemporaryDir tmp;
        QVERIFY(tmp.isValid());
        const QByteArray oldTmp = qgetenv("TMPDIR"), oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        // QVERIFY and QCOMPARE return from the function when they fail, so the variables are
        // restored by a guard and not at the end. It is declared after `tmp` and therefore runs
        // before the temporary folder is removed.
        const auto restore = qScopeGuard([&] {
            qputenv("TMPDIR", oldTmp);
            if (oldRuntime.isEmpty())
                qunsetenv("XDG_RUNTIME_DIR");
            else
                qputenv("XDG_RUNTIME_DIR", oldRuntime);
        });
        const QString runtimeDir = tmp.filePath("run"), tempDir = tmp.filePath("tmp");
        QVERIFY(QDir().mkpath(tempDir));
        qputenv("TMPDIR", QFile::encodeName(tempDir));
        // This must be the same name socketPlace() forms, effective user id included, or the
        // folder, link or file prepared below would not be the one it meets.
        const QString ownDir = tempDir + QString("/korvane-%1").arg(::geteuid());
        if (runtime == "none") {
            qunsetenv("XDG_RUNTIME_DIR");
        } else {
            QVERIFY(QDir().mkpath(runtimeDir));
            // The mode is set explicitly because what mkpath() gives a new folder depends on the
            // umask of whoever runs the tests.
            QVERIFY(::chmod(QFile::encodeName(runtimeDir), runtime == "ok" ? 0700 : 0755) == 0);
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
        }
        if (own == "ok" || own == "open") {
            QVERIFY(QDir().mkpath(ownDir));
            QVERIFY(::chmod(QFile::encodeName(ownDir), own == "ok" ? 0700 : 0755) == 0);
        } else if (own == "link") {
            QVERIFY(QDir().mkpath(tmp.filePath("elsewhere")));
            // The link's target is an ordinary folder of the same user, so the refusal has to come
            // from the link itself.
            QVERIFY(QFile::link(tmp.filePath("elsewhere"), ownDir));
        } else if (own == "file") {
            QFile file(ownDir);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Called only now, since the outcome depends on the variables and folders set up above.
        const SocketPlace place = socketPlace("korvane-anna");
        if (where == "runtime" || where == "own") {
            QCOMPARE(place.error, QString());
            QCOMPARE(place.path, (where == "runtime" ? runtimeDir : ownDir) + "/korvane-anna");
            struct stat st {};
            // lstat() does not follow links, so a link in the folder's place would fail the
            // directory check below instead of passing as its target.
            QCOMPARE(::lstat(QFile::encodeName(QFileInfo(place.path).path()), &st), 0);
            QVERIFY(S_ISDIR(st.st_mode));
            // The mask drops the file type bits. In the "absent" row that expects "own", the
            // folder was made by the call itself, so this also checks the mode it was created
            // with.
            QCOMPARE(st.st_mode & 0777, mode_t(0700));
        } else {
            QVERIFY(place.path.isEmpty());
            QVERIFY2(place.error.startsWith(where), qPrintable(place.error));
            QVERIFY2(place.error.contains(ownDir), qPrintable(place.error));
        }
    }
#endif

    // The figures of a block read back to the very same doubles; an undefined one is null.
    void blockFiguresKeepFullPrecision() {
        auto result = std::make_shared<BlockResult>();
        result->hasData = true;
        // The lists run in parallel by position and not by channel number: index 1 holds the
        // figures of channel 3.
        result->actualChans = {1, 3};
        result->averages = {0.1 + 0.2, 1.0 / 3.0};
        // The hard cases for printing: the next double above 1.0, which differs only in its last
        // bit, and the smallest positive double, which would turn into 0 if rounded away.
        result->stdevs = {std::nextafter(1.0, 2.0), 5e-324};
        result->mins = {-1e300, 0};
        result->maxes = {1e300, 0};
        // JSON has no notation for NaN, so the undefined figure has to travel as null.
        result->intermittency = {std::numeric_limits<double>::quiet_NaN(), 0.5};
        result->raw.time = {0, 0.01};
        ProcessedBlock block;
        block.result = result;
        block.linesExpected = 100;
        block.linesReceived = 99;
        block.runText = "7";
        // The object goes through text and back because digits would be lost in the writing, which
        // a look at the object alone could not show.
        const QByteArray text = QJsonDocument(blockJson(block)).toJson(QJsonDocument::Compact);
        const QJsonObject back = QJsonDocument::fromJson(text).object();
        // The test sets no kind, so "sample" is what a default-made block reports.
        QCOMPARE(back["kind"].toString(), QString("sample"));
        QCOMPARE(back["lines_received"].toInteger(), 99);
        QCOMPARE(back["lines_expected"].toInteger(), 100);
        QCOMPARE(back["run"].toString(), QString("7"));
        for (int k = 0; k < 2; ++k) {
            QCOMPARE(back["mean"][k].toDouble(), result->averages[k]);
            QCOMPARE(back["sd"][k].toDouble(), result->stdevs[k]);
        }
        QVERIFY(back["intermittency"][0].isNull());
        // Looks at the digits themselves, since QCOMPARE allows doubles a small relative
        // difference: 0.1 + 0.2 written as 0.3 would pass the loop above but not this line.
        QVERIFY(text.contains("0.30000000000000004"));
    }
};

// Runs the slots without an application object, so a test added here cannot rely on an event loop.
// The moc include after it is needed because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TestControlWire)
#include "tst_control_wire.moc"
