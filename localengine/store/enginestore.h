#ifndef KORVANE_ENGINESTORE_H
#define KORVANE_ENGINESTORE_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

#include "intakejournal.h"

#include <functional>

struct sqlite3;
struct sqlite3_stmt;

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
    reaches the database when it was put as new. open() folds what a crash left in the journal.
    The database uses a write-ahead log with synchronous=NORMAL and the journal is not synced
    either: what commit() reported as done survives a crash of the engine; a power failure may
    lose the last commits.

    The database never gets ahead of the journal: it takes only folds of what the journal holds,
    and a commit that cannot be appended (a full disk) is written to the database directly, after
    a fold, only while the journal is empty. So folding the journal's records again, in order,
    after a crash between a fold and the journal's emptying, leaves the database as it was.

    open() refuses a database written by a newer schema version and one that SQLite finds
    damaged; such a file is left as it is, never emptied. An older one is brought to this
    version with what it holds.
*/
class EngineStore
{
public:
    /*! The tables of the store. */
    enum Table {
        HeldMessages,  //!< messages and notices in the engine's care, keyed by serial number
        ReceiptRoutes, //!< where a receipt goes, keyed by receipt id, as schema 4 and before kept them
        Settings,      //!< notification settings, keyed by application id
        Channels,      //!< channels with their configuration, affiliations and subscriptions
        RemoteMessages, //!< messages for other accounts not yet taken by the server, keyed by id
        ServerChannels, //!< what the engine keeps of channels on an XMPP server, keyed by service and path
        ReceiptRouteLog //!< where receipts go, as batches of changes keyed by batch number
    };

    /*! Whether a put() may replace a committed record. */
    enum Novelty {
        MayExist, //!< the key may be in the file
        New       //!< the key was never committed: a removal before the commit cancels the put
    };

    /*! When a put() must be committed. */
    enum Durability {
        BeforeOutput, //!< before any output leaves: what is written out may acknowledge it
        Deferrable,   //!< the engine holds back what acknowledges it until isPendingHeld() says no
        Patient,      //!< as Deferrable, but likely to be removed soon: it waits for the next commit but one
        Lazy          //!< nothing acknowledges it: it may wait as long as removals do
    };

    /*!
        The schema version this code writes: 2 added RemoteMessages, 3 ServerChannels, 4 made the
        serial numbers of held messages integer keys and every other table a table without row ids,
        5 added ReceiptRouteLog, 6 let its batches name texts by number (older batches read as
        they are).
    */
    static constexpr int SchemaVersion = 6;
    /*!
        The schema version the file says while the store has it open, and after a crash until it
        is opened again: an engine of an earlier version, which would not read the intake
        journal, refuses the file then. close() sets SchemaVersion back when the journal is empty.
    */
    static constexpr int OpenSchemaVersion = 7;

    /*! The bytes of records the intake journal holds before the next commit folds them. */
    static constexpr qint64 FoldBytes = 1024 * 1024;

    EngineStore();
    ~EngineStore();
    EngineStore(const EngineStore &) = delete;
    EngineStore &operator=(const EngineStore &) = delete;

    /*!
        Opens (creating when missing) the database file \a fileName; returns false with
        errorString() set when it cannot, when the file is damaged or when it was written by a
        newer version.
    */
    bool open(const QString &fileName);
    /*! Closes the database; uncommitted changes are dropped. */
    void close();
    /*! Returns whether the database is open. */
    bool isOpen() const { return m_db != nullptr; }

    /*!
        Returns every committed record of \a table, ordered by key (the keys of HeldMessages and
        ReceiptRouteLog are numbers, and ordered as such). What the intake journal holds and
        the database does not yet counts as well.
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
    using HeldEncoder = std::function<QByteArray(quint64 serial)>;
    /*! Sets what makes the values of putHeldLater(); it must stay valid while such puts wait. */
    void setHeldEncoder(HeldEncoder encoder) { m_heldEncoder = std::move(encoder); }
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
    bool hasChanges() const { return m_changeCount > 0; }
    /*!
        Returns whether a put() that must be committed before any output waits for commit().
        Removals alone may wait: losing one only makes something be delivered again.
    */
    bool hasLastingChanges() const { return m_urgentCount > 0; }
    /*! Returns whether a Deferrable put() waits for commit(). */
    bool hasDeferredPuts() const { return m_deferredBytes[0].first > 0; }
    /*! Returns whether a Patient put() waits for commit(). */
    bool hasPatientPuts() const { return m_deferredBytes[1].first > 0; }
    /*! Returns the bytes of the values of the Deferrable put() calls that wait for commit(). */
    qint64 deferredBytes() const { return m_deferredBytes[0].second; }
    /*! Returns the bytes of the values of the Patient put() calls that wait for commit(). */
    qint64 patientBytes() const { return m_deferredBytes[1].second; }
    /*! Returns whether a put() of the held message \a serial waits for commit(). */
    bool isPendingHeld(quint64 serial) const
    {
        const auto it = m_pending.held.constFind(serial);
        return it != m_pending.held.cend() && !it->removed;
    }
    /*! What commit() writes. */
    enum Scope {
        Due,       //!< every change but the Patient puts made since the last commit
        Everything //!< every change, as before the engine stops
    };
    /*!
        Makes the changes of \a scope lasting, all or none: on failure nothing is written and
        false returned. A Patient put left out waits for the next commit. Everything also folds
        the intake journal into the database and empties it.
    */
    bool commit(Scope scope = Due);

    /*! Returns the reason of the last failure. */
    QString errorString() const;

private:
    struct Change {
        QByteArray value;
        qint64 size = 0;          // of the value, or the estimate of one encoded later
        bool encodeLater = false; // the value comes from the held encoder when it is written
        bool removed = false;
        bool isNew = false; // not in the file: a removal drops the change
        Durability durability = Lazy; // of a put: the strictest asked for since the last commit
        quint32 generation = 0;       // the commits before the put or its relaxHeld()
    };
    static constexpr int TableCount = ReceiptRouteLog + 1;
    // Changes by table and key: those of the tables with numbers as keys in held and log, the
    // others in text (where those two tables' entries stay empty).
    struct Changes {
        QHash<quint64, Change> held;
        QHash<quint64, Change> log; // of ReceiptRouteLog
        QHash<QString, Change> text[TableCount];
        QHash<quint64, Change> &numbered(Table table) { return table == HeldMessages ? held : log; }
        const QHash<quint64, Change> &numbered(Table table) const { return table == HeldMessages ? held : log; }
        bool isEmpty() const;
        void clear();
        void forgetNovelty();
    };
    template<typename Key>
    void change(QHash<Key, Change> &changes, const Key &key, const QByteArray *value, Novelty novelty,
                Durability durability, qint64 laterSize = -1);
    void clearChanges();
    void count(Durability durability, qint64 size, int step);
    bool isYoung(const Change &change) const;
    void keepYoungChanges();
    bool exec(const QByteArray &statements);
    bool fail(const QString &what);
    bool migrate();
    bool replay(const QList<QByteArray> &records, const QString &fileName);
    sqlite3_stmt *prepared(int index);
    void encodeLaterValues();
    template<typename Visit>
    bool forEachDue(const Changes &changes, Visit visit) const;
    bool journalDue();
    void keepJournaled();
    bool fold();
    bool writeTransaction(const Changes &changes);
    void addJournaled(Table table, QList<QPair<QString, QByteArray>> *records) const;

    sqlite3 *m_db = nullptr;
    QString m_errorString;
    Changes m_pending;   // not lasting yet
    Changes m_journaled; // lasting in the journal, not folded into the database yet
    IntakeJournal m_journal;
    QByteArray m_record; // the journal record being written, reused
    bool m_marked = false; // the file says OpenSchemaVersion
    int m_changeCount = 0; // entries in m_pending
    quint32 m_generation = 0; // commits so far
    Scope m_scope = Due;      // of the commit being written
    HeldEncoder m_heldEncoder;
    int m_urgentCount = 0;    // of the puts among them, the ones to commit before output
    QPair<int, qint64> m_deferredBytes[2]; // and the Deferrable and Patient ones: count and bytes
    // Prepared once: a put and a remove for each table, then BEGIN, COMMIT and ROLLBACK.
    enum { BeginStatement = TableCount * 2, CommitStatement, RollbackStatement, StatementCount };
    sqlite3_stmt *m_statements[StatementCount] = {};
};

} // namespace Korvane

#endif // KORVANE_ENGINESTORE_H
