#ifndef XMPPSUBSCRIBEMESSAGE_H
#define XMPPSUBSCRIBEMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppSubscribeMessage
    \brief A request to subscribe to a channel, and its reply.
*/
class XmppSubscribeMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeSubscribe. */
    XmppSubscribeMessage();
    ~XmppSubscribeMessage() override;

    /*! Returns the application id of the requester. */
    const QString &subscriberApplicationId() const;
    /*! Sets subscriberApplicationId() to \a value. */
    void setSubscriberApplicationId(const QString &value);
    /*! Returns the path of the channel. */
    const QString &subscriptionChannel() const;
    /*! Sets subscriptionChannel() to \a value. */
    void setSubscriptionChannel(const QString &value);

private:
    QString m_subscriberApplicationId;
    QString m_subscriptionChannel;
};

#endif // XMPPSUBSCRIBEMESSAGE_H
