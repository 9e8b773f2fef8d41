#ifndef XMPPUNSUBSCRIBEMESSAGE_H
#define XMPPUNSUBSCRIBEMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppUnsubscribeMessage
    \brief A request to unsubscribe from a channel, and its reply.
*/
class XmppUnsubscribeMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeUnsubscribe. */
    XmppUnsubscribeMessage();
    ~XmppUnsubscribeMessage() override;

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

#endif // XMPPUNSUBSCRIBEMESSAGE_H
