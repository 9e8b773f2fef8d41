#include "xmppchanneldeletenotificationmessage.h"

XmppChannelDeleteNotificationMessage::XmppChannelDeleteNotificationMessage()
    : XmppBaseMessage(TypeChannelDeleteNotification)
{
}

XmppChannelDeleteNotificationMessage::~XmppChannelDeleteNotificationMessage() = default;

QString XmppChannelDeleteNotificationMessage::channel() const { return m_channel; }
void XmppChannelDeleteNotificationMessage::setChannel(const QString &value) { m_channel = value; }
