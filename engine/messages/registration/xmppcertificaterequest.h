#ifndef XMPPCERTIFICATEREQUEST_H
#define XMPPCERTIFICATEREQUEST_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppCertificateRequest
    \brief The application's answer to the engine's certificate question.
*/
class XmppCertificateRequest : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeCertificateRequest. */
    XmppCertificateRequest();
    ~XmppCertificateRequest() override;

    /*! Returns the certificate of the application. */
    const QString &certificate() const;
    /*! Sets certificate() to \a value. */
    void setCertificate(const QString &value);

private:
    QString m_certificate;
};

#endif // XMPPCERTIFICATEREQUEST_H
