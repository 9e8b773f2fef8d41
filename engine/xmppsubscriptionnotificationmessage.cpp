/*
 * Pairs a subscription channel with a subscription type in a message tagged
 * TypeSubscriptionNotification. Both getters return references to the stored strings, so a caller
 * that outlives the message must copy them.
 */
#include "xmppsubscriptionnotificationmessage.h"

XmppSubscriptionNotificationMessage::XmppSubscriptionNotificationMessage()
    : XmppBaseMessage(TypeSubscriptionNotification)
{
}

XmppSubscriptionNotificationMessage::~XmppSubscriptionNotificationMessage() = default;

const QString &XmppSubscriptionNotificationMessage::subscriptionChannel() const { return m_subscriptionChannel; }
void XmppSubscriptionNotificationMessage::setSubscriptionChannel(const QString &value) { m_subscriptionChannel = value; }

// Free text here: no value is rejected.
const QString &XmppSubscriptionNotificationMessage::subscriptionType() const { return m_subscriptionType; }
void XmppSubscriptionNotificationMessage::setSubscriptionType(const QString &value) { m_subscriptionType = value; }
