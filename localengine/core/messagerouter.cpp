#include "messagerouter.h"

#include "clientconnection.h"
#include "enginecontext.h"
#include "enginelogging.h"
#include "enginestore.h"
#include "messageids.h"
#include "messagelimits.h"

#include "messagecodec.h"
#include "xmppeventnotificationmessage.h"
#include "xmpppublishmessage.h"
#include "xmppreceiptmessage.h"
#include "xmppreceivemessage.h"
#include "xmppremovemessages.h"
#include "xmppsendmessage.h"
#include "xmpptimeoutmessage.h"

#include <QDateTime>

#include <algorithm>
#include <limits>

namespace Korvane {

namespace {

// The longest delay a message may ask for: one hour, in milliseconds.
constexpr int MaximumDelay = 3600 * 1000;

// The send time \a now as ISO 8601 text; made once per second of the clock, the text's precision.
QString timestampAt(qint64 now)
{
    thread_local qint64 second = -1;
    thread_local QString text;
    if (now / 1000 != second) {
        second = now / 1000;
        text = QDateTime::fromMSecsSinceEpoch(second * 1000, Qt::UTC).toString(Qt::ISODate);
    }
    return text;
}

// Returns whether \a jid is the bare JID \a bare (which has no resource), whatever its resource.
bool hasBareJid(const QString &jid, const QString &bare)
{
    return jid.startsWith(bare) && (jid.size() == bare.size() || jid.at(bare.size()) == QLatin1Char('/'));
}

qint64 textBytes(std::initializer_list<const QString *> texts)
{
    qint64 total = 0;
    for (const QString *text : texts)
        total += text->size() * qint64(sizeof(QChar));
    return total;
}

} // namespace

MessageRouter::MessageRouter(EngineContext *engine, EngineStore *store)
    : m_engine(engine)
    , m_store(store)
    , m_clock(engine->options().clock())
    , m_routes(store, ReceiptRoutes::DefaultBound, engine->options().heldMessageTimeToLive)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MessageRouter::onTimer);
    if (m_store)
        m_store->setHeldEncoder([this](quint64 serial) { return encodeHeld(serial); });
}

const QString &MessageRouter::bareAccountJid()
{
    // In XMPP mode the account is set after the router was made, and again when the server
    // binds it: the bare JID is made again only when the account text changed.
    const QString &account = m_engine->options().accountJid;
    if (!account.isSharedWith(m_accountJid)) {
        m_accountJid = account;
        m_bareAccountJid = account.section(QLatin1Char('/'), 0, 0);
    }
    return m_bareAccountJid;
}

qint64 MessageRouter::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

MessageRouter::~MessageRouter()
{
    if (m_store)
        m_store->setHeldEncoder(nullptr);
}

// The record of the held message \a serial as it is now; empty when it left the engine's care.
QByteArray MessageRouter::encodeHeld(quint64 serial) const
{
    const auto target = m_queueOfSerial.constFind(serial);
    if (target == m_queueOfSerial.cend())
        return QByteArray();
    const auto queue = m_queues.constFind(*target);
    if (queue == m_queues.cend())
        return QByteArray();
    // Each queue is in the order of its serial numbers.
    const auto it = std::lower_bound(queue->entries.cbegin(), queue->entries.cend(), serial,
                                     [](const HeldDelivery &delivery, quint64 s) { return delivery.serial < s; });
    return it != queue->entries.cend() && it->serial == serial ? it->encode() : QByteArray();
}

bool MessageRouter::load()
{
    if (!m_store)
        return true;
    const auto held = m_store->load(EngineStore::HeldMessages);
    for (const auto &record : held) {
        HeldDelivery delivery;
        bool ok = false;
        delivery.serial = record.first.toULongLong(&ok);
        if (!ok || !HeldDelivery::decode(record.second, &delivery))
            return m_store->refuseRecord(EngineStore::HeldMessages, record.first);
        // Made by an engine that ran in this process before: its route is found by its counter.
        if (MessageIds::follows(delivery.receiptId, delivery.messageId))
            delivery.counter = MessageIds::counterOfMessageId(delivery.messageId);
        Queue &queue = m_queues[delivery.target];
        queue.bytes += delivery.bytes;
        queue.entries.push_back(delivery);
        m_queueOfSerial.insert(delivery.serial, delivery.target);
        m_nextSerial = std::max(m_nextSerial, delivery.serial + 1);
    }
    if (!m_routes.load(now()))
        return false;
    reschedule();
    return m_store->errorString().isEmpty();
}

EngineError MessageRouter::send(ClientConnection *sender, const XmppSendMessage &request, quint64 *serial)
{
    const QString receiverJid = request.receiverId();
    const QString target = request.receiverApplication();
    if (receiverJid.isEmpty() || target.isEmpty())
        return EngineError::engine(EngineProtocol::BadRequest);
    // Any resource of the account's bare JID is this account.
    if (!hasBareJid(receiverJid, bareAccountJid()))
        return EngineError::engine(EngineProtocol::ForeignAccount);
    if (!m_engine->isKnownApplication(target))
        return EngineError::engine(EngineProtocol::UnknownApplication);
    if (const EngineError error = checkFields(sender, request); error.isError())
        return error;

    HeldDelivery delivery = newDelivery(sender, request);
    delivery.target = target;
    // Each receipt it asked for and has not got is a promise, none dropped to make room: past the
    // bound of them it waits, as for a full queue.
    if (delivery.notification.isReliable && !hasRoomForPromise(delivery.originApplication))
        return EngineError::engine(EngineProtocol::QueueFull);
    // The sender's reply is held back until the message is committed or acknowledged.
    return enqueue(std::move(delivery), Overflow::Report, EngineStore::Deferrable, serial);
}

EngineError MessageRouter::checkFields(const ClientConnection *sender, const XmppNotificationMessage &request)
{
    // The library refuses such values itself; a raw client's would reach the receiver emptied.
    const QString problem = MessageLimits::unrepresentable(request.notification(), sender->applicationId());
    if (problem.isEmpty())
        return EngineError();
    qCInfo(lcEngine).noquote() << "refused a message from" << sender->applicationId() << "with" << problem;
    return EngineError::engine(EngineProtocol::BadRequest);
}

void MessageRouter::publish(ClientConnection *sender, const XmppPublishMessage &request,
                            const QStringList &subscribers)
{
    HeldDelivery delivery = newDelivery(sender, request);
    delivery.kind = Kind::ChannelMessage;
    delivery.channelPath = request.channelPath();
    // One subscriber whose queue is full does not stop the others from getting the message.
    for (const QString &subscriber : subscribers) {
        HeldDelivery copy = delivery;
        copy.target = subscriber;
        enqueue(std::move(copy), Overflow::Ignore);
    }
}

EngineError MessageRouter::acceptRemote(const QString &senderJid, const QString &senderApplication,
                                        const QString &target,
                                        const XmppNotificationMessage::Notification &notification,
                                        const QString &remoteReceiptId, const QString &channelPath,
                                        const QString &remoteMessageId)
{
    HeldDelivery delivery;
    delivery.target = target;
    delivery.senderJid = senderJid;
    delivery.senderApplication = senderApplication;
    delivery.notification = notification;
    delivery.remoteReceiptId = remoteReceiptId;
    delivery.remoteMessageId = remoteMessageId;
    if (!channelPath.isEmpty()) {
        delivery.kind = Kind::ChannelMessage;
        delivery.channelPath = channelPath;
    }
    return enqueue(std::move(delivery), channelPath.isEmpty() ? Overflow::Report : Overflow::Ignore);
}

HeldDelivery MessageRouter::newDelivery(ClientConnection *sender,
                                                  const XmppNotificationMessage &request) const
{
    HeldDelivery delivery;
    delivery.senderApplication = sender->applicationId();
    delivery.notification = request.notification();
    delivery.originApplication = delivery.senderApplication;
    delivery.originRequestId = request.messageId();
    delivery.originIpcId = sender->sessionId();
    // A delay until enqueue() reads the clock.
    delivery.dueAt = qBound(0, request.maximumDelay(), MaximumDelay);
    return delivery;
}

void MessageRouter::pushNotice(const QString &applicationId, const XmppBaseMessage &message)
{
    pushNotice(applicationId, QString(), message);
}

void MessageRouter::pushNotice(const QString &applicationId, const QString &ipcId, const XmppBaseMessage &message)
{
    // The outcome of a request of a session that ended would reach another session of the
    // application under a request id that may name one of its own requests there.
    if (!ipcId.isEmpty()) {
        const ClientConnection *receiver = m_engine->deliverableConnection(applicationId);
        if (receiver && receiver->sessionId() != ipcId) {
            // Said once per ended session, not once per receipt that still comes for it.
            if (m_droppedFor != ipcId) {
                m_droppedFor = ipcId;
                qCInfo(lcEngine).noquote() << "outcomes for the ended session" << ipcId << "of" << applicationId
                                           << "are dropped: another session registered";
            }
            return;
        }
    }
    HeldDelivery delivery;
    delivery.kind = Kind::Notice;
    delivery.target = applicationId;
    delivery.targetIpcId = ipcId;
    delivery.notice = MessageCodec::encodeFrame(message);
    if (!delivery.notice.isEmpty())
        enqueue(std::move(delivery), Overflow::Ignore);
}

// \a delivery's dueAt is its delay: the time is added here, with one reading of the clock.
EngineError MessageRouter::enqueue(HeldDelivery delivery, Overflow overflow, EngineStore::Durability durability,
                                   quint64 *serial)
{
    const qint64 time = now();
    auto queueIt = m_queues.find(delivery.target);
    if (queueIt == m_queues.end())
        queueIt = m_queues.insert(delivery.target, Queue());
    ClientConnection *receiver = m_engine->deliverableConnection(delivery.target);
    const bool connected = receiver != nullptr;
    delivery.serial = m_nextSerial++;
    delivery.dueAt += time;
    delivery.expiresAt = time + m_engine->options().heldMessageTimeToLive;
    if (delivery.kind == Kind::Notice) {
        delivery.bytes = delivery.notice.size();
    } else {
        delivery.messageId = MessageIds::next(&delivery.counter);
        delivery.receiptId = MessageIds::receiptIdOf(delivery.counter);
        delivery.timestamp = timestampAt(time);
        delivery.waitsForWakeUpRequest = delivery.notification.isWakeUp && !connected;
        const XmppNotificationMessage::Notification &n = delivery.notification;
        delivery.bytes = textBytes({&n.body, &n.contentType, &n.encodingType, &n.url, &n.title, &n.subTitle,
                                    &n.categoryType, &delivery.channelPath});
    }

    // Everything takes room until its receiver acknowledged it, so the bounds hold for a
    // receiver that reads slowly as for one that is away. None may be larger than the whole
    // room: the receiver could never take it.
    Queue &queue = *queueIt;
    const LocalEngineOptions &options = m_engine->options();
    if (delivery.bytes > options.maximumHeldBytes || int(queue.entries.size()) >= options.maximumHeldMessages
        || queue.bytes + delivery.bytes > options.maximumHeldBytes) {
        qCInfo(lcEngine).noquote() << "limit reached:" << delivery.target << "holds" << queue.entries.size()
                                   << "message(s) of" << queue.bytes
                                   << "bytes (maximumHeldMessages, maximumHeldBytes); a message of" << delivery.bytes
                                   << "bytes from" << delivery.senderApplication << "is"
                                   << (overflow == Overflow::Report ? "refused" : "dropped");
        return overflow == Overflow::Report ? EngineError::engine(EngineProtocol::QueueFull) : EngineError();
    }
    // One copy of the receiver's name for its queue, its deliveries and their routes.
    delivery.target = queueIt.key();
    queue.bytes += delivery.bytes;
    queue.entries.push_back(std::move(delivery));
    const HeldDelivery &queued = queue.entries.back();
    m_queueOfSerial.insert(queued.serial, queued.target);
    persist(queued, EngineStore::New, durability);
    if (serial)
        *serial = queued.serial;
    const qint64 wake = queued.dueAt > time ? std::min(queued.dueAt, queued.expiresAt) : queued.expiresAt;
    if (connected)
        flush(queue, receiver, time);
    if (!m_timer.isActive() || wake < m_timerDue)
        arm(wake, time);
    return EngineError();
}

void MessageRouter::arm(qint64 due, qint64 time)
{
    m_timerDue = due;
    m_timer.start(int(qBound<qint64>(0, due - time, std::numeric_limits<int>::max())));
}

bool MessageRouter::hasRoomForPromise(const QString &originApplication)
{
    const int bound = m_engine->options().maximumHeldMessages;
    if (m_routes.promisedBy(originApplication) < bound)
        return true;
    // Routes whose time ran out since the timer last fired make room as well.
    endRoutes(now());
    if (m_routes.promisedBy(originApplication) < bound)
        return true;
    qCInfo(lcEngine).noquote() << "limit reached:" << originApplication << "waits for" << bound
                               << "receipts (maximumHeldMessages); a message that asks for one is refused";
    return false;
}

void MessageRouter::endRoutes(qint64 time)
{
    // No receipt within a time-to-live of the delivery: the receiver kept the message or never
    // confirms it. Said once per batch, not per message; the sender is told nothing.
    if (const int ended = m_routes.endDue(time))
        qCInfo(lcEngine).noquote() << ended << "delivered messages got no receipt within heldMessageTimeToLive;"
                                   << "their routes end";
}

void MessageRouter::endRouteOf(const HeldDelivery &delivery)
{
    // Written once to a connection that went: its fate is known now, and its route goes.
    if (delivery.kind == Kind::Notice)
        return;
    if (const ReceiptRoutes::Route *route = m_routes.find(delivery.target, delivery.receiptId, now()))
        m_routes.forget(route);
}

void MessageRouter::receipt(ClientConnection *receiver, const XmppReceiptMessage &request)
{
    const QString applicationId = receiver->applicationId();
    const ReceiptRoutes::Route *found = m_routes.find(applicationId, request.receiptId(), now());
    // Only the application the message went to may confirm it, and only once.
    if (!found || found->receiver != applicationId)
        return;
    const ReceiptRoutes::Route route = *found;
    if (!route.remoteReceiptId.isEmpty()) {
        // On its way to the other engine before the route's record is deleted.
        Q_EMIT remoteReceipt(route.senderJid, route.remoteReceiptId);
        m_routes.forget(found);
        return;
    }
    m_routes.forget(found);
    if (route.originApplication.isEmpty())
        return;
    XmppReceiptMessage notice;
    notice.setMessageId(MessageIds::next());
    notice.setReceiptId(route.originRequestId);
    notice.setAddressId(m_engine->accountJid());
    notice.setAddressApplication(route.receiver);
    pushNotice(route.originApplication, route.originIpcId, notice);
}

void MessageRouter::cancel(ClientConnection *sender, XmppRemoveMessages *request)
{
    const QString application = sender->applicationId();
    const QString &session = sender->sessionId();
    QList<XmppRemoveMessages::RemoveItem> items = request->removedItems();
    for (XmppRemoveMessages::RemoveItem &item : items) {
        item.removed = false;
        if (item.requestId.isEmpty())
            continue;
        // Only what has not been written yet can be taken back.
        for (auto queue = m_queues.begin(); queue != m_queues.end() && !item.removed; ++queue) {
            std::deque<HeldDelivery> &entries = queue->entries;
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it->kind != Kind::Notice && !it->delivered && !isInFlight(*it)
                    && it->originRequestId == item.requestId && it->originApplication == application
                    && it->originIpcId == session) {
                    endRouteOf(*it);
                    drop(*queue, *it);
                    entries.erase(it);
                    reshaped(*queue);
                    item.removed = true;
                    break;
                }
            }
        }
    }
    request->setRemovedItems(items);
}

void MessageRouter::consume(const QString &applicationId, const QStringList &messageIds)
{
    const auto queue = m_queues.find(applicationId);
    if (queue == m_queues.end())
        return;
    std::deque<HeldDelivery> &entries = queue->entries;
    const auto end = std::remove_if(entries.begin(), entries.end(), [&](const HeldDelivery &delivery) {
        if (delivery.kind == Kind::Notice || !messageIds.contains(delivery.messageId))
            return false;
        drop(*queue, delivery);
        return true;
    });
    if (end == entries.end())
        return;
    entries.erase(end, entries.end());
    reshaped(*queue);
}

void MessageRouter::applicationAvailable(const QString &applicationId)
{
    // What an earlier connection was written and did not acknowledge goes again, first.
    const auto queue = m_queues.find(applicationId);
    if (queue == m_queues.end())
        return;
    dropOutcomesOfEndedSessions(applicationId, *queue);
    // What goes again goes in the queue's order, behind anything still in flight.
    queue->framesInOrder = true;
    for (HeldDelivery &delivery : queue->entries) {
        if (!isInFlight(delivery))
            delivery.connection = 0;
        else
            queue->framesInOrder = false;
    }
    reshaped(*queue);
    flush(applicationId, *queue);
}

void MessageRouter::dropOutcomesOfEndedSessions(const QString &applicationId, Queue &queue)
{
    const ClientConnection *connection = m_engine->deliverableConnection(applicationId);
    if (!connection)
        return;
    const QString &session = connection->sessionId();
    std::deque<HeldDelivery> &entries = queue.entries;
    const auto end = std::remove_if(entries.begin(), entries.end(), [&](const HeldDelivery &delivery) {
        if (delivery.targetIpcId.isEmpty() || delivery.targetIpcId == session)
            return false;
        drop(queue, delivery);
        return true;
    });
    if (end == entries.end())
        return;
    qCInfo(lcEngine).noquote() << applicationId << "registered as another session:" << (entries.end() - end)
                               << "outcome(s) for requests of its ended sessions are dropped";
    entries.erase(end, entries.end());
    reshaped(queue);
}

bool MessageRouter::isInFlight(const HeldDelivery &delivery) const
{
    if (delivery.connection == 0)
        return false;
    const ClientConnection *connection = m_engine->deliverableConnection(delivery.target);
    return connection && connection->serial() == delivery.connection;
}

void MessageRouter::deliverWakeUpMessages(const QString &applicationId)
{
    if (!m_engine->isDeliverable(applicationId))
        return;
    const auto queue = m_queues.find(applicationId);
    if (queue == m_queues.end())
        return;
    const qint64 time = now();
    for (HeldDelivery &delivery : queue->entries) {
        if (delivery.kind == Kind::Notice || !delivery.notification.isWakeUp || delivery.dueAt > time)
            continue;
        // Kept wake-up messages go out again on every request until they are consumed, behind
        // later messages that went out meanwhile.
        delivery.waitsForWakeUpRequest = false;
        delivery.delivered = false;
        queue->framesInOrder = false;
        persist(delivery);
    }
    unsettle(*queue);
    flush(applicationId, *queue);
}

void MessageRouter::dropApplication(const QString &applicationId)
{
    const auto queue = m_queues.find(applicationId);
    if (queue == m_queues.end())
        return;
    const std::deque<HeldDelivery> dropped = std::move(queue->entries);
    m_queues.erase(queue);
    ++m_unsettles;
    // The senders of what never arrived learn it, as after a time-out.
    for (const HeldDelivery &delivery : dropped) {
        forget(delivery);
        if (!delivery.delivered)
            endRouteOf(delivery);
        timeOut(delivery);
    }
}

void MessageRouter::acknowledged(ClientConnection *connection)
{
    const QString applicationId = connection->applicationId();
    const auto queue = m_queues.find(applicationId);
    if (queue == m_queues.end())
        return;
    const quint64 serial = connection->serial();
    const qint64 acknowledged = connection->acknowledgedFrames();
    std::deque<HeldDelivery> &entries = queue->entries;
    // Only the stretch that holds what went to this connection is looked at: delivering a long
    // backlog costs the same per message as a short one.
    const size_t stretch = std::min<size_t>(queue->inFlightEnd, entries.size());
    const auto stretchEnd = entries.begin() + qint64(stretch);
    // Frames in the order of the queue: nothing after the first frame not acknowledged is.
    auto scanEnd = stretchEnd;
    if (queue->framesInOrder) {
        scanEnd = std::find_if(entries.begin(), stretchEnd, [serial, acknowledged](const HeldDelivery &delivery) {
            return delivery.connection == serial && delivery.frame > acknowledged;
        });
    }
    const auto end = std::remove_if(entries.begin(), scanEnd, [&](HeldDelivery &delivery) {
        if (delivery.connection != serial || delivery.frame > acknowledged)
            return false;
        delivery.connection = 0;
        if (delivery.notification.isWakeUp && delivery.kind != Kind::Notice) {
            delivery.delivered = true;
            persist(delivery);
            return false;
        }
        drop(*queue, delivery);
        return true;
    });
    size_t inFlightEnd = 0;
    if (scanEnd != stretchEnd) {
        inFlightEnd = stretch - size_t(scanEnd - end);
    } else {
        for (auto it = end; it != entries.begin();) {
            --it;
            if (it->connection == serial) {
                inFlightEnd = size_t(it - entries.begin()) + 1;
                break;
            }
        }
    }
    entries.erase(end, scanEnd);
    queue->inFlightEnd = inFlightEnd;
    // Nothing in flight: what goes out from now on is in the queue's order.
    if (inFlightEnd == 0)
        queue->framesInOrder = true;
    unsettle(*queue);
    flush(applicationId, *queue);
}

void MessageRouter::drained(ClientConnection *connection)
{
    if (m_engine->deliverableConnection(connection->applicationId()) == connection)
        flush(connection->applicationId());
}

bool MessageRouter::mayGoOut(const HeldDelivery &delivery) const
{
    return !delivery.delivered && delivery.connection == 0 && !delivery.waitsForWakeUpRequest;
}

void MessageRouter::flush(const QString &target)
{
    const auto queue = m_queues.find(target);
    if (queue != m_queues.end())
        flush(target, *queue);
}

void MessageRouter::flush(const QString &target, Queue &queue)
{
    if (ClientConnection *connection = m_engine->deliverableConnection(target))
        flush(queue, connection, now());
}

// \a connection is the deliverable one of the queue's application, \a time now.
void MessageRouter::flush(Queue &queue, ClientConnection *connection, qint64 time)
{
    if (!connection->hasRoom())
        return;
    std::deque<HeldDelivery> &entries = queue.entries;
    // The leading entries that are in flight or held back stay so until unsettle(): a burst
    // does not scan everything in flight for each message it adds.
    size_t settled = std::min<size_t>(queue.settled, entries.size());
    const quint64 unsettles = m_unsettles;
    // A due message takes the delayed ones before it along, so the receiver sees arrival order.
    size_t takeAlong = settled;
    for (size_t i = entries.size(); i > settled; --i) {
        const HeldDelivery &delivery = entries[i - 1];
        if (mayGoOut(delivery) && delivery.dueAt <= time) {
            takeAlong = i;
            break;
        }
    }
    // The queue does not change shape while it is written: acknowledgements and closes only
    // mark entries, and no entry is added here.
    for (size_t i = settled; i < entries.size(); ++i) {
        HeldDelivery &delivery = entries[i];
        if (mayGoOut(delivery)) {
            if (delivery.dueAt > time && i >= takeAlong)
                continue;
            // Writing can close the connection (deliverable no more) or fill it.
            if (!connection->hasRoom() || connection->registration() != ClientConnection::Registration::Registered
                || !deliver(delivery, connection, time))
                break;
            if (queue.inFlightEnd != Queue::Unknown && queue.inFlightEnd <= i)
                queue.inFlightEnd = i + 1;
        }
        if (i == settled)
            ++settled;
    }
    if (unsettles == m_unsettles)
        queue.settled = settled;
}

void MessageRouter::unsettle(Queue &queue)
{
    ++m_unsettles;
    queue.settled = 0;
}

void MessageRouter::reshaped(Queue &queue)
{
    unsettle(queue);
    queue.inFlightEnd = Queue::Unknown;
}

bool MessageRouter::deliver(HeldDelivery &delivery, ClientConnection *connection, qint64 time)
{
    bool sent = false;
    if (delivery.kind == Kind::Notice) {
        QString error;
        std::unique_ptr<XmppBaseMessage> notice =
            MessageCodec::decodePayload(delivery.notice.mid(MessageCodec::HeaderLength), &error);
        sent = notice && m_engine->send(connection, notice.get(), ClientConnection::Frame::Notice);
    } else {
        XmppEventNotificationMessage event;
        XmppReceiveMessage direct;
        XmppReceiveMessage *message = delivery.kind == Kind::ChannelMessage ? &event : &direct;
        if (delivery.kind == Kind::ChannelMessage)
            event.setSenderChannel(delivery.channelPath);
        message->setMessageId(delivery.messageId);
        message->setSenderId(delivery.senderJid.isEmpty() ? m_engine->accountJid() : delivery.senderJid);
        message->setSenderApplication(delivery.senderApplication);
        message->setNotification(delivery.notification);
        message->setTimestamp(delivery.timestamp);
        message->setReceiptId(delivery.receiptId);
        // A message from another application need not wait for the replies held on the
        // receiver's connection: with many in flight both ways, it would wait for a whole
        // round of acknowledgements.
        sent = m_engine->send(connection, message, ClientConnection::Frame::Message);
        if (sent) {
            // A receipt the sender (or its engine) waits for is a promise.
            const bool promised = delivery.kind == Kind::Message
                && (delivery.notification.isReliable || !delivery.remoteReceiptId.isEmpty());
            m_routes.record({delivery.target, delivery.originApplication, delivery.originRequestId,
                             delivery.senderJid, delivery.remoteReceiptId, promised, delivery.originIpcId},
                            delivery.messageId, delivery.receiptId, delivery.counter, time);
            if (promised && (!m_timer.isActive() || m_routes.nextEnd() < m_timerDue))
                arm(m_routes.nextEnd(), time);
        }
    }
    if (!sent)
        return false;
    // Its acknowledgement is likely to come before a commit: the message may wait longer for it.
    if (m_store)
        m_store->relaxHeld(delivery.serial);
    delivery.connection = connection->serial();
    delivery.frame = connection->framesWritten();
    return true;
}

void MessageRouter::onTimer()
{
    const qint64 time = now();
    std::vector<HeldDelivery> expired;
    for (auto queue = m_queues.begin(); queue != m_queues.end(); ++queue) {
        const QString target = queue.key();
        std::deque<HeldDelivery> &entries = queue->entries;
        // What is in flight waits for its acknowledgement or its connection's end.
        const auto end = std::remove_if(entries.begin(), entries.end(), [&](const HeldDelivery &delivery) {
            if (delivery.expiresAt > time || isInFlight(delivery))
                return false;
            if (!delivery.delivered)
                endRouteOf(delivery);
            drop(*queue, delivery);
            expired.push_back(delivery);
            return true;
        });
        // The queue's cached positions stay valid unless something left it.
        if (end != entries.end()) {
            entries.erase(end, entries.end());
            reshaped(*queue);
        }
    }
    const QStringList targets = m_queues.keys();
    for (const QString &target : targets)
        flush(target);
    for (const HeldDelivery &delivery : expired)
        timeOut(delivery);
    endRoutes(time);
    reschedule();
    m_engine->writeOut();
}

void MessageRouter::timeOut(const HeldDelivery &delivery)
{
    // Only a point-to-point message that never reached its receiver times out for its sender;
    // a kept wake-up message has been delivered, and a channel message has many receivers.
    if (delivery.kind != Kind::Message || delivery.delivered)
        return;
    // From another account's engine: it learns by a refusal, as for a full queue.
    if (!delivery.senderJid.isEmpty()) {
        if (!delivery.remoteMessageId.isEmpty())
            Q_EMIT remoteExpired(delivery.senderJid, delivery.remoteMessageId);
        return;
    }
    if (delivery.originApplication.isEmpty())
        return;
    XmppTimeoutMessage notice;
    notice.setMessageId(delivery.originRequestId);
    notice.setTimedOutMessageType(XmppBaseMessage::TypeSend);
    notice.setZelError(EngineProtocol::TimedOut);
    pushNotice(delivery.originApplication, delivery.originIpcId, notice);
}

void MessageRouter::reschedule()
{
    const qint64 time = now();
    qint64 next = m_routes.nextEnd();
    for (const Queue &queue : qAsConst(m_queues)) {
        for (const HeldDelivery &delivery : queue.entries) {
            next = std::min(next, delivery.expiresAt);
            if (mayGoOut(delivery) && delivery.dueAt > time)
                next = std::min(next, delivery.dueAt);
        }
    }
    if (next == std::numeric_limits<qint64>::max()) {
        m_timer.stop();
        return;
    }
    arm(next, time);
}

void MessageRouter::persist(const HeldDelivery &delivery, EngineStore::Novelty novelty,
                            EngineStore::Durability durability)
{
    // Encoded only if a commit writes it; the size is a guess for the bounds on what waits.
    if (m_store)
        m_store->putHeldLater(delivery.serial, HeldDelivery::RecordOverhead + delivery.bytes, novelty, durability);
}

void MessageRouter::drop(Queue &queue, const HeldDelivery &delivery)
{
    queue.bytes -= delivery.bytes;
    forget(delivery);
}

void MessageRouter::forget(const HeldDelivery &delivery)
{
    m_queueOfSerial.remove(delivery.serial);
    if (m_store)
        m_store->removeHeld(delivery.serial);
}

} // namespace Korvane
