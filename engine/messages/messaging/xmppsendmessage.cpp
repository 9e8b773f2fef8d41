/*
 * Adds the destination and the sender to the shared notification record, under the type TypeSend.
 * The fields are independent of each other, so their setters may be called in any order.
 */
#include "xmppsendmessage.h"

XmppSendMessage::XmppSendMessage()
    : XmppNotificationMessage(TypeSend)
{
}

XmppSendMessage::~XmppSendMessage() = default;

const QString &XmppSendMessage::receiverId() const { return m_receiverId; }
void XmppSendMessage::setReceiverId(const QString &value) { QString(value).swap(m_receiverId); }

const QString &XmppSendMessage::receiverApplication() const { return m_receiverApplication; }
void XmppSendMessage::setReceiverApplication(const QString &value) { QString(value).swap(m_receiverApplication); }

const QString &XmppSendMessage::targetApplication() const { return m_targetApplication; }
// Leaves receiverApplication() as it is; the routed id is stored beside it and not derived from
// it.
void XmppSendMessage::setTargetApplication(const QString &value) { QString(value).swap(m_targetApplication); }

const QString &XmppSendMessage::senderApplication() const { return m_senderApplication; }
void XmppSendMessage::setSenderApplication(const QString &value) { QString(value).swap(m_senderApplication); }

bool XmppSendMessage::isService() const { return m_isService; }
// The flag is not worked out from receiverId(), so set it again when the destination changes.
void XmppSendMessage::setService(bool value) { m_isService = value; }

