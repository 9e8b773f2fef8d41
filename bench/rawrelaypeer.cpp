/*
 * Connects to a relay, names itself B and answers each frame that isAnswer() accepts with one of
 * fixed size. Connecting blocks; answering needs a running event loop.
 */
#include "rawrelaypeer.h"

#include "framesocket.h"

#include <QLocalSocket>

RawRelayPeer::RawRelayPeer(int replySize, QObject *parent)
    : QObject(parent)
    , m_replySize(replySize)
{
}

bool RawRelayPeer::connectToRelay(const QString &path)
{
    auto *socket = new QLocalSocket;
    socket->connectToServer(path);
    if (!socket->waitForConnected(5000)) {
        delete socket;
        return false;
    }
    m_socket = new FrameSocket(socket, this);
    connect(m_socket, &FrameSocket::frameReceived, this, [this](const QByteArray &payload) {
        if (FrameSocket::isAnswer(payload))
            m_socket->sendFrame(m_replySize);
    });
    // The length 1 in four big-endian bytes, then the name.
    socket->write(QByteArray("\0\0\0\1B", 5));
    return socket->waitForBytesWritten(5000);
}
