/*
 * Serves as both request and reply under one type, with the path and the found channels kept side
 * by side.
 */
#include "xmppdiscoverchannelsmessage.h"

XmppDiscoverChannelsMessage::XmppDiscoverChannelsMessage()
    : XmppRequesterMessage(TypeDiscoverChannels)
{
}

XmppDiscoverChannelsMessage::~XmppDiscoverChannelsMessage() = default;

const QString &XmppDiscoverChannelsMessage::channelPath() const { return m_channelPath; }
void XmppDiscoverChannelsMessage::setChannelPath(const QString &value) { QString(value).swap(m_channelPath); }

// An empty list can mean a request, a reply that was not filled in, or a reply without channels;
// the message itself does not tell these apart.
QList<XmppDiscoverChannelsMessage::ChannelItem> XmppDiscoverChannelsMessage::channelItemList() const { return m_channelItemList; }
void XmppDiscoverChannelsMessage::setChannelItemList(const QList<ChannelItem> &value) { m_channelItemList = value; }
