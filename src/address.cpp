#include <korvane/address.h>

#include <QDebug>

namespace Korvane {

class AddressData : public QSharedData
{
public:
    virtual ~AddressData() = default;

    Jid jid;
    // Empty, not null: a default address names no application, which differs from an unknown one.
    QString applicationId = QStringLiteral("");
};

namespace {
// Every default value shares one data object until it is changed: no allocation.
const QSharedDataPointer<AddressData> &defaultData()
{
    static const QSharedDataPointer<AddressData> data(new AddressData);
    return data;
}
} // namespace

Address::Address()
    : d(defaultData())
{
}

Address::Address(const Address &other) = default;
Address &Address::operator=(const Address &other) = default;
Address::~Address() = default;

Jid Address::jid() const
{
    return d->jid;
}

const QString &Address::applicationId() const
{
    return d->applicationId;
}

void Address::setJid(const Jid &jid)
{
    d->jid = jid;
}

void Address::setApplicationId(const QString &id)
{
    d->applicationId = id;
}

QDebug operator<<(QDebug debug, const Address &address)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "Address(jid=" << address.jid().fullJid()
                    << ", applicationId=" << address.applicationId() << ')';
    return debug;
}

} // namespace Korvane
