#ifndef KORVANE_ENGINESTORE_H
#define KORVANE_ENGINESTORE_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include "enginestorebase.h"
#include "journalfold.h"
#include "pendingchanges.h"
#include "storedatabase.h"
#include "storeschema.h"

#include <functional>

namespace Korvane {

/*!
    \class Korvane::EngineStore
    \internal
    \brief The engine's state on disk: one SQLite database of keyed records in a few tables.

    Every record is a key and an opaque value; the services that own the records encode them.
    Changes are grouped: put() and remove() collect them in memory, and commit() makes them
    lasting at once, so the engine commits once per read pass and before anything it
    acknowledged is written out. A commit is one record appended to the intake journal beside
    the database (one system call); the journal's changes are folded into the database in one
    transaction once the journal holds FoldBytes and on a commit of Everything, and the journal
    is emptied after; load() counts them before that. A record put and removed again before it is folded never
    reaches the database when it was put as new. startWriting() folds what a crash left in the
    journal.

    What commit() reported as done survives a crash of the engine. Each fold is synced to the
    disk (a write-ahead log with synchronous=FULL) before the journal is emptied, and the
    emptying is synced, so a power failure never takes back a fold nor replays an older one. Opened CrashSafe, the journal itself is not synced: a power
    failure may lose the commits appended since the last fold (less than FoldBytes of records).
    Opened PowerSafe, each commit's record is synced before commit() returns (the engine commits
    once per read pass, so that is one sync per pass), and what commit() reported as done
    survives a power failure too.

    The database never gets ahead of the journal: it takes only folds of what the journal holds.
    So folding the journal's records again, in order, after a crash between a fold and the
    journal's emptying, leaves the database as it was. A commit the journal cannot take (a full
    disk) is tried once more after a fold gave back the journal's room, and fails otherwise.

    open() refuses a database written by a newer layout, one of no layout of ours (a development
    build's) and one that SQLite finds damaged, a damaged journal (IntakeJournal says what is a
    torn tail and what is damage), and a missing or empty database where the journal or the
    marker beside it (written once the store first wrote the database), or a write-ahead log,
    shows that one existed. load() refuses a record that fails its checksum, refuseRecord() one
    its owner cannot read. Nothing is written until every owner loaded its records and
    startWriting() (or the first commit()) found nothing refused: so a refused state is left as
    it is, every file byte for byte, never emptied or rewritten.

    The parts, one job each: PendingChanges holds what waits for a commit, JournalFold what the
    intake journal holds (JournalRecord its records' bytes and the checksum) and its fold,
    StoreDatabase the SQLite file with its reads and writes, and StoreSchema the file's layout.
*/
class EngineStore : public EngineStoreBase
{
public:
    /*! What a commit survives once commit() returned (LocalEngineOptions::Durability). */
    enum Safety {
        CrashSafe, //!< a crash of the engine: the journal is written, not synced
        PowerSafe  //!< a power failure too: each commit's journal record is synced
    };

    /*! The bytes of records the intake journal holds before the next commit folds them. */
    static constexpr qint64 FoldBytes = 1024 * 1024;

    EngineStore();
    ~EngineStore();
    EngineStore(const EngineStore &) = delete;
    EngineStore &operator=(const EngineStore &) = delete;

    /*!
        Opens (creating when missing) the database file \a fileName and reads its journal, for
        load(), writing nothing to a file that holds records; its commits are to survive what \a
        safety says. Returns false with errorString() set when it cannot, when it or its journal
        is damaged, when it is missing or empty though one existed, or when it is of a newer
        layout or none of ours.
    */
    bool open(const QString &fileName, Safety safety = CrashSafe);
    /*!
        Lets the store write, once every owner loaded its records: folds what the journal held and
        marks the state directory as one that holds a database. Returns false with errorString()
        set, writing nothing, when a record was refused; or when the fold fails. commit() calls it
        first.
    */
    bool startWriting();
    /*! Returns whether a record was refused since open(): the store writes nothing then. */
    bool isRefused() const { return m_refused; }
    /*! Closes the database; uncommitted changes are dropped. */
    void close();
    /*! Returns whether the database is open. */
    bool isOpen() const { return m_database.isOpen(); }

    /*!
        Returns every committed record of \a table, ordered by key (the keys of HeldMessages and
        ReceiptRouteLog are numbers, and ordered as such). What the intake journal holds and
        the database does not yet counts as well. A record that fails its checksum, or a table
        that cannot be read whole, refuses the state: nothing is returned, errorString() names the
        file, the table and the key, and isRefused() holds.
    */
    QList<QPair<QString, QByteArray>> load(Table table);
    /*! Sets the record \a key of \a table to \a value, in the open transaction. */
    bool put(Table table, const QString &key, const QByteArray &value, Novelty novelty = MayExist,
             Durability durability = BeforeOutput);
    /*! Removes the record \a key of \a table, in the open transaction. */
    bool remove(Table table, const QString &key);
    /*! Sets the record \a key of \a table, one with numbers as keys, to \a value, in the open transaction. */
    bool put(Table table, quint64 key, const QByteArray &value, Novelty novelty = MayExist,
             Durability durability = BeforeOutput);
    /*! Removes the record \a key of \a table, one with numbers as keys, in the open transaction. */
    bool remove(Table table, quint64 key);
    /*!
        Returns the value of the put() of \a key of \a table (one with numbers as keys) that waits
        for commit(), to be added to in place; null when none waits.
    */
    QByteArray *appendable(Table table, quint64 key);
    /*! Makes the value of a held message put with putHeldLater(), from its serial number. */
    using HeldEncoder = PendingChanges::HeldEncoder;
    /*! Sets what makes the values of putHeldLater(); it must stay valid while such puts wait. */
    void setHeldEncoder(HeldEncoder encoder) { m_pending.setHeldEncoder(std::move(encoder)); }
    /*!
        Puts the held message \a serial, its value (of about \a size bytes) made by the held encoder
        only when a commit writes it: most messages are never written.
    */
    bool putHeldLater(quint64 serial, qint64 size, Novelty novelty = MayExist, Durability durability = BeforeOutput);
    /*! Sets the held message \a serial to \a value, in the open transaction. */
    bool putHeld(quint64 serial, const QByteArray &value, Novelty novelty = MayExist,
                 Durability durability = BeforeOutput);
    /*! A Deferrable put() of the held message \a serial that waits for commit() becomes Patient. */
    void relaxHeld(quint64 serial);
    /*! Removes the held message \a serial, in the open transaction. */
    bool removeHeld(quint64 serial);
    /*! Returns whether changes wait for commit(). */
    bool hasChanges() const { return m_pending.count() > 0; }
    /*!
        Returns whether a put() that must be committed before any output waits for commit().
        Removals alone may wait: losing one only makes something be delivered again.
    */
    bool hasLastingChanges() const { return m_pending.urgentCount() > 0; }
    /*! Returns whether a Deferrable put() waits for commit(). */
    bool hasDeferredPuts() const { return m_pending.deferred(false).first > 0; }
    /*! Returns whether a Patient put() waits for commit(). */
    bool hasPatientPuts() const { return m_pending.deferred(true).first > 0; }
    /*! Returns the bytes of the values of the Deferrable put() calls that wait for commit(). */
    qint64 deferredBytes() const { return m_pending.deferred(false).second; }
    /*! Returns the bytes of the values of the Patient put() calls that wait for commit(). */
    qint64 patientBytes() const { return m_pending.deferred(true).second; }
    /*! Returns whether a put() of the held message \a serial waits for commit(). */
    bool isPendingHeld(quint64 serial) const { return m_pending.isPendingHeld(serial); }
    /*!
        Makes the changes of \a scope lasting, all or none: on failure nothing is written and
        false returned, the changes dropped. A Patient put left out waits for the next commit.
        Everything also folds the intake journal into the database and empties it; when only
        that fold fails, the changes are lasting all the same (in the journal, folded by the
        next open()) and false is returned with errorString() set.
    */
    bool commit(Scope scope = Due);

    /*! Returns the reason of the last failure. */
    QString errorString() const;
    /*!
        Sets errorString() to say that the record \a key of \a table does not read as what its
        owner wrote, and refuses the state (isRefused()); returns false, for the owner to stop
        loading with.
    */
    bool refuseRecord(Table table, const QString &key);

private:
    QString m_fileName;
    StoreDatabase m_database;
    JournalFold m_journal;    // lasting, not folded into the database yet
    PendingChanges m_pending; // not lasting yet
    bool m_writing = false;   // startWriting() succeeded
    bool m_refused = false;   // a record was refused: nothing is written
    bool m_emptyJournal = false; // the journal was there when opened, empty
    bool m_newLog = false;       // SQLite's write-ahead log was not there when opened

    bool refuse(const QString &error);
};

} // namespace Korvane

#endif // KORVANE_ENGINESTORE_H
