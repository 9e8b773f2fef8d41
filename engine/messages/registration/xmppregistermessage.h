#ifndef XMPPREGISTERMESSAGE_H
#define XMPPREGISTERMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppRegisterMessage
    \brief A request to register the application with the engine.
*/
class XmppRegisterMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeRegister. */
    XmppRegisterMessage();
    ~XmppRegisterMessage() override;

    /*! Returns the file path of the application. */
    const QString &applicationPath() const;
    /*! Sets applicationPath() to \a value. */
    void setApplicationPath(const QString &value);
    /*! Returns the certificate of the application. */
    const QString &certificate() const;
    /*! Sets certificate() to \a value. */
    void setCertificate(const QString &value);

private:
    QString m_applicationPath;
    QString m_certificate;
};

#endif // XMPPREGISTERMESSAGE_H
