/*
 * Keeps the engine options that live behind a reference-counted private object, gives them their
 * defaults, and reads and stores them. The setters store what they are given without checking it,
 * so whoever uses a value has to judge it. The password gets extra care: its text is overwritten
 * when it is replaced and when its last holder goes.
 */
#include <korvane/localengineoptions.h>

#include "securewipe.h"

namespace Korvane {

// The options added after the first release.
class LocalEngineOptionsPrivate : public QSharedData
{
public:
    // The last holder of the password's text overwrites it (a copy still shared is left).
    ~LocalEngineOptionsPrivate() { SecureWipe::wipe(xmppPassword); }

    QString xmppJid;
    QString xmppPassword;
    QString xmppServer;
    // The port registered for XMPP client connections.
    quint16 xmppPort = 5222;
    QString xmppCaFile;
    bool xmppPlainTextAllowed = false;
    QString xmppResource = QStringLiteral("engine");
    QString xmppDefaultApplication;
    QString xmppPubSubService;
    // -1 is no valid descriptor, which leaves 0 usable as a real one.
    qintptr listeningSocket = -1;
    // While this is empty, MessageRouter::now() reads the system time instead.
    std::function<qint64()> clock;
    LocalEngineOptions::Durability durability = LocalEngineOptions::SurvivesCrash;
};

LocalEngineOptions::LocalEngineOptions()
    : d(new LocalEngineOptionsPrivate)
{
}

// Defaulted here rather than in the header because copying and releasing d need the complete
// private class above.
LocalEngineOptions::LocalEngineOptions(const LocalEngineOptions &other) = default;
LocalEngineOptions::LocalEngineOptions(LocalEngineOptions &&other) noexcept = default;
LocalEngineOptions::~LocalEngineOptions() = default;
LocalEngineOptions &LocalEngineOptions::operator=(const LocalEngineOptions &other) = default;
LocalEngineOptions &LocalEngineOptions::operator=(LocalEngineOptions &&other) noexcept = default;

QString LocalEngineOptions::xmppJid() const
{
    return d->xmppJid;
}

void LocalEngineOptions::setXmppJid(const QString &jid)
{
    d->xmppJid = jid;
}

QString LocalEngineOptions::xmppPassword() const
{
    return d->xmppPassword;
}

void LocalEngineOptions::setXmppPassword(const QString &password)
{
    // Assignment alone would release the old buffer with its characters still in it, so the wipe
    // has to come first.
    SecureWipe::wipe(d->xmppPassword);
    d->xmppPassword = password;
}

QString LocalEngineOptions::xmppServer() const
{
    return d->xmppServer;
}

void LocalEngineOptions::setXmppServer(const QString &host)
{
    d->xmppServer = host;
}

quint16 LocalEngineOptions::xmppPort() const
{
    return d->xmppPort;
}

void LocalEngineOptions::setXmppPort(quint16 port)
{
    d->xmppPort = port;
}

QString LocalEngineOptions::xmppCaFile() const
{
    return d->xmppCaFile;
}

void LocalEngineOptions::setXmppCaFile(const QString &file)
{
    d->xmppCaFile = file;
}

bool LocalEngineOptions::isXmppPlainTextAllowed() const
{
    return d->xmppPlainTextAllowed;
}

void LocalEngineOptions::setXmppPlainTextAllowed(bool allowed)
{
    d->xmppPlainTextAllowed = allowed;
}

QString LocalEngineOptions::xmppResource() const
{
    return d->xmppResource;
}

void LocalEngineOptions::setXmppResource(const QString &resource)
{
    d->xmppResource = resource;
}

QString LocalEngineOptions::xmppDefaultApplication() const
{
    return d->xmppDefaultApplication;
}

void LocalEngineOptions::setXmppDefaultApplication(const QString &applicationId)
{
    d->xmppDefaultApplication = applicationId;
}

qintptr LocalEngineOptions::listeningSocket() const
{
    return d->listeningSocket;
}

void LocalEngineOptions::setListeningSocket(qintptr descriptor)
{
    // Only the number is stored: the descriptor is neither duplicated nor closed here.
    d->listeningSocket = descriptor;
}

QString LocalEngineOptions::xmppPubSubService() const
{
    return d->xmppPubSubService;
}

void LocalEngineOptions::setXmppPubSubService(const QString &jid)
{
    d->xmppPubSubService = jid;
}

std::function<qint64()> LocalEngineOptions::clock() const
{
    return d->clock;
}

void LocalEngineOptions::setClock(const std::function<qint64()> &clock)
{
    // The clock must return milliseconds since the epoch, because MessageRouter makes send
    // timestamps from it and adds times-to-live to it. The router copies it on construction, so a
    // later change does not reach an existing router.
    d->clock = clock;
}

LocalEngineOptions::Durability LocalEngineOptions::durability() const
{
    return d->durability;
}

void LocalEngineOptions::setDurability(Durability durability)
{
    d->durability = durability;
}

} // namespace Korvane
