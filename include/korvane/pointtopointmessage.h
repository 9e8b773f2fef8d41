#ifndef KORVANE_POINTTOPOINTMESSAGE_H
#define KORVANE_POINTTOPOINTMESSAGE_H

#include <korvane/korvane_export.h>
#include <korvane/address.h>
#include <korvane/message.h>

#include <QMetaType>
#include <QSharedDataPointer>

namespace Korvane {

class MessageBuilder;
class PointToPointMessageData;
class ResponseHandler;
class Session;
class SessionPrivate;

/*!
    \class Korvane::PointToPointMessage
    \brief A Message addressed to one application of one user or service.

    Send it with Session::sendMessage(); received ones arrive with Session::received().
*/
class KORVANE_EXPORT PointToPointMessage : public Message
{
public:
    /*! Constructs an empty message with a default destination. */
    PointToPointMessage();
    /*! Constructs a copy of \a other that shares its data. */
    PointToPointMessage(const PointToPointMessage &other);
    /*! Makes this value share the data of \a other and returns it. */
    PointToPointMessage &operator=(const PointToPointMessage &other);
    /*! Destroys the value. */
    ~PointToPointMessage() override;

    /*! Returns a copy of the destination. */
    Address toAddress() const;
    /*! Sets the destination to \a address. */
    void setToAddress(const Address &address);

private:
    friend class Session;
    friend class SessionPrivate;
    friend class MessageBuilder;
    friend class ResponseHandler;

    QSharedDataPointer<PointToPointMessageData> d;
};

/*! Writes \a message to \a debug in one line; the body appears only as its length. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const PointToPointMessage &message);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::PointToPointMessage)

#endif // KORVANE_POINTTOPOINTMESSAGE_H
