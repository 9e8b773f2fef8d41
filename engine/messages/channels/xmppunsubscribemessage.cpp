#include "xmppunsubscribemessage.h"

XmppUnsubscribeMessage::XmppUnsubscribeMessage()
    : XmppBaseMessage(TypeUnsubscribe)
{
}

XmppUnsubscribeMessage::~XmppUnsubscribeMessage() = default;

const QString &XmppUnsubscribeMessage::subscriberApplicationId() const { return m_subscriberApplicationId; }
void XmppUnsubscribeMessage::setSubscriberApplicationId(const QString &value) { QString(value).swap(m_subscriberApplicationId); }

const QString &XmppUnsubscribeMessage::subscriptionChannel() const { return m_subscriptionChannel; }
void XmppUnsubscribeMessage::setSubscriptionChannel(const QString &value) { QString(value).swap(m_subscriptionChannel); }
