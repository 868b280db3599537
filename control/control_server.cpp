// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/control_server.h"

#include "control/block_json.h"
#include "control/fields.h"
#include "control/socket_name.h"
#include "session/version.h"

#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cmath>

namespace korvane::automation {

namespace {

QJsonObject button(const ButtonState& state) {
    return {{"enabled", state.enabled}, {"text", state.text}};
}

// The phases during which a waiting client must not be answered yet. Processing and Saving count
// too: the samples are in by then, but the block and the files that go into the reply may not be.
bool timedRunPhase(Phase phase) {
    return phase == Phase::ZeroRun || phase == Phase::SampleRun || phase == Phase::Stopping ||
           phase == Phase::Processing || phase == Phase::Saving;
}

} // namespace

// Wires the session and the converged run to the clients before any of them can connect. The
// handlers do three jobs: pass events to subscribers, keep the latest block, files and record for
// lastResult, and answer requests whose outcome arrives later than the call that started them. The
// socket itself is opened by listen.
ControlServer::ControlServer(ControlTarget& target, QString name, QObject* parent)
    : QObject(parent), target_(target), name_(std::move(name)) {
    AcquisitionSession* session = &target_.session();
    QObject::connect(session, &AcquisitionSession::phaseChanged, this, [this](Phase phase) {
        broadcast("phase", {{"phase", phaseName(phase)}});
    });
    // The end of one run is not yet the end of a converged run, which takes several blocks;
    // checkRunEnded holds the answers back while that one is active.
    QObject::connect(session, &AcquisitionSession::runEnded, this,
                     [this](const RunEnd&) { checkRunEnded(); });
    QObject::connect(session, &AcquisitionSession::progress, this, [this](int percent) {
        broadcast("progress", {{"percent", percent}});
    });
    QObject::connect(&target_.convergedRun(), &ConvergedRun::progressed, this,
                     [this](const ConvergeOutcome& o) { broadcast("converge", convergeJson(o)); });
    QObject::connect(&target_.convergedRun(), &ConvergedRun::ended, this,
                     [this](const ConvergeOutcome& o) {
                         // The event goes out before the waiting requests are answered, so a
                         // subscribed client that also waits gets the final figures first and the
                         // reply after them.
                         broadcast("converge", convergeJson(o));
                         checkRunEnded();
                     });
    QObject::connect(session, &AcquisitionSession::panes, this, [this](const PaneOps& ops) {
        for (const PaneOp& op : ops) {
            switch (op.kind) {
            case PaneOp::Kind::Append:
                broadcast("status", {{"text", op.text}});
                break;
            case PaneOp::Kind::Highlighted:
                broadcast("status", {{"text", op.text}, {"highlight", true}});
                break;
            case PaneOp::Kind::Clear:
                broadcast("status", {{"clear", true}});
                break;
            case PaneOp::Kind::Figure: // told by the progress signal
                break;
            }
        }
    });
    QObject::connect(session, &AcquisitionSession::blockProcessed, this,
                     [this](const ProcessedBlock& block) {
                         // Stored before it is broadcast, so a client that asks for the last
                         // result on hearing the event gets this same block. A block without a
                         // result replaces the stored one with an empty object.
                         lastBlock_ = blockJson(block);
                         // A new zero or sample block makes the stored files and record outdated:
                         // they belong to the run before. Clearing them keeps lastResult from
                         // pairing this block with another run's files. View blocks leave both in
                         // place.
                         if (block.result && !block.result->viewing) {
                             lastFiles_ = {};
                             lastRecord_ = {};
                         }
                         broadcast("block", lastBlock_);
                     });
    QObject::connect(session, &AcquisitionSession::filesSaved, this,
                     [this](const SaveOutcome& outcome) {
                         lastFiles_ = savedJson(outcome);
                         broadcast("files", lastFiles_);
                     });
    // A run that did not start after all: those waiting for it hear why, not a result.
    QObject::connect(session, &AcquisitionSession::startRefused, this,
                     [this](const QString& reason) {
                         if (!runTracked_)
                             return;
                         // The flag and the list are reset before anything is sent, so a later
                         // runEnded finds nothing to answer and no request gets two replies.
                         runTracked_ = false;
                         for (const Wait& wait : std::exchange(waits_, {}))
                             send(wait.client, errorLine(wait.id, reason));
                     });
    QObject::connect(session, &AcquisitionSession::calibrationSaved, this,
                     [this](quint64 ticket, const QString& path, const QString& error) {
                         // The signal also comes for saves that were not asked for over the
                         // socket. Their tickets are not in calWaits_, and they are passed over.
                         const std::optional<CalWait> cal = takeCalWait(ticket);
                         if (!cal)
                             return;
                         // The fit figures were put aside when the save was asked for; the path is
                         // known now and completes them. On an error the client gets the error
                         // text alone, without the figures.
                         QJsonObject result = cal->result;
                         result["path"] = path;
                         send(cal->wait.client, error.isEmpty() ? replyLine(cal->wait.id, result)
                                                                : errorLine(cal->wait.id, error));
                     });
    QObject::connect(session, &AcquisitionSession::calibrationsListed, this,
                     [this](quint64 ticket, const std::vector<hotwire::CalibrationEntry>& entries) {
                         const std::optional<CalWait> cal = takeCalWait(ticket);
                         if (!cal)
                             return;
                         QJsonArray list;
                         for (const hotwire::CalibrationEntry& e : entries) {
                             QJsonObject o{{"path", e.path}};
                             // An entry that could not be read stays in the list with its path and
                             // error, so one bad file does not hide the others or fail the
                             // request.
                             if (e.calibration) {
                                 o["probe"] = e.calibration->probe;
                                 o["channel"] = e.calibration->channel;
                                 o["created"] = e.calibration->created.toString(Qt::ISODate);
                                 o["fit"] = hotwire::fitName(e.calibration->fit);
                             } else {
                                 o["error"] = e.error;
                             }
                             list.append(o);
                         }
                         send(cal->wait.client, replyLine(cal->wait.id, list));
                     });
    QObject::connect(session, &AcquisitionSession::calibrationUsed, this,
                     [this](quint64 ticket, int, const QString&, const QString& error) {
                         if (const std::optional<CalWait> cal = takeCalWait(ticket))
                             send(cal->wait.client, error.isEmpty()
                                                        ? replyLine(cal->wait.id, true)
                                                        : errorLine(cal->wait.id, error));
                     });
    QObject::connect(session, &AcquisitionSession::recordSaved, this,
                     [this](const RecordOutcome& outcome) {
                         lastRecord_ = recordJson(outcome);
                         broadcast("record", lastRecord_);
                     });
}

// Aborting emits disconnected, whose handler merely queues dropClient. So clients_ does not change
// while this loop walks it, and the queued calls are discarded along with this object, their
// context.
ControlServer::~ControlServer() {
    for (const auto& client : clients_)
        if (client->socket)
            client->socket->abort();
}

// Returns an empty string once the server listens, otherwise the text to show. The order matters:
// find the place, make sure nobody answers there, bind, and remove a leftover socket only if
// binding fails because the address is in use.
QString ControlServer::listen() {
    const SocketPlace place = socketPlace(name_);
    if (!place.error.isEmpty())
        return place.error;
    // A socket that answers belongs to another running program: it is never removed, nor
    // replaced (a listen that binds elsewhere and renames over the path would do that).
    {
        // The inner block ends the probe's life before the server binds. The wait blocks the
        // calling thread for up to 500 ms when nothing answers quickly.
        QLocalSocket probe;
        probe.connectToServer(place.path);
        if (probe.waitForConnected(500))
            return QString("another program is listening on %1").arg(place.path);
    }
    server_ = new QLocalServer(this);
#ifdef Q_OS_WIN
    server_->setSocketOptions(QLocalServer::UserAccessOption);
#endif
    // On Unix the folder is the user's alone; the socket binds straight at its path.
    QObject::connect(server_, &QLocalServer::newConnection, this, &ControlServer::onNewConnection);
    if (server_->listen(place.path))
        return {};
    // Nobody answered the probe, so an address in use points to a leftover socket file, and one
    // more try follows its removal. Other errors, such as missing permission, go straight to the
    // error text and nothing is removed.
    if (server_->serverError() == QAbstractSocket::AddressInUseError) {
        QLocalServer::removeServer(place.path); // left by a program that ended without closing
        if (server_->listen(place.path))
            return {};
    }
    return server_->errorString();
}

QString ControlServer::fullServerName() const {
    return server_ ? server_->fullServerName() : QString();
}

// "block", "files" and "record" are present from the start, as empty objects until there is
// something to tell. "converge" appears only when the converged run has an outcome.
QJsonObject ControlServer::lastResult() const {
    QJsonObject result{{"block", lastBlock_}, {"files", lastFiles_}, {"record", lastRecord_}};
    if (const auto& o = target_.convergedRun().outcome())
        result["converge"] = convergeJson(*o);
    return result;
}

void ControlServer::onNewConnection() {
    // One newConnection signal can stand for several pending sockets, so the queue is emptied each
    // time.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        QString peer;
        // Tested before a Client exists and before readyRead is connected, so nothing another user
        // sends is ever read as a request.
        if (!peerIsThisUser(socket->socketDescriptor(), &peer)) {
            refuse(socket, QString("a client of another user (%1) is refused").arg(peer));
            continue;
        }
        // Every client holds a descriptor: past the cap they would run out, for the program
        // as a whole.
        if (clients_.size() >= std::size_t(kMaxClients)) {
            refuse(socket,
                   QString("too many clients (at most %1) - connection closed").arg(kMaxClients));
            continue;
        }
        auto client = std::make_unique<Client>();
        client->socket = socket;
        // The handlers may keep this pointer while the vector grows: growing moves the unique_ptr,
        // not the Client it owns. It is valid until dropClient erases the entry.
        Client* raw = client.get();
        clients_.push_back(std::move(client));
        QObject::connect(socket, &QLocalSocket::readyRead, this, [this, raw] { readClient(raw); });
        QObject::connect(socket, &QLocalSocket::disconnected, this, [this, raw] {
            // The signal can fire while readClient or send is still working with this client, so
            // the Client is freed on a later turn of the event loop. dropClient compares the
            // pointer before using it, so a client already dropped does no harm.
            QTimer::singleShot(0, this, [this, raw] { dropClient(raw); });
        });
    }
}

// The flush has to come before the abort, which discards whatever is still unwritten; the client
// would otherwise lose the reason. The id is empty because no request has been read.
void ControlServer::refuse(QLocalSocket* socket, const QString& why) {
    socket->write(errorLine({}, why));
    socket->flush();
    socket->abort();
    socket->deleteLater();
}

// Hands over the waiting request and forgets it, so a ticket is answered at most once.
std::optional<ControlServer::CalWait> ControlServer::takeCalWait(quint64 ticket) {
    const auto it = calWaits_.find(ticket);
    if (it == calWaits_.end())
        return std::nullopt; // asked by the window, or by a client that has gone
    CalWait cal = std::move(it->second);
    calWaits_.erase(it);
    return cal;
}

// Both waiting lists hold plain Client pointers, so their entries must go before the Client is
// freed; a run ending later would otherwise write through a dangling pointer. After this call the
// caller must not touch the client again.
void ControlServer::dropClient(Client* client) {
    std::erase_if(waits_, [client](const Wait& wait) { return wait.client == client; });
    // A calibration request of a client that left is answered to no one.
    std::erase_if(calWaits_,
                  [client](const auto& entry) { return entry.second.wait.client == client; });
    const auto it = std::find_if(clients_.begin(), clients_.end(),
                                 [client](const auto& c) { return c.get() == client; });
    if (it == clients_.end())
        return;
    if (QLocalSocket* socket = (*it)->socket) {
        // Cut off first, so that the abort below does not call back into the disconnected handler
        // and queue a second drop.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    clients_.erase(it);
}

// Runs on new data and also from its own timer, when readAll may well return nothing and the lines
// come from the buffer. A turn handles at most kLinesPerTurn lines, so one busy client cannot hold
// up the acquisition or the other clients.
void ControlServer::readClient(Client* client) {
    QLocalSocket* socket = client->socket;
    if (!socket)
        return;
    client->lines.append(socket->readAll());
    // Checked before any line is taken, so a flood is closed without running its requests. The
    // flush gives the error a chance to leave before dropClient aborts the socket, and the return
    // is needed because the client is gone.
    if (client->lines.buffered() > kMaxPending) {
        send(client, errorLine({}, "too many requests at once - connection closed"));
        socket->flush();
        dropClient(client);
        return;
    }
    for (int n = 0; n < kLinesPerTurn; ++n) {
        const std::optional<QByteArray> line = client->lines.next();
        // Asked before the test for a missing line, because an overlong request can be reported
        // while no complete line is ready. Its id is unknown, hence the empty one.
        if (client->lines.takeOverflow())
            send(client, errorLine({}, QString("request longer than %1 bytes").arg(kMaxLineBytes)));
        if (!line)
            return;
        if (line->trimmed().isEmpty())
            continue;
        const ReadResult read = readRequest(*line);
        if (read.request)
            handle(client, *read.request);
        else
            send(client, errorLine(read.id, read.error));
        // Handling a line may have closed the socket, for example when the reply went over the
        // limit in send. The Client still exists here, because send queues the drop, but its
        // remaining lines are not to be run.
        if (!client->socket || !socket->isOpen())
            return;
    }
    // More lines are waiting: the rest after the event loop had a turn.
    if (!client->scheduled) {
        // One queued turn is enough: readyRead may call this method again before the timer fires,
        // and without the flag each such call would add another timer.
        client->scheduled = true;
        QTimer::singleShot(0, this, [this, client] {
            // The client may have been dropped before the timer fired. The pointer is compared
            // with the live ones before it is used, since reading the flag through a freed one
            // would be undefined.
            const bool known = std::any_of(clients_.begin(), clients_.end(),
                                           [client](const auto& c) { return c.get() == client; });
            if (!known)
                return;
            client->scheduled = false;
            readClient(client);
        });
    }
}

QJsonValue ControlServer::status() const {
    AcquisitionSession& s = target_.session();
    // One snapshot serves all the entries below, so the button states belong together.
    const Controls c = s.controls();
    return QJsonObject{{"version", QString::fromLatin1(kProgramVersion)},
                       {"phase", phaseName(s.phase())},
                       {"connected", s.linkUp()},
                       {"run_in_flight", s.runInFlight()},
                       {"got_zeros", s.gotZeros()},
                       {"controls", QJsonObject{{"refresh", button(c.refresh)},
                                                {"reset", button(c.reset)},
                                                {"connect", button(c.connect)},
                                                {"zero", button(c.zero)},
                                                {"acq", button(c.acq)},
                                                {"stop", button(c.stop)},
                                                {"view", button(c.view)},
                                                {"open", button(c.open)},
                                                {"channel_boxes", c.channelBoxes}}}};
}

// Carries out one request. Most are answered before this returns; a run asked for with "wait" is
// answered from checkRunEnded or startRefused, and some calibration requests from the session's
// signals, by ticket.
void ControlServer::handle(Client* client, const Request& request) {
    const auto answer = [&](const Answer& a, const QJsonValue& result = true) {
        send(client,
             a.accepted() ? replyLine(request.id, result) : errorLine(request.id, a.refusal));
    };
    switch (request.command) {
    case Command::Status:
        send(client, replyLine(request.id, status()));
        return;
    case Command::Ports: {
        QJsonArray ports;
        for (const PortEntry& port : target_.portList())
            ports.append(QJsonObject{{"name", port.name}, {"description", port.description}});
        send(client, replyLine(request.id, ports));
        return;
    }
    case Command::Connect:
        answer(target_.connectPort(request.port));
        return;
    case Command::Disconnect:
        answer(target_.disconnectPort());
        return;
    case Command::Reset:
        answer(target_.resetBoard());
        return;
    case Command::Get: {
        QJsonObject fields;
        // An empty list of keys asks for all fields.
        for (const QString& key : request.keys.isEmpty() ? fieldKeys() : request.keys)
            fields.insert(key, target_.field(key));
        send(client, replyLine(request.id, fields));
        return;
    }
    case Command::Set: {
        // Every field up to the first refused one is set, as a user's edits would be.
        for (const auto& [key, text] : request.fields) {
            if (const QString refusal = target_.setField(key, text); !refusal.isEmpty()) {
                send(client, errorLine(request.id, refusal));
                return;
            }
        }
        send(client, replyLine(request.id, true));
        return;
    }
    case Command::AcquireZeros:
    case Command::AcquireSample:
    case Command::CalibrationPoint: {
        // The limit is per client and is tested before the run is started, so a request refused
        // here has no effect on the board. Requests that do not wait are not counted.
        if (request.wait && std::count_if(waits_.begin(), waits_.end(), [client](const Wait& w) {
                                return w.client == client;
                            }) >= kMaxWaits) {
            send(client, errorLine(request.id, "too many requests waiting for a run"));
            return;
        }
        // The order of the tests decides: zeros come first and ignore "converge"; any other
        // request with "converge" starts a converged run; without it the command picks a sample
        // run or a calibration point.
        const Answer a =
            request.command == Command::AcquireZeros ? target_.startZeroRun()
            : request.converge                       ? target_.startConvergedRun(*request.converge)
            : request.command == Command::AcquireSample
                ? target_.startSampleRun()
                : target_.takeCalibrationPoint(request.args.value("velocity").toDouble(),
                                               request.args.value("ambient").toDouble());
        // A refused start, or one whose client does not wait, is answered at once. "true" then
        // means that the run was accepted, not that it is finished.
        if (!a.accepted() || !request.wait) {
            answer(a);
            return;
        }
        // Registered only after the start was accepted. The check right after it covers a run that
        // is already over by now: its end signal found nothing to answer, and the client would
        // otherwise wait for a signal that has passed.
        waits_.push_back({client, request.id});
        runTracked_ = true;
        checkRunEnded();
        return;
    }
    case Command::StartView:
        answer(target_.startLiveView());
        return;
    case Command::StopView:
        answer(target_.stopLiveView());
        return;
    case Command::Stop:
        answer(target_.stopRun());
        return;
    case Command::LastResult:
        send(client, replyLine(request.id, lastResult()));
        return;
    case Command::Subscribe:
    case Command::Unsubscribe:
        client->subscribed = request.command == Command::Subscribe;
        send(client, replyLine(request.id, true));
        return;
    case Command::CalibrationPoints:
    case Command::CalibrationClear:
    case Command::CalibrationSave:
    case Command::CalibrationList:
    case Command::CalibrationUse:
    case Command::CalibrationAir:
        handleCalibration(client, request);
        return;
    }
}

// Points, clear and air are answered at once. Save, list and use return a ticket from the session,
// and the request waits in calWaits_ until the signal with that ticket comes.
void ControlServer::handleCalibration(Client* client, const Request& request) {
    AcquisitionSession& session = target_.session();
    const QJsonObject& args = request.args;
    switch (request.command) {
    case Command::CalibrationPoints: {
        QJsonArray points;
        for (const CalibrationPoint& p : session.calibrationPoints()) {
            QJsonArray channels, means, sds;
            // The three arrays run in step: entry k of each belongs to channel k of the point. An
            // undefined deviation is therefore sent as null and not skipped.
            for (std::size_t k = 0; k < p.channels.size(); ++k) {
                channels.append(p.channels[k]);
                means.append(p.means[k]);
                sds.append(std::isfinite(p.stdevs[k]) ? QJsonValue(p.stdevs[k]) : QJsonValue());
            }
            points.append(QJsonObject{{"velocity", p.velocity},
                                      {"ambient", p.ambientC},
                                      {"channels", channels},
                                      {"mean", means},
                                      {"sd", sds},
                                      {"samples", p.samples}});
        }
        send(client, replyLine(request.id, points));
        return;
    }
    case Command::CalibrationClear:
        session.clearCalibrationPoints();
        send(client, replyLine(request.id, true));
        return;
    case Command::CalibrationSave: {
        CalibrationSave save;
        save.probe = args.value("probe").toString();
        save.channel = args.value("channel").toInt();
        save.wireC = args.value("wire_temperature").toDouble();
        // Set only when the client sent it, so that a missing ratio stays distinguishable from a
        // ratio of 0.
        if (args.contains("overheat_ratio"))
            save.overheatRatio = args.value("overheat_ratio").toDouble();
        const QString fit = args.value("fit").toString("polynomial");
        // An unknown name is refused before the session is asked for anything. A missing "fit" has
        // already become "polynomial" and passes.
        if (fit != "polynomial" && fit != "king") {
            send(client, errorLine(request.id, "\"fit\" must be \"polynomial\" or \"king\""));
            return;
        }
        save.fit.kind = fit == "king" ? hotwire::FitKind::King : hotwire::FitKind::Polynomial;
        save.fit.order = args.value("order").toInt(4);
        // Sending "n" fixes the exponent, leaving it out frees it: with "n" 0.5 kingFreeN is false
        // and kingN is 0.5; without it kingFreeN is true and kingN is 0.45.
        save.fit.kingFreeN = !args.contains("n");
        save.fit.kingN = args.value("n").toDouble(0.45);
        hotwire::FitResult result;
        // Computed before the save is requested, because the figures for the reply come from here:
        // the saved signal brings just a path or an error.
        const hotwire::ProbeCalibration c = session.calibrationOf(save, &result);
        const Answer a = session.saveCalibration(save);
        if (!a.accepted()) {
            send(client, errorLine(request.id, a.refusal));
            return;
        }
        QJsonArray coefficients, warnings;
        for (double x : c.fit.coefficients)
            coefficients.append(x);
        for (const QString& w : result.warnings)
            warnings.append(w);
        // Stored after saveCalibration has returned, as the ticket is not known earlier. This
        // relies on calibrationSaved being delivered later: a signal emitted inside that call
        // would find no entry, and the client would get no reply.
        calWaits_[a.ticket] = {
            {client, request.id},
            {{"fit", fit},
             {"coefficients", coefficients},
             {"rms_m_s", c.rmsVelocity},
             {"rms_percent", std::isfinite(c.rmsPercent) ? QJsonValue(c.rmsPercent) : QJsonValue()},
             {"warnings", warnings}}};
        return;
    }
    case Command::CalibrationList:
        calWaits_[session.listCalibrationFolder()] = {{client, request.id}, {}};
        return;
    case Command::CalibrationUse:
        calWaits_[session.useCalibration(args.value("channel").toInt(),
                                         args.value("path").toString())] = {{client, request.id},
                                                                            {}};
        return;
    case Command::CalibrationAir: {
        // Starts from the source in use and changes what was asked for. Choosing a channel leaves
        // the typed temperature as it was; typing a temperature has to reset the channel.
        hotwire::AmbientSource source = session.velocitySetup().ambient;
        if (args.contains("channel"))
            source.channel = args.value("channel").toInt();
        else {
            source.channel.reset();
            source.typedC = args.value("celsius").toDouble();
        }
        session.setAmbientSource(source);
        send(client, replyLine(request.id, true));
        return;
    }
    default:
        return;
    }
}

// Answers the waiting requests once nothing of the run is left. It may be called at any time: with
// no tracked run, or with one still being taken, processed or saved, it does nothing. The
// converged run is asked separately because between two of its blocks the session alone can look
// idle.
void ControlServer::checkRunEnded() {
    const AcquisitionSession& s = target_.session();
    if (!runTracked_ || s.runInFlight() || timedRunPhase(s.phase()) ||
        target_.convergedRun().active())
        return;
    // Reset before sending, as in the startRefused handler. All who waited get the same result,
    // built once.
    runTracked_ = false;
    const std::vector<Wait> waits = std::exchange(waits_, {});
    const QJsonObject result = lastResult();
    for (const Wait& wait : waits)
        send(wait.client, replyLine(wait.id, result));
}

void ControlServer::send(Client* client, const QByteArray& line) {
    if (!client)
        return;
    QLocalSocket* socket = client->socket;
    if (!socket || !socket->isOpen())
        return;
    // A client that does not read what it is sent is closed rather than buffered for.
    if (socket->bytesToWrite() + line.size() > kMaxUnsent) {
        QTimer::singleShot(0, this, [this, client] { dropClient(client); });
        socket->disconnect(this);
        socket->abort();
        return;
    }
    socket->write(line);
}

// The line is built once and shared by the subscribers. Walking clients_ while sending works
// because send does not erase from it, even when it closes a slow client.
void ControlServer::broadcast(const QString& event, const QJsonObject& data) {
    if (clients_.empty())
        return;
    const QByteArray line = eventLine(event, data);
    for (const auto& client : clients_)
        if (client->subscribed)
            send(client.get(), line);
}

} // namespace korvane::automation
