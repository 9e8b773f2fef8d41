/*
 * Passes the derived class's type on to XmppBaseMessage; the constructor is protected, so only
 * derived messages can be created.
 */
#include "xmppsubscriptionchangemessage.h"

XmppSubscriptionChangeMessage::XmppSubscriptionChangeMessage(XmppMessageType type)
    : XmppBaseMessage(type)
{
}

XmppSubscriptionChangeMessage::~XmppSubscriptionChangeMessage() = default;
