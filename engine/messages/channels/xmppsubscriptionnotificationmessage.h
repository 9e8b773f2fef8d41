#ifndef XMPPSUBSCRIPTIONNOTIFICATIONMESSAGE_H
#define XMPPSUBSCRIPTIONNOTIFICATIONMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppSubscriptionNotificationMessage
    \brief The engine reports that a subscription of the application changed.
*/
class XmppSubscriptionNotificationMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeSubscriptionNotification. */
    XmppSubscriptionNotificationMessage();
    ~XmppSubscriptionNotificationMessage() override;

    /*! Returns the path of the channel. */
    const QString &subscriptionChannel() const;
    /*! Sets subscriptionChannel() to \a value. */
    void setSubscriptionChannel(const QString &value);
    /*! Returns the subscription state text. */
    const QString &subscriptionType() const;
    /*! Sets subscriptionType() to \a value. */
    void setSubscriptionType(const QString &value);

private:
    QString m_subscriptionChannel;
    QString m_subscriptionType;
};

#endif // XMPPSUBSCRIPTIONNOTIFICATIONMESSAGE_H
