/*
 * Holds the parts of an XMPP error: its type, its condition, and the application condition and
 * unsupported feature that may refine it. Default objects share one data object, and a setter
 * gives the object its own before writing. The getters are not const, so a const response has to
 * be copied before it can be read, as the debug operator does.
 */
#include <korvane/errorresponse.h>

#include <QDebug>

namespace Korvane {

class ErrorResponseData : public QSharedData
{
public:
    virtual ~ErrorResponseData() = default;

    // All four fields start at their "none" value and are independent: setting a condition does
    // not set a type. They are ints that the getters cast back to their enums.
    int type = ErrorResponse::NoErrorType;
    int condition = ErrorResponse::NoCondition;
    int applicationCondition = ErrorResponse::NoApplicationCondition;
    int unsupportedFeature = ErrorResponse::NoUnsupportedFeature;
};

namespace {
// Every default error response shares one data object until it is changed: no allocation.
const QSharedDataPointer<ErrorResponseData> &defaultData()
{
    // The static pointer keeps one reference for good, so a response that uses this object is
    // never its sole owner and any setter must detach first.
    static const QSharedDataPointer<ErrorResponseData> data(new ErrorResponseData);
    return data;
}
} // namespace

ErrorResponse::ErrorResponse()
    : d(defaultData())
{
}

ErrorResponse::ErrorResponse(const ErrorResponse &other) = default;
ErrorResponse &ErrorResponse::operator=(const ErrorResponse &other) = default;
ErrorResponse::~ErrorResponse() = default;

// The getters are not const members, but reading must not detach.
ErrorResponse::Type ErrorResponse::type()
{
    // constData() gives read access whatever the constness of the object; a plain d-> in this
    // non-const member would copy the shared data just to read a number.
    return static_cast<Type>(d.constData()->type);
}

ErrorResponse::Condition ErrorResponse::condition()
{
    return static_cast<Condition>(d.constData()->condition);
}

ErrorResponse::ApplicationCondition ErrorResponse::applicationCondition()
{
    return static_cast<ApplicationCondition>(d.constData()->applicationCondition);
}

ErrorResponse::UnsupportedFeature ErrorResponse::unsupportedFeature()
{
    return static_cast<UnsupportedFeature>(d.constData()->unsupportedFeature);
}

// Writes without comparing first, as do the setters below, so even setting NoErrorType on a
// default response detaches it and allocates.
void ErrorResponse::setType(Type type)
{
    d->type = type;
}

void ErrorResponse::setCondition(Condition condition)
{
    d->condition = condition;
}

void ErrorResponse::setApplicationCondition(ApplicationCondition condition)
{
    d->applicationCondition = condition;
}

// The counterpart of unsupportedFeature(), despite the different capital letter in its name.
void ErrorResponse::setUnSupportedFeature(UnsupportedFeature feature)
{
    d->unsupportedFeature = feature;
}

QDebug operator<<(QDebug debug, const ErrorResponse &error)
{
    QDebugStateSaver saver(debug);
    // The copy shares the data, so it costs a reference count and not a new data object.
    ErrorResponse e(error); // the getters are non-const
    debug.nospace() << "ErrorResponse(type=" << int(e.type()) << ", condition=" << int(e.condition())
                    << ", applicationCondition=" << int(e.applicationCondition())
                    << ", unsupportedFeature=" << int(e.unsupportedFeature()) << ')';
    return debug;
}

} // namespace Korvane
