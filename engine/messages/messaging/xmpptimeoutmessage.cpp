/*
 * Carries the type of the unanswered request, TypeNone until set, apart from the message's own
 * type, which the constructor makes TypeTimeout.
 */
#include "xmpptimeoutmessage.h"

XmppTimeoutMessage::XmppTimeoutMessage()
    : XmppBaseMessage(TypeTimeout)
{
}

XmppTimeoutMessage::~XmppTimeoutMessage() = default;

XmppBaseMessage::XmppMessageType XmppTimeoutMessage::timedOutMessageType() const { return m_timedOutMessageType; }
void XmppTimeoutMessage::setTimedOutMessageType(XmppBaseMessage::XmppMessageType value) { m_timedOutMessageType = value; }
