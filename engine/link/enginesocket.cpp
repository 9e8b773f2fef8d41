/*
 * Works out the path of the engine's local socket and explains why a path cannot be used. path()
 * does the resolving: forApplication() feeds it the environment's choice or the default name, and
 * it falls back on directory() for a name that is not absolute. The two checks look at the path's
 * own entry with lstat and return a sentence for the user, or an empty string for no objection.
 */
#include "enginesocket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

QString EngineSocket::defaultServerName()
{
    return QStringLiteral("ZEL_IPC_APP");
}

QString EngineSocket::directory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // A relative value is ignored, since it would name a different place for each working
    // directory.
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir::cleanPath(runtime);
    return QDir::tempPath();
}

QString EngineSocket::path(const QString &serverName)
{
    if (QDir::isAbsolutePath(serverName))
        return QDir::cleanPath(serverName);
    // With XDG_RUNTIME_DIR set to /run/user/1000, the default name becomes
    // /run/user/1000/ZEL_IPC_APP.
    return directory() + QLatin1Char('/') + serverName;
}

QString EngineSocket::forApplication()
{
    const QString chosen = qEnvironmentVariable("KORVANE_ENGINE");
    return path(chosen.isEmpty() ? defaultServerName() : chosen);
}

namespace {

QString userName(uid_t uid)
{
    if (const struct passwd *entry = ::getpwuid(uid))
        return QString::fromLocal8Bit(entry->pw_name);
    // A uid without a passwd entry is shown as its number.
    return QString::number(uid);
}

} // namespace

QString EngineSocket::takenProblem(const QString &socketPath)
{
    // lstat: a link is judged as the link, never by what it points to.
    struct stat status = {};
    if (::lstat(QFile::encodeName(socketPath).constData(), &status) != 0)
        return QString();
    const QString what = S_ISSOCK(status.st_mode) ? QString()
        : S_ISLNK(status.st_mode)                 ? QStringLiteral("a symbolic link")
        : S_ISDIR(status.st_mode)                 ? QStringLiteral("a directory")
        : S_ISREG(status.st_mode)                 ? QStringLiteral("a file")
                                                  : QStringLiteral("a special file");
    // An empty what stands for a socket; the message below fills in that word itself.
    if (what.isEmpty() && status.st_uid == ::geteuid())
        return QString(); // a socket of ours that no engine serves: a leftover
    const QString whose = status.st_uid == ::geteuid() ? QStringLiteral("yours")
                                                       : QStringLiteral("of user %1").arg(userName(status.st_uid));
    // One arg() call with three values fills the markers in a single pass, so a %2 inside the path
    // is left as it is.
    return QStringLiteral("the socket name %1 is taken by %2 (%3), which the engine does not remove; "
                          "remove it if nothing needs it, or serve another name with --server-name "
                          "or a directory of your own in XDG_RUNTIME_DIR")
        .arg(socketPath, what.isEmpty() ? QStringLiteral("a socket") : what, whose);
}

QString EngineSocket::ownerProblem(const QString &socketPath)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(socketPath).constData(), &status) != 0)
        return QString();
    const uid_t own = ::geteuid();
    // Root's socket passes too, in line with PeerCheck::isTrusted().
    if (status.st_uid == own || status.st_uid == 0)
        return QString();
    const QString owner = userName(status.st_uid);
    return QStringLiteral("the engine socket %1 belongs to another user (%2), not to this one; "
                          "set XDG_RUNTIME_DIR or KORVANE_ENGINE to reach your own engine")
        .arg(socketPath, owner);
}
