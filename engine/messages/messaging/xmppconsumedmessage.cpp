/*
 * Keeps the identifiers of the messages to mark as consumed; the setter replaces the whole list
 * and does not append to it.
 */
#include "xmppconsumedmessage.h"

XmppConsumedMessage::XmppConsumedMessage()
    : XmppBaseMessage(TypeConsumed)
{
}

XmppConsumedMessage::~XmppConsumedMessage() = default;

QStringList XmppConsumedMessage::consumedMessageIdList() const { return m_consumedMessageIdList; }
void XmppConsumedMessage::setConsumedMessageIdList(const QStringList &value) { m_consumedMessageIdList = value; }
