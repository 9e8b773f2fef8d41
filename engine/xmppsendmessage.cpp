/*
 * Holds the addressing of a message to send, tagged TypeSend at construction: the receiver, the
 * sender and the service flag. Each setter here changes one field only.
 */
#include "xmppsendmessage.h"

XmppSendMessage::XmppSendMessage()
    : XmppNotificationMessage(TypeSend)
{
}

XmppSendMessage::~XmppSendMessage() = default;

const QString &XmppSendMessage::receiverId() const { return m_receiverId; }
void XmppSendMessage::setReceiverId(const QString &value) { m_receiverId = value; }

const QString &XmppSendMessage::receiverApplication() const { return m_receiverApplication; }
void XmppSendMessage::setReceiverApplication(const QString &value) { m_receiverApplication = value; }

// Stored apart from receiverApplication(); setting one leaves the other as it was, so a caller
// that needs both must set both.
const QString &XmppSendMessage::targetApplication() const { return m_targetApplication; }
void XmppSendMessage::setTargetApplication(const QString &value) { m_targetApplication = value; }

const QString &XmppSendMessage::senderApplication() const { return m_senderApplication; }
void XmppSendMessage::setSenderApplication(const QString &value) { m_senderApplication = value; }

// Not derived from receiverId(); the caller has to set it.
bool XmppSendMessage::isService() const { return m_isService; }
void XmppSendMessage::setService(bool value) { m_isService = value; }

