// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The control socket's name: "korvane-<user>", the user name as the environment gives it
// (USER, or USERNAME on Windows) cut to letters, digits, ".", "_" and "-" so that it can
// only name the socket and never a path elsewhere. Pure; safe from any thread.

#include <QString>

namespace korvane::automation {

QString socketName(const QString& userName);
// socketName() of the environment's user name.
QString defaultSocketName();

} // namespace korvane::automation
