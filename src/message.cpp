#include <korvane/message.h>

#include "messagelimits.h"
#include "sessionlogging.h"

#include <QDebug>

namespace Korvane {

class MessageData : public QSharedData
{
public:
    virtual ~MessageData() = default;

    QString payload;
    QString payloadType;
    QString payloadEncoding;
    QDateTime timestamp;
    QUrl iconUrl;
    QString title;
    QString subtitle;
    QString type;
    bool receiptRequested = false;
    bool wakeUp = false;
    bool audioNotification = false;
    // Written by the const sendReceipt() into the shared data, so that every copy that still
    // shares it, the library's among them, sees the request.
    mutable bool sendReceiptSet = false;
    // Set by the library while it emits received() with this data; sendReceipt() outside it
    // can do nothing, and says so.
    mutable bool receiptWindowOpen = false;
    int maximumDelay = 0;
    Address fromAddress;
};

namespace {

// The limits are shared with the engine, which refuses a received message over them.
const int payloadLimit = MessageLimits::Payload;
const int contentTypeLimit = MessageLimits::ContentType;
const int titleLimit = MessageLimits::Title;
const int typeLimit = MessageLimits::Type;
const int iconUrlLimit = MessageLimits::IconUrl;
const int maximumDelaySeconds = 3600;

bool isContentTypeAllowed(const QString &value)
{
    if (value.length() > contentTypeLimit)
        return false;
    // The XML special characters: the value reaches the wire unescaped. One pass over at most
    // contentTypeLimit characters, for every message received.
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\'':
        case '"':
        case '>':
        case '<':
        case '&':
            return false;
        default:
            break;
        }
    }
    return true;
}

bool isTextAllowed(const QString &value, int limit)
{
    return value.isEmpty() || value.length() <= limit;
}

// The checked setters store through here: a refused value must not even detach the data, so that
// the copies sharing it (the library's, with its receipt mark) stay shared.
template <typename T>
bool storeIfAllowed(QSharedDataPointer<MessageData> &d, T MessageData::*field, const T &value,
                    bool allowed)
{
    if (!allowed)
        return false;
    d.data()->*field = value;
    return true;
}

} // namespace

Message::Message()
    : d(new MessageData)
{
}

Message::Message(const Message &other) = default;
Message &Message::operator=(const Message &other) = default;
Message::~Message() = default;

Address Message::fromAddress() const
{
    return d->fromAddress;
}

QString Message::payload() const
{
    return d->payload;
}

QByteArray Message::rawPayload() const
{
    return d->payload.toUtf8();
}

QString Message::payloadType() const
{
    return d->payloadType;
}

QString Message::payloadEncoding() const
{
    return d->payloadEncoding;
}

QUrl Message::iconUrl() const
{
    return d->iconUrl;
}

QString Message::title() const
{
    return d->title;
}

QString Message::subtitle() const
{
    return d->subtitle;
}

QString Message::type() const
{
    return d->type;
}

QDateTime Message::timestamp() const
{
    return d->timestamp;
}

bool Message::isReceiptRequested() const
{
    return d->receiptRequested;
}

bool Message::isWakeUp() const
{
    return d->wakeUp;
}

bool Message::isAudioNotification() const
{
    return d->audioNotification;
}

int Message::maximumDelay() const
{
    return d->maximumDelay;
}

bool Message::setPayload(const QString &payload)
{
    // The system's own notification service is trusted with longer bodies. The sender is read
    // through constData(), which does not detach.
    const bool exempt =
        d.constData()->fromAddress.applicationId() == MessageLimits::ReservedSender;
    return storeIfAllowed(d, &MessageData::payload, payload,
                          exempt || payload.length() <= payloadLimit);
}

bool Message::setPayloadType(const QString &payloadType)
{
    return storeIfAllowed(d, &MessageData::payloadType, payloadType,
                          isContentTypeAllowed(payloadType));
}

bool Message::setPayloadEncoding(const QString &payloadEncoding)
{
    return storeIfAllowed(d, &MessageData::payloadEncoding, payloadEncoding,
                          isContentTypeAllowed(payloadEncoding));
}

bool Message::setIconUrl(const QUrl &url)
{
    return storeIfAllowed(d, &MessageData::iconUrl, url,
                          url.isEmpty() || url.toString().length() <= iconUrlLimit);
}

bool Message::setTitle(const QString &title)
{
    return storeIfAllowed(d, &MessageData::title, title, isTextAllowed(title, titleLimit));
}

bool Message::setSubTitle(const QString &subtitle)
{
    return storeIfAllowed(d, &MessageData::subtitle, subtitle, isTextAllowed(subtitle, titleLimit));
}

bool Message::setType(const QString &type)
{
    return storeIfAllowed(d, &MessageData::type, type, isTextAllowed(type, typeLimit));
}

void Message::setAudioNotification(bool on)
{
    d->audioNotification = on;
}

void Message::setWakeUp(bool on)
{
    d->wakeUp = on;
}

void Message::setRequestReceipt(bool on)
{
    d->receiptRequested = on;
}

bool Message::setMaximumDelay(int delay)
{
    if (delay < 0)
        return false;
    if (delay > maximumDelaySeconds) {
        // Too long a delay is capped rather than ignored, and still reported.
        d->maximumDelay = maximumDelaySeconds * 1000;
        return false;
    }
    d->maximumDelay = delay * 1000;
    return true;
}

void Message::sendReceipt() const
{
    d.constData()->sendReceiptSet = true;
    if (!d->receiptWindowOpen) {
        // The mark is still set, but no one looks at it any more.
        qCWarning(lcSession, "Message::sendReceipt() called outside the received() slot sends nothing: "
                             "call Session::sendReceipt() with the message instead");
    }
}

void Message::setReceiptWindow(bool open) const
{
    d.constData()->receiptWindowOpen = open;
}

bool Message::isSendReceiptSet() const
{
    return d->sendReceiptSet;
}

void Message::setFromAddress(const Address &address)
{
    d->fromAddress = address;
}

void Message::setTimestamp(QDateTime timestamp)
{
    d->timestamp = timestamp;
}

QDebug operator<<(QDebug debug, const Message &message)
{
    QDebugStateSaver saver(debug);
    debug.nospace() << "Message(id=" << message.id() << ", from=" << message.fromAddress()
                    << ", payload=" << message.payload().length() << " chars)";
    return debug;
}

} // namespace Korvane
