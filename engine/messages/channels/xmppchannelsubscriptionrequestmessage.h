#ifndef XMPPCHANNELSUBSCRIPTIONREQUESTMESSAGE_H
#define XMPPCHANNELSUBSCRIPTIONREQUESTMESSAGE_H

#include "xmpprequestermessage.h"

#include <QString>

/*!
    \class XmppChannelSubscriptionRequestMessage
    \brief A request for the subscribers of a channel.
*/
class XmppChannelSubscriptionRequestMessage : public XmppRequesterMessage
{
public:
    /*! Constructs an empty message of type TypeChannelSubscriptionRequest. */
    XmppChannelSubscriptionRequestMessage();
    ~XmppChannelSubscriptionRequestMessage() override;

    /*! Returns the path of the channel. */
    const QString &channelSubscriptionPath() const;
    /*! Sets channelSubscriptionPath() to \a value. */
    void setChannelSubscriptionPath(const QString &value);

private:
    QString m_channelSubscriptionPath;
};

#endif // XMPPCHANNELSUBSCRIPTIONREQUESTMESSAGE_H
