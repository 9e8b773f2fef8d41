/*
 * Passes the public engine calls on to LocalEnginePrivate, which does the serving. Registry calls
 * first go through ensureRegistry(), which records its own error; when the registry itself
 * refuses, its error is copied here, so errorString() covers both. Destruction stops the engine
 * before its private part is deleted.
 */
#include <korvane/localengine.h>

#include "localengine_p.h"

namespace Korvane {

LocalEngine::LocalEngine(QObject *parent)
    : LocalEngine(LocalEngineOptions(), parent)
{
}

LocalEngine::LocalEngine(const LocalEngineOptions &options, QObject *parent)
    : QObject(parent)
    , d(new LocalEnginePrivate(this, options))
{
}

LocalEngine::~LocalEngine()
{
    d->stop();
    delete d;
}

LocalEngineOptions LocalEngine::options() const
{
    return d->options();
}

void LocalEngine::setOptions(const LocalEngineOptions &options)
{
    // While the engine runs, new options are dropped without an error; call stop() first.
    if (!d->isRunning())
        d->setOptions(options);
}

bool LocalEngine::start()
{
    return d->start();
}

void LocalEngine::stop()
{
    d->stop();
}

bool LocalEngine::isRunning() const
{
    return d->isRunning();
}

QString LocalEngine::errorString() const
{
    // Keeps the last failure: start() on a stopped engine clears it, a successful registry call
    // does not.
    return d->errorString;
}

QString LocalEngine::fullServerName() const
{
    return d->fullServerName();
}

QString LocalEngine::addApplication(const QString &applicationId)
{
    // The registry file is read on first use, so that applications can be added before start().
    if (!d->ensureRegistry())
        return QString();
    const QString certificate = d->registry.addApplication(applicationId);
    if (certificate.isEmpty())
        d->errorString = d->registry.errorString();
    return certificate;
}

bool LocalEngine::removeApplication(const QString &applicationId)
{
    if (!d->ensureRegistry())
        return false;
    if (d->registry.removeApplication(applicationId))
        return true;
    d->errorString = d->registry.errorString();
    return false;
}

QStringList LocalEngine::applicationIds()
{
    // An empty list can also mean that the registry could not be opened.
    if (!d->ensureRegistry())
        return QStringList();
    return d->registry.applicationIds();
}

bool LocalEngine::reloadRegistry()
{
    if (!d->ensureRegistry())
        return false;
    if (d->registry.reload())
        return true;
    d->errorString = d->registry.errorString();
    return false;
}

void LocalEngine::requestCertificates()
{
    d->requestCertificates();
}

int LocalEngine::clientCount() const
{
    return d->clientCount();
}

int LocalEngine::registeredCount() const
{
    return d->registeredCount();
}

} // namespace Korvane
