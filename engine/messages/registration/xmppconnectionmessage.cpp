/*
 * Carries the connection state as a plain number, 0 at first; the setter does not check its range.
 */
#include "xmppconnectionmessage.h"

XmppConnectionMessage::XmppConnectionMessage()
    : XmppBaseMessage(TypeConnection)
{
}

XmppConnectionMessage::~XmppConnectionMessage() = default;

int XmppConnectionMessage::state() const { return m_state; }
void XmppConnectionMessage::setState(int value) { m_state = value; }
