#include "xmppsubscribemessage.h"

XmppSubscribeMessage::XmppSubscribeMessage()
    : XmppBaseMessage(TypeSubscribe)
{
}

XmppSubscribeMessage::~XmppSubscribeMessage() = default;

const QString &XmppSubscribeMessage::subscriberApplicationId() const { return m_subscriberApplicationId; }
void XmppSubscribeMessage::setSubscriberApplicationId(const QString &value) { QString(value).swap(m_subscriberApplicationId); }

const QString &XmppSubscribeMessage::subscriptionChannel() const { return m_subscriptionChannel; }
void XmppSubscribeMessage::setSubscriptionChannel(const QString &value) { QString(value).swap(m_subscriptionChannel); }
