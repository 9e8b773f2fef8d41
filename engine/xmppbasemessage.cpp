#include "xmppbasemessage.h"

XmppBaseMessage::XmppBaseMessage(XmppMessageType type)
    : m_type(type)
{
}

XmppBaseMessage::~XmppBaseMessage() = default;

void XmppBaseMessage::setType(XmppMessageType type) { m_type = type; }

void XmppBaseMessage::setIpcId(const QString &ipcId) { m_ipcId = ipcId; }

void XmppBaseMessage::setApplicationId(const QString &applicationId) { m_applicationId = applicationId; }

void XmppBaseMessage::setZelError(XmppZelError error) { m_zelError = error; }

void XmppBaseMessage::setMaximumDelay(int delay) { m_maximumDelay = delay; }
