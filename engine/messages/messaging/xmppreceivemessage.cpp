/*
 * Adds the sender, the send time and the receipt identifier to the shared notification record.
 * XmppEventNotificationMessage builds on this class and inherits these fields.
 */
#include "xmppreceivemessage.h"

// Also runs for the derived channel message, which then replaces TypeReceive with its own type.
XmppReceiveMessage::XmppReceiveMessage()
    : XmppNotificationMessage(TypeReceive)
{
}

XmppReceiveMessage::~XmppReceiveMessage() = default;

const QString &XmppReceiveMessage::senderId() const { return m_senderId; }
void XmppReceiveMessage::setSenderId(const QString &value) { QString(value).swap(m_senderId); }

const QString &XmppReceiveMessage::senderApplication() const { return m_senderApplication; }
void XmppReceiveMessage::setSenderApplication(const QString &value) { QString(value).swap(m_senderApplication); }

const QString &XmppReceiveMessage::timestamp() const { return m_timestamp; }
// Keeps the text unparsed, so the caller must supply it in the ISO 8601 form that readers expect.
void XmppReceiveMessage::setTimestamp(const QString &value) { QString(value).swap(m_timestamp); }

const QString &XmppReceiveMessage::receiptId() const { return m_receiptId; }
void XmppReceiveMessage::setReceiptId(const QString &value) { QString(value).swap(m_receiptId); }
