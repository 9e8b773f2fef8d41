#include "xmppbasemessage.h"

XmppBaseMessage::XmppBaseMessage(XmppMessageType type)
    : m_type(type)
{
}

XmppBaseMessage::~XmppBaseMessage() = default;

