#include "messagerouter.h"

#include "cborwriter.h"

#include "clientconnection.h"
#include "enginecontext.h"
#include "enginelogging.h"
#include "enginestore.h"

#include "messagecodec.h"
#include "xmppeventnotificationmessage.h"
#include "xmpppublishmessage.h"
#include "xmppreceiptmessage.h"
#include "xmppreceivemessage.h"
#include "xmppremovemessages.h"
#include "xmppsendmessage.h"
#include "xmpptimeoutmessage.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QUuid>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <type_traits>

namespace Korvane {

namespace {

// The longest delay a message may ask for: one hour, in milliseconds.
constexpr int MaximumDelay = 3600 * 1000;
// Receipt routes are kept for the most recent deliveries only.
constexpr int MaximumReceiptRoutes = 4096;

// The prefix of the ids this engine run makes: random, so that ids stay unique across restarts.
const QString &runPrefix()
{
    static const QString prefix = QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('-');
    return prefix;
}

constexpr char Digits36[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// The receipt id's suffix after the message id: no digit of the counter, so that no receipt id
// is the message id of another delivery.
constexpr int ReceiptSuffixLength = 2;

// The run's prefix and \a counter in base 36, then \a suffix: made in one allocation.
QString runId(quint64 counter, QLatin1String suffix = QLatin1String())
{
    QChar digits[16];
    int length = 0;
    do {
        digits[length++] = QLatin1Char(Digits36[counter % 36]);
        counter /= 36;
    } while (counter);
    const QString &prefix = runPrefix();
    QString id(prefix.size() + length + suffix.size(), Qt::Uninitialized);
    QChar *out = id.data();
    std::memcpy(static_cast<void *>(out), prefix.constData(), size_t(prefix.size()) * sizeof(QChar));
    out += prefix.size();
    for (int i = length; i > 0; --i)
        *out++ = digits[i - 1];
    for (const char c : suffix)
        *out++ = QLatin1Char(c);
    return id;
}

// Unique for the engine's lifetime and, through the random prefix, across its restarts; far
// cheaper than a random UUID per message. \a counter, if set, receives the counter in it.
QString newId(quint64 *counter = nullptr)
{
    static std::atomic<quint64> next{0};
    const quint64 value = ++next;
    if (counter)
        *counter = value;
    return runId(value);
}

// A delivery's receipt id follows from its message id (each delivery has a message id of its
// own): a receipt that names the message id finds the route without a second index.
QString receiptIdOf(const QString &messageId)
{
    return messageId + QLatin1String("-r");
}

// The receipt id of the message id with \a counter that this run made.
QString runReceiptId(quint64 counter)
{
    return runId(counter, QLatin1String("-r"));
}

// The message id that \a receiptId follows from (receiptIdOf() undone).
QString messageIdOf(const QString &receiptId)
{
    return receiptId.chopped(ReceiptSuffixLength);
}

bool followsFrom(const QString &receiptId, const QString &messageId)
{
    return receiptId.size() == messageId.size() + ReceiptSuffixLength && receiptId.endsWith(QLatin1String("-r"))
        && QStringView(receiptId).left(messageId.size()) == messageId;
}

// The counter of \a id when this run made it as a message id (or, with \a receipt, as a
// receipt id), or 0: exactly the text runId() makes, so that no other text finds its route.
quint64 runCounter(QStringView id, bool receipt)
{
    const QString &prefix = runPrefix();
    if (receipt) {
        if (!id.endsWith(QLatin1String("-r")))
            return 0;
        id.chop(ReceiptSuffixLength);
    }
    // 12 digits hold any counter this engine reaches without overflow.
    const qsizetype length = id.size() - prefix.size();
    if (length < 1 || length > 12 || id.at(prefix.size()) == QLatin1Char('0') || !id.startsWith(prefix))
        return 0;
    quint64 counter = 0;
    for (const QChar c : id.mid(prefix.size())) {
        const ushort u = c.unicode();
        const int digit = u >= '0' && u <= '9' ? u - '0' : u >= 'a' && u <= 'z' ? u - 'a' + 10 : -1;
        if (digit < 0)
            return 0;
        counter = counter * 36 + quint64(digit);
    }
    return counter;
}

// A held record's bytes beside its texts: keys, numbers and heads, with room to spare, so that a
// record of ASCII texts is written without growing its buffer.
constexpr qint64 HeldRecordOverhead = 640;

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

// A key of the stored records: its name for reading, and the name encoded once for writing.
struct RecordKey {
    explicit RecordKey(const char *text)
        : name(text)
        , encoded(text)
    {
    }
    QLatin1String name;
    CborKey encoded;
};

const RecordKey receiverKey("receiver");
const RecordKey sequenceKey("sequence");
const RecordKey kindKey("kind");
const RecordKey targetKey("target");
const RecordKey channelPathKey("channelPath");
const RecordKey senderApplicationKey("senderApplication");
const RecordKey bodyKey("body");
const RecordKey contentTypeKey("contentType");
const RecordKey encodingTypeKey("encodingType");
const RecordKey urlKey("url");
const RecordKey titleKey("title");
const RecordKey subTitleKey("subTitle");
const RecordKey categoryTypeKey("categoryType");
const RecordKey alertKey("alert");
const RecordKey reliableKey("reliable");
const RecordKey wakeUpKey("wakeUp");
const RecordKey messageIdKey("messageId");
const RecordKey receiptIdKey("receiptId");
const RecordKey timestampKey("timestamp");
const RecordKey originApplicationKey("originApplication");
const RecordKey originRequestIdKey("originRequestId");
const RecordKey senderJidKey("senderJid");
const RecordKey remoteReceiptIdKey("remoteReceiptId");
const RecordKey noticeKey("notice");
const RecordKey dueAtKey("dueAt");
const RecordKey expiresAtKey("expiresAt");
const RecordKey bytesKey("bytes");
const RecordKey waitsForWakeUpRequestKey("waitsForWakeUpRequest");
const RecordKey deliveredKey("delivered");

void writeItem(CborWriter &writer, const QString &value)
{
    writer.text(value);
}
void writeItem(CborWriter &writer, bool value)
{
    writer.boolean(value);
}
void writeItem(CborWriter &writer, qint64 value)
{
    writer.integer(value);
}
void writeItem(CborWriter &writer, const QByteArray &value)
{
    writer.bytes(value);
}

void readItem(const QCborValue &item, QString *value)
{
    *value = item.toString();
}
void readItem(const QCborValue &item, bool *value)
{
    *value = item.toBool();
}
void readItem(const QCborValue &item, qint64 *value)
{
    *value = item.toInteger();
}
void readItem(const QCborValue &item, QByteArray *value)
{
    *value = item.toByteArray();
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

MessageRouter::MessageRouter(EngineContext *engine, EngineStore *store)
    : m_engine(engine)
    , m_store(store)
    , m_bareAccountJid(engine->bareAccountJid())
    , m_routes(MaximumReceiptRoutes)
    , m_routesByCounter(MaximumReceiptRoutes)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MessageRouter::onTimer);
    if (m_store)
        m_store->setHeldEncoder([this](quint64 serial) { return encodeHeld(serial); });
}

MessageRouter::~MessageRouter()
{
    if (m_store)
        m_store->setHeldEncoder(nullptr);
}

// The record of the held message \a serial as it is now; empty when it left the engine's care.
QByteArray MessageRouter::encodeHeld(quint64 serial) const
{
    // Each queue is in the order of its serial numbers, and there are a few queues.
    for (const Queue &queue : m_queues) {
        const auto it = std::lower_bound(queue.entries.cbegin(), queue.entries.cend(), serial,
                                         [](const Delivery &delivery, quint64 s) { return delivery.serial < s; });
        if (it != queue.entries.cend() && it->serial == serial)
            return encode(*it);
    }
    return QByteArray();
}

bool MessageRouter::load()
{
    if (!m_store)
        return true;
    const auto held = m_store->load(EngineStore::HeldMessages);
    for (const auto &record : held) {
        Delivery delivery;
        bool ok = false;
        delivery.serial = record.first.toULongLong(&ok);
        if (!ok || !decode(record.second, &delivery))
            return false;
        // Made by an engine that ran in this process before: its route is found by its counter.
        if (followsFrom(delivery.receiptId, delivery.messageId))
            delivery.counter = runCounter(delivery.messageId, false);
        Queue &queue = m_queues[delivery.target];
        queue.bytes += delivery.bytes;
        queue.entries.push_back(delivery);
        m_nextSerial = std::max(m_nextSerial, delivery.serial + 1);
    }
    if (!loadRoutes())
        return false;
    reschedule();
    return m_store->errorString().isEmpty();
}

// The receipt routes: the log's batches replayed in order, then those an engine of schema 4 or
// before kept one record each (they move to the log). The bound keeps the newest.
bool MessageRouter::loadRoutes()
{
    std::vector<std::pair<QString, ReceiptRoute>> routes;
    QHash<QString, size_t> position; // in routes, of the live ones
    const auto batches = m_store->load(EngineStore::ReceiptRouteLog);
    quint64 latest = 0;
    for (const auto &batch : batches) {
        // A batch is a sequence of CBOR arrays: read as the items of an array of undefined length.
        const QCborArray entries = QCborValue::fromCbor("\x9f" + batch.second + "\xff").toArray();
        std::vector<QString> texts; // the batch's texts, by their number
        for (const QCborValue &value : entries) {
            const QCborArray entry = value.toArray();
            if (entry.size() == 2) {
                // Numbered in the order of their definitions.
                const qint64 number = entry.at(0).toInteger(-1);
                if (number < 0 || size_t(number) > texts.size() || !entry.at(1).isString())
                    return false;
                if (size_t(number) == texts.size())
                    texts.emplace_back();
                texts[size_t(number)] = entry.at(1).toString();
                continue;
            }
            if (entry.size() == 6) {
                // A route of its engine's run: texts by number, the message id as prefix and counter.
                const auto text = [&texts, &entry](int item, QString *out) {
                    const qint64 number = entry.at(item).toInteger(-1);
                    if (number < 0 || size_t(number) >= texts.size())
                        return false;
                    *out = texts[size_t(number)];
                    return true;
                };
                QString prefix;
                ReceiptRoute route;
                const qint64 counter = entry.at(1).toInteger(0);
                if (!text(0, &prefix) || counter <= 0 || !text(2, &route.receiver)
                    || !text(3, &route.originApplication))
                    return false;
                route.originRequestId = entry.at(4).toString();
                route.messageId = prefix + QString::number(quint64(counter), 36);
                route.sequence = quint64(entry.at(5).toInteger());
                latest = std::max(latest, route.sequence);
                const QString receiptId = receiptIdOf(route.messageId);
                const auto it = position.constFind(receiptId);
                if (it != position.cend())
                    routes[*it].first.clear();
                position.insert(receiptId, routes.size());
                routes.emplace_back(receiptId, route);
                continue;
            }
            if (entry.size() == 1) {
                const QString receiptId = entry.at(0).toString();
                const auto it = position.constFind(receiptId);
                if (it != position.cend()) {
                    routes[*it].first.clear();
                    position.erase(it);
                }
                continue;
            }
            // The receipt id unless it follows from the message id, then the route.
            const int skip = entry.size() == 8 ? 1 : 0;
            const QString messageId = entry.at(3 + skip).toString();
            const QString receiptId = skip ? entry.at(0).toString() : receiptIdOf(messageId);
            if ((entry.size() != 7 && entry.size() != 8) || messageId.isEmpty() || receiptId.isEmpty())
                return false;
            ReceiptRoute route;
            route.receiver = entry.at(skip).toString();
            route.originApplication = entry.at(1 + skip).toString();
            route.originRequestId = entry.at(2 + skip).toString();
            route.messageId = messageId;
            route.senderJid = entry.at(4 + skip).toString();
            route.remoteReceiptId = entry.at(5 + skip).toString();
            route.sequence = quint64(entry.at(6 + skip).toInteger());
            latest = std::max(latest, route.sequence);
            const auto it = position.constFind(receiptId);
            if (it != position.cend())
                routes[*it].first.clear();
            position.insert(receiptId, routes.size());
            routes.emplace_back(receiptId, route);
        }
        m_routeBatch = batch.first.toULongLong();
        m_routeBatches.emplace_back(m_routeBatch, latest);
    }
    // Routes of an older engine carry no age: they count as the oldest, in key order.
    const auto legacy = m_store->load(EngineStore::ReceiptRoutes);
    std::vector<std::pair<QString, ReceiptRoute>> moved;
    for (const auto &record : legacy) {
        const QCborMap map = QCborValue::fromCbor(record.second).toMap();
        ReceiptRoute route;
        route.receiver = map.value(receiverKey.name).toString();
        route.originApplication = map.value(originApplicationKey.name).toString();
        route.originRequestId = map.value(originRequestIdKey.name).toString();
        route.messageId = map.value(messageIdKey.name).toString();
        route.senderJid = map.value(senderJidKey.name).toString();
        route.remoteReceiptId = map.value(remoteReceiptIdKey.name).toString();
        route.sequence = quint64(map.value(sequenceKey.name).toInteger());
        m_store->remove(EngineStore::ReceiptRoutes, record.first);
        if (!position.contains(record.first))
            moved.emplace_back(record.first, route);
    }
    std::stable_sort(moved.begin(), moved.end(), [](const auto &a, const auto &b) { return a.second.sequence < b.second.sequence; });
    routes.insert(routes.begin(), moved.begin(), moved.end());
    for (auto &route : routes) {
        if (route.first.isEmpty())
            continue;
        m_nextRouteSequence = std::max(m_nextRouteSequence, route.second.sequence + 1);
        insertRoute(route.first, std::move(route.second));
    }
    for (const auto &route : moved) {
        const ReceiptRoute *kept = findRoute(route.first);
        if (kept)
            writeRoute(*kept, kept->messageId.isEmpty() ? messageIdOf(route.first) : kept->messageId);
    }
    // Every batch that holds only routes older than the oldest kept goes.
    const ReceiptRoute &oldest = m_routes[m_routeInsertions < quint64(m_routes.size()) ? 0 : m_routeInsertions % m_routes.size()];
    dropAgedRoutes(m_routeInsertions == 0 ? m_nextRouteSequence - 1 : oldest.sequence - 1);
    return true;
}

MessageRouter::ReceiptRoute &MessageRouter::newRouteSlot()
{
    ReceiptRoute &slot = m_routes[m_routeInsertions % m_routes.size()];
    if (m_routeInsertions++ >= quint64(m_routes.size())) {
        // The oldest route ages out of the bound, whether or not its receipt came.
        forgetRoute(slot, true);
        dropAgedRoutes(slot.sequence);
    }
    return slot;
}

// A route read from the store: of an earlier engine run, or of this one in the same process.
void MessageRouter::insertRoute(const QString &receiptId, ReceiptRoute route)
{
    ReceiptRoute &slot = newRouteSlot();
    slot = std::move(route);
    if (followsFrom(receiptId, slot.messageId))
        slot.messageId.clear();
    slot.counter = slot.messageId.isEmpty() ? runCounter(receiptId, true) : 0;
    indexRoute(slot, receiptId);
}

// \a route, filled in a slot of the ring, of \a receiptId: found from now on by the counter in
// its receipt id when this run made it, else by the receipt id and, where the receipt id does not
// follow from it, by its receiver and message id. forgetRoute() undoes it.
void MessageRouter::indexRoute(ReceiptRoute &route, const QString &receiptId)
{
    route.live = true;
    const int slot = int(&route - m_routes.data());
    if (route.counter != 0) {
        m_routesByCounter.insert(route.counter, slot);
        return;
    }
    route.receiptId = receiptId;
    m_earlierRoutes.insert(receiptId, slot);
    if (!route.messageId.isEmpty())
        m_receiptByMessage.insert(MessageKey(route.receiver, route.messageId), receiptId);
}

MessageRouter::ReceiptRoute *MessageRouter::findRoute(const QString &receiptId)
{
    int slot = -1;
    if (const quint64 counter = runCounter(receiptId, true)) {
        slot = m_routesByCounter.find(counter);
    } else {
        const auto it = m_earlierRoutes.constFind(receiptId);
        slot = it == m_earlierRoutes.cend() ? -1 : *it;
    }
    return slot < 0 ? nullptr : &m_routes[size_t(slot)];
}

// The route of the delivery of \a messageId to \a receiver, found by the message id.
MessageRouter::ReceiptRoute *MessageRouter::findRouteByMessage(const QString &receiver, const QString &messageId)
{
    // This run's receipt ids follow from the message id.
    if (const quint64 counter = runCounter(messageId, false)) {
        const int slot = m_routesByCounter.find(counter);
        return slot < 0 ? nullptr : &m_routes[size_t(slot)];
    }
    ReceiptRoute *route = findRoute(receiptIdOf(messageId));
    if (route && !route->messageId.isEmpty() && route->messageId != messageId)
        route = nullptr;
    if (!route) {
        // Routes of an engine that made receipt ids otherwise are indexed by the message id.
        const auto it = m_receiptByMessage.constFind(MessageKey(receiver, messageId));
        if (it != m_receiptByMessage.cend())
            route = findRoute(*it);
    }
    return route;
}

void MessageRouter::forgetRoute(ReceiptRoute &route, bool aged)
{
    if (!route.live)
        return;
    route.live = false;
    // An aged route needs no removal in the log: its batch goes once all of the batch aged.
    if (!aged)
        writeRouteRemoval(route);
    if (route.counter != 0) {
        m_routesByCounter.remove(route.counter);
    } else {
        if (!route.messageId.isEmpty()) {
            const auto byMessage = m_receiptByMessage.find(MessageKey(route.receiver, route.messageId));
            if (byMessage != m_receiptByMessage.end() && *byMessage == route.receiptId)
                m_receiptByMessage.erase(byMessage);
        }
        m_earlierRoutes.remove(route.receiptId);
    }
    // Freed now, while in the cache, rather than when the slot is filled again.
    const quint64 sequence = route.sequence;
    route = ReceiptRoute();
    route.sequence = sequence;
}

// The log's batch that waits for the commit; a batch once committed is never written again.
QByteArray *MessageRouter::routeBatch()
{
    QByteArray *batch = m_store->appendable(EngineStore::ReceiptRouteLog, m_routeBatch);
    if (!batch) {
        // Nothing acknowledges a route: it may wait for a later commit.
        m_store->put(EngineStore::ReceiptRouteLog, ++m_routeBatch, QByteArray(), EngineStore::New, EngineStore::Lazy);
        batch = m_store->appendable(EngineStore::ReceiptRouteLog, m_routeBatch);
        m_routeBatches.emplace_back(m_routeBatch, 0);
        m_batchTexts.clear();
    }
    return batch;
}

// The number of \a text in the current batch; the first use writes its definition [number, text].
qint64 MessageRouter::batchText(CborWriter &writer, const QString &text)
{
    // A few texts (the run's prefix and the names of the applications that got messages since the
    // last commit), shared with the queues and connections: compared by their data first.
    for (const auto &known : m_batchTexts) {
        if (known.first.isSharedWith(text))
            return known.second;
    }
    for (const auto &known : m_batchTexts) {
        if (known.first == text)
            return known.second;
    }
    const qint64 number = qint64(m_batchTexts.size());
    m_batchTexts.emplace_back(text, number);
    writer.startArray(2);
    writer.integer(number);
    writer.text(text);
    return number;
}

// Appends \a route, of the delivery of \a messageId, to the log.
void MessageRouter::writeRoute(const ReceiptRoute &route, const QString &messageId)
{
    if (!m_store)
        return;
    CborWriter writer(*routeBatch());
    if (route.counter != 0 && route.senderJid.isEmpty() && route.remoteReceiptId.isEmpty()) {
        // A route of this run in a few bytes: [prefix, counter, receiver, origin, request id,
        // sequence], the names as numbers of the batch's texts.
        const qint64 prefix = batchText(writer, runPrefix());
        const qint64 receiver = batchText(writer, route.receiver);
        const qint64 origin = batchText(writer, route.originApplication);
        writer.startArray(6);
        writer.integer(prefix);
        writer.integer(qint64(route.counter));
        writer.integer(receiver);
        writer.integer(origin);
        writer.text(route.originRequestId);
        writer.integer(qint64(route.sequence));
        m_routeBatches.back().second = m_nextRouteSequence - 1;
        return;
    }
    // The receipt id is left out where it follows from the message id.
    const bool derived = route.messageId.isEmpty();
    writer.startArray(derived ? 7 : 8);
    if (!derived)
        writer.text(route.receiptId);
    writer.text(route.receiver);
    writer.text(route.originApplication);
    writer.text(route.originRequestId);
    writer.text(messageId);
    writer.text(route.senderJid);
    writer.text(route.remoteReceiptId);
    writer.integer(qint64(route.sequence));
    m_routeBatches.back().second = m_nextRouteSequence - 1;
}

// Appends the removal of \a route, whose receipt was passed on, to the log.
void MessageRouter::writeRouteRemoval(const ReceiptRoute &route)
{
    if (!m_store)
        return;
    CborWriter writer(*routeBatch());
    writer.startArray(1);
    writer.text(route.counter != 0 ? runReceiptId(route.counter) : route.receiptId);
    m_routeBatches.back().second = m_nextRouteSequence - 1;
}

void MessageRouter::dropAgedRoutes(quint64 sequence)
{
    // Removals in a batch only name routes of the batches before it, which go first.
    while (!m_routeBatches.empty() && m_routeBatches.front().second <= sequence) {
        if (m_store)
            m_store->remove(EngineStore::ReceiptRouteLog, m_routeBatches.front().first);
        m_routeBatches.pop_front();
    }
}

EngineError MessageRouter::send(ClientConnection *sender, const XmppSendMessage &request, quint64 *serial)
{
    const QString receiverJid = request.receiverId();
    const QString target = request.receiverApplication();
    if (receiverJid.isEmpty() || target.isEmpty())
        return EngineError::engine(EngineProtocol::BadRequest);
    // Any resource of the account's bare JID is this account.
    if (!hasBareJid(receiverJid, m_bareAccountJid))
        return EngineError::engine(EngineProtocol::ForeignAccount);
    if (!m_engine->isKnownApplication(target))
        return EngineError::engine(EngineProtocol::UnknownApplication);

    Delivery delivery = newDelivery(sender, request);
    delivery.target = target;
    // The sender's reply is held back until the message is committed or acknowledged.
    return enqueue(std::move(delivery), Overflow::Report, EngineStore::Deferrable, serial);
}

void MessageRouter::publish(ClientConnection *sender, const XmppPublishMessage &request,
                            const QStringList &subscribers)
{
    Delivery delivery = newDelivery(sender, request);
    delivery.kind = Kind::ChannelMessage;
    delivery.channelPath = request.channelPath();
    // One subscriber whose queue is full does not stop the others from getting the message.
    for (const QString &subscriber : subscribers) {
        Delivery copy = delivery;
        copy.target = subscriber;
        enqueue(std::move(copy), Overflow::Ignore);
    }
}

EngineError MessageRouter::acceptRemote(const QString &senderJid, const QString &senderApplication,
                                        const QString &target,
                                        const XmppNotificationMessage::Notification &notification,
                                        const QString &remoteReceiptId, const QString &channelPath)
{
    Delivery delivery;
    delivery.target = target;
    delivery.senderJid = senderJid;
    delivery.senderApplication = senderApplication;
    delivery.notification = notification;
    delivery.remoteReceiptId = remoteReceiptId;
    if (!channelPath.isEmpty()) {
        delivery.kind = Kind::ChannelMessage;
        delivery.channelPath = channelPath;
    }
    return enqueue(std::move(delivery), channelPath.isEmpty() ? Overflow::Report : Overflow::Ignore);
}

MessageRouter::Delivery MessageRouter::newDelivery(ClientConnection *sender,
                                                  const XmppNotificationMessage &request) const
{
    Delivery delivery;
    delivery.senderApplication = sender->applicationId();
    delivery.notification = request.notification();
    delivery.originApplication = delivery.senderApplication;
    delivery.originRequestId = request.messageId();
    // A delay until enqueue() reads the clock.
    delivery.dueAt = qBound(0, request.maximumDelay(), MaximumDelay);
    return delivery;
}

void MessageRouter::pushNotice(const QString &applicationId, const XmppBaseMessage &message)
{
    Delivery delivery;
    delivery.kind = Kind::Notice;
    delivery.target = applicationId;
    delivery.notice = MessageCodec::encodeFrame(message);
    if (!delivery.notice.isEmpty())
        enqueue(std::move(delivery), Overflow::Ignore);
}

// \a delivery's dueAt is its delay: the time is added here, with one reading of the clock.
EngineError MessageRouter::enqueue(Delivery delivery, Overflow overflow, EngineStore::Durability durability,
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
        delivery.messageId = newId(&delivery.counter);
        delivery.receiptId = runReceiptId(delivery.counter);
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
    const Delivery &queued = queue.entries.back();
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

void MessageRouter::receipt(ClientConnection *receiver, const XmppReceiptMessage &request)
{
    const QString applicationId = receiver->applicationId();
    ReceiptRoute *found = findRoute(request.receiptId());
    if (!found)
        found = findRouteByMessage(applicationId, request.receiptId());
    // Only the application the message went to may confirm it, and only once.
    if (!found || found->receiver != applicationId)
        return;
    const ReceiptRoute route = *found;
    if (!route.remoteReceiptId.isEmpty()) {
        // On its way to the other engine before the route's record is deleted.
        Q_EMIT remoteReceipt(route.senderJid, route.remoteReceiptId);
        forgetRoute(*found);
        return;
    }
    forgetRoute(*found);
    if (route.originApplication.isEmpty())
        return;
    XmppReceiptMessage notice;
    notice.setMessageId(newId());
    notice.setReceiptId(route.originRequestId);
    notice.setAddressId(m_engine->accountJid());
    notice.setAddressApplication(route.receiver);
    pushNotice(route.originApplication, notice);
}

void MessageRouter::cancel(ClientConnection *sender, XmppRemoveMessages *request)
{
    const QString application = sender->applicationId();
    QList<XmppRemoveMessages::RemoveItem> items = request->removedItems();
    for (XmppRemoveMessages::RemoveItem &item : items) {
        item.removed = false;
        if (item.requestId.isEmpty())
            continue;
        // Only what has not been written yet can be taken back.
        for (auto queue = m_queues.begin(); queue != m_queues.end() && !item.removed; ++queue) {
            std::deque<Delivery> &entries = queue->entries;
            for (auto it = entries.begin(); it != entries.end(); ++it) {
                if (it->kind != Kind::Notice && !it->delivered && !isInFlight(*it)
                    && it->originApplication == application && it->originRequestId == item.requestId) {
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
    std::deque<Delivery> &entries = queue->entries;
    const auto end = std::remove_if(entries.begin(), entries.end(), [&](const Delivery &delivery) {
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
    // What goes again goes in the queue's order, behind anything still in flight.
    queue->framesInOrder = true;
    for (Delivery &delivery : queue->entries) {
        if (!isInFlight(delivery))
            delivery.connection = 0;
        else
            queue->framesInOrder = false;
    }
    reshaped(*queue);
    flush(applicationId, *queue);
}

bool MessageRouter::isInFlight(const Delivery &delivery) const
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
    for (Delivery &delivery : queue->entries) {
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
    const std::deque<Delivery> dropped = std::move(queue->entries);
    m_queues.erase(queue);
    ++m_unsettles;
    // The senders of what never arrived learn it, as after a time-out.
    for (const Delivery &delivery : dropped) {
        forget(delivery);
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
    std::deque<Delivery> &entries = queue->entries;
    // Only the stretch that holds what went to this connection is looked at: delivering a long
    // backlog costs the same per message as a short one.
    const size_t stretch = std::min<size_t>(queue->inFlightEnd, entries.size());
    const auto stretchEnd = entries.begin() + qint64(stretch);
    // Frames in the order of the queue: nothing after the first frame not acknowledged is.
    auto scanEnd = stretchEnd;
    if (queue->framesInOrder) {
        scanEnd = std::find_if(entries.begin(), stretchEnd, [serial, acknowledged](const Delivery &delivery) {
            return delivery.connection == serial && delivery.frame > acknowledged;
        });
    }
    const auto end = std::remove_if(entries.begin(), scanEnd, [&](Delivery &delivery) {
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

bool MessageRouter::mayGoOut(const Delivery &delivery) const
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
    std::deque<Delivery> &entries = queue.entries;
    // The leading entries that are in flight or held back stay so until unsettle(): a burst
    // does not scan everything in flight for each message it adds.
    size_t settled = std::min<size_t>(queue.settled, entries.size());
    const quint64 unsettles = m_unsettles;
    // A due message takes the delayed ones before it along, so the receiver sees arrival order.
    size_t takeAlong = settled;
    for (size_t i = entries.size(); i > settled; --i) {
        const Delivery &delivery = entries[i - 1];
        if (mayGoOut(delivery) && delivery.dueAt <= time) {
            takeAlong = i;
            break;
        }
    }
    // The queue does not change shape while it is written: acknowledgements and closes only
    // mark entries, and no entry is added here.
    for (size_t i = settled; i < entries.size(); ++i) {
        Delivery &delivery = entries[i];
        if (mayGoOut(delivery)) {
            if (delivery.dueAt > time && i >= takeAlong)
                continue;
            // Writing can close the connection (deliverable no more) or fill it.
            if (!connection->hasRoom() || connection->registration() != ClientConnection::Registration::Registered
                || !deliver(delivery, connection))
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

bool MessageRouter::deliver(Delivery &delivery, ClientConnection *connection)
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
        if (sent)
            addReceiptRoute(delivery);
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

void MessageRouter::addReceiptRoute(const Delivery &delivery)
{
    // A delivery written again keeps the route it has.
    if (delivery.counter != 0 ? m_routesByCounter.find(delivery.counter) >= 0
                              : m_earlierRoutes.contains(delivery.receiptId))
        return;
    ReceiptRoute &route = newRouteSlot();
    route.receiver = delivery.target;
    route.originApplication = delivery.originApplication;
    route.originRequestId = delivery.originRequestId;
    route.senderJid = delivery.senderJid;
    route.remoteReceiptId = delivery.remoteReceiptId;
    route.sequence = m_nextRouteSequence++;
    route.counter = delivery.counter;
    // The message id is kept only where the receipt id does not give it (a message of an earlier
    // run, held across the restart, may have a receipt id made otherwise).
    if (!followsFrom(delivery.receiptId, delivery.messageId))
        route.messageId = delivery.messageId;
    indexRoute(route, delivery.receiptId);
    writeRoute(route, delivery.messageId);
}

void MessageRouter::onTimer()
{
    const qint64 time = now();
    std::vector<Delivery> expired;
    for (auto queue = m_queues.begin(); queue != m_queues.end(); ++queue) {
        const QString target = queue.key();
        std::deque<Delivery> &entries = queue->entries;
        // What is in flight waits for its acknowledgement or its connection's end.
        const auto end = std::remove_if(entries.begin(), entries.end(), [&](const Delivery &delivery) {
            if (delivery.expiresAt > time || isInFlight(delivery))
                return false;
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
    for (const Delivery &delivery : expired)
        timeOut(delivery);
    reschedule();
    m_engine->writeOut();
}

void MessageRouter::timeOut(const Delivery &delivery)
{
    // Only a point-to-point message that never reached its receiver times out for its sender;
    // a kept wake-up message has been delivered, and a channel message has many receivers.
    if (delivery.kind != Kind::Message || delivery.delivered || delivery.originApplication.isEmpty())
        return;
    XmppTimeoutMessage notice;
    notice.setMessageId(delivery.originRequestId);
    notice.setTimedOutMessageType(XmppBaseMessage::TypeSend);
    notice.setZelError(EngineProtocol::TimedOut);
    pushNotice(delivery.originApplication, notice);
}

void MessageRouter::reschedule()
{
    const qint64 time = now();
    qint64 next = std::numeric_limits<qint64>::max();
    for (const Queue &queue : qAsConst(m_queues)) {
        for (const Delivery &delivery : queue.entries) {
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

void MessageRouter::persist(const Delivery &delivery, EngineStore::Novelty novelty,
                            EngineStore::Durability durability)
{
    // Encoded only if a commit writes it; the size is a guess for the bounds on what waits.
    if (m_store)
        m_store->putHeldLater(delivery.serial, HeldRecordOverhead + delivery.bytes, novelty, durability);
}

void MessageRouter::drop(Queue &queue, const Delivery &delivery)
{
    queue.bytes -= delivery.bytes;
    forget(delivery);
}

void MessageRouter::forget(const Delivery &delivery)
{
    if (m_store)
        m_store->removeHeld(delivery.serial);
}

// The fields of a held record (its kind aside), in one list for writing and for reading.
template<typename D, typename Visit>
void MessageRouter::forEachField(D &d, Visit visit)
{
    auto &n = d.notification;
    visit(targetKey, d.target);
    visit(channelPathKey, d.channelPath);
    visit(senderApplicationKey, d.senderApplication);
    visit(bodyKey, n.body);
    visit(contentTypeKey, n.contentType);
    visit(encodingTypeKey, n.encodingType);
    visit(urlKey, n.url);
    visit(titleKey, n.title);
    visit(subTitleKey, n.subTitle);
    visit(categoryTypeKey, n.categoryType);
    visit(alertKey, n.isAlert);
    visit(reliableKey, n.isReliable);
    visit(wakeUpKey, n.isWakeUp);
    visit(messageIdKey, d.messageId);
    visit(receiptIdKey, d.receiptId);
    visit(timestampKey, d.timestamp);
    visit(originApplicationKey, d.originApplication);
    visit(originRequestIdKey, d.originRequestId);
    visit(senderJidKey, d.senderJid);
    visit(remoteReceiptIdKey, d.remoteReceiptId);
    visit(noticeKey, d.notice);
    visit(dueAtKey, d.dueAt);
    visit(expiresAtKey, d.expiresAt);
    visit(bytesKey, d.bytes);
    visit(waitsForWakeUpRequestKey, d.waitsForWakeUpRequest);
    visit(deliveredKey, d.delivered);
}

QByteArray MessageRouter::encode(const Delivery &d)
{
    // Written item by item, with no tree and no device per item; read back as a map.
    int fields = 0;
    qsizetype size = HeldRecordOverhead + d.notice.size();
    forEachField(d, [&](const RecordKey &, const auto &value) {
        ++fields;
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, QString>)
            size += value.size();
    });
    QByteArray bytes;
    bytes.reserve(int(size));
    {
        CborWriter writer(bytes);
        writer.startMap(quint64(fields) + 1);
        writer.key(kindKey.encoded);
        writer.integer(int(d.kind));
        forEachField(d, [&writer](const RecordKey &key, const auto &value) {
            writer.key(key.encoded);
            writeItem(writer, value);
        });
    }
    return bytes;
}

bool MessageRouter::decode(const QByteArray &data, Delivery *d)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(data, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return false;
    const QCborMap map = value.toMap();
    forEachField(*d, [&map](const RecordKey &key, auto &field) { readItem(map.value(key.name), &field); });
    const qint64 kind = map.value(kindKey.name).toInteger();
    if (d->target.isEmpty() || kind < int(Kind::Message) || kind > int(Kind::Notice))
        return false;
    d->kind = Kind(kind);
    return true;
}

} // namespace Korvane
