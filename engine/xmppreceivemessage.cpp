/*
 * Holds the fields of one received message. The constructor tags it TypeReceive; text fields then
 * start null and the flags false, until a setter replaces them. No setter checks its value or
 * touches another field, so whoever fills the message must keep related fields consistent.
 */
#include "xmppreceivemessage.h"

XmppReceiveMessage::XmppReceiveMessage()
    : XmppBaseMessage(TypeReceive)
{
}

XmppReceiveMessage::~XmppReceiveMessage() = default;

QString XmppReceiveMessage::senderId() const { return m_senderId; }
void XmppReceiveMessage::setSenderId(const QString &value) { m_senderId = value; }

QString XmppReceiveMessage::senderApplication() const { return m_senderApplication; }
void XmppReceiveMessage::setSenderApplication(const QString &value) { m_senderApplication = value; }

QString XmppReceiveMessage::body() const { return m_body; }
void XmppReceiveMessage::setBody(const QString &value) { m_body = value; }

QString XmppReceiveMessage::contentType() const { return m_contentType; }
void XmppReceiveMessage::setContentType(const QString &value) { m_contentType = value; }

// The encoding is only recorded: setting it neither encodes nor decodes body().
QString XmppReceiveMessage::encodingType() const { return m_encodingType; }
void XmppReceiveMessage::setEncodingType(const QString &value) { m_encodingType = value; }

QString XmppReceiveMessage::url() const { return m_url; }
void XmppReceiveMessage::setUrl(const QString &value) { m_url = value; }

QString XmppReceiveMessage::title() const { return m_title; }
void XmppReceiveMessage::setTitle(const QString &value) { m_title = value; }

QString XmppReceiveMessage::subTitle() const { return m_subTitle; }
void XmppReceiveMessage::setSubTitle(const QString &value) { m_subTitle = value; }

QString XmppReceiveMessage::categoryType() const { return m_categoryType; }
void XmppReceiveMessage::setCategoryType(const QString &value) { m_categoryType = value; }

bool XmppReceiveMessage::isAlert() const { return m_isAlert; }
void XmppReceiveMessage::setAlert(bool value) { m_isAlert = value; }

// Kept as text and not parsed here, so a malformed time comes back exactly as it was set.
QString XmppReceiveMessage::timestamp() const { return m_timestamp; }
void XmppReceiveMessage::setTimestamp(const QString &value) { m_timestamp = value; }

// Independent of receiptId(): setting this flag creates no identifier, and setting an identifier
// does not raise the flag.
bool XmppReceiveMessage::isReliable() const { return m_isReliable; }
void XmppReceiveMessage::setReliable(bool value) { m_isReliable = value; }

bool XmppReceiveMessage::isWakeUp() const { return m_isWakeUp; }
void XmppReceiveMessage::setWakeUp(bool value) { m_isWakeUp = value; }

// Null until set; a delivery receipt has to carry this text, so it is stored unaltered.
QString XmppReceiveMessage::receiptId() const { return m_receiptId; }
void XmppReceiveMessage::setReceiptId(const QString &value) { m_receiptId = value; }
