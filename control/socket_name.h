// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The control socket's name and place. The name is "korvane-<user>", the user name as the
// environment gives it (USER, or USERNAME on Windows) cut to letters, digits, ".", "_" and "-"
// so that it can only name the socket and never a path elsewhere. On Unix the socket lives in
// a folder only the user can open, so no one else can make the path first and stand in for
// the program; on Windows it is a named pipe of that name. Safe from any thread.

#include <QString>
#include <QtGlobal>

namespace korvane::automation {

QString socketName(const QString& userName);
// socketName() of the environment's user name.
QString defaultSocketName();

// Where the socket of `name` is listened on and connected to: on Unix the full path in
// $XDG_RUNTIME_DIR when that folder is the user's own and closed to others, else in a folder
// "korvane-<uid>" of the temporary folder, made with mode 0700 and checked to be the user's
// own folder (not a link) and closed to others; on Windows the name itself. `error` says
// why there is none.
struct SocketPlace {
    QString path;
    QString error;
};
SocketPlace socketPlace(const QString& name);

// True when the peer of a connected local socket runs as this program's user (on Unix its
// credentials, SO_PEERCRED or getpeereid); `peer` receives its user id for the refusal. On
// Windows the pipe's access rights already keep other users out.
bool peerIsThisUser(qintptr descriptor, QString* peer = nullptr);

} // namespace korvane::automation
