// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The convergence a plan point or a sample-run request asks for, read from its JSON object
// {"quantity": "ch3", "target_percent": 1, "max_blocks": 20}. Pure; safe from any thread.

#include "analysis/convergence.h"

#include <QJsonValue>
#include <QString>

#include <optional>

namespace korvane::automation {

// Unset with the error, which starts with the key it is about (".quantity: …") or ": …"
// for the object itself, so that a caller puts its own place before it.
std::optional<analysis::ConvergenceAsk> readConvergeAsk(const QJsonValue& value, QString* error);

} // namespace korvane::automation
