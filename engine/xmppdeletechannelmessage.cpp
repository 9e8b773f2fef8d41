#include "xmppdeletechannelmessage.h"

XmppDeleteChannelMessage::XmppDeleteChannelMessage()
    : XmppBaseMessage(TypeDeleteChannel)
{
}

XmppDeleteChannelMessage::~XmppDeleteChannelMessage() = default;

const QString &XmppDeleteChannelMessage::ownerApplicationId() const { return m_ownerApplicationId; }
void XmppDeleteChannelMessage::setOwnerApplicationId(const QString &value) { m_ownerApplicationId = value; }

const QString &XmppDeleteChannelMessage::channel() const { return m_channel; }
void XmppDeleteChannelMessage::setChannel(const QString &value) { m_channel = value; }
