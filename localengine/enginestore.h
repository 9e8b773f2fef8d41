#ifndef KORVANE_ENGINESTORE_H
#define KORVANE_ENGINESTORE_H

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>

class QSqlQuery;

namespace Korvane {

/*!
    \class Korvane::EngineStore
    \internal
    \brief The engine's state on disk: one SQLite database of keyed records in a few tables.

    Every record is a key and an opaque value; the services that own the records encode them.
    Changes are grouped: the first put() or remove() opens a transaction, commit() ends it, so
    the engine commits once per read pass and before anything it acknowledged is written out.
    The database uses a write-ahead log with synchronous=NORMAL: what commit() reported as done
    survives a crash of the engine; a power failure may lose the last commits.

    open() refuses a database written by a newer schema version and one that SQLite finds
    damaged; such a file is left as it is, never emptied.
*/
class EngineStore
{
public:
    /*! The tables of the store. */
    enum Table {
        HeldMessages,  //!< messages and notices in the engine's care, keyed by serial number
        ReceiptRoutes, //!< where a receipt goes, keyed by receipt id
        Settings,      //!< notification settings, keyed by application id
        Channels,      //!< channels with their configuration, affiliations and subscriptions
        RemoteMessages, //!< messages for other accounts not yet taken by the server, keyed by id
        ServerChannels  //!< what the engine keeps of channels on an XMPP server, keyed by service and path
    };

    /*! The schema version this code writes (2 added RemoteMessages, 3 ServerChannels). */
    static constexpr int SchemaVersion = 3;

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
    /*! Closes the database; uncommitted changes are rolled back. */
    void close();
    /*! Returns whether the database is open. */
    bool isOpen() const;

    /*! Returns every record of \a table, ordered by key (keys of held messages as numbers). */
    QList<QPair<QString, QByteArray>> load(Table table);
    /*! Sets the record \a key of \a table to \a value, in the open transaction. */
    bool put(Table table, const QString &key, const QByteArray &value);
    /*! Removes the record \a key of \a table, in the open transaction. */
    bool remove(Table table, const QString &key);
    /*! Returns whether changes wait for commit(). */
    bool hasChanges() const;
    /*!
        Returns whether a put() waits for commit(): what acknowledges it must not leave before.
        Removals alone may wait: losing one only makes something be delivered again.
    */
    bool hasLastingChanges() const { return m_hasPuts; }
    /*! Commits the open transaction; on failure it is rolled back and false returned. */
    bool commit();

    /*! Returns the reason of the last failure. */
    QString errorString() const;

private:
    bool exec(const QString &statement);
    bool begin();
    bool fail(const QString &what, const QString &detail);
    QSqlQuery *statement(int index, Table table, const char *pattern);
    QSqlQuery *control(int index, const char *text);
    QSqlQuery *prepared(int index, const QString &text);

    QString m_connectionName;
    QString m_errorString;
    bool m_inTransaction = false;
    bool m_hasPuts = false;
    bool m_failed = false; // a change of the open transaction failed: it cannot be committed
    // Prepared once: a put and a remove for each table, then BEGIN, COMMIT and ROLLBACK.
    enum { BeginStatement = 12, CommitStatement, RollbackStatement, StatementCount };
    std::unique_ptr<QSqlQuery> m_statements[StatementCount];
};

} // namespace Korvane

#endif // KORVANE_ENGINESTORE_H
