// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/batch_plan.h"

#include "control/converge_json.h"
#include "control/fields.h"
#include "hotwire/reference.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace korvane::automation {

namespace {

// Turns the JSON text of a batch plan into a checked Plan, or into one message saying where the
// first fault lies. The helpers each check one part and throw PlanError, which readPlan catches,
// so a caller gets either a whole plan or an error text, not a partly filled plan. The plan's kind
// is settled before its points, since it decides which keys a point may carry and whether it needs
// a reference. Once read, Plan::zeroBefore tells from the zero mode whether a zero precedes a
// given point.
struct PlanError {
    QString text;
};

// The line and column (from 1) of a byte offset into the text.
QPair<int, int> lineAndColumn(QByteArrayView json, qsizetype offset) {
    int line = 1, column = 1;
    for (qsizetype i = 0; i < offset && i < json.size(); ++i) {
        if (json[i] == '\n') {
            ++line;
            column = 1;
        } else if ((json[i] & 0xC0) != 0x80) { // a character, not a continuation byte
            ++column;
        }
    }
    return {line, column};
}

// Throws on the first key outside the allowed list, so a misspelt optional key is reported instead
// of silently leaving its default in place.
void checkKeys(const QJsonObject& object, const QStringList& allowed, const QString& where) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!allowed.contains(it.key()))
            throw PlanError{QString("%1: unknown key \"%2\" (known: %3)")
                                .arg(where, it.key(), allowed.join(", "))};
}

// Used for the plan's own settings and for each point's. An absent object means no settings, while
// an explicit null is refused as not being an object.
FieldValues readSettings(const QJsonValue& value, const QString& where) {
    if (value.isUndefined())
        return {};
    if (!value.isObject())
        throw PlanError{where + ": must be an object of settings keys and values"};
    FieldValues out;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString at = QString("%1.%2").arg(where, it.key());
        // The message abbreviates the numbered channel keys by hand and lists the field keys from
        // index 48 on, so it relies on the order of fieldKeys().
        if (!fieldKind(it.key()))
            throw PlanError{QString("%1: not a setting a plan can set (known: c1 … c16, "
                                    "zero_1 …, cal_1 …, %2)")
                                .arg(at, fieldKeys().mid(48).join(", "))};
        // The JSON value becomes field text first; only text that converted without error goes on
        // to fieldRefusal, and that same text is what is stored.
        const FieldText text = fieldText(it.key(), it.value());
        if (!text.error.isEmpty())
            throw PlanError{at + ": " + text.error};
        if (const QString refusal = fieldRefusal(it.key(), text.text); !refusal.isEmpty())
            throw PlanError{at + ": " + refusal};
        out.append({it.key(), text.text});
    }
    return out;
}

// A missing value is refused too, since undefined is not a number. 2.0 passes as 2 and 2.5 fails;
// the ceiling of 1e6 keeps the cast to int in range.
int wholeAtLeast(const QJsonValue& value, int least, const QString& where) {
    const double v = value.toDouble(-1);
    if (!value.isDouble() || v != std::floor(v) || v < least || v > 1e6)
        throw PlanError{QString("%1: must be a whole number of at least %2").arg(where).arg(least)};
    return int(v);
}

// Both limits are allowed values. A missing key fails the number test, so callers with an optional
// key must check that it is present first.
double realIn(const QJsonValue& value, double least, double most, const QString& where) {
    if (!value.isDouble() || !std::isfinite(value.toDouble()) || value.toDouble() < least ||
        value.toDouble() > most)
        throw PlanError{
            QString("%1: must be a number from %2 to %3").arg(where).arg(least).arg(most)};
    return value.toDouble();
}

PlanCalibration readCalibration(const QJsonValue& value) {
    if (!value.isObject())
        throw PlanError{"calibration: a calibration plan needs an object \"calibration\" "
                        "(probe, channel, wire_temperature, fit …)"};
    const QJsonObject o = value.toObject();
    checkKeys(o, {"probe", "channel", "wire_temperature", "overheat_ratio", "fit", "order", "n"},
              "calibration");
    PlanCalibration c;
    const QJsonValue probe = o.value("probe");
    if (!probe.isString() || probe.toString().trimmed().isEmpty())
        throw PlanError{"calibration.probe: must name the probe (a string)"};
    // Stored without surrounding blanks, matching the test above, which refuses a name made of
    // blanks alone.
    c.probe = probe.toString().trimmed();
    c.channel = wholeAtLeast(o.value("channel"), 1, "calibration.channel");
    // wholeAtLeast checks only the lower limit and its own general ceiling, so the channel's upper
    // limit is checked here.
    if (c.channel > 16)
        throw PlanError{"calibration.channel: must be a channel from 1 to 16"};
    c.wireC = realIn(o.value("wire_temperature"), -50, 2000, "calibration.wire_temperature");
    if (o.contains("overheat_ratio"))
        c.overheatRatio = realIn(o.value("overheat_ratio"), 0, 100, "calibration.overheat_ratio");
    const QString fit = o.value("fit").toString("polynomial");
    if (fit != "polynomial" && fit != "king")
        throw PlanError{"calibration.fit: must be \"polynomial\" or \"king\""};
    // Settled before "order" and "n" are looked at, because each of them is accepted for one kind
    // of fit only.
    c.king = fit == "king";
    // When "order" or "n" is absent, the value PlanCalibration starts with stays.
    if (o.contains("order")) {
        c.order = wholeAtLeast(o.value("order"), 1, "calibration.order");
        if (c.order > 6 || c.king)
            throw PlanError{"calibration.order: a polynomial's order, 1 to 6"};
    }
    if (o.contains("n")) {
        if (!c.king)
            throw PlanError{"calibration.n: King's exponent, for \"fit\": \"king\" only"};
        c.n = realIn(o.value("n"), 0.01, 5, "calibration.n");
    }
    return c;
}

// The reference of a calibration plan's point: "velocity" (m/s) or "dp" (Pa) with the air's
// "pressure" (Pa, 101325 when absent), and "ambient" (°C).
void readReference(const QJsonObject& object, PlanPoint& point, const QString& where) {
    // Read first and required in both forms: the dp form needs it below for the air density.
    point.ambientC = realIn(object.value("ambient"), -60, 200, where + ".ambient");
    // Equal answers mean that both keys are present or both are missing; either way the reference
    // is not settled by exactly one of them.
    if (object.contains("velocity") == object.contains("dp"))
        throw PlanError{where + ": a calibration point needs \"velocity\" (m/s) or \"dp\" "
                                "(Pa), one of them"};
    if (object.contains("velocity")) {
        point.velocity = realIn(object.value("velocity"), 0, 1000, where + ".velocity");
        return;
    }
    const double dp = realIn(object.value("dp"), 0, 1e7, where + ".dp");
    const double p = object.contains("pressure")
                         ? realIn(object.value("pressure"), 1, 1e7, where + ".pressure")
                         : 101325.0;
    // Both forms end as a velocity, so the point does not keep whether it was given as a speed or
    // as a pressure difference.
    point.velocity = hotwire::pitotVelocity(dp, hotwire::airDensity(p, point.ambientC));
}

// The calibration flag selects the key set: "converge" belongs to series points, the reference
// keys to calibration points. The where text, such as points[2], prefixes the error messages.
PlanPoint readPoint(const QJsonValue& value, const QString& where, bool calibration) {
    if (!value.isObject())
        throw PlanError{where + ": a point must be an object"};
    const QJsonObject object = value.toObject();
    QStringList keys{"label", "settings", "repeats", "wait", "position"};
    if (!calibration)
        keys << "converge";
    if (calibration)
        keys << "velocity"
             << "dp"
             << "pressure"
             << "ambient";
    checkKeys(object, keys, where);
    PlanPoint point;
    if (calibration)
        readReference(object, point, where);
    if (const QJsonValue label = object.value("label"); !label.isUndefined()) {
        if (!label.isString() || label.toString().contains('\n') || label.toString().contains('\t'))
            throw PlanError{where + ".label: must be a string on one line, without tabs"};
        point.label = label.toString();
    }
    if (const QJsonValue position = object.value("position"); !position.isUndefined()) {
        if (!position.isObject())
            throw PlanError{where + ".position: must be an object of x, y and z in mm"};
        const QJsonObject xyz = position.toObject();
        checkKeys(xyz, {"x", "y", "z"}, where + ".position");
        // Each axis is optional by itself, and a missing one stays empty instead of becoming 0:
        // {"x": 0, "z": 5} sets x and z and leaves y without a value.
        const auto coordinate = [&](const char* name) -> std::optional<double> {
            if (!xyz.contains(name))
                return std::nullopt;
            return realIn(xyz.value(name), -1e6, 1e6, where + ".position." + name);
        };
        point.x = coordinate("x");
        point.y = coordinate("y");
        point.z = coordinate("z");
    }
    point.settings = readSettings(object.value("settings"), where + ".settings");
    if (const QJsonValue repeats = object.value("repeats"); !repeats.isUndefined())
        point.repeats = wholeAtLeast(repeats, 1, where + ".repeats");
    // Reached with the key present only in a series plan, as checkKeys has already refused it for
    // calibration points.
    if (object.contains("converge")) {
        if (object.contains("repeats"))
            throw PlanError{where + ": \"converge\" decides how many blocks a point takes; "
                                    "leave out \"repeats\""};
        QString error;
        // The error is appended straight to the ".converge" path, so readConvergeAsk has to supply
        // any separator itself.
        point.converge = readConvergeAsk(object.value("converge"), &error);
        if (!point.converge)
            throw PlanError{where + ".converge" + error};
    }
    const QJsonValue wait = object.value("wait");
    // toString() gives an empty string for anything that is not a string, so numbers and objects
    // fall through to the later branches.
    if (wait.isUndefined() || wait.isNull() || wait.toString() == "none") {
        point.wait = PlanPoint::Wait::None;
    } else if (wait.isString() && wait.toString() == "enter") {
        point.wait = PlanPoint::Wait::Enter;
    } else if (wait.isDouble() && std::isfinite(wait.toDouble()) && wait.toDouble() >= 0 &&
               wait.toDouble() <= 86400) {
        // A wait of 0 is still stored as Seconds with a length of 0, not as None.
        point.wait = PlanPoint::Wait::Seconds;
        point.waitSeconds = wait.toDouble();
    } else {
        throw PlanError{where + ".wait: must be \"none\", \"enter\" or a number of seconds "
                                "(0 to 86400)"};
    }
    return point;
}

} // namespace

// Points count from 0, so both zeroing modes include the first point.
bool Plan::zeroBefore(std::size_t point) const {
    switch (zero) {
    case Zero::None:
        return false;
    case Zero::Once:
        return point == 0;
    case Zero::Every:
        // With zeroEvery 3 this is true for points 0, 3 and 6. The divisor must not be 0; readPlan
        // accepts only 1 or more.
        return point % std::size_t(zeroEvery) == 0;
    }
    return false;
}

PlanRead readPlan(QByteArrayView json) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    // Syntax errors are placed by line and column; faults found after parsing are named by their
    // key path instead, as the parsed document holds no text positions.
    if (parseError.error != QJsonParseError::NoError) {
        // The reader's offset is just past the character it stopped at.
        const auto [line, column] =
            lineAndColumn(json, std::max<qsizetype>(0, parseError.offset - 1));
        return {
            std::nullopt,
            QString("line %1, column %2: %3").arg(line).arg(column).arg(parseError.errorString())};
    }
    try {
        if (!doc.isObject())
            throw PlanError{"the plan must be a JSON object"};
        const QJsonObject object = doc.object();
        checkKeys(object,
                  {"port", "kind", "calibration", "settings", "zero", "points", "reconnect_wait",
                   "pressure"},
                  "plan");
        Plan plan;
        const QString kind = object.value("kind").toString("series");
        if (kind != "series" && kind != "calibration")
            throw PlanError{"kind: must be \"series\" or \"calibration\""};
        // A calibration plan must have this object, since readCalibration refuses an undefined
        // value; a series plan must not have it.
        if (kind == "calibration")
            plan.calibration = readCalibration(object.value("calibration"));
        else if (object.contains("calibration"))
            throw PlanError{"calibration: only for \"kind\": \"calibration\""};
        if (const QJsonValue port = object.value("port"); !port.isUndefined()) {
            if (!port.isString() || port.toString().isEmpty())
                throw PlanError{"port: must be a port name (a string)"};
            plan.port = port.toString();
        }
        if (const QJsonValue wait = object.value("reconnect_wait"); !wait.isUndefined())
            plan.reconnectWaitSeconds = realIn(wait, 0, 86400, "reconnect_wait");
        plan.settings = readSettings(object.value("settings"), "settings");
        if (object.contains("pressure"))
            plan.pressurePa = realIn(object.value("pressure"), 1, 1e7, "pressure");
        const QJsonValue zero = object.value("zero");
        if (zero.isUndefined() || zero.isBool()) {
            // An absent "zero" reads as false here and gives None; true asks for a single zero
            // before the first point.
            plan.zero = zero.toBool() ? Plan::Zero::Once : Plan::Zero::None;
        } else if (zero.isObject()) {
            checkKeys(zero.toObject(), {"every"}, "zero");
            plan.zero = Plan::Zero::Every;
            // An empty object is refused here, because the missing "every" is not a number.
            plan.zeroEvery = wholeAtLeast(zero.toObject().value("every"), 1, "zero.every");
        } else {
            throw PlanError{"zero: must be false, true or {\"every\": N}"};
        }
        const QJsonValue points = object.value("points");
        if (!points.isArray() || points.toArray().isEmpty())
            throw PlanError{"points: must be a non-empty array of points"};
        const QJsonArray array = points.toArray();
        // Indexes in messages count from 0, so a fault in the second point is reported under
        // points[1]. One bad point rejects the whole plan.
        for (qsizetype i = 0; i < array.size(); ++i)
            plan.points.push_back(
                readPoint(array[i], QString("points[%1]").arg(i), plan.calibration.has_value()));
        return {std::move(plan), {}};
    } catch (const PlanError& error) {
        return {std::nullopt, error.text};
    }
}

} // namespace korvane::automation
