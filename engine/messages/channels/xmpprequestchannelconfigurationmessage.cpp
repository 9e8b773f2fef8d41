#include "xmpprequestchannelconfigurationmessage.h"

XmppRequestChannelConfigurationMessage::XmppRequestChannelConfigurationMessage()
    : XmppBaseMessage(TypeRequestChannelConfiguration)
{
}

XmppRequestChannelConfigurationMessage::~XmppRequestChannelConfigurationMessage() = default;

const QString &XmppRequestChannelConfigurationMessage::requesterApplicationId() const { return m_requesterApplicationId; }
void XmppRequestChannelConfigurationMessage::setRequesterApplicationId(const QString &value) { QString(value).swap(m_requesterApplicationId); }

const QString &XmppRequestChannelConfigurationMessage::channelPath() const { return m_channelPath; }
void XmppRequestChannelConfigurationMessage::setChannelPath(const QString &value) { QString(value).swap(m_channelPath); }
