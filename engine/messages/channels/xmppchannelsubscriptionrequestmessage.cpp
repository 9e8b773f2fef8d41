#include "xmppchannelsubscriptionrequestmessage.h"

XmppChannelSubscriptionRequestMessage::XmppChannelSubscriptionRequestMessage()
    : XmppBaseMessage(TypeChannelSubscriptionRequest)
{
}

XmppChannelSubscriptionRequestMessage::~XmppChannelSubscriptionRequestMessage() = default;

const QString &XmppChannelSubscriptionRequestMessage::requesterApplicationId() const { return m_requesterApplicationId; }
void XmppChannelSubscriptionRequestMessage::setRequesterApplicationId(const QString &value) { QString(value).swap(m_requesterApplicationId); }

const QString &XmppChannelSubscriptionRequestMessage::channelSubscriptionPath() const { return m_channelSubscriptionPath; }
void XmppChannelSubscriptionRequestMessage::setChannelSubscriptionPath(const QString &value) { QString(value).swap(m_channelSubscriptionPath); }
