#include "receiptroutes.h"

#include "enginestore.h"
#include "messageids.h"

#include "cborwriter.h"

#include <QCborArray>
#include <QCborValue>

#include <algorithm>
#include <limits>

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

ReceiptRoutes::ReceiptRoutes(EngineStore *store, int bound, qint64 timeToLive)
    : m_store(store)
    , m_timeToLive(timeToLive)
    , m_slots(size_t(std::max(bound, 1)))
    , m_byCounter(bound)
{
}

// The log's batches replayed in order. The bound keeps the newest routes without a promise.
bool ReceiptRoutes::load(qint64 time)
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
    m_nextSequence = latest + 1;
    std::vector<std::pair<qint64, QString>> ends;
    for (auto &route : loaded.routes) {
        // Gone, or a promise whose time ran out while the engine was away.
        if (route.first.isEmpty() || (route.second.promised && route.second.endsAt <= time))
            continue;
        if (route.second.promised)
            ends.emplace_back(route.second.endsAt, route.first);
        else
            route.second.endsAt = time + m_timeToLive; // its end was not kept: never shorter
        insert(route.first, std::move(route.second), time);
    }
    // Routes moved to the ring's newest end keep their end.
    std::sort(ends.begin(), ends.end());
    m_ends.assign(ends.begin(), ends.end());
    // Every batch that holds only routes older than the oldest kept goes.
    const Slot &oldest = m_slots[m_used < m_slots.size() ? 0 : m_cursor];
    dropAged(m_used == 0 ? m_nextSequence - 1 : oldest.sequence - 1);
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
        if (entry.size() == 8) {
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
            if (!text(0, &prefix) || counter <= 0 || !text(2, &route.receiver) || !text(3, &route.originApplication)
                || !text(4, &route.originIpcId))
                return false;
            route.originRequestId = entry.at(5).toString();
            route.messageId = MessageIds::idOf(prefix, quint64(counter));
            receiptId = MessageIds::receiptIdOf(route.messageId);
        } else {
            // The receipt id unless it follows from the message id, then the route.
            const int skip = entry.size() == 10 ? 1 : 0;
            route.messageId = entry.at(3 + skip).toString();
            receiptId = skip ? entry.at(0).toString() : MessageIds::receiptIdOf(route.messageId);
            if ((entry.size() != 9 && entry.size() != 10) || route.messageId.isEmpty() || receiptId.isEmpty())
                return false;
            route.receiver = entry.at(skip).toString();
            route.originApplication = entry.at(1 + skip).toString();
            route.originRequestId = entry.at(2 + skip).toString();
            route.senderJid = entry.at(4 + skip).toString();
            route.remoteReceiptId = entry.at(5 + skip).toString();
            route.originIpcId = entry.at(6 + skip).toString();
        }
        // Both end in the route's age and, for a promise, its end.
        route.sequence = quint64(entry.at(entry.size() - 2).toInteger());
        route.endsAt = entry.at(entry.size() - 1).toInteger();
        route.promised = route.endsAt != 0;
        *latest = std::max(*latest, route.sequence);
        loaded->add(receiptId, std::move(route));
    }
    return true;
}

void ReceiptRoutes::record(Route route, const QString &messageId, const QString &receiptId, quint64 counter,
                           qint64 time)
{
    if (counter != 0 ? m_byCounter.find(counter) >= 0 : m_earlier.contains(receiptId))
        return;
    Slot &slot = newSlot(time);
    static_cast<Route &>(slot) = std::move(route);
    slot.sequence = m_nextSequence++;
    slot.counter = counter;
    slot.endsAt = time + m_timeToLive;
    // The message id is kept only where the receipt id does not give it (a message of an earlier
    // run, held across the restart, may have a receipt id made otherwise).
    if (!MessageIds::follows(receiptId, messageId))
        slot.messageId = messageId;
    index(slot, receiptId);
    if (slot.promised)
        m_ends.emplace_back(slot.endsAt, receiptId);
    write(slot, messageId);
}

const ReceiptRoutes::Route *ReceiptRoutes::find(const QString &receiver, const QString &id, qint64 time) const
{
    const Slot *slot = findSlot(id);
    if (!slot)
        slot = findByMessage(receiver, id);
    return slot && slot->endsAt > time ? slot : nullptr;
}

void ReceiptRoutes::forget(const Route *route)
{
    forget(m_slots[size_t(static_cast<const Slot *>(route) - m_slots.data())], false);
}

qint64 ReceiptRoutes::nextEnd() const
{
    return m_ends.empty() ? std::numeric_limits<qint64>::max() : m_ends.front().first;
}

int ReceiptRoutes::endDue(qint64 time)
{
    int ended = 0;
    while (!m_ends.empty() && m_ends.front().first <= time) {
        const auto [endsAt, receiptId] = std::move(m_ends.front());
        m_ends.pop_front();
        const Slot *slot = findSlot(receiptId);
        if (!slot || !slot->promised || slot->endsAt != endsAt)
            continue;
        // Its record says when it ends: a restart drops it without a removal in the log.
        forget(m_slots[size_t(slot - m_slots.data())], true);
        ++ended;
    }
    // Most promises end with their receipt long before their time: the list follows the live ones.
    if (m_ends.size() >= 64 && m_ends.size() > 2 * size_t(m_promisedLive)) {
        const auto gone = std::remove_if(m_ends.begin(), m_ends.end(), [this](const auto &end) {
            const Slot *slot = findSlot(end.second);
            return !slot || !slot->promised || slot->endsAt != end.first;
        });
        m_ends.erase(gone, m_ends.end());
    }
    return ended;
}

ReceiptRoutes::Slot &ReceiptRoutes::newSlot(qint64 time)
{
    // Kept at most half promises, a new route moves on at most one of them on average.
    if (size_t(m_promisedLive) * 2 >= m_slots.size())
        grow();
    for (;;) {
        if (m_used < m_slots.size()) {
            ++m_used;
            Slot &slot = m_slots[m_cursor];
            m_cursor = (m_cursor + 1) % m_slots.size();
            return slot;
        }
        Slot &slot = m_slots[m_cursor];
        if (slot.live && slot.promised && slot.endsAt > time) {
            // A promise outlives the bound: it moves to the newest end of the ring, where it is,
            // and its record to the latest batch, so the older batches may go.
            slot.sequence = m_nextSequence++;
            write(slot, slot.messageId.isEmpty() ? MessageIds::messageIdOf(receiptIdOf(slot)) : slot.messageId);
            m_cursor = (m_cursor + 1) % m_slots.size();
            continue;
        }
        m_cursor = (m_cursor + 1) % m_slots.size();
        // The oldest route ages out of the bound, whether or not its receipt came.
        forget(slot, true);
        dropAged(slot.sequence);
        return slot;
    }
}

void ReceiptRoutes::grow()
{
    // Oldest first (the first slot until the ring was full once), then room for as many again.
    const size_t oldest = m_used < m_slots.size() ? 0 : m_cursor;
    std::vector<Slot> ring;
    ring.reserve(m_slots.size() * 2);
    for (size_t i = 0; i < m_used; ++i)
        ring.push_back(std::move(m_slots[(oldest + i) % m_slots.size()]));
    m_cursor = m_used;
    ring.resize(m_slots.size() * 2);
    m_slots.swap(ring);
    m_byCounter = ReceiptRouteIndex(int(m_slots.size()));
    for (size_t at = 0; at < m_used; ++at) {
        const Slot &slot = m_slots[at];
        if (!slot.live)
            continue;
        if (slot.counter != 0)
            m_byCounter.insert(slot.counter, int(at));
        else
            m_earlier.insert(slot.receiptId, int(at));
    }
}

// A route read from the store: of an earlier process, or of this one.
void ReceiptRoutes::insert(const QString &receiptId, Slot route, qint64 time)
{
    Slot &slot = newSlot(time);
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
    if (slot.promised) {
        ++m_promised[slot.originApplication];
        ++m_promisedLive;
    }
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

QString ReceiptRoutes::receiptIdOf(const Slot &slot) const
{
    return slot.counter != 0 ? MessageIds::receiptIdOf(slot.counter) : slot.receiptId;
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
    if (slot.promised) {
        --m_promisedLive;
        const auto count = m_promised.find(slot.originApplication);
        if (count != m_promised.end() && --count.value() <= 0)
            m_promised.erase(count);
    }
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
        // A route of this process in a few bytes: [prefix, counter, receiver, origin, origin's IPC
        // id, request id, sequence, end], the names as numbers of the batch's texts; the end is 0
        // but for a promise.
        const qint64 prefix = batchText(writer, MessageIds::runPrefix());
        const qint64 receiver = batchText(writer, slot.receiver);
        const qint64 origin = batchText(writer, slot.originApplication);
        const qint64 session = batchText(writer, slot.originIpcId);
        writer.startArray(8);
        writer.integer(prefix);
        writer.integer(qint64(slot.counter));
        writer.integer(receiver);
        writer.integer(origin);
        writer.integer(session);
        writer.text(slot.originRequestId);
        writer.integer(qint64(slot.sequence));
        writer.integer(slot.promised ? slot.endsAt : 0);
        m_batches.back().second = m_nextSequence - 1;
        return;
    }
    // The receipt id is left out where it follows from the message id.
    const bool derived = slot.messageId.isEmpty();
    writer.startArray(derived ? 9 : 10);
    if (!derived)
        writer.text(slot.receiptId);
    writer.text(slot.receiver);
    writer.text(slot.originApplication);
    writer.text(slot.originRequestId);
    writer.text(messageId);
    writer.text(slot.senderJid);
    writer.text(slot.remoteReceiptId);
    writer.text(slot.originIpcId);
    writer.integer(qint64(slot.sequence));
    writer.integer(slot.promised ? slot.endsAt : 0);
    m_batches.back().second = m_nextSequence - 1;
}

// Appends the removal of \a slot, whose receipt was passed on, to the log.
void ReceiptRoutes::writeRemoval(const Slot &slot)
{
    if (!m_store)
        return;
    CborWriter writer(*batch());
    writer.startArray(1);
    writer.text(receiptIdOf(slot));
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
