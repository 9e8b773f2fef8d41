/*
 * Passes traffic between two clients that name themselves in their first frame. accept() wraps
 * connections and hands their frames to route(), which looks at a payload only while the sender is
 * still unknown; after that, frames of fixed size are sent on.
 */
#include "rawrelay.h"

#include "framesocket.h"

#include <QLocalServer>
#include <QLocalSocket>

RawRelay::RawRelay(int toBSize, int toASize, int ackSize, QObject *parent)
    : QObject(parent)
    , m_server(new QLocalServer(this))
    , m_toBSize(toBSize)
    , m_toASize(toASize)
    , m_ackSize(ackSize)
{
    connect(m_server, &QLocalServer::newConnection, this, &RawRelay::accept);
}

bool RawRelay::listen(const QString &path)
{
    QLocalServer::removeServer(path);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    return m_server->listen(path);
}

void RawRelay::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        auto *peer = new FrameSocket(socket, this);
        connect(peer, &FrameSocket::frameReceived, this,
                [this, peer](const QByteArray &payload) { route(peer, payload); });
        connect(peer, &FrameSocket::disconnected, peer, &QObject::deleteLater);
    }
}

void RawRelay::route(FrameSocket *from, const QByteArray &payload)
{
    // Comes before the roles are assigned below, so a greeting gets no acknowledgement.
    if ((from == m_a || from == m_b) && m_ackSize > 0)
        from->sendFrame(m_ackSize, FrameSocket::Push);
    if (from == m_a) {
        if (m_b)
            m_b->sendFrame(m_toBSize);
        else
            ++m_waitingForB; // B's greeting can come in after A's first frames
    } else if (from == m_b) {
        if (m_a)
            m_a->sendFrame(m_toASize);
    } else if (payload == "A") {
        m_a = from;
    } else if (payload == "B") {
        m_b = from;
        // Three frames from A before B's greeting leave the counter at 3, and B then gets three
        // frames in a row.
        for (; m_waitingForB > 0; --m_waitingForB)
            m_b->sendFrame(m_toBSize);
    }
}
