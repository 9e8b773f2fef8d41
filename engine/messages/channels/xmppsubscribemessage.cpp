/*
 * Fixes the type to TypeSubscribe; the data is all inherited.
 */
#include "xmppsubscribemessage.h"

XmppSubscribeMessage::XmppSubscribeMessage()
    : XmppSubscriptionChangeMessage(TypeSubscribe)
{
}

XmppSubscribeMessage::~XmppSubscribeMessage() = default;
