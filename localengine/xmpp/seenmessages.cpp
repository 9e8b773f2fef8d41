/*
 * Holds each sender's accepted ids twice in memory, as a set for lookup and as a queue ordered by
 * time for expiry, and mirrors them in a store table with one record per id. Construction rebuilds
 * both from the store, after which lookups read memory only. Marking a new id first drops that
 * sender's expired ones, then adds it to set, queue and store. Set and queue must hold the same
 * ids, so additions and removals touch both.
 */
#include "seenmessages.h"

#include "enginelogging.h"
#include "enginestore.h"

#include <QDateTime>
#include <QStringBuilder>
#include <QtEndian>

#include <algorithm>

namespace Korvane {

namespace {

// Every this many marks, senders that sent nothing new lose their expired ids as well.
constexpr int SweepInterval = 4096;

QByteArray encodeTime(qint64 time)
{
    QByteArray value(sizeof(qint64), Qt::Uninitialized);
    qToBigEndian(time, value.data());
    return value;
}

} // namespace

SeenMessages::SeenMessages(EngineStore *store, QChar kind, Clock clock)
    : m_store(store)
    , m_kind(kind)
    , m_clock(clock)
{
    load();
}

qint64 SeenMessages::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// Kind "m", name "a@b" and id "7" give "m3:a@b7"; load() reads the 3 to split name from id again.
QString SeenMessages::storeKey(const QString &name, const QString &id) const
{
    // The name's length first: neither the name nor the id has a character it could not hold.
    return m_kind % QString::number(name.size()) % QLatin1Char(':') % name % id;
}

void SeenMessages::load()
{
    if (!m_store || !m_store->isOpen())
        return;
    const qint64 time = now();
    const auto records = m_store->load(EngineStore::SeenMessageIds);
    QHash<QString, std::vector<std::pair<qint64, QString>>> loaded;
    for (const auto &record : records) {
        const QString &key = record.first;
        if (!key.startsWith(m_kind))
            continue;
        const int colon = key.indexOf(QLatin1Char(':'));
        bool ok = false;
        // At least one digit must stand between the kind and the colon; without a colon, ok stays
        // false and the record is removed as malformed.
        const int length = colon > 1 ? key.midRef(1, colon - 1).toInt(&ok) : -1;
        if (!ok || length < 0 || colon + 1 + length > key.size()) {
            m_store->remove(EngineStore::SeenMessageIds, key);
            continue;
        }
        const qint64 at = record.second.size() == int(sizeof(qint64)) ? qFromBigEndian<qint64>(record.second.constData()) : 0;
        // Expired, or not readable: it guards nothing any more.
        if (at <= time - KeptFor) {
            m_store->remove(EngineStore::SeenMessageIds, key);
            continue;
        }
        loaded[key.mid(colon + 1, length)].emplace_back(at, key.mid(colon + 1 + length));
    }
    for (auto it = loaded.begin(); it != loaded.end(); ++it) {
        // Expiry stops at the first entry still valid, so the oldest must be in front whatever
        // order the store returned.
        std::sort(it->begin(), it->end());
        Sender &sender = m_senders[it.key()];
        for (auto &entry : *it) {
            // Copied into the set before the move below empties the entry.
            sender.ids.insert(entry.second);
            sender.order.push_back(std::move(entry));
        }
    }
}

bool SeenMessages::contains(const QString &sender, const QString &id) const
{
    const auto it = m_senders.constFind(sender);
    return it != m_senders.cend() && it->ids.contains(id);
}

void SeenMessages::mark(const QString &name, const QString &id)
{
    const qint64 time = now();
    Sender &sender = m_senders[name];
    // A repeated id keeps its first time and adds no second queue entry, so dropping an entry
    // never removes an id still queued.
    if (sender.ids.contains(id))
        return;
    prune(name, sender, time);
    if (int(sender.order.size()) >= MaximumPerSender) {
        if (!sender.warned)
            qCWarning(lcEngine).noquote() << "XMPP:" << name << "sent more than" << MaximumPerSender
                                          << "messages within a day; a copy of the oldest sent again would be delivered again";
        sender.warned = true;
        // A loop, since load() applies no bound and may have left more than one too many.
        while (int(sender.order.size()) >= MaximumPerSender)
            dropOldest(name, sender);
    }
    sender.ids.insert(id);
    sender.order.emplace_back(time, id);
    // In the open transaction, as the delivery: both are committed, or neither.
    if (m_store)
        m_store->put(EngineStore::SeenMessageIds, storeKey(name, id), encodeTime(time));
    if (++m_sinceSweep < SweepInterval)
        return;
    m_sinceSweep = 0;
    for (auto it = m_senders.begin(); it != m_senders.end();) {
        prune(it.key(), it.value(), time);
        if (it->order.empty())
            it = m_senders.erase(it);
        else
            ++it;
    }
}

void SeenMessages::prune(const QString &name, Sender &sender, qint64 time)
{
    while (!sender.order.empty() && sender.order.front().first <= time - KeptFor)
        dropOldest(name, sender);
}

void SeenMessages::dropOldest(const QString &name, Sender &sender)
{
    // Copied, because pop_front() destroys the entry while the set and the store key still need
    // its id.
    const QString oldest = sender.order.front().second;
    sender.order.pop_front();
    sender.ids.remove(oldest);
    if (m_store)
        m_store->remove(EngineStore::SeenMessageIds, storeKey(name, oldest));
}

} // namespace Korvane
