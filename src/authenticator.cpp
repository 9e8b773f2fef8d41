/*
 * Carries a certificate as a string that the data object owns through a pointer. The constructors
 * of the data always allocate that string, so the methods dereference the pointer without a check,
 * and "no certificate" means an empty string, not a null pointer.
 */
#include <korvane/authenticator.h>

#include <QDebug>
#include <QScopedPointer>

namespace Korvane {

class AuthenticatorData : public QSharedData
{
public:
    AuthenticatorData()
        : certificate(new QString)
    {
    }

    // The string is owned through a pointer, so the copy must make its own.
    AuthenticatorData(const AuthenticatorData &other)
        : QSharedData(other)
        , certificate(new QString(*other.certificate))
    {
    }

    virtual ~AuthenticatorData() = default;

    // QScopedPointer cannot be copied, which is why the copy constructor above is written out. A
    // member added to this class must be added there too, or copies lose it.
    QScopedPointer<QString> certificate;
};

Authenticator::Authenticator()
    : d(new AuthenticatorData)
{
}

Authenticator::Authenticator(const Authenticator &other) = default;
Authenticator &Authenticator::operator=(const Authenticator &other) = default;
Authenticator::~Authenticator() = default;

void Authenticator::setCertificate(const QString &certificate)
{
    *d->certificate = certificate;
}

// The reference points into the data object; take a copy of the string if it must outlive this
// authenticator.
const QString &Authenticator::getCertificate()
{
    return *d->certificate;
}

QDebug operator<<(QDebug debug, const Authenticator &authenticator)
{
    QDebugStateSaver saver(debug);
    // Only the presence of the certificate is printed, so its text does not end up in logs.
    const bool isSet = !authenticator.d->certificate->isEmpty();
    debug.nospace() << "Authenticator(certificate=" << (isSet ? "set" : "none") << ')';
    return debug;
}

} // namespace Korvane
