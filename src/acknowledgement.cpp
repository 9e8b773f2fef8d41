/*
 * Implements a value type that tells how a request ended: an error type and the server's error
 * response. Copies share one reference-counted data object through d, and a setter that writes
 * detaches it first, so the other copies keep their values. The error type alone decides isError()
 * and the text of errorString(); the response is stored independently of it.
 */
#include <korvane/acknowledgement.h>

#include <QCoreApplication>
#include <QDebug>

namespace Korvane {

// Fresh data means success, as errorType starts at NoError. The virtual destructor lets data of a
// derived class be deleted through a pointer to this one.
class AcknowledgementData : public QSharedData
{
public:
    virtual ~AcknowledgementData() = default;

    ErrorResponse serverError;
    int errorType = Acknowledgement::NoError;
};

namespace {
// Every default acknowledgement shares one data object until it is changed: no allocation.
const QSharedDataPointer<AcknowledgementData> &defaultData()
{
    // The static pointer keeps a reference of its own, so the count is at least 2 while a default
    // acknowledgement uses the object. A write therefore copies it first and cannot change the
    // shared default.
    static const QSharedDataPointer<AcknowledgementData> data(new AcknowledgementData);
    return data;
}
} // namespace

Acknowledgement::Acknowledgement()
    : d(defaultData())
{
}

// Defined below the full AcknowledgementData, because QSharedDataPointer needs the complete type
// to copy or delete it.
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

QString Acknowledgement::errorString() const
{
    // QT_TRANSLATE_NOOP only marks a literal for translation; the lookup happens in translate() at
    // the end. The context has to be the same in both places, or the translation is not found and
    // the English text appears.
    const char *text = nullptr;
    switch (d->errorType) {
    case NoError:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement", "No error");
        break;
    case EngineError1:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement", "The engine found the request incomplete or malformed");
        break;
    case EngineError2:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement",
                                 "The engine refused the request: the application is not registered, or it is "
                                 "being asked for its certificate again");
        break;
    case EngineError3:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement",
                                 "The destination is unknown: no such application is registered, or the JID is "
                                 "not the engine's account");
        break;
    case EngineError4:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement",
                                 "The destination cannot hold more messages now, or the message is too large to "
                                 "be held");
        break;
    case EngineError5:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement", "The engine could not carry out the request (engine error 9)");
        break;
    // This text leaves open whether the request was carried out, unlike those for OutputBufferFull
    // and EngineNotReachable, which say that it was not sent.
    case Timeout:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement", "The request timed out: no answer came in time");
        break;
    case EngineError7:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement", "The engine could not carry out the request (engine error 11)");
        break;
    case ServerError:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement", "The server refused the request with an XMPP error");
        break;
    case EngineError10:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement", "The engine is shutting down and did not carry out the request");
        break;
    case EngineError13:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement", "The engine could not carry out the request (engine error 16)");
        break;
    case OutputBufferFull:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement",
                                 "The library's buffer for the engine is full: the engine is not reading, so "
                                 "the request was not sent");
        break;
    case EngineNotReachable:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement", "The engine cannot be reached, so the request was not sent");
        break;
    // Also keeps text from staying null for a value without a case of its own.
    default:
        text = QT_TRANSLATE_NOOP("Korvane::Acknowledgement", "Unknown error");
        break;
    }
    return QCoreApplication::translate("Korvane::Acknowledgement", text);
}

void Acknowledgement::setErrorType(Type type)
{
    // Setting NoError on a default value writes nothing. Setting Timeout on it detaches, so this
    // object gets its own copy and the shared one stays at NoError.
    if (d.constData()->errorType != type) // a default value stays shared (reading through d-> would detach)
        d->errorType = type;
}

void Acknowledgement::setServerError(const ErrorResponse &error)
{
    // Leaves the error type alone: for isError() to be true, setErrorType() has to be called as
    // well.
    d->serverError = error;
}

QDebug operator<<(QDebug debug, const Acknowledgement &ack)
{
    // Restores the caller's spacing on return, which nospace() would otherwise leave switched off.
    QDebugStateSaver saver(debug);
    debug.nospace() << "Acknowledgement(id=" << ack.id() << ", errorType=" << int(ack.errorType());
    if (ack.errorType() == Acknowledgement::ServerError)
        debug << ", serverError=" << ack.serverError();
    debug << ')';
    return debug;
}

} // namespace Korvane
