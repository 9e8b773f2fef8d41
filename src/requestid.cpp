/*
 * Implements RequestId as an implicitly shared string: copies and default values point to one data
 * object until setId() gives a value its own.
 */
#include <korvane/requestid.h>

#include <QDebug>

namespace Korvane {

class RequestIdData : public QSharedData
{
public:
    virtual ~RequestIdData() = default;

    QString id;
};

namespace {
// Every default value shares one data object until it is changed: no allocation.
const QSharedDataPointer<RequestIdData> &defaultData()
{
    static const QSharedDataPointer<RequestIdData> data(new RequestIdData);
    return data;
}
} // namespace

RequestId::RequestId()
    : d(defaultData())
{
}

RequestId::RequestId(const RequestId &other) = default;
RequestId &RequestId::operator=(const RequestId &other) = default;
RequestId::~RequestId() = default;

QString RequestId::id() const
{
    return d->id;
}

void RequestId::setId(const QString &id)
{
    // The non-const access detaches first, so setting an id on a default value leaves the object
    // in defaultData(), and all other default ids, empty.
    d->id = id;
}

QDebug operator<<(QDebug debug, const RequestId &requestId)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "RequestId(id=" << requestId.id() << ')';
    return debug;
}

} // namespace Korvane
