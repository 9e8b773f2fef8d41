/*
 * Collects puts and removals until a commit, one change for each key, and keeps the counts that
 * tell how urgent that commit is. Every put and removal goes through change(), which takes the
 * key's earlier put out of the counts and adds the new one. A commit calls startCommit() first,
 * which settles what is due and makes the late values, then writes the due part of changes(), and
 * calls keepYoung() once that is written. Removals count as entries, but not as urgent or deferred
 * puts.
 */
#include "pendingchanges.h"

namespace Korvane {

template<typename Key>
void PendingChanges::change(QHash<Key, StoreChanges::Change> &changes, const Key &key, const QByteArray *value,
                            Novelty novelty, Durability durability, qint64 laterSize)
{
    auto it = changes.find(key);
    if (it == changes.end()) {
        it = changes.insert(key, StoreChanges::Change());
        // Only a key's first change settles isNew. After a removal of a key in the file, a put as
        // New leaves it false, so a second removal still reaches the file.
        it->isNew = novelty == New;
        ++m_count;
    } else if (!it->removed) {
        // Taken out with the old durability and size, before either changes below; a removal was
        // never counted here.
        count(it->durability, it->size, -1);
    }
    if (value) {
        // The strictest durability holds until the commit: what was written out may acknowledge it.
        if (it->removed || durability < it->durability)
            it->durability = durability;
        // A Patient put made again counts as made now, so a commit of scope Due leaves it out once
        // more.
        it->generation = m_generation;
        it->encodeLater = laterSize >= 0;
        it->value = it->encodeLater ? QByteArray() : *value;
        it->size = it->encodeLater ? laterSize : value->size();
        it->removed = false;
        count(it->durability, it->size, 1);
        return;
    }
    it->durability = Patient;
    if (it->isNew) {
        // Never written: nothing to remove from the file. By key: erase(iterator) looks for the
        // next entry through every empty bucket after it, and the table stays as large as the
        // most changes a commit had.
        changes.remove(key);
        --m_count;
        return;
    }
    // The key may be in the file, so the entry stays as a removal for the commit to write.
    it->value.clear();
    it->size = 0;
    it->encodeLater = false;
    it->removed = true;
}

// Adds a put with step 1 and takes it away with -1, which needs the size it was added with.
// Replacing a Deferrable put of 300 bytes by one of 100 goes from (1, 300) over (0, 0) to (1,
// 100).
void PendingChanges::count(Durability durability, qint64 size, int step)
{
    if (durability == BeforeOutput) {
        m_urgentCount += step;
    } else if (durability == Deferrable || durability == Patient) {
        QPair<int, qint64> &deferred = m_deferred[durability == Deferrable ? 0 : 1];
        deferred.first += step;
        deferred.second += step * size;
    }
}

void PendingChanges::put(Table table, const QString &key, const QByteArray &value, Novelty novelty,
                         Durability durability)
{
    // The text must be a decimal number here: toULongLong() gives 0 for anything else.
    if (StoreSchema::hasNumberKeys(table))
        put(table, key.toULongLong(), value, novelty, durability);
    else
        change(m_changes.text[table], key, &value, novelty, durability);
}

void PendingChanges::put(Table table, quint64 key, const QByteArray &value, Novelty novelty, Durability durability)
{
    Q_ASSERT(StoreSchema::hasNumberKeys(table));
    change(m_changes.numbered(table), key, &value, novelty, durability);
}

void PendingChanges::putLater(quint64 serial, qint64 size, Novelty novelty, Durability durability)
{
    // Empty but not null, since change() takes a null value for a removal.
    static const QByteArray none;
    change(m_changes.held, serial, &none, novelty, durability, size);
}

void PendingChanges::remove(Table table, const QString &key)
{
    if (StoreSchema::hasNumberKeys(table))
        remove(table, key.toULongLong());
    else
        change(m_changes.text[table], key, nullptr, MayExist, BeforeOutput);
}

void PendingChanges::remove(Table table, quint64 key)
{
    Q_ASSERT(StoreSchema::hasNumberKeys(table));
    change(m_changes.numbered(table), key, nullptr, MayExist, BeforeOutput);
}

QByteArray *PendingChanges::appendable(Table table, quint64 key)
{
    Q_ASSERT(StoreSchema::hasNumberKeys(table));
    QHash<quint64, StoreChanges::Change> &changes = m_changes.numbered(table);
    const auto it = changes.find(key);
    // The pointer leads into the hash and holds only until its entries next change.
    return it == changes.end() || it->removed ? nullptr : &it->value;
}

void PendingChanges::relax(quint64 serial)
{
    const auto it = m_changes.held.find(serial);
    if (it == m_changes.held.end() || it->removed || it->durability != Deferrable)
        return;
    count(Deferrable, it->size, -1);
    it->durability = Patient;
    // Makes the put young again, so the next commit of scope Due leaves it out.
    it->generation = m_generation;
    count(Patient, it->size, 1);
}

void PendingChanges::startCommit(Scope scope)
{
    // A Patient put made since the last commit waits for the next one: most are removed before it.
    m_changes.setYoung(scope == Due, m_generation);
    for (auto it = m_changes.held.begin(); it != m_changes.held.end();) {
        // Young puts stay without a value, as most are removed before one is needed.
        if (!it->encodeLater || m_changes.isYoung(*it)) {
            ++it;
            continue;
        }
        it->value = m_heldEncoder ? m_heldEncoder(it.key()) : QByteArray();
        it->encodeLater = false;
        if (it->value.isEmpty()) {
            // it->size is still the estimate given to putLater(), the same number that was added
            // to the counts.
            count(it->durability, it->size, -1);
            it = m_changes.held.erase(it);
            --m_count;
            continue;
        }
        ++it;
    }
}

void PendingChanges::keepYoung()
{
    // forEachDue() visits all text and log changes, whatever their durability, so none of them is
    // left over.
    for (auto &changes : m_changes.text)
        changes.clear();
    m_changes.log.clear();
    m_count = 0;
    m_urgentCount = 0;
    m_deferred[0] = m_deferred[1] = {};
    for (auto it = m_changes.held.begin(); it != m_changes.held.end();) {
        if (!m_changes.isYoung(*it)) {
            it = m_changes.held.erase(it);
            continue;
        }
        ++m_count;
        // What is young is Patient by definition, so the counts can be rebuilt from zero with that
        // alone.
        count(Patient, it->size, 1);
        ++it;
    }
    // Ages the puts that stayed: one made in generation 4 is left out by that commit and due at
    // the next, which runs in generation 5.
    ++m_generation;
}

void PendingChanges::clear()
{
    m_changes.clear();
    m_count = 0;
    m_urgentCount = 0;
    m_deferred[0] = m_deferred[1] = {};
}

} // namespace Korvane
