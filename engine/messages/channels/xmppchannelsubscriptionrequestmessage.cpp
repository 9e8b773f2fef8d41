/*
 * Adds one channel path to what XmppRequesterMessage provides and fixes the type of the request;
 * the subscribers themselves travel in a separate class, XmppChannelSubscriptionResponseMessage.
 */
#include "xmppchannelsubscriptionrequestmessage.h"

XmppChannelSubscriptionRequestMessage::XmppChannelSubscriptionRequestMessage()
    : XmppRequesterMessage(TypeChannelSubscriptionRequest)
{
}

XmppChannelSubscriptionRequestMessage::~XmppChannelSubscriptionRequestMessage() = default;

const QString &XmppChannelSubscriptionRequestMessage::channelSubscriptionPath() const { return m_channelSubscriptionPath; }
void XmppChannelSubscriptionRequestMessage::setChannelSubscriptionPath(const QString &value) { QString(value).swap(m_channelSubscriptionPath); }
