// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/converge_json.h"

#include <QJsonObject>
#include <QStringList>

#include <cmath>

namespace korvane::automation {

// Turns the JSON object of a convergence request into an analysis::ConvergenceAsk. It checks the
// shape first, then each value's type, and hands the finished goal to goalProblem last. The first
// failure ends the reading: its text goes to *error and the result is unset, so error must point
// to a string. readRequest puts "converge" before that text.
std::optional<analysis::ConvergenceAsk> readConvergeAsk(const QJsonValue& value, QString* error) {
    const auto failed = [error](const QString& text) {
        *error = text;
        return std::nullopt;
    };
    if (!value.isObject())
        return failed(": must be an object of quantity, target_percent and max_blocks");
    const QJsonObject o = value.toObject();
    const QStringList known{"quantity", "target_percent", "max_blocks"};
    for (auto it = o.begin(); it != o.end(); ++it)
        if (!known.contains(it.key()))
            return failed(
                QString(": unknown key \"%1\" (known: %2)").arg(it.key(), known.join(", ")));
    for (const QString& key : known)
        if (!o.contains(key))
            return failed(QString(": needs \"%1\"").arg(key));
    analysis::ConvergenceAsk ask;
    std::string why;
    // A value that is not a string never reaches the parser, so why stays empty and the message
    // carries no bracketed reason.
    const auto quantity =
        o.value("quantity").isString()
            ? analysis::parseConvergenceQuantity(o.value("quantity").toString().toStdString(), &why)
            : std::nullopt;
    if (!quantity)
        return failed(".quantity: must be \"chN\" or \"velocity chN\", N from 1 to 16" +
                      (why.empty() ? QString() : " (" + QString::fromStdString(why) + ")"));
    ask.quantity = *quantity;
    const QJsonValue target = o.value("target_percent");
    const QJsonValue most = o.value("max_blocks");
    if (!target.isDouble())
        return failed(".target_percent: must be a number above 0 and at most 100");
    // The bound of 1e9 keeps the cast to int below within range, and the floor test refuses 2.5.
    // The range is left to goalProblem.
    if (!most.isDouble() || most.toDouble() != std::floor(most.toDouble()) ||
        std::abs(most.toDouble()) > 1e9)
        return failed(".max_blocks: must be a whole number from 1 to 100000");
    ask.goal.targetPercent = target.toDouble();
    ask.goal.maxBlocks = int(most.toDouble());
    if (const std::string problem = analysis::goalProblem(ask.goal); !problem.empty())
        return failed(": " + QString::fromStdString(problem));
    return ask;
}

} // namespace korvane::automation
