/*
 * Offers one echo object over QtDBus, directly to peers or through a message bus. For peers,
 * listen() opens a server whose new connections go through accept(), which exports the object and
 * notes the connection's name; serveOnBus() exports it on a single named connection instead. The
 * destructor disconnects by these names.
 */
#include "dbusechoserver.h"

#include <QDBusConnection>
#include <QDBusServer>

DBusEchoServer::DBusEchoServer(int replySize, QObject *parent)
    : QObject(parent)
    , m_object(replySize)
{
}

DBusEchoServer::~DBusEchoServer()
{
    for (const QString &name : qAsConst(m_connectionNames))
        QDBusConnection::disconnectFromPeer(name);
    if (!m_busName.isEmpty())
        QDBusConnection::disconnectFromBus(m_busName);
}

bool DBusEchoServer::listen(const QString &directory)
{
    m_server = new QDBusServer(QStringLiteral("unix:tmpdir=") + directory, this);
    if (!m_server->isConnected())
        return false;
    connect(m_server, &QDBusServer::newConnection, this, &DBusEchoServer::accept);
    return true;
}

bool DBusEchoServer::serveOnBus(const QString &address, const QString &service)
{
    const QString name = QStringLiteral("korvane-bench-bus");
    QDBusConnection bus = QDBusConnection::connectToBus(address, name);
    // Noted before the result is known, so that the destructor drops the name after a failure too.
    m_busName = name;
    return bus.isConnected() && bus.registerService(service)
        && bus.registerObject(QStringLiteral("/bench"), &m_object, QDBusConnection::ExportAllSlots);
}

QString DBusEchoServer::address() const
{
    return m_server ? m_server->address() : QString();
}

void DBusEchoServer::accept(const QDBusConnection &connection)
{
    QDBusConnection peer(connection);
    peer.registerObject(QStringLiteral("/bench"), &m_object, QDBusConnection::ExportAllSlots);
    m_connectionNames.append(peer.name());
}
