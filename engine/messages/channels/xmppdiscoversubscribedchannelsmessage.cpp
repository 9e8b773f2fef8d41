#include "xmppdiscoversubscribedchannelsmessage.h"

XmppDiscoverSubscribedChannelsMessage::XmppDiscoverSubscribedChannelsMessage()
    : XmppBaseMessage(TypeDiscoverSubscribedChannels)
{
}

XmppDiscoverSubscribedChannelsMessage::~XmppDiscoverSubscribedChannelsMessage() = default;

const QString &XmppDiscoverSubscribedChannelsMessage::requesterApplicationId() const { return m_requesterApplicationId; }
void XmppDiscoverSubscribedChannelsMessage::setRequesterApplicationId(const QString &value) { QString(value).swap(m_requesterApplicationId); }

QList<XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem> XmppDiscoverSubscribedChannelsMessage::channelSubscribedItemList() const { return m_channelSubscribedItemList; }
void XmppDiscoverSubscribedChannelsMessage::setChannelSubscribedItemList(const QList<ChannelSubscriptionItem> &value) { m_channelSubscribedItemList = value; }
