#ifndef KORVANE_SUBSCRIBER_H
#define KORVANE_SUBSCRIBER_H

#include <korvane/korvane_export.h>
#include <korvane/address.h>

#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>

namespace Korvane {

class MessageBuilder;
class ResponseHandler;
class Session;
class SessionPrivate;
class SubscriberData;

/*! The subscription of an application to a channel. */
enum Subscription : int {
    SubscriptionNone = 0,       //!< not subscribed; engine text "none"
    SubscriptionSubscribed = 1, //!< subscribed; engine text "subscribed"
    SubscriptionUnknown = 2     //!< any other text in a subscription notification
};

/*!
    \class Korvane::Subscriber
    \brief One entry of a channel's subscriber list: an application's address and whether it
    is subscribed.

    Session::channelSubscribersReceived() delivers these; applications only read them, which is
    why the setters are not public.
*/
class KORVANE_EXPORT Subscriber
{
public:
    /*! Constructs a subscriber with a default address and SubscriptionNone. */
    Subscriber();
    /*! Constructs a copy of \a other that shares its data. */
    Subscriber(const Subscriber &other);
    /*! Makes this value share the data of \a other and returns it. */
    Subscriber &operator=(const Subscriber &other);
    /*! Destroys the value. */
    virtual ~Subscriber();

    /*! Returns the subscriber's address. */
    Address address();
    /*! Returns the subscription state. */
    Subscription subscription();

protected:
    /*! Sets the address to \a address. */
    void setAddress(const Address &address);
    /*! Sets the subscription state to \a subscription. */
    void setSubscription(Subscription subscription);

private:
    friend class Session;
    friend class SessionPrivate;
    friend class MessageBuilder;
    friend class ResponseHandler;

    QSharedDataPointer<SubscriberData> d;
};

/*! Writes \a subscriber to \a debug in one line. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const Subscriber &subscriber);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::Subscription)
Q_DECLARE_METATYPE(Korvane::Subscriber)
Q_DECLARE_METATYPE(QList<Korvane::Subscriber>)

#endif // KORVANE_SUBSCRIBER_H
