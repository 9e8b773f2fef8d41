/*
 * Pairs a subscriber's application id with a channel in a message tagged TypeUnsubscribe; both are
 * stored unchecked and returned as references that end with the message.
 */
#include "xmppunsubscribemessage.h"

XmppUnsubscribeMessage::XmppUnsubscribeMessage()
    : XmppBaseMessage(TypeUnsubscribe)
{
}

XmppUnsubscribeMessage::~XmppUnsubscribeMessage() = default;

const QString &XmppUnsubscribeMessage::subscriberApplicationId() const { return m_subscriberApplicationId; }
void XmppUnsubscribeMessage::setSubscriberApplicationId(const QString &value) { m_subscriberApplicationId = value; }

const QString &XmppUnsubscribeMessage::subscriptionChannel() const { return m_subscriptionChannel; }
void XmppUnsubscribeMessage::setSubscriptionChannel(const QString &value) { m_subscriptionChannel = value; }
