#include "enginelocations.h"

#include <QDir>
#include <QFileInfo>

namespace Korvane {

namespace {

// An XDG base directory: the variable when it holds an absolute path, else the fallback below
// the home directory.
QString baseDirectory(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::homePath() + QLatin1Char('/') + fallback;
}

} // namespace

QString EngineLocations::defaultRegistryFile()
{
    return baseDirectory("XDG_CONFIG_HOME", QStringLiteral(".config")) + QStringLiteral("/korvane/registry.json");
}

QString EngineLocations::defaultStateDirectory()
{
    return baseDirectory("XDG_STATE_HOME", QStringLiteral(".local/state")) + QStringLiteral("/korvane");
}

bool EngineLocations::makePrivateDirectory(const QString &path, QString *error)
{
    if (!QDir().mkpath(path)
        || !QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)) {
        *error = QStringLiteral("cannot create the directory %1").arg(path);
        return false;
    }
    return true;
}

} // namespace Korvane
