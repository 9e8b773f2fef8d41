/*
 * Fixes the type to TypeUnsubscribe; the data is all inherited.
 */
#include "xmppunsubscribemessage.h"

XmppUnsubscribeMessage::XmppUnsubscribeMessage()
    : XmppSubscriptionChangeMessage(TypeUnsubscribe)
{
}

XmppUnsubscribeMessage::~XmppUnsubscribeMessage() = default;
