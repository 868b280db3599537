// SPDX-License-Identifier: GPL-3.0-or-later
#include "control/socket_name.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace korvane::automation {

// Picks a name for the control socket, finds a folder to put it in and checks who is at the other
// end of a connection. The user name is filtered first, because socketPlace() joins the name to a
// folder as it stands. A folder is used only after notOwnFolder() returns an empty text, and both
// that check and the peer check compare with the effective user id.
QString socketName(const QString& userName) {
    QString safe;
    for (QChar c : userName) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                             (c == '.' && !safe.isEmpty()); // never a leading dot
        if (allowed)
            safe += c;
        if (safe.size() == 64)
            break;
    }
    // Dots inside a name are kept, but a pair could still form once other characters are dropped:
    // "a/../b" filters to "a..b" and ends as "a_b".
    safe.replace("..", "_");
    return "korvane-" + (safe.isEmpty() ? QStringLiteral("user") : safe);
}

QString defaultSocketName() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
    return socketName(user);
}

#ifndef Q_OS_WIN
namespace {

// Empty when `dir` is a folder (not a link) of this user that no one else may open.
QString notOwnFolder(const QString& dir) {
    struct stat st {};
    // lstat() describes a link itself where stat() would follow it, so the link test below depends
    // on it.
    if (::lstat(QFile::encodeName(dir).constData(), &st) != 0)
        return QString("%1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return QString("%1 is a link").arg(dir);
    if (!S_ISDIR(st.st_mode))
        return QString("%1 is not a folder").arg(dir);
    if (st.st_uid != ::geteuid())
        return QString("%1 belongs to another user (uid %2)").arg(dir).arg(st.st_uid);
    // Any permission bit for group or others refuses the folder: mode 0750 leaves 050 under the
    // mask and is reported as "750".
    if ((st.st_mode & 077) != 0)
        return QString("%1 may be opened by other users (mode %2)")
            .arg(dir)
            .arg(st.st_mode & 0777, 3, 8, QChar('0'));
    return {};
}

} // namespace
#endif

SocketPlace socketPlace(const QString& name) {
#ifdef Q_OS_WIN
    return {name, {}};
#else
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A runtime folder that fails the check is no error; the temporary folder is tried instead.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && notOwnFolder(runtime).isEmpty())
        return {QDir(runtime).filePath(name), {}};
    const QString own = QDir(QDir::tempPath()).filePath(QString("korvane-%1").arg(::geteuid()));
    // A folder left from an earlier run is accepted here, as is one somebody else made first, so
    // the check that follows must run in both cases.
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST)
        return {{},
                QString("cannot make the folder %1: %2")
                    .arg(own, QString::fromLocal8Bit(std::strerror(errno)))};
    if (const QString problem = notOwnFolder(own); !problem.isEmpty())
        return {{}, "the socket's folder is not safe: " + problem};
    return {QDir(own).filePath(name), {}};
#endif
}

bool peerIsThisUser(qintptr descriptor, QString* peer) {
#if defined(Q_OS_WIN)
    Q_UNUSED(descriptor);
    Q_UNUSED(peer);
    return true;
#else
    uid_t uid = 0;
#if defined(SO_PEERCRED)
    ucred cred{};
    socklen_t size = sizeof cred;
    // A size other than that of the whole structure counts as a failure, so a partly filled uid is
    // never compared.
    if (::getsockopt(int(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 ||
        size != sizeof cred) {
        if (peer)
            *peer = "unknown";
        return false;
    }
    uid = cred.uid;
#else
    gid_t gid = 0;
    if (::getpeereid(int(descriptor), &uid, &gid) != 0) {
        if (peer)
            *peer = "unknown";
        return false;
    }
#endif
    if (peer)
        *peer = QString("uid %1").arg(uid);
    return uid == ::geteuid();
#endif
}

} // namespace korvane::automation
