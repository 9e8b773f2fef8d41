/*
 * Adds the path of one channel to the requester message; the configuration comes back in a
 * different class, XmppChannelConfigurationResponseMessage, which has its own type.
 */
#include "xmpprequestchannelconfigurationmessage.h"

XmppRequestChannelConfigurationMessage::XmppRequestChannelConfigurationMessage()
    : XmppRequesterMessage(TypeRequestChannelConfiguration)
{
}

XmppRequestChannelConfigurationMessage::~XmppRequestChannelConfigurationMessage() = default;

const QString &XmppRequestChannelConfigurationMessage::channelPath() const { return m_channelPath; }
void XmppRequestChannelConfigurationMessage::setChannelPath(const QString &value) { QString(value).swap(m_channelPath); }
