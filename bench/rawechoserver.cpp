/*
 * Answers each frame from a local-socket client with an optional push and then a reply. accept()
 * wraps new connections in FrameSocket peers, whose handlers use the two sizes set at construction
 * and ignore what was received.
 */
#include "rawechoserver.h"

#include "framesocket.h"

#include <QLocalServer>
#include <QLocalSocket>

RawEchoServer::RawEchoServer(int replySize, int pushSize, QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
    , m_replySize(replySize)
    , m_pushSize(pushSize)
{
    connect(m_server, &QLocalServer::newConnection, this, &RawEchoServer::accept);
}

bool RawEchoServer::listen(const QString &path)
{
    // A socket file left over from a process that ended abruptly would make listen() fail.
    QLocalServer::removeServer(path);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    return m_server->listen(path);
}

void RawEchoServer::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        auto *peer = new FrameSocket(socket, this);
        connect(peer, &FrameSocket::frameReceived, peer, [this, peer] {
            if (m_pushSize > 0)
                peer->sendFrame(m_pushSize, FrameSocket::Push);
            peer->sendFrame(m_replySize);
        });
        connect(peer, &FrameSocket::disconnected, peer, &QObject::deleteLater);
    }
}
