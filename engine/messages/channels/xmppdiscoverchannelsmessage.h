#ifndef XMPPDISCOVERCHANNELSMESSAGE_H
#define XMPPDISCOVERCHANNELSMESSAGE_H

#include "xmpprequestermessage.h"

#include <QList>
#include <QString>

/*!
    \class XmppDiscoverChannelsMessage
    \brief A request to discover the channels below a path, and the reply listing them.
*/
class XmppDiscoverChannelsMessage : public XmppRequesterMessage
{
public:
    /*! One discovered channel. */
    struct ChannelItem {
        QString channelPath; //!< the path of the channel
        QString name; //!< the channel name
        QString nodeType; //!< the node type text, "leaf" or "collection"
    };

    /*! Constructs an empty message of type TypeDiscoverChannels. */
    XmppDiscoverChannelsMessage();
    ~XmppDiscoverChannelsMessage() override;

    /*! Returns the path to discover below. */
    const QString &channelPath() const;
    /*! Sets channelPath() to \a value. */
    void setChannelPath(const QString &value);
    /*! Returns the discovered channels. */
    QList<ChannelItem> channelItemList() const;
    /*! Sets channelItemList() to \a value. */
    void setChannelItemList(const QList<ChannelItem> &value);

private:
    QString m_channelPath;
    QList<ChannelItem> m_channelItemList;
};

#endif // XMPPDISCOVERCHANNELSMESSAGE_H
