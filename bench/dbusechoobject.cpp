/*
 * Echoes nothing: each ping gets the reply built at construction.
 */
#include "dbusechoobject.h"

DBusEchoObject::DBusEchoObject(int replySize, QObject *parent)
    : QObject(parent)
    , m_reply(replySize, 'x')
{
}

QByteArray DBusEchoObject::ping(const QByteArray &request)
{
    Q_UNUSED(request)
    return m_reply;
}
