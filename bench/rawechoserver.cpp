/*
 * Answers each frame with m_replySize bytes on the connection it came from, without looking at its
 * content.
 */
#include "rawechoserver.h"

#include "framesocket.h"

RawEchoServer::RawEchoServer(int replySize, QObject *parent)
    : QObject(parent)
    , m_replySize(replySize)
{
}

bool RawEchoServer::listen(const QString &path)
{
    return FrameSocket::serve(path, this, [this](FrameSocket *peer) {
        // With peer as context, the handler goes away together with the socket it captured.
        connect(peer, &FrameSocket::frameReceived, peer, [this, peer] { peer->sendFrame(m_replySize); });
    });
}
