#include "xmppunregistermessage.h"

XmppUnregisterMessage::XmppUnregisterMessage()
    : XmppBaseMessage(TypeUnregister)
{
}

XmppUnregisterMessage::~XmppUnregisterMessage() = default;
