#include "receiptroutes.h"

#include "enginestore.h"
#include "messageids.h"

#include "cborwriter.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>

#include <algorithm>

namespace Korvane {

// The routes read back, in the order they were made; one that a later entry replaced or removed
// keeps its place with an empty receipt id.
struct ReceiptRoutes::Loaded {
    std::vector<std::pair<QString, Slot>> routes;
    QHash<QString, size_t> position; // in routes, of the live ones

    void add(const QString &receiptId, Slot route)
    {
        remove(receiptId);
        position.insert(receiptId, routes.size());
        routes.emplace_back(receiptId, std::move(route));
    }
    void remove(const QString &receiptId)
    {
        const auto it = position.constFind(receiptId);
        if (it == position.cend())
            return;
        routes[*it].first.clear();
        position.erase(it);
    }
};

ReceiptRoutes::ReceiptRoutes(EngineStore *store, int bound)
    : m_store(store)
    , m_slots(size_t(bound))
    , m_byCounter(bound)
{
}

// The log's batches replayed in order, then the routes an engine of schema 4 or before kept one
// record each (they move to the log). The bound keeps the newest.
bool ReceiptRoutes::load()
{
    if (!m_store)
        return true;
    Loaded loaded;
    quint64 latest = 0;
    const auto batches = m_store->load(EngineStore::ReceiptRouteLog);
    for (const auto &batch : batches) {
        if (!readBatch(batch.second, &loaded, &latest))
            return m_store->refuseRecord(EngineStore::ReceiptRouteLog, batch.first);
        m_batch = batch.first.toULongLong();
        m_batches.emplace_back(m_batch, latest);
    }
    // Routes of an older engine carry no age: they count as the oldest, in key order.
    const auto legacy = m_store->load(EngineStore::ReceiptRoutes);
    std::vector<std::pair<QString, Slot>> moved;
    for (const auto &record : legacy) {
        const QCborMap map = QCborValue::fromCbor(record.second).toMap();
        Slot route;
        route.receiver = map.value(QLatin1String("receiver")).toString();
        route.originApplication = map.value(QLatin1String("originApplication")).toString();
        route.originRequestId = map.value(QLatin1String("originRequestId")).toString();
        route.messageId = map.value(QLatin1String("messageId")).toString();
        route.senderJid = map.value(QLatin1String("senderJid")).toString();
        route.remoteReceiptId = map.value(QLatin1String("remoteReceiptId")).toString();
        route.sequence = quint64(map.value(QLatin1String("sequence")).toInteger());
        m_store->remove(EngineStore::ReceiptRoutes, record.first);
        if (!loaded.position.contains(record.first))
            moved.emplace_back(record.first, route);
    }
    std::stable_sort(moved.begin(), moved.end(), [](const auto &a, const auto &b) { return a.second.sequence < b.second.sequence; });
    loaded.routes.insert(loaded.routes.begin(), moved.begin(), moved.end());
    for (auto &route : loaded.routes) {
        if (route.first.isEmpty())
            continue;
        m_nextSequence = std::max(m_nextSequence, route.second.sequence + 1);
        insert(route.first, std::move(route.second));
    }
    for (const auto &route : moved) {
        if (const Slot *kept = findSlot(route.first))
            write(*kept, kept->messageId.isEmpty() ? MessageIds::messageIdOf(route.first) : kept->messageId);
    }
    // Every batch that holds only routes older than the oldest kept goes.
    const Slot &oldest = m_slots[m_insertions < quint64(m_slots.size()) ? 0 : m_insertions % m_slots.size()];
    dropAged(m_insertions == 0 ? m_nextSequence - 1 : oldest.sequence - 1);
    return true;
}

// One batch of the log into \a loaded; \a latest follows the highest route sequence read.
bool ReceiptRoutes::readBatch(const QByteArray &batch, Loaded *loaded, quint64 *latest)
{
    // A batch is a sequence of CBOR arrays: read as the items of an array of undefined length.
    const QCborArray entries = QCborValue::fromCbor("\x9f" + batch + "\xff").toArray();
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
        if (entry.size() == 1) {
            loaded->remove(entry.at(0).toString());
            continue;
        }
        Slot route;
        QString receiptId;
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
            const qint64 counter = entry.at(1).toInteger(0);
            if (!text(0, &prefix) || counter <= 0 || !text(2, &route.receiver) || !text(3, &route.originApplication))
                return false;
            route.originRequestId = entry.at(4).toString();
            route.messageId = MessageIds::idOf(prefix, quint64(counter));
            route.sequence = quint64(entry.at(5).toInteger());
            receiptId = MessageIds::receiptIdOf(route.messageId);
        } else {
            // The receipt id unless it follows from the message id, then the route.
            const int skip = entry.size() == 8 ? 1 : 0;
            route.messageId = entry.at(3 + skip).toString();
            receiptId = skip ? entry.at(0).toString() : MessageIds::receiptIdOf(route.messageId);
            if ((entry.size() != 7 && entry.size() != 8) || route.messageId.isEmpty() || receiptId.isEmpty())
                return false;
            route.receiver = entry.at(skip).toString();
            route.originApplication = entry.at(1 + skip).toString();
            route.originRequestId = entry.at(2 + skip).toString();
            route.senderJid = entry.at(4 + skip).toString();
            route.remoteReceiptId = entry.at(5 + skip).toString();
            route.sequence = quint64(entry.at(6 + skip).toInteger());
        }
        *latest = std::max(*latest, route.sequence);
        loaded->add(receiptId, std::move(route));
    }
    return true;
}

void ReceiptRoutes::record(Route route, const QString &messageId, const QString &receiptId, quint64 counter)
{
    if (counter != 0 ? m_byCounter.find(counter) >= 0 : m_earlier.contains(receiptId))
        return;
    Slot &slot = newSlot();
    static_cast<Route &>(slot) = std::move(route);
    slot.sequence = m_nextSequence++;
    slot.counter = counter;
    // The message id is kept only where the receipt id does not give it (a message of an earlier
    // run, held across the restart, may have a receipt id made otherwise).
    if (!MessageIds::follows(receiptId, messageId))
        slot.messageId = messageId;
    index(slot, receiptId);
    write(slot, messageId);
}

const ReceiptRoutes::Route *ReceiptRoutes::find(const QString &receiver, const QString &id) const
{
    if (const Slot *slot = findSlot(id))
        return slot;
    return findByMessage(receiver, id);
}

void ReceiptRoutes::forget(const Route *route)
{
    forget(m_slots[size_t(static_cast<const Slot *>(route) - m_slots.data())], false);
}

ReceiptRoutes::Slot &ReceiptRoutes::newSlot()
{
    Slot &slot = m_slots[m_insertions % m_slots.size()];
    if (m_insertions++ >= quint64(m_slots.size())) {
        // The oldest route ages out of the bound, whether or not its receipt came.
        forget(slot, true);
        dropAged(slot.sequence);
    }
    return slot;
}

// A route read from the store: of an earlier process, or of this one.
void ReceiptRoutes::insert(const QString &receiptId, Slot route)
{
    Slot &slot = newSlot();
    slot = std::move(route);
    if (MessageIds::follows(receiptId, slot.messageId))
        slot.messageId.clear();
    slot.counter = slot.messageId.isEmpty() ? MessageIds::counterOfReceiptId(receiptId) : 0;
    index(slot, receiptId);
}

// \a slot, filled, of \a receiptId: found from now on by the counter in its receipt id when this
// process made it, else by the receipt id and, where the receipt id does not follow from it, by
// its receiver and message id. forget() undoes it.
void ReceiptRoutes::index(Slot &slot, const QString &receiptId)
{
    slot.live = true;
    const int at = int(&slot - m_slots.data());
    if (slot.counter != 0) {
        m_byCounter.insert(slot.counter, at);
        return;
    }
    slot.receiptId = receiptId;
    m_earlier.insert(receiptId, at);
    if (!slot.messageId.isEmpty())
        m_receiptByMessage.insert(MessageKey(slot.receiver, slot.messageId), receiptId);
}

const ReceiptRoutes::Slot *ReceiptRoutes::findSlot(const QString &receiptId) const
{
    const quint64 counter = MessageIds::counterOfReceiptId(receiptId);
    const int at = counter != 0 ? m_byCounter.find(counter) : m_earlier.value(receiptId, -1);
    return at < 0 ? nullptr : &m_slots[size_t(at)];
}

// The route of the delivery of \a messageId to \a receiver, found by the message id.
const ReceiptRoutes::Slot *ReceiptRoutes::findByMessage(const QString &receiver, const QString &messageId) const
{
    // This process's receipt ids follow from the message id.
    if (const quint64 counter = MessageIds::counterOfMessageId(messageId)) {
        const int at = m_byCounter.find(counter);
        return at < 0 ? nullptr : &m_slots[size_t(at)];
    }
    const Slot *slot = findSlot(MessageIds::receiptIdOf(messageId));
    if (slot && !slot->messageId.isEmpty() && slot->messageId != messageId)
        slot = nullptr;
    if (!slot) {
        // Routes of an engine that made receipt ids otherwise are indexed by the message id.
        const auto it = m_receiptByMessage.constFind(MessageKey(receiver, messageId));
        if (it != m_receiptByMessage.cend())
            slot = findSlot(*it);
    }
    return slot;
}

void ReceiptRoutes::forget(Slot &slot, bool aged)
{
    if (!slot.live)
        return;
    slot.live = false;
    // An aged route needs no removal in the log: its batch goes once all of the batch aged.
    if (!aged)
        writeRemoval(slot);
    if (slot.counter != 0) {
        m_byCounter.remove(slot.counter);
    } else {
        if (!slot.messageId.isEmpty()) {
            const auto byMessage = m_receiptByMessage.find(MessageKey(slot.receiver, slot.messageId));
            if (byMessage != m_receiptByMessage.end() && *byMessage == slot.receiptId)
                m_receiptByMessage.erase(byMessage);
        }
        m_earlier.remove(slot.receiptId);
    }
    // Freed now, while in the cache, rather than when the slot is filled again.
    const quint64 sequence = slot.sequence;
    slot = Slot();
    slot.sequence = sequence;
}

// The log's batch that waits for the commit; a batch once committed is never written again.
QByteArray *ReceiptRoutes::batch()
{
    QByteArray *batch = m_store->appendable(EngineStore::ReceiptRouteLog, m_batch);
    if (!batch) {
        // Nothing acknowledges a route: it may wait for a later commit.
        m_store->put(EngineStore::ReceiptRouteLog, ++m_batch, QByteArray(), EngineStore::New, EngineStore::Patient);
        batch = m_store->appendable(EngineStore::ReceiptRouteLog, m_batch);
        m_batches.emplace_back(m_batch, 0);
        m_batchTexts.clear();
    }
    return batch;
}

// The number of \a text in the current batch; the first use writes its definition [number, text].
qint64 ReceiptRoutes::batchText(CborWriter &writer, const QString &text)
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

// Appends \a slot, the route of the delivery of \a messageId, to the log.
void ReceiptRoutes::write(const Slot &slot, const QString &messageId)
{
    if (!m_store)
        return;
    CborWriter writer(*batch());
    if (slot.counter != 0 && slot.senderJid.isEmpty() && slot.remoteReceiptId.isEmpty()) {
        // A route of this process in a few bytes: [prefix, counter, receiver, origin, request id,
        // sequence], the names as numbers of the batch's texts.
        const qint64 prefix = batchText(writer, MessageIds::runPrefix());
        const qint64 receiver = batchText(writer, slot.receiver);
        const qint64 origin = batchText(writer, slot.originApplication);
        writer.startArray(6);
        writer.integer(prefix);
        writer.integer(qint64(slot.counter));
        writer.integer(receiver);
        writer.integer(origin);
        writer.text(slot.originRequestId);
        writer.integer(qint64(slot.sequence));
        m_batches.back().second = m_nextSequence - 1;
        return;
    }
    // The receipt id is left out where it follows from the message id.
    const bool derived = slot.messageId.isEmpty();
    writer.startArray(derived ? 7 : 8);
    if (!derived)
        writer.text(slot.receiptId);
    writer.text(slot.receiver);
    writer.text(slot.originApplication);
    writer.text(slot.originRequestId);
    writer.text(messageId);
    writer.text(slot.senderJid);
    writer.text(slot.remoteReceiptId);
    writer.integer(qint64(slot.sequence));
    m_batches.back().second = m_nextSequence - 1;
}

// Appends the removal of \a slot, whose receipt was passed on, to the log.
void ReceiptRoutes::writeRemoval(const Slot &slot)
{
    if (!m_store)
        return;
    CborWriter writer(*batch());
    writer.startArray(1);
    writer.text(slot.counter != 0 ? MessageIds::receiptIdOf(slot.counter) : slot.receiptId);
    m_batches.back().second = m_nextSequence - 1;
}

void ReceiptRoutes::dropAged(quint64 sequence)
{
    // Removals in a batch only name routes of the batches before it, which go first.
    while (!m_batches.empty() && m_batches.front().second <= sequence) {
        if (m_store)
            m_store->remove(EngineStore::ReceiptRouteLog, m_batches.front().first);
        m_batches.pop_front();
    }
}

} // namespace Korvane
