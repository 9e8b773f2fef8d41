#include <korvane/acknowledgement.h>

#include <QDebug>

namespace Korvane {

class AcknowledgementData : public QSharedData
{
public:
    virtual ~AcknowledgementData() = default;

    ErrorResponse serverError;
    int errorType = Acknowledgement::NoError;
};

Acknowledgement::Acknowledgement()
    : d(new AcknowledgementData)
{
}

Acknowledgement::Acknowledgement(const Acknowledgement &other) = default;
Acknowledgement &Acknowledgement::operator=(const Acknowledgement &other) = default;
Acknowledgement::~Acknowledgement() = default;

bool Acknowledgement::isError() const
{
    return d->errorType != NoError;
}

Acknowledgement::Type Acknowledgement::errorType() const
{
    return static_cast<Type>(d->errorType);
}

ErrorResponse Acknowledgement::serverError() const
{
    return d->serverError;
}

void Acknowledgement::setErrorType(Type type)
{
    d->errorType = type;
}

void Acknowledgement::setServerError(const ErrorResponse &error)
{
    d->serverError = error;
}

QDebug operator<<(QDebug debug, const Acknowledgement &ack)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "Acknowledgement(id=" << ack.id() << ", errorType=" << int(ack.errorType());
    if (ack.errorType() == Acknowledgement::ServerError)
        debug << ", serverError=" << ack.serverError();
    debug << ')';
    return debug;
}

} // namespace Korvane
