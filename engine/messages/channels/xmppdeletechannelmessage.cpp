/*
 * Stores an application id and a channel path for both directions of a channel deletion; the two
 * are independent, and either one stays an empty string until its setter is called.
 */
#include "xmppdeletechannelmessage.h"

XmppDeleteChannelMessage::XmppDeleteChannelMessage()
    : XmppBaseMessage(TypeDeleteChannel)
{
}

XmppDeleteChannelMessage::~XmppDeleteChannelMessage() = default;

const QString &XmppDeleteChannelMessage::ownerApplicationId() const { return m_ownerApplicationId; }
void XmppDeleteChannelMessage::setOwnerApplicationId(const QString &value) { QString(value).swap(m_ownerApplicationId); }

const QString &XmppDeleteChannelMessage::channel() const { return m_channel; }
void XmppDeleteChannelMessage::setChannel(const QString &value) { QString(value).swap(m_channel); }
