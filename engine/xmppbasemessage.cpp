#include "xmppbasemessage.h"

XmppBaseMessage::XmppBaseMessage(XmppMessageType type)
    : m_type(type)
{
}

XmppBaseMessage::~XmppBaseMessage() = default;

XmppBaseMessage::XmppMessageType XmppBaseMessage::type() const { return m_type; }
void XmppBaseMessage::setType(XmppMessageType type) { m_type = type; }

QString XmppBaseMessage::ipcId() const { return m_ipcId; }
void XmppBaseMessage::setIpcId(const QString &ipcId) { m_ipcId = ipcId; }

QString XmppBaseMessage::applicationId() const { return m_applicationId; }
void XmppBaseMessage::setApplicationId(const QString &applicationId) { m_applicationId = applicationId; }

XmppBaseMessage::XmppZelError XmppBaseMessage::zelError() const { return m_zelError; }
void XmppBaseMessage::setZelError(XmppZelError error) { m_zelError = error; }

int XmppBaseMessage::maximumDelay() const { return m_maximumDelay; }
void XmppBaseMessage::setMaximumDelay(int delay) { m_maximumDelay = delay; }
