#include "rawechoserver.h"

#include "framesocket.h"

#include <QLocalServer>
#include <QLocalSocket>

RawEchoServer::RawEchoServer(int replySize, QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
    , m_replySize(replySize)
{
    connect(m_server, &QLocalServer::newConnection, this, &RawEchoServer::accept);
}

bool RawEchoServer::listen(const QString &path)
{
    QLocalServer::removeServer(path);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    return m_server->listen(path);
}

void RawEchoServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        auto *peer = new FrameSocket(socket, this);
        connect(peer, &FrameSocket::frameReceived, peer, [this, peer] { peer->sendFrame(m_replySize); });
        connect(peer, &FrameSocket::disconnected, peer, &QObject::deleteLater);
    }
}
