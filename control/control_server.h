// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The local control socket: a per-user QLocalServer (in a folder only the user can open, and a
// peer of another user is refused) speaking JSON lines (request_reader.h) to the target's fields
// and requests, and sending the session's events to the clients that subscribed. A client is closed
// when it floods (more than kMaxPending bytes of requests not yet handled, or more than kMaxUnsent
// bytes of replies and events it does not read); a client that goes away leaves any run
// going on. Thread contract: the thread of the target's session only.

#include "control/control_target.h"
#include "control/request_reader.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace korvane::automation {

class ControlServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kMaxPending = 1024 * 1024;
    static constexpr qint64 kMaxUnsent = 8 * 1024 * 1024;
    static constexpr int kLinesPerTurn = 64; // then the event loop gets a turn
    static constexpr int kMaxWaits = 16;     // acquire requests waiting per client
    static constexpr int kMaxClients = 64;   // then a client is told so and closed

    ControlServer(ControlTarget& target, QString name, QObject* parent = nullptr);
    ~ControlServer() override;

    // Listens on the name at its place (socket_name.h); a stale socket left by a crash is
    // removed, one that answers belongs to another running program and is left alone.
    // Returns why it could not listen.
    QString listen();
    QString name() const { return name_; }
    QString fullServerName() const;

    // What the last block and the save after it gave, as last_result returns it.
    QJsonObject lastResult() const;

private:
    struct Client {
        QPointer<QLocalSocket> socket;
        LineSplitter lines;
        bool subscribed = false;
        bool scheduled = false; // a turn of the event loop is asked for its next lines
    };
    struct Wait {
        Client* client;
        QJsonValue id;
    };

    void onNewConnection();
    void refuse(QLocalSocket* socket, const QString& why);
    void readClient(Client* client);
    void handle(Client* client, const Request& request);
    QJsonValue status() const;
    void send(Client* client, const QByteArray& line);
    void broadcast(const QString& event, const QJsonObject& data);
    void dropClient(Client* client);
    void checkRunEnded();

    ControlTarget& target_;
    QString name_;
    QLocalServer* server_ = nullptr;
    std::vector<std::unique_ptr<Client>> clients_;
    std::vector<Wait> waits_;
    // Calibration requests answered when the session's worker has written, listed or read,
    // by the session's ticket: the window asks too, and its replies are not ours.
    struct CalWait {
        Wait wait;
        QJsonObject result; // what the reply says besides the session's outcome
    };
    std::map<quint64, CalWait> calWaits_;
    std::optional<CalWait> takeCalWait(quint64 ticket);
    void handleCalibration(Client* client, const Request& request);
    bool runTracked_ = false; // a run some client waits on is in flight
    QJsonObject lastBlock_, lastFiles_, lastRecord_;
};

} // namespace korvane::automation
