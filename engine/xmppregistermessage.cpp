/*
 * Carries the application path and certificate of a TypeRegister message; the getters return
 * references into the message, valid only while it lives and showing later changes.
 */
#include "xmppregistermessage.h"

XmppRegisterMessage::XmppRegisterMessage()
    : XmppBaseMessage(TypeRegister)
{
}

XmppRegisterMessage::~XmppRegisterMessage() = default;

const QString &XmppRegisterMessage::applicationPath() const { return m_applicationPath; }
void XmppRegisterMessage::setApplicationPath(const QString &value) { m_applicationPath = value; }

const QString &XmppRegisterMessage::certificate() const { return m_certificate; }
void XmppRegisterMessage::setCertificate(const QString &value) { m_certificate = value; }
