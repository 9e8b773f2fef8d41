#include "xmpprequestermessage.h"

XmppRequesterMessage::XmppRequesterMessage(XmppMessageType type)
    : XmppBaseMessage(type)
{
}

XmppRequesterMessage::~XmppRequesterMessage() = default;
