// SPDX-License-Identifier: GPL-3.0-or-later
// A control-socket client for the Windows check (Python is not there under Wine): sends the
// requests of a file, one JSON object a line, each after the reply to the last, and prints
// every reply line, and events (after a subscribe) to standard error. {"wait": "connected",
// "timeout": S} polls status until the board is connected and the window idle. Exit code 0 when
// every request succeeded.
//   korvane-check-client SOCKET_NAME REQUESTS.jsonl
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>

#include <cstdio>

namespace {

QLocalSocket socket;
int nextId = 0;

// The reply to one request (events go to standard error); a null object when none came in time.
QJsonObject call(QJsonObject request, int timeoutMs) {
    request["id"] = ++nextId;
    socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    socket.flush();
    const QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        while (socket.canReadLine()) {
            const QByteArray line = socket.readLine();
            const QJsonObject reply = QJsonDocument::fromJson(line).object();
            if (reply.contains("event")) // after a subscribe: what the program did meanwhile
                std::fprintf(stderr, "event %s", line.constData());
            else if (reply.value("id").toInt() == nextId)
                return reply;
        }
        if (socket.state() != QLocalSocket::ConnectedState)
            break;
        socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return {};
}

void print(const QJsonObject& reply) {
    std::printf("%s\n", QJsonDocument(reply).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: korvane-check-client SOCKET_NAME REQUESTS.jsonl\n");
        return 2;
    }
    QFile requests(QString::fromLocal8Bit(argv[2]));
    if (!requests.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 2;
    }
    // The program may still be starting.
    const QDeadlineTimer connectBy(120000);
    while (true) {
        socket.connectToServer(QString::fromLocal8Bit(argv[1]));
        if (socket.waitForConnected(2000))
            break;
        if (connectBy.hasExpired()) {
            std::fprintf(stderr, "no control socket %s: %s\n", argv[1],
                         qPrintable(socket.errorString()));
            return 1;
        }
        QThread::msleep(500);
    }
    int failed = 0;
    while (!requests.atEnd()) {
        const QByteArray line = requests.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonObject request = QJsonDocument::fromJson(line).object();
        if (request.contains("wait")) {
            const QDeadlineTimer by(request.value("timeout").toInt(60) * 1000);
            QJsonObject reply;
            bool ready = false;
            while (!ready && !by.hasExpired()) {
                reply = call(QJsonObject{{"cmd", "status"}}, 10000);
                const QJsonObject status = reply.value("result").toObject();
                ready = status.value("connected").toBool() &&
                        status.value("phase").toString() == QLatin1String("Idle");
                if (!ready)
                    QThread::msleep(500);
            }
            print(reply);
            failed += ready ? 0 : 1;
            continue;
        }
        QJsonObject send = request;
        send.remove("timeout"); // the client's own
        const QJsonObject reply = call(send, request.value("timeout").toInt(300) * 1000);
        print(reply);
        failed += reply.value("ok").toBool() ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
