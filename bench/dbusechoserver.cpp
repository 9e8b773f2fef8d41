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
}

bool DBusEchoServer::listen(const QString &directory)
{
    m_server = new QDBusServer(QStringLiteral("unix:tmpdir=") + directory, this);
    if (!m_server->isConnected())
        return false;
    connect(m_server, &QDBusServer::newConnection, this, &DBusEchoServer::accept);
    return true;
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
