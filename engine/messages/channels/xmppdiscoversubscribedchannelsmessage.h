#ifndef XMPPDISCOVERSUBSCRIBEDCHANNELSMESSAGE_H
#define XMPPDISCOVERSUBSCRIBEDCHANNELSMESSAGE_H

#include "xmpprequestermessage.h"

#include <QList>
#include <QString>

/*!
    \class XmppDiscoverSubscribedChannelsMessage
    \brief A request for the channels the application subscribed to, and the reply listing them.
*/
class XmppDiscoverSubscribedChannelsMessage : public XmppRequesterMessage
{
public:
    /*! One subscribed channel. */
    struct ChannelSubscriptionItem {
        QString channelPath; //!< the path of the channel
        QString subscription; //!< the subscription state text
    };

    /*! Constructs an empty message of type TypeDiscoverSubscribedChannels. */
    XmppDiscoverSubscribedChannelsMessage();
    ~XmppDiscoverSubscribedChannelsMessage() override;

    /*! Returns the subscribed channels. */
    QList<ChannelSubscriptionItem> channelSubscribedItemList() const;
    /*! Sets channelSubscribedItemList() to \a value. */
    void setChannelSubscribedItemList(const QList<ChannelSubscriptionItem> &value);

private:
    QList<ChannelSubscriptionItem> m_channelSubscribedItemList;
};

#endif // XMPPDISCOVERSUBSCRIBEDCHANNELSMESSAGE_H
