#ifndef XMPPCHANNELSUBSCRIPTIONREQUESTMESSAGE_H
#define XMPPCHANNELSUBSCRIPTIONREQUESTMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppChannelSubscriptionRequestMessage
    \brief A request for the subscribers of a channel.
*/
class XmppChannelSubscriptionRequestMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeChannelSubscriptionRequest. */
    XmppChannelSubscriptionRequestMessage();
    ~XmppChannelSubscriptionRequestMessage() override;

    /*! Returns the application id of the requester. */
    const QString &requesterApplicationId() const;
    /*! Sets requesterApplicationId() to \a value. */
    void setRequesterApplicationId(const QString &value);
    /*! Returns the path of the channel. */
    const QString &channelSubscriptionPath() const;
    /*! Sets channelSubscriptionPath() to \a value. */
    void setChannelSubscriptionPath(const QString &value);

private:
    QString m_requesterApplicationId;
    QString m_channelSubscriptionPath;
};

#endif // XMPPCHANNELSUBSCRIPTIONREQUESTMESSAGE_H
