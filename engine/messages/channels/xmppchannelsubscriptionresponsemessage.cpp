/*
 * Pairs a channel path with a list of subscriber records, both stored exactly as given.
 */
#include "xmppchannelsubscriptionresponsemessage.h"

XmppChannelSubscriptionResponseMessage::XmppChannelSubscriptionResponseMessage()
    : XmppBaseMessage(TypeChannelSubscriptionResponse)
{
}

XmppChannelSubscriptionResponseMessage::~XmppChannelSubscriptionResponseMessage() = default;

const QString &XmppChannelSubscriptionResponseMessage::channelSubscription() const { return m_channelSubscription; }
void XmppChannelSubscriptionResponseMessage::setChannelSubscription(const QString &value) { QString(value).swap(m_channelSubscription); }

// Each item has a channelPath of its own, and nothing here keeps it equal to
// channelSubscription(), so code that fills the message must set both.
QList<XmppChannelSubscriptionResponseMessage::JidSubscriptionItem> XmppChannelSubscriptionResponseMessage::jidSubscriptionItemList() const { return m_jidSubscriptionItemList; }
void XmppChannelSubscriptionResponseMessage::setJidSubscriptionItemList(const QList<JidSubscriptionItem> &value) { m_jidSubscriptionItemList = value; }
