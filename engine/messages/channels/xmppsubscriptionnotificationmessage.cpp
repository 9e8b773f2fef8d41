/*
 * Carries a channel path and a subscription state under TypeSubscriptionNotification, both empty
 * until set.
 */
#include "xmppsubscriptionnotificationmessage.h"

XmppSubscriptionNotificationMessage::XmppSubscriptionNotificationMessage()
    : XmppBaseMessage(TypeSubscriptionNotification)
{
}

XmppSubscriptionNotificationMessage::~XmppSubscriptionNotificationMessage() = default;

const QString &XmppSubscriptionNotificationMessage::subscriptionChannel() const { return m_subscriptionChannel; }
void XmppSubscriptionNotificationMessage::setSubscriptionChannel(const QString &value) { QString(value).swap(m_subscriptionChannel); }

// The state is kept as free text and is not checked against a list of known values, so a reader
// must be ready for an unfamiliar or empty one.
const QString &XmppSubscriptionNotificationMessage::subscriptionType() const { return m_subscriptionType; }
void XmppSubscriptionNotificationMessage::setSubscriptionType(const QString &value) { QString(value).swap(m_subscriptionType); }
