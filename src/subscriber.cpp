/*
 * Implements Subscriber as an implicitly shared pair of an address and a subscription, which
 * starts as SubscriptionNone. Setters write through the detaching access and getters read through
 * constData(), so only a change makes a copy.
 */
#include <korvane/subscriber.h>

#include <QDebug>

namespace Korvane {

class SubscriberData : public QSharedData
{
public:
    virtual ~SubscriberData() = default;

    int subscription = SubscriptionNone;
    Address address;
};

Subscriber::Subscriber()
    : d(new SubscriberData)
{
}

Subscriber::Subscriber(const Subscriber &other) = default;
Subscriber &Subscriber::operator=(const Subscriber &other) = default;
Subscriber::~Subscriber() = default;

// The getters are not const members, but reading must not detach.
Address Subscriber::address()
{
    return d.constData()->address;
}

Subscription Subscriber::subscription()
{
    return static_cast<Subscription>(d.constData()->subscription);
}

void Subscriber::setAddress(const Address &address)
{
    // Detaches when the data is shared, so other copies of this subscriber keep their address.
    d->address = address;
}

void Subscriber::setSubscription(Subscription subscription)
{
    d->subscription = subscription;
}

QDebug operator<<(QDebug debug, const Subscriber &subscriber)
{
    QDebugStateSaver saver(debug);
    Subscriber s(subscriber); // the getters are non-const
    // The subscription is printed as its number, not as an enumerator name.
    debug.nospace() << "Subscriber(address=" << s.address() << ", subscription=" << int(s.subscription())
                    << ')';
    return debug;
}

} // namespace Korvane
