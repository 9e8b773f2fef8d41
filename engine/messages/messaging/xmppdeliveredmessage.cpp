/*
 * Carries a frame count that starts at 0; the setter overwrites it, so adding up frames is the
 * caller's job.
 */
#include "xmppdeliveredmessage.h"

XmppDeliveredMessage::XmppDeliveredMessage()
    : XmppBaseMessage(TypeDelivered)
{
}

XmppDeliveredMessage::~XmppDeliveredMessage() = default;

int XmppDeliveredMessage::frameCount() const { return m_frameCount; }
void XmppDeliveredMessage::setFrameCount(int value) { m_frameCount = value; }
