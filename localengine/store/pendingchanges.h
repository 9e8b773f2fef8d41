#ifndef KORVANE_PENDINGCHANGES_H
#define KORVANE_PENDINGCHANGES_H

#include "enginestorebase.h"
#include "storechanges.h"

#include <QByteArray>
#include <QPair>
#include <QString>

#include <functional>

namespace Korvane {

/*!
    \class Korvane::PendingChanges
    \internal
    \brief The store's changes that wait for a commit, with the counts by durability that tell
    the engine when to commit.

    A put and a removal of a key put as new cancel out. The value of a held message may be made
    only when a commit writes it, by the held encoder. A commit that is not of Everything leaves
    the Patient puts made since the one before it for the next: most are removed before then.
*/
class PendingChanges : public EngineStoreBase
{
public:
    /*! Makes the value of a held message put with putLater(), from its serial number. */
    using HeldEncoder = std::function<QByteArray(quint64 serial)>;

    /*! Sets what makes the values of putLater(); it must stay valid while such puts wait. */
    void setHeldEncoder(HeldEncoder encoder) { m_heldEncoder = std::move(encoder); }

    /*! Sets the record \a key of \a table to \a value. */
    void put(Table table, const QString &key, const QByteArray &value, Novelty novelty, Durability durability);
    /*! Sets the record \a key of \a table, one with numbers as keys, to \a value. */
    void put(Table table, quint64 key, const QByteArray &value, Novelty novelty, Durability durability);
    /*! Puts the held message \a serial, its value (of about \a size bytes) made when it is written. */
    void putLater(quint64 serial, qint64 size, Novelty novelty, Durability durability);
    /*! Removes the record \a key of \a table. */
    void remove(Table table, const QString &key);
    /*! Removes the record \a key of \a table, one with numbers as keys. */
    void remove(Table table, quint64 key);
    /*! Returns the value put for \a key of \a table (one with numbers as keys), to be added to; null when none. */
    QByteArray *appendable(Table table, quint64 key);
    /*! A Deferrable put of the held message \a serial becomes Patient. */
    void relax(quint64 serial);

    /*! Returns whether a put of the held message \a serial waits. */
    bool isPendingHeld(quint64 serial) const
    {
        const auto it = m_changes.held.constFind(serial);
        return it != m_changes.held.cend() && !it->removed;
    }
    /*! Returns the number of keys with a change. */
    int count() const { return m_count; }
    /*! Returns the number of puts to commit before any output. */
    int urgentCount() const { return m_urgentCount; }
    /*! Returns the number of Deferrable puts (\a patient false) or Patient ones, and their bytes. */
    QPair<int, qint64> deferred(bool patient) const { return m_deferred[patient ? 1 : 0]; }

    /*!
        Starts a commit of \a scope: what it leaves out is no longer due, and the values of the
        held messages it writes are made now. A message no longer in the engine's care has no
        value, and its put is dropped.
    */
    void startCommit(Scope scope);
    /*! Returns the changes; those due are what the commit started writes. */
    const StoreChanges &changes() const { return m_changes; }
    /*! After the commit wrote what was due: only what it left out stays, due at the next one. */
    void keepYoung();
    /*! Drops every change. */
    void clear();

private:
    template<typename Key>
    void change(QHash<Key, StoreChanges::Change> &changes, const Key &key, const QByteArray *value, Novelty novelty,
                Durability durability, qint64 laterSize = -1);
    void count(Durability durability, qint64 size, int step);

    StoreChanges m_changes;
    HeldEncoder m_heldEncoder;
    int m_count = 0;          // entries in m_changes
    int m_urgentCount = 0;    // of the puts among them, the ones to commit before output
    QPair<int, qint64> m_deferred[2]; // and the Deferrable and Patient ones: count and bytes
    quint32 m_generation = 0; // commits so far
};

} // namespace Korvane

#endif // KORVANE_PENDINGCHANGES_H
