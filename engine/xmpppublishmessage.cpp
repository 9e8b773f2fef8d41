#include "xmpppublishmessage.h"

XmppPublishMessage::XmppPublishMessage()
    : XmppBaseMessage(TypePublish)
{
}

XmppPublishMessage::~XmppPublishMessage() = default;

QString XmppPublishMessage::senderApplication() const { return m_senderApplication; }
void XmppPublishMessage::setSenderApplication(const QString &value) { m_senderApplication = value; }

QString XmppPublishMessage::contentType() const { return m_contentType; }
void XmppPublishMessage::setContentType(const QString &value) { m_contentType = value; }

QString XmppPublishMessage::encodingType() const { return m_encodingType; }
void XmppPublishMessage::setEncodingType(const QString &value) { m_encodingType = value; }

QString XmppPublishMessage::channelPath() const { return m_channelPath; }
void XmppPublishMessage::setChannelPath(const QString &value) { m_channelPath = value; }

QString XmppPublishMessage::body() const { return m_body; }
void XmppPublishMessage::setBody(const QString &value) { m_body = value; }

QString XmppPublishMessage::url() const { return m_url; }
void XmppPublishMessage::setUrl(const QString &value) { m_url = value; }

QString XmppPublishMessage::title() const { return m_title; }
void XmppPublishMessage::setTitle(const QString &value) { m_title = value; }

QString XmppPublishMessage::subTitle() const { return m_subTitle; }
void XmppPublishMessage::setSubTitle(const QString &value) { m_subTitle = value; }

QString XmppPublishMessage::categoryType() const { return m_categoryType; }
void XmppPublishMessage::setCategoryType(const QString &value) { m_categoryType = value; }

bool XmppPublishMessage::isAlert() const { return m_isAlert; }
void XmppPublishMessage::setAlert(bool value) { m_isAlert = value; }

bool XmppPublishMessage::isReliable() const { return m_isReliable; }
void XmppPublishMessage::setReliable(bool value) { m_isReliable = value; }

bool XmppPublishMessage::isWakeUp() const { return m_isWakeUp; }
void XmppPublishMessage::setWakeUp(bool value) { m_isWakeUp = value; }
