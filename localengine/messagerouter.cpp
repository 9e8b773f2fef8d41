/*
 * Takes messages from local clients and from the engines of other accounts, keeps them as
 * deliveries in m_held and hands them over once the target is reachable and the message is due.
 * send(), publish() and acceptRemote() all end in enqueue(), which applies the limits and sends at
 * once where it can. deliver() records a receipt route, by which receipt() later finds the way
 * back to the sender. One single-shot timer serves due times and expiries alike, so a method that
 * changes m_held has to end in reschedule(). Due and expiry times are milliseconds of m_clock, not
 * times of day.
 */
#include "messagerouter.h"

#include "clientconnection.h"
#include "enginecontext.h"
#include "enginelogging.h"

#include "xmppeventnotificationmessage.h"
#include "xmpppublishmessage.h"
#include "xmppreceiptmessage.h"
#include "xmppreceivemessage.h"
#include "xmppremovemessages.h"
#include "xmppsendmessage.h"
#include "xmpptimeoutmessage.h"

#include <QDateTime>
#include <QUuid>

#include <atomic>

#include <algorithm>
#include <limits>

namespace Korvane {

namespace {

// The longest delay a message may ask for: one hour, in milliseconds.
constexpr int MaximumDelay = 3600 * 1000;
// Receipt routes are kept for the most recent deliveries only.
constexpr int MaximumReceiptRoutes = 4096;

// Unique for the engine's lifetime and, through the random prefix, across its restarts; far
// cheaper than a random UUID per message.
QString newId()
{
    static const QString prefix = QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('-');
    // Written in base 36 to keep ids short: the 35th id ends in "-z", the 36th in "-10".
    static std::atomic<quint64> counter{0};
    return prefix + QString::number(++counter, 36);
}

// The send time as ISO 8601 text; made once per second of the clock, the text's precision.
QString timestampNow()
{
    // Each thread has its own cache, so no lock is needed; -1 makes the first call build the text.
    thread_local qint64 second = -1;
    thread_local QString text;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Calls at 5400 and 5999 ms share the text of second 5; the one at 6000 makes a new text.
    if (now / 1000 != second) {
        second = now / 1000;
        text = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::UTC).toString(Qt::ISODate);
    }
    return text;
}

// Returns whether \a a and \a b name the same bare JID, whatever their resources.
bool sameBareJid(const QString &a, const QString &b)
{
    // The resource starts at the first slash and may contain more of them. "a@b/x/y" and "a@b"
    // match; the comparison is case-sensitive.
    const int slashA = a.indexOf(QLatin1Char('/'));
    const int slashB = b.indexOf(QLatin1Char('/'));
    return QStringView(a).left(slashA < 0 ? a.size() : slashA) == QStringView(b).left(slashB < 0 ? b.size() : slashB);
}

// Counts UTF-16 units at two bytes each, so "abc" weighs 6.
qint64 textBytes(std::initializer_list<const QString *> texts)
{
    qint64 total = 0;
    for (const QString *text : texts)
        total += text->size() * qint64(sizeof(QChar));
    return total;
}

} // namespace

MessageRouter::MessageRouter(EngineContext *engine)
    : m_engine(engine)
{
    // Has to run before any message arrives, because due and expiry times are read from this
    // clock.
    m_clock.start();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MessageRouter::onTimer);
}

MessageRouter::~MessageRouter() = default;

// Success means accepted, not delivered: the target must be known but may be disconnected, in
// which case enqueue() holds the message.
EngineError MessageRouter::send(ClientConnection *sender, const XmppSendMessage &request)
{
    const QString receiverJid = request.receiverId();
    const QString target = request.receiverApplication();
    if (receiverJid.isEmpty() || target.isEmpty())
        return EngineError::engine(EngineProtocol::BadRequest);
    // Any resource of the account's bare JID is this account.
    if (!sameBareJid(receiverJid, m_engine->options().accountJid))
        return EngineError::engine(EngineProtocol::ForeignAccount);
    if (!m_engine->isKnownApplication(target))
        return EngineError::engine(EngineProtocol::UnknownApplication);

    Delivery delivery = newDelivery(sender, request);
    delivery.target = target;
    return enqueue(delivery, Overflow::Report);
}

void MessageRouter::publish(ClientConnection *sender, const XmppPublishMessage &request,
                            const QStringList &subscribers)
{
    Delivery delivery = newDelivery(sender, request);
    delivery.channelEvent = true;
    delivery.channelPath = request.channelPath();
    // One subscriber whose queue is full does not stop the others from getting the message.
    for (const QString &subscriber : subscribers) {
        // Each subscriber gets a delivery of its own, which enqueue() numbers, checks against that
        // subscriber's limits and lets expire independently.
        Delivery copy = delivery;
        copy.target = subscriber;
        enqueue(copy, Overflow::Ignore);
    }
}

// Leaves origin null, so such a message can neither be cancelled by a local client nor cause a
// time-out notice. It has no delay: it is due on arrival.
EngineError MessageRouter::acceptRemote(const QString &senderJid, const QString &senderApplication,
                                        const QString &target,
                                        const XmppNotificationMessage::Notification &notification,
                                        const QString &remoteReceiptId)
{
    Delivery delivery;
    delivery.target = target;
    delivery.senderJid = senderJid;
    delivery.senderApplication = senderApplication;
    delivery.notification = notification;
    delivery.remoteReceiptId = remoteReceiptId;
    delivery.dueAt = m_clock.elapsed();
    return enqueue(delivery, Overflow::Report);
}

// Keeps the sender's own message id as originRequestId, since receipts, time-outs and
// cancellations refer to that and not to the id the receiver sees. senderJid stays empty, for
// which deliver() fills in the account's JID.
MessageRouter::Delivery MessageRouter::newDelivery(ClientConnection *sender,
                                                  const XmppNotificationMessage &request) const
{
    Delivery delivery;
    delivery.senderApplication = sender->applicationId();
    delivery.notification = request.notification();
    delivery.origin = sender;
    delivery.originRequestId = request.messageId();
    // A negative delay counts as 0, and one of 7200000 ms is cut to 3600000.
    delivery.dueAt = m_clock.elapsed() + qBound(0, request.maximumDelay(), MaximumDelay);
    return delivery;
}

// Works on its own copy, completing the fields that do not depend on where the message came from,
// then checks the limits, stores and possibly sends it.
EngineError MessageRouter::enqueue(Delivery delivery, Overflow overflow)
{
    const qint64 now = m_clock.elapsed();
    const bool connected = m_engine->isDeliverable(delivery.target);
    delivery.serial = m_nextSerial++;
    delivery.messageId = newId();
    delivery.timestamp = timestampNow();
    delivery.expiresAt = now + m_engine->options().heldMessageTimeToLive;
    // Decided once, on arrival: a wake-up message for an absent receiver is not sent when that
    // receiver merely connects, but only after deliverWakeUpMessages() clears the flag.
    delivery.waitsForWakeUpRequest = delivery.notification.isWakeUp && !connected;
    const XmppNotificationMessage::Notification &n = delivery.notification;
    delivery.bytes = textBytes({&n.body, &n.contentType, &n.encodingType, &n.url, &n.title, &n.subTitle,
                                &n.categoryType, &delivery.channelPath});

    qint64 bytes = 0;
    const int count = heldCount(delivery.target, &bytes);
    // The due time was read from the clock before now, so a message without delay passes this
    // test. Where the limits below apply, a maximum of 10 messages admits the tenth and refuses
    // the eleventh, while the bytes may reach their maximum exactly.
    const bool goesOutNow = connected && delivery.dueAt <= now;
    // A message that goes out at once and is not kept for a wake-up request takes no room, but
    // none may be larger than the whole room: the receiver could never take it, and each try
    // would cost it its connection.
    if (delivery.bytes > m_engine->options().maximumHeldBytes
        || ((!goesOutNow || delivery.notification.isWakeUp)
            && (count >= m_engine->options().maximumHeldMessages
                || bytes + delivery.bytes > m_engine->options().maximumHeldBytes))) {
        qCInfo(lcEngine).noquote() << "limit reached:" << delivery.target << "holds" << count << "message(s) of"
                                   << bytes << "bytes (maximumHeldMessages, maximumHeldBytes); a message of"
                                   << delivery.bytes << "bytes from" << delivery.senderApplication << "is"
                                   << (overflow == Overflow::Report ? "refused" : "dropped");
        return overflow == Overflow::Report ? EngineError::engine(EngineProtocol::QueueFull) : EngineError();
    }
    // Stored even when it goes out at once, because flush() sends from m_held: older messages go
    // first, and one that fails to go out is still there for the next connection.
    m_held.push_back(delivery);
    if (goesOutNow)
        flush(delivery.target, Flush::All);
    reschedule();
    return EngineError();
}

void MessageRouter::receipt(ClientConnection *receiver, const XmppReceiptMessage &request)
{
    // Tries the name as a receipt id first, then as a message id, which is only unique together
    // with the receiver.
    auto it = m_receipts.find(request.receiptId());
    if (it == m_receipts.end())
        it = m_receipts.find(m_receiptByMessage.value(receiptKey(receiver->applicationId(), request.receiptId())));
    // Only the application the message went to may confirm it, and only once.
    if (it == m_receipts.end() || it->receiver != receiver->applicationId())
        return;
    // Copied because forgetReceipt() erases the entry. Forgetting it before anything is sent is
    // what makes a second receipt for the same delivery find nothing.
    const ReceiptRoute route = it.value();
    forgetReceipt(it.key());
    if (!route.remoteReceiptId.isEmpty()) {
        Q_EMIT remoteReceipt(route.senderJid, route.remoteReceiptId);
        return;
    }
    // The pointer clears itself when the sender's connection is destroyed; the receipt then has
    // nowhere to go.
    if (!route.origin)
        return;
    XmppReceiptMessage notice;
    notice.setMessageId(newId());
    // The sender knows its message by the id of its own request, so the receipt names that one.
    notice.setReceiptId(route.originRequestId);
    notice.setAddressId(m_engine->accountJid());
    notice.setAddressApplication(route.receiver);
    m_engine->send(route.origin, &notice);
}

QString MessageRouter::receiptKey(const QString &receiver, const QString &messageId)
{
    // A channel message reaches every subscriber under one message id.
    return receiver + QLatin1Char('\n') + messageId;
}

// An unknown id is normal here: m_receiptOrder still lists receipts that were confirmed long
// before their turn to be dropped.
void MessageRouter::forgetReceipt(const QString &receiptId)
{
    const auto it = m_receipts.constFind(receiptId);
    if (it == m_receipts.cend())
        return;
    const QString key = receiptKey(it->receiver, it->messageId);
    // A wake-up message delivered twice has two receipts, R1 and R2, and its key leads to R2.
    // Forgetting R1 must leave that key alone, or the message id would no longer find the latest
    // delivery.
    if (m_receiptByMessage.value(key) == receiptId)
        m_receiptByMessage.remove(key);
    m_receipts.erase(it);
}

void MessageRouter::cancel(ClientConnection *sender, XmppRemoveMessages *request)
{
    QList<XmppRemoveMessages::RemoveItem> items = request->removedItems();
    for (XmppRemoveMessages::RemoveItem &item : items) {
        // An empty request id matches nothing, and a wake-up message already delivered can no
        // longer be cancelled. When a request lists the same id twice, only the first item reports
        // a removal.
        const auto removed = std::remove_if(m_held.begin(), m_held.end(), [&](const Delivery &delivery) {
            return !delivery.delivered && delivery.origin == sender && !item.requestId.isEmpty()
                && delivery.originRequestId == item.requestId;
        });
        // Has to be read before the erase, which invalidates both iterators.
        item.removed = removed != m_held.end();
        m_held.erase(removed, m_held.end());
    }
    request->setRemovedItems(items);
    reschedule();
}

// The ids are those the router assigned and the receiver saw, not the sender's request ids.
// Removing a message also frees its share of the receiver's limits.
void MessageRouter::consume(const QString &applicationId, const QStringList &messageIds)
{
    m_held.erase(std::remove_if(m_held.begin(), m_held.end(),
                                [&](const Delivery &delivery) {
                                    return delivery.target == applicationId
                                        && messageIds.contains(delivery.messageId);
                                }),
                 m_held.end());
    reschedule();
}

void MessageRouter::applicationAvailable(const QString &applicationId)
{
    // Messages whose delay is still running stay held; reschedule() then arms the timer for them,
    // as it skips due times while the receiver is away.
    flush(applicationId, Flush::Due);
    reschedule();
}

void MessageRouter::deliverWakeUpMessages(const QString &applicationId)
{
    // Leaves the flags untouched for an unreachable receiver; otherwise its wake-up messages would
    // go out on the next connection without a request.
    if (!m_engine->isDeliverable(applicationId))
        return;
    const qint64 now = m_clock.elapsed();
    for (Delivery &delivery : m_held) {
        if (delivery.target != applicationId || !delivery.notification.isWakeUp || delivery.dueAt > now)
            continue;
        delivery.waitsForWakeUpRequest = false;
        // Kept wake-up messages go out again on every request until they are consumed.
        delivery.delivered = false;
    }
    // Sends only after all flags are set, so that flush() sees the whole set and keeps arrival
    // order. Each repeat carries the same message id but a new receipt id.
    flush(applicationId, Flush::Due);
    reschedule();
}

// Senders get no time-out notice for what is dropped here, as only onTimer() sends those.
void MessageRouter::dropApplication(const QString &applicationId)
{
    m_held.erase(std::remove_if(m_held.begin(), m_held.end(),
                                [&](const Delivery &delivery) { return delivery.target == applicationId; }),
                 m_held.end());
    reschedule();
}

// Flush::All overrides the delay only; a message that was delivered or waits for a wake-up request
// stays back either way.
bool MessageRouter::mayGoOut(const Delivery &delivery, Flush which) const
{
    if (delivery.delivered || delivery.waitsForWakeUpRequest)
        return false;
    return which == Flush::All || delivery.dueAt <= m_clock.elapsed();
}

void MessageRouter::flush(const QString &target, Flush which)
{
    if (!m_engine->isDeliverable(target))
        return;
    // Delivering can close the receiver's connection (its output bound), which makes the rest
    // wait again; collect first, then deliver in arrival order.
    std::vector<quint64> serials;
    for (const Delivery &delivery : m_held) {
        if (delivery.target == target && mayGoOut(delivery, which))
            serials.push_back(delivery.serial);
    }
    // Looks each message up again by serial, because erasing from the vector moves its elements
    // and would leave stored iterators or indexes pointing at the wrong ones.
    for (quint64 serial : serials) {
        if (!m_engine->isDeliverable(target))
            break;
        const auto it = std::find_if(m_held.begin(), m_held.end(),
                                     [serial](const Delivery &delivery) { return delivery.serial == serial; });
        if (it == m_held.end())
            continue;
        // A message whose connection broke while it went out stays held for the next one.
        if (!deliver(*it))
            break;
        // A wake-up message stays, marked as delivered, until it is consumed, dropped or expires.
        if (!it->notification.isWakeUp)
            m_held.erase(it);
    }
}

bool MessageRouter::deliver(Delivery &delivery)
{
    if (!m_engine->isDeliverable(delivery.target))
        return false;
    const QString receiptId = newId();
    XmppEventNotificationMessage event;
    XmppReceiveMessage direct;
    XmppReceiveMessage *message = delivery.channelEvent ? &event : &direct;
    if (delivery.channelEvent)
        event.setSenderChannel(delivery.channelPath);
    message->setMessageId(delivery.messageId);
    message->setSenderId(delivery.senderJid.isEmpty() ? m_engine->accountJid() : delivery.senderJid);
    message->setSenderApplication(delivery.senderApplication);
    message->setNotification(delivery.notification);
    message->setTimestamp(delivery.timestamp);
    message->setReceiptId(receiptId);

    // A failed send returns before any state changes: the message remains undelivered and no
    // receipt route is left behind.
    if (!m_engine->sendToApplication(delivery.target, message))
        return false;
    delivery.delivered = true;
    m_receipts.insert(receiptId, ReceiptRoute{delivery.target, delivery.origin, delivery.originRequestId,
                                              delivery.messageId, delivery.senderJid, delivery.remoteReceiptId});
    m_receiptByMessage.insert(receiptKey(delivery.target, delivery.messageId), receiptId);
    m_receiptOrder.enqueue(receiptId);
    // Confirmed receipts stay in this queue, so the bound counts deliveries, not open receipts:
    // the 4097th delivery drops the route of the first.
    while (m_receiptOrder.size() > MaximumReceiptRoutes)
        forgetReceipt(m_receiptOrder.dequeue());
    return true;
}

void MessageRouter::onTimer()
{
    const qint64 now = m_clock.elapsed();
    // Expired messages are taken out before anything is flushed, so one that is both due and
    // expired is not sent. Their notices wait until m_held is no longer being walked.
    std::vector<Delivery> expired;
    for (auto it = m_held.begin(); it != m_held.end();) {
        if (it->expiresAt <= now) {
            expired.push_back(std::move(*it));
            it = m_held.erase(it);
        } else {
            ++it;
        }
    }
    // Targets are collected first because flush() erases from m_held, which would break this loop.
    QStringList targets;
    for (const Delivery &delivery : m_held) {
        if (mayGoOut(delivery, Flush::Due) && !targets.contains(delivery.target))
            targets.append(delivery.target);
    }
    for (const QString &target : qAsConst(targets))
        flush(target, Flush::Due);
    // Only a point-to-point message that never reached its receiver times out for its sender;
    // a kept wake-up message has been delivered, and a channel message has many receivers.
    for (const Delivery &delivery : expired) {
        if (delivery.delivered || delivery.channelEvent || !delivery.origin)
            continue;
        XmppTimeoutMessage notice;
        // Carries the sender's request id, by which it can tell which message timed out.
        notice.setMessageId(delivery.originRequestId);
        notice.setTimedOutMessageType(XmppBaseMessage::TypeSend);
        notice.setZelError(EngineProtocol::TimedOut);
        m_engine->send(delivery.origin, &notice);
    }
    reschedule();
}

// Arms the timer for the nearest event. With now at 1000, an expiry at 61000 and a due time at
// 3000, it starts with 2000 ms.
void MessageRouter::reschedule()
{
    const qint64 now = m_clock.elapsed();
    qint64 next = std::numeric_limits<qint64>::max();
    for (const Delivery &delivery : m_held) {
        // Counts for delivered wake-up messages too, so they leave m_held even if they are never
        // consumed.
        next = std::min(next, delivery.expiresAt);
        // Only a due time the receiver is there for needs waking up for.
        if (!delivery.delivered && !delivery.waitsForWakeUpRequest && delivery.dueAt > now
            && m_engine->isDeliverable(delivery.target)) {
            // Due times already past are left out: a message still held after a failed send would
            // otherwise give an interval of 0 and make the timer fire over and over.
            next = std::min(next, delivery.dueAt);
        }
    }
    if (next == std::numeric_limits<qint64>::max()) {
        m_timer.stop();
        return;
    }
    // The interval is an int, at most about 24.8 days. For a later event the timer fires early,
    // finds nothing to do and is armed again.
    m_timer.start(int(qBound<qint64>(0, next - now, std::numeric_limits<int>::max())));
}

// Includes wake-up messages kept after delivery, so these use up the receiver's limits until they
// are removed. The pointer must not be null; what it held before is overwritten.
int MessageRouter::heldCount(const QString &target, qint64 *bytes) const
{
    int count = 0;
    *bytes = 0;
    for (const Delivery &delivery : m_held) {
        if (delivery.target == target) {
            ++count;
            *bytes += delivery.bytes;
        }
    }
    return count;
}

} // namespace Korvane
