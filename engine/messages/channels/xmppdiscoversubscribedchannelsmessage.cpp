/*
 * Uses one type for request and reply, adding a list of subscribed channels to the requester
 * message; the list starts empty, and the setter replaces it as a whole rather than appending.
 */
#include "xmppdiscoversubscribedchannelsmessage.h"

XmppDiscoverSubscribedChannelsMessage::XmppDiscoverSubscribedChannelsMessage()
    : XmppRequesterMessage(TypeDiscoverSubscribedChannels)
{
}

XmppDiscoverSubscribedChannelsMessage::~XmppDiscoverSubscribedChannelsMessage() = default;

QList<XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem> XmppDiscoverSubscribedChannelsMessage::channelSubscribedItemList() const { return m_channelSubscribedItemList; }
void XmppDiscoverSubscribedChannelsMessage::setChannelSubscribedItemList(const QList<ChannelSubscriptionItem> &value) { m_channelSubscribedItemList = value; }
