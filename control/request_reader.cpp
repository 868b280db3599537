// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/request_reader.h"

#include "control/converge_json.h"
#include "control/fields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <utility>

namespace korvane::automation {

namespace {

// Carries the protocol between raw bytes and typed requests, in both directions. LineSplitter
// collects the received bytes and hands out whole lines, and readRequest turns one line into
// either a Request or an error with the id to answer under. Its checks run from the outer shape
// inwards and the first failure ends them, so no half-read request is handed on. replyLine,
// errorLine and eventLine build the lines that go back.
ReadResult failed(const QJsonValue& id, const QString& error) {
    return {std::nullopt, id, error};
}

// The arguments each command takes.
QStringList allowedArgs(Command command) {
    // A command that is not listed takes no arguments, so readRequest refuses whatever key it is
    // given. A new argument must be added here before its reading below can take effect.
    switch (command) {
    case Command::Connect:
        return {"port"};
    case Command::Get:
        return {"keys"};
    case Command::Set:
        return {"fields"};
    case Command::AcquireZeros:
        return {"wait"};
    case Command::AcquireSample:
        return {"wait", "converge"};
    case Command::CalibrationPoint:
        return {"velocity", "ambient", "wait"};
    case Command::CalibrationSave:
        return {"probe", "channel", "wire_temperature", "overheat_ratio", "fit", "order", "n"};
    case Command::CalibrationUse:
        return {"channel", "path"};
    case Command::CalibrationAir:
        return {"celsius", "channel"};
    default:
        return {};
    }
}

} // namespace

// The order is part of the contract: readRequest casts a name's index straight to Command, so
// "set" at index 6 becomes Command(6). The list and the enum must change together, or names would
// run other commands.
const QStringList& commandNames() {
    static const QStringList names{"status",
                                   "ports",
                                   "connect",
                                   "disconnect",
                                   "reset",
                                   "get",
                                   "set",
                                   "acquire_zeros",
                                   "acquire_sample",
                                   "start_view",
                                   "stop_view",
                                   "stop",
                                   "last_result",
                                   "subscribe",
                                   "unsubscribe",
                                   "calibration_point",
                                   "calibration_points",
                                   "calibration_clear",
                                   "calibration_save",
                                   "calibration_list",
                                   "calibration_use",
                                   "calibration_air"};
    return names;
}

ReadResult readRequest(QByteArrayView line) {
    // A client may end its lines with a carriage return and a line feed. The return is cut before
    // the size test, so it does not count towards kMaxLineBytes.
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() > kMaxLineBytes)
        return failed({}, QString("request longer than %1 bytes").arg(kMaxLineBytes));
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failed({}, QString("not JSON at byte %1: %2")
                              .arg(parseError.offset)
                              .arg(parseError.errorString()));
    if (!doc.isObject())
        return failed({}, "a request is a JSON object");
    const QJsonObject object = doc.object();
    // A request without an id is answered with a null one.
    QJsonValue id = object.value("id");
    if (id.isUndefined())
        id = QJsonValue::Null;
    // An id of this shape is not echoed; the error goes out with a null id. From here on each
    // error carries the request's own id.
    if (id.isArray() || id.isObject())
        return failed({}, "\"id\" must be a string, a number or null");
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key() != "id" && it.key() != "cmd" && it.key() != "args")
            return failed(id, QString("unknown member \"%1\"").arg(it.key()));
    const QJsonValue cmd = object.value("cmd");
    if (!cmd.isString())
        return failed(id, "\"cmd\" must be a string");
    const qsizetype index = commandNames().indexOf(cmd.toString());
    if (index < 0)
        return failed(id, QString("unknown command \"%1\"").arg(cmd.toString()));
    const QJsonValue argsValue = object.value("args");
    // Missing and null arguments both count as none: toObject below gives an empty object for
    // them.
    if (!argsValue.isUndefined() && !argsValue.isNull() && !argsValue.isObject())
        return failed(id, "\"args\" must be an object");
    const QJsonObject args = argsValue.toObject();

    Request request;
    request.id = id;
    request.command = Command(index);
    // Because foreign keys are refused here, the blocks below can look for an argument without
    // asking which command it is: "port" can only be present for Connect.
    const QStringList allowed = allowedArgs(request.command);
    for (auto it = args.begin(); it != args.end(); ++it)
        if (!allowed.contains(it.key()))
            return failed(id, QString("%1 takes no argument \"%2\"").arg(cmd.toString(), it.key()));

    if (const QJsonValue port = args.value("port"); !port.isUndefined()) {
        if (!port.isString())
            return failed(id, "\"port\" must be a string");
        request.port = port.toString();
    }
    if (const QJsonValue wait = args.value("wait"); !wait.isUndefined()) {
        if (!wait.isBool())
            return failed(id, "\"wait\" must be true or false");
        request.wait = wait.toBool();
    }
    // The error begins with a colon or with the key concerned, so the two parts join up, as in
    // "converge".target_percent: must be a number...
    if (args.contains("converge")) {
        QString error;
        request.converge = readConvergeAsk(args.value("converge"), &error);
        if (!request.converge)
            return failed(id, "\"converge\"" + error);
    }
    if (const QJsonValue keys = args.value("keys"); !keys.isUndefined()) {
        if (!keys.isArray())
            return failed(id, "\"keys\" must be an array of field names");
        for (const QJsonValue& key : keys.toArray()) {
            // QJsonDocument writes only arrays and objects, so the offending value is wrapped in
            // an array to be shown: the number 5 appears as [5].
            if (!key.isString() || !fieldKind(key.toString()))
                return failed(
                    id, QString("unknown field %1")
                            .arg(QString::fromUtf8(
                                QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact))));
            request.keys.append(key.toString());
        }
    }
    if (request.command == Command::Set) {
        const QJsonValue fields = args.value("fields");
        if (!fields.isObject() || fields.toObject().isEmpty())
            return failed(id, "set needs \"fields\": an object of field names and values");
        // Applied in name order (a JSON object has no other): a box "cN" before its "cal_N".
        const QJsonObject object = fields.toObject();
        // One bad name or value refuses the whole request before any field is set. The characters
        // are not checked here; that is left to the target's setField.
        for (auto it = object.begin(); it != object.end(); ++it) {
            const FieldText text = fieldText(it.key(), it.value());
            if (!text.error.isEmpty())
                return failed(id, text.error);
            request.fields.append({it.key(), text.text});
        }
    }
    // The calibration commands' arguments: their types, and those a command needs.
    static const QStringList numbers{"velocity",       "ambient", "channel", "wire_temperature",
                                     "overheat_ratio", "order",   "n",       "celsius"};
    // Relies on the calibration commands standing last in the enum, from CalibrationPoint on. A
    // command of another sort added after them would be held to the argument types below.
    const bool calibration = request.command >= Command::CalibrationPoint;
    for (auto it = args.begin(); calibration && it != args.end(); ++it) {
        // Already checked above as a boolean; the test below would refuse it for not being a
        // string.
        if (it.key() == "wait")
            continue;
        const bool number = numbers.contains(it.key());
        if (number && (!it.value().isDouble() || !std::isfinite(it.value().toDouble())))
            return failed(id, QString("\"%1\" must be a number").arg(it.key()));
        if (!number && !it.value().isString())
            return failed(id, QString("\"%1\" must be a string").arg(it.key()));
        // Only these two have a whole-number range here, so 2.5 and 17 are refused. The other
        // numbers need only be finite at this point.
        if (it.key() == "channel" || it.key() == "order") {
            const double v = it.value().toDouble();
            if (v != std::floor(v) || v < 1 || v > 16)
                return failed(id,
                              QString("\"%1\" must be a whole number from 1 to 16").arg(it.key()));
        }
    }
    // Arguments that are allowed but not listed here stay optional, such as "fit" and "order" of
    // calibration_save.
    QStringList needed;
    if (request.command == Command::CalibrationPoint)
        needed = {"velocity", "ambient"};
    else if (request.command == Command::CalibrationSave)
        needed = {"probe", "channel", "wire_temperature"};
    else if (request.command == Command::CalibrationUse)
        needed = {"channel", "path"};
    for (const QString& key : needed)
        if (!args.contains(key))
            return failed(id, QString("%1 needs \"%2\"").arg(cmd.toString(), key));
    // The two sides are equal when both keys are present or both are missing, so this one
    // comparison refuses either case.
    if (request.command == Command::CalibrationAir &&
        args.contains("celsius") == args.contains("channel"))
        return failed(id, "calibration_air needs \"celsius\" or \"channel\", one of them");
    // Only calibration commands get their arguments as raw JSON; the others have theirs in the
    // request's typed members.
    if (calibration)
        request.args = args;
    return {std::move(request), id, {}};
}

void LineSplitter::append(QByteArrayView bytes) {
    // Drop what has been handed out before the buffer grows again.
    if (start_ > 0) {
        // next() only moves start_ forward, so the remaining bytes are shifted once per append and
        // not once per line handed out.
        buffer_.remove(0, start_);
        start_ = 0;
    }
    buffer_.append(bytes);
}

// Gives the next whole line without its line feed, or unset when more bytes are needed; a partial
// line stays in the buffer for the next append. A line that is too long is dropped and noted in
// overflow_, and reading goes on after its line feed.
std::optional<QByteArray> LineSplitter::next() {
    for (;;) {
        const qsizetype end = buffer_.indexOf('\n', start_);
        if (skipping_) {
            // Still inside the dropped line: its bytes are thrown away as they come, so it cannot
            // fill the memory however long it grows.
            if (end < 0) {
                buffer_.clear();
                start_ = 0;
                return std::nullopt;
            }
            skipping_ = false;
            start_ = end + 1;
            continue;
        }
        if (end < 0) {
            // No line feed has come yet. At exactly kMaxLineBytes + 1 bytes the last may still be
            // a carriage return, so the line is kept; one byte more cannot become a valid line.
            if (buffer_.size() - start_ > kMaxLineBytes + 1) {
                skipping_ = true;
                overflow_ = true;
                buffer_.clear();
                start_ = 0;
            }
            return std::nullopt;
        }
        // The line feed is already in the buffer, so stepping past it is enough and skipping_
        // stays off. A line one byte over the limit without a carriage return gets through here
        // and is refused by readRequest.
        if (end - start_ > kMaxLineBytes + 1) { // +1: a carriage return before the feed
            overflow_ = true;
            start_ = end + 1;
            continue;
        }
        // A copy, so the line stays valid when a later append removes these bytes from the buffer.
        QByteArray line = buffer_.mid(start_, end - start_);
        start_ = end + 1;
        return line;
    }
}

// Compact JSON escapes line feeds inside strings, so the one added at the end is the only one and
// marks the end of the reply.
QByteArray replyLine(const QJsonValue& id, const QJsonValue& result) {
    QJsonObject reply{{"id", id}, {"ok", true}, {"result", result}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
}

QByteArray errorLine(const QJsonValue& id, const QString& error) {
    QJsonObject reply{{"id", id}, {"ok", false}, {"error", error}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact) + '\n';
}

// data is taken by value, so the name goes into this function's own copy. An "event" member
// already in it would be replaced.
QByteArray eventLine(const QString& name, QJsonObject data) {
    data.insert("event", name);
    return QJsonDocument(data).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace korvane::automation
