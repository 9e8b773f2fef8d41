/*
 * Carries the certificate as text under the type TypeCertificateRequest; the text is stored as
 * given, without being parsed or verified.
 */
#include "xmppcertificaterequest.h"

XmppCertificateRequest::XmppCertificateRequest()
    : XmppBaseMessage(TypeCertificateRequest)
{
}

XmppCertificateRequest::~XmppCertificateRequest() = default;

const QString &XmppCertificateRequest::certificate() const { return m_certificate; }
void XmppCertificateRequest::setCertificate(const QString &value) { QString(value).swap(m_certificate); }
