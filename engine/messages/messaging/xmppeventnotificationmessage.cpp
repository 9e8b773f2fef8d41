/*
 * Extends a received message with a channel path and gives it a type of its own.
 */
#include "xmppeventnotificationmessage.h"

XmppEventNotificationMessage::XmppEventNotificationMessage()
{
    // The base constructor takes no type and has already chosen TypeReceive, so the type is
    // replaced here, once the base is complete.
    setType(TypeEventNotification);
}

XmppEventNotificationMessage::~XmppEventNotificationMessage() = default;

const QString &XmppEventNotificationMessage::senderChannel() const { return m_senderChannel; }
void XmppEventNotificationMessage::setSenderChannel(const QString &value) { QString(value).swap(m_senderChannel); }
