#ifndef KORVANE_AUTHENTICATOR_H
#define KORVANE_AUTHENTICATOR_H

#include <korvane/korvane_export.h>

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace Korvane {

class AuthenticatorData;
class MessageBuilder;
class ResponseHandler;
class Session;
class SessionPrivate;

/*!
    \class Korvane::Authenticator
    \brief Carries the application's certificate to the engine.

    The Session emits Session::authenticationRequired() with a reference to an Authenticator
    that lives only during the emission; a directly connected slot calls setCertificate() on
    it. Only the library reads the certificate back.
*/
class KORVANE_EXPORT Authenticator
{
public:
    /*! Constructs an Authenticator with a null certificate. */
    Authenticator();
    /*! Constructs a copy of \a other that shares its data. */
    Authenticator(const Authenticator &other);
    /*! Makes this value share the data of \a other and returns it. */
    Authenticator &operator=(const Authenticator &other);
    /*! Destroys the value. */
    virtual ~Authenticator();

    /*! Sets the certificate text to \a certificate. */
    void setCertificate(const QString &certificate);

protected:
    /*!
        Returns the stored certificate text. The reference stays valid while this value lives
        unchanged; being non-const, the call first detaches shared data.
    */
    const QString &getCertificate();

private:
    friend class Session;
    friend class SessionPrivate;
    friend class MessageBuilder;
    friend class ResponseHandler;
    friend KORVANE_EXPORT QDebug operator<<(QDebug debug, const Authenticator &authenticator);

    QSharedDataPointer<AuthenticatorData> d;
};

/*!
    Writes \a authenticator to \a debug in one line. Only whether a certificate is set is
    shown, never the certificate itself.
*/
KORVANE_EXPORT QDebug operator<<(QDebug debug, const Authenticator &authenticator);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::Authenticator)

#endif // KORVANE_AUTHENTICATOR_H
