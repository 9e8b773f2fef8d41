/*
 * Joins two connections into one path: route() learns from the greetings which socket is m_a and
 * which is m_b, then answers a frame from one by sending a frame of the configured size to the
 * other. The payload itself is not passed on.
 */
#include "rawrelay.h"

#include "framesocket.h"


RawRelay::RawRelay(int toBSize, int toASize, QObject *parent)
    : QObject(parent)
    , m_toBSize(toBSize)
    , m_toASize(toASize)
{
}

bool RawRelay::listen(const QString &path)
{
    return FrameSocket::serve(path, this, [this](FrameSocket *peer) {
        connect(peer, &FrameSocket::frameReceived, this, [this, peer](const QByteArray &payload) { route(peer, payload); });
    });
}

void RawRelay::route(FrameSocket *from, const QByteArray &payload)
{
    // Known senders are tested first, so a later payload "A" or "B" from them counts as traffic,
    // not as a greeting.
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
        // Three early frames from A become three frames to B here, and the counter is back at 0.
        for (; m_waitingForB > 0; --m_waitingForB)
            m_b->sendFrame(m_toBSize);
    }
}
