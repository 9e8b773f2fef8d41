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
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir::cleanPath(runtime);
    return QDir::tempPath();
}

QString EngineSocket::path(const QString &serverName)
{
    if (QDir::isAbsolutePath(serverName))
        return QDir::cleanPath(serverName);
    return directory() + QLatin1Char('/') + serverName;
}

QString EngineSocket::forApplication()
{
    const QString chosen = qEnvironmentVariable("KORVANE_ENGINE");
    return path(chosen.isEmpty() ? defaultServerName() : chosen);
}

QString EngineSocket::ownerProblem(const QString &socketPath)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(socketPath).constData(), &status) != 0)
        return QString();
    const uid_t own = ::geteuid();
    if (status.st_uid == own || status.st_uid == 0)
        return QString();
    QString owner = QString::number(status.st_uid);
    if (const struct passwd *entry = ::getpwuid(status.st_uid))
        owner = QString::fromLocal8Bit(entry->pw_name);
    return QStringLiteral("the engine socket %1 belongs to another user (%2), not to this one; "
                          "set XDG_RUNTIME_DIR or KORVANE_ENGINE to reach your own engine")
        .arg(socketPath, owner);
}
