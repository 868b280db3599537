// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/batch_plan.h"

#include "control/fields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace korvane::automation {

namespace {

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

void checkKeys(const QJsonObject& object, const QStringList& allowed, const QString& where) {
    for (auto it = object.begin(); it != object.end(); ++it)
        if (!allowed.contains(it.key()))
            throw PlanError{QString("%1: unknown key \"%2\" (known: %3)")
                                .arg(where, it.key(), allowed.join(", "))};
}

FieldValues readSettings(const QJsonValue& value, const QString& where) {
    if (value.isUndefined())
        return {};
    if (!value.isObject())
        throw PlanError{where + ": must be an object of settings keys and values"};
    FieldValues out;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString at = QString("%1.%2").arg(where, it.key());
        if (!fieldKind(it.key()))
            throw PlanError{QString("%1: not a setting a plan can set (known: c1 … c16, "
                                    "zero_1 …, cal_1 …, %2)")
                                .arg(at, fieldKeys().mid(48).join(", "))};
        const FieldText text = fieldText(it.key(), it.value());
        if (!text.error.isEmpty())
            throw PlanError{at + ": " + text.error};
        if (const QString refusal = fieldRefusal(it.key(), text.text); !refusal.isEmpty())
            throw PlanError{at + ": " + refusal};
        out.append({it.key(), text.text});
    }
    return out;
}

int wholeAtLeast(const QJsonValue& value, int least, const QString& where) {
    const double v = value.toDouble(-1);
    if (!value.isDouble() || v != std::floor(v) || v < least || v > 1e6)
        throw PlanError{QString("%1: must be a whole number of at least %2").arg(where).arg(least)};
    return int(v);
}

PlanPoint readPoint(const QJsonValue& value, const QString& where) {
    if (!value.isObject())
        throw PlanError{where + ": a point must be an object"};
    const QJsonObject object = value.toObject();
    checkKeys(object, {"label", "settings", "repeats", "wait"}, where);
    PlanPoint point;
    if (const QJsonValue label = object.value("label"); !label.isUndefined()) {
        if (!label.isString() || label.toString().contains('\n') || label.toString().contains('\t'))
            throw PlanError{where + ".label: must be a string on one line, without tabs"};
        point.label = label.toString();
    }
    point.settings = readSettings(object.value("settings"), where + ".settings");
    if (const QJsonValue repeats = object.value("repeats"); !repeats.isUndefined())
        point.repeats = wholeAtLeast(repeats, 1, where + ".repeats");
    const QJsonValue wait = object.value("wait");
    if (wait.isUndefined() || wait.isNull() || wait.toString() == "none") {
        point.wait = PlanPoint::Wait::None;
    } else if (wait.isString() && wait.toString() == "enter") {
        point.wait = PlanPoint::Wait::Enter;
    } else if (wait.isDouble() && std::isfinite(wait.toDouble()) && wait.toDouble() >= 0 &&
               wait.toDouble() <= 86400) {
        point.wait = PlanPoint::Wait::Seconds;
        point.waitSeconds = wait.toDouble();
    } else {
        throw PlanError{where + ".wait: must be \"none\", \"enter\" or a number of seconds "
                                "(0 to 86400)"};
    }
    return point;
}

} // namespace

bool Plan::zeroBefore(std::size_t point) const {
    switch (zero) {
    case Zero::None:
        return false;
    case Zero::Once:
        return point == 0;
    case Zero::Every:
        return point % std::size_t(zeroEvery) == 0;
    }
    return false;
}

PlanRead readPlan(QByteArrayView json) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray(), &parseError);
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
        checkKeys(object, {"port", "settings", "zero", "points"}, "plan");
        Plan plan;
        if (const QJsonValue port = object.value("port"); !port.isUndefined()) {
            if (!port.isString() || port.toString().isEmpty())
                throw PlanError{"port: must be a port name (a string)"};
            plan.port = port.toString();
        }
        plan.settings = readSettings(object.value("settings"), "settings");
        const QJsonValue zero = object.value("zero");
        if (zero.isUndefined() || zero.isBool()) {
            plan.zero = zero.toBool() ? Plan::Zero::Once : Plan::Zero::None;
        } else if (zero.isObject()) {
            checkKeys(zero.toObject(), {"every"}, "zero");
            plan.zero = Plan::Zero::Every;
            plan.zeroEvery = wholeAtLeast(zero.toObject().value("every"), 1, "zero.every");
        } else {
            throw PlanError{"zero: must be false, true or {\"every\": N}"};
        }
        const QJsonValue points = object.value("points");
        if (!points.isArray() || points.toArray().isEmpty())
            throw PlanError{"points: must be a non-empty array of points"};
        const QJsonArray array = points.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            plan.points.push_back(readPoint(array[i], QString("points[%1]").arg(i)));
        return {std::move(plan), {}};
    } catch (const PlanError& error) {
        return {std::nullopt, error.text};
    }
}

} // namespace korvane::automation
