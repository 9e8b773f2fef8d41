#ifndef XMPPSUBSCRIPTIONCHANGEMESSAGE_H
#define XMPPSUBSCRIPTIONCHANGEMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppSubscriptionChangeMessage
    \brief What a subscribe and an unsubscribe request (and their replies) both carry: who
    changes its subscription, and to which channel.
*/
class XmppSubscriptionChangeMessage : public XmppBaseMessage
{
public:
    ~XmppSubscriptionChangeMessage() override;

    /*! Returns the application id of the requester. */
    const QString &subscriberApplicationId() const { return m_subscriberApplicationId; }
    /*! Sets subscriberApplicationId() to \a value. */
    void setSubscriberApplicationId(const QString &value) { QString(value).swap(m_subscriberApplicationId); }
    /*! Returns the path of the channel. */
    const QString &subscriptionChannel() const { return m_subscriptionChannel; }
    /*! Sets subscriptionChannel() to \a value. */
    void setSubscriptionChannel(const QString &value) { QString(value).swap(m_subscriptionChannel); }

protected:
    /*! Constructs an empty message of type \a type, TypeSubscribe or TypeUnsubscribe. */
    explicit XmppSubscriptionChangeMessage(XmppMessageType type);

private:
    QString m_subscriberApplicationId;
    QString m_subscriptionChannel;
};

#endif // XMPPSUBSCRIPTIONCHANGEMESSAGE_H
