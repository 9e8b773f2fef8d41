/*
 * Introduces itself to the relay as B, then sends m_replySize bytes for each frame that
 * FrameSocket::isAnswer() accepts.
 */
#include "rawrelaypeer.h"

#include "framesocket.h"


RawRelayPeer::RawRelayPeer(int replySize, QObject *parent)
    : QObject(parent)
    , m_replySize(replySize)
{
}

bool RawRelayPeer::connectToRelay(const QString &path)
{
    m_socket = FrameSocket::open(path, this);
    if (!m_socket)
        return false;
    connect(m_socket, &FrameSocket::frameReceived, this, [this](const QByteArray &payload) {
        if (FrameSocket::isAnswer(payload))
            m_socket->sendFrame(m_replySize);
    });
    // The length 1 in four big-endian bytes, then the name. The size 5 is explicit because the
    // literal starts with zero bytes, where a C string would end.
    m_socket->sendBytes(QByteArray("\0\0\0\1B", 5));
    return true;
}
