#include "xmppregistermessage.h"

XmppRegisterMessage::XmppRegisterMessage()
    : XmppBaseMessage(TypeRegister)
{
}

XmppRegisterMessage::~XmppRegisterMessage() = default;

const QString &XmppRegisterMessage::applicationPath() const { return m_applicationPath; }
void XmppRegisterMessage::setApplicationPath(const QString &value) { QString(value).swap(m_applicationPath); }

const QString &XmppRegisterMessage::certificate() const { return m_certificate; }
void XmppRegisterMessage::setCertificate(const QString &value) { QString(value).swap(m_certificate); }
