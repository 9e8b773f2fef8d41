#include "xmppsendmessage.h"

XmppSendMessage::XmppSendMessage()
    : XmppBaseMessage(TypeSend)
{
}

XmppSendMessage::~XmppSendMessage() = default;

QString XmppSendMessage::receiverId() const { return m_receiverId; }
void XmppSendMessage::setReceiverId(const QString &value) { m_receiverId = value; }

QString XmppSendMessage::receiverApplication() const { return m_receiverApplication; }
void XmppSendMessage::setReceiverApplication(const QString &value) { m_receiverApplication = value; }

QString XmppSendMessage::body() const { return m_body; }
void XmppSendMessage::setBody(const QString &value) { m_body = value; }

QString XmppSendMessage::contentType() const { return m_contentType; }
void XmppSendMessage::setContentType(const QString &value) { m_contentType = value; }

QString XmppSendMessage::encodingType() const { return m_encodingType; }
void XmppSendMessage::setEncodingType(const QString &value) { m_encodingType = value; }

QString XmppSendMessage::targetApplication() const { return m_targetApplication; }
void XmppSendMessage::setTargetApplication(const QString &value) { m_targetApplication = value; }

QString XmppSendMessage::senderApplication() const { return m_senderApplication; }
void XmppSendMessage::setSenderApplication(const QString &value) { m_senderApplication = value; }

QString XmppSendMessage::url() const { return m_url; }
void XmppSendMessage::setUrl(const QString &value) { m_url = value; }

QString XmppSendMessage::title() const { return m_title; }
void XmppSendMessage::setTitle(const QString &value) { m_title = value; }

QString XmppSendMessage::subTitle() const { return m_subTitle; }
void XmppSendMessage::setSubTitle(const QString &value) { m_subTitle = value; }

QString XmppSendMessage::categoryType() const { return m_categoryType; }
void XmppSendMessage::setCategoryType(const QString &value) { m_categoryType = value; }

bool XmppSendMessage::isAlert() const { return m_isAlert; }
void XmppSendMessage::setAlert(bool value) { m_isAlert = value; }

bool XmppSendMessage::isReliable() const { return m_isReliable; }
void XmppSendMessage::setReliable(bool value) { m_isReliable = value; }

bool XmppSendMessage::isService() const { return m_isService; }
void XmppSendMessage::setService(bool value) { m_isService = value; }

bool XmppSendMessage::isWakeUp() const { return m_isWakeUp; }
void XmppSendMessage::setWakeUp(bool value) { m_isWakeUp = value; }
