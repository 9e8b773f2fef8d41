/*
 * Sends each point-to-point message back to where it came from. The constructor connects the
 * session's signal to received(), which copies payload and title into a new message addressed to
 * the original sender.
 */
#include "sessionechopeer.h"

#include <korvane/pointtopointmessage.h>

using namespace Korvane;

SessionEchoPeer::SessionEchoPeer(const QString &certificate, QObject *parent)
    : QObject(parent)
    , m_session(certificate)
{
    connect(m_session.session(), qOverload<PointToPointMessage>(&Session::received), this, &SessionEchoPeer::received);
}

void SessionEchoPeer::received(const PointToPointMessage &message)
{
    PointToPointMessage answer;
    answer.setPayload(message.payload());
    answer.setTitle(message.title());
    answer.setToAddress(message.fromAddress());
    m_session.session()->sendMessage(&answer);
}
