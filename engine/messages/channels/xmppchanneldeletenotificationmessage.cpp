/*
 * Carries a single channel path under TypeChannelDeleteNotification; the path is an empty string
 * until setChannel() is called, and is stored unchecked.
 */
#include "xmppchanneldeletenotificationmessage.h"

XmppChannelDeleteNotificationMessage::XmppChannelDeleteNotificationMessage()
    : XmppBaseMessage(TypeChannelDeleteNotification)
{
}

XmppChannelDeleteNotificationMessage::~XmppChannelDeleteNotificationMessage() = default;

const QString &XmppChannelDeleteNotificationMessage::channel() const { return m_channel; }
void XmppChannelDeleteNotificationMessage::setChannel(const QString &value) { QString(value).swap(m_channel); }
