#ifndef KORVANE_MESSAGE_H
#define KORVANE_MESSAGE_H

#include <korvane/korvane_export.h>
#include <korvane/address.h>
#include <korvane/requestid.h>

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QUrl>

namespace Korvane {

class MessageBuilder;
class MessageData;
class ResponseHandler;
class Session;
class SessionPrivate;

/*!
    \class Korvane::Message
    \brief The content of a message and how the receiving side is to present it.

    A Message is never sent as such: send a PointToPointMessage or a ChannelMessage. The
    validating setters return true when they stored the value, and false when they refused it
    and kept the previous value.

    For a received message, id() is the engine's message identifier and fromAddress() the
    sender. A message that the application creates keeps the default sender and a null
    timestamp().
*/
class KORVANE_EXPORT Message : public RequestId
{
public:
    /*! Constructs an empty message. */
    Message();
    /*! Constructs a copy of \a other that shares its data. */
    Message(const Message &other);
    /*! Makes this value share the data of \a other and returns it. */
    Message &operator=(const Message &other);
    /*! Destroys the value. */
    ~Message() override;

    /*! Returns a copy of the sender's address. */
    Address fromAddress() const;
    /*! Returns the body. */
    QString payload() const;
    /*! Returns the body converted to UTF-8. */
    QByteArray rawPayload() const;
    /*! Returns the content type of the body. */
    QString payloadType() const;
    /*! Returns the encoding of the body. */
    QString payloadEncoding() const;
    /*! Returns the icon to show with the notification. */
    QUrl iconUrl() const;
    /*! Returns the notification title. */
    QString title() const;
    /*! Returns the notification subtitle. */
    QString subtitle() const;
    /*! Returns the category of the message. */
    QString type() const;
    /*! Returns the time of a received message; null for a message created here. */
    QDateTime timestamp() const;
    /*! Returns true when the sender asks for a delivery receipt. */
    bool isReceiptRequested() const;
    /*! Returns true when the receiving application is to be woken. */
    bool isWakeUp() const;
    /*! Returns true when the notification should also play a sound. */
    bool isAudioNotification() const;
    /*! Returns the maximum delay in milliseconds. */
    int maximumDelay() const;

    /*!
        Stores \a payload as the body unless it is longer than 5119 characters; a refused body
        returns false and leaves the old one. The system's notification service, sender
        application "com.kep.zq.notifications", is trusted with bodies of any length.
    */
    bool setPayload(const QString &payload);
    /*!
        Sets the content type to \a payloadType when it is at most 32 characters long and holds
        none of the characters ' " > < &.
    */
    bool setPayloadType(const QString &payloadType);
    /*! Sets the encoding to \a payloadEncoding under the rule of setPayloadType(). */
    bool setPayloadEncoding(const QString &payloadEncoding);
    /*! Sets the icon to \a url when its text form is at most 256 characters long. */
    bool setIconUrl(const QUrl &url);
    /*! Sets the title to \a title when it is at most 140 characters long; empty clears it. */
    bool setTitle(const QString &title);
    /*! Sets the subtitle to \a subtitle when it is at most 140 characters long; empty clears it. */
    bool setSubTitle(const QString &subtitle);
    /*! Sets the category to \a type when it is at most 20 characters long; empty clears it. */
    bool setType(const QString &type);
    /*! Sets whether an alert sound accompanies the notification to \a on. */
    void setAudioNotification(bool on);
    /*! Sets whether the receiving application is woken to \a on. */
    void setWakeUp(bool on);
    /*! Sets whether a delivery receipt is requested to \a on. */
    void setRequestReceipt(bool on);
    /*!
        Sets the maximum delay to \a delay seconds, stored as milliseconds. A delay above one
        hour stores one hour and returns false; a negative one is refused.
    */
    bool setMaximumDelay(int delay);

    /*!
        Asks the library to send a delivery receipt for this received message. Call it on the
        message given to Session::received() from within the directly connected slot, before
        changing the message: the mark is set on the data that the library shares with that
        message. At other times, use Session::sendReceipt(): called later (from a queued slot,
        say) it sends nothing and logs a warning in the category \c korvane.session.
    */
    void sendReceipt() const;

protected:
    /*! Returns true when sendReceipt() was called on this value or on one sharing its data. */
    bool isSendReceiptSet() const;
    /*! Sets the sender to \a address. */
    void setFromAddress(const Address &address);
    /*! Sets the time of the message to \a timestamp. */
    void setTimestamp(QDateTime timestamp);
    /*!
        \internal
        Marks, on the data shared with every copy, whether the received() emission of this
        message is under way (\a open), the only time sendReceipt() can take effect.
    */
    void setReceiptWindow(bool open) const;

private:
    friend class Session;
    friend class SessionPrivate;
    friend class MessageBuilder;
    friend class ResponseHandler;

    QSharedDataPointer<MessageData> d;
};

/*! Writes \a message to \a debug in one line; the body appears only as its length. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const Message &message);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::Message)

#endif // KORVANE_MESSAGE_H
