#ifndef KORVANE_STOREDATABASE_H
#define KORVANE_STOREDATABASE_H

#include "enginestorebase.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

struct sqlite3;
struct sqlite3_stmt;

namespace Korvane {

class StoreChanges;

/*!
    \class Korvane::StoreDatabase
    \internal
    \brief The store's SQLite file: its connection, the reads of a table and the writes of a
    change set in one transaction.

    The put and the removal of each table, and the transaction's own statements, are prepared
    once and reused by every write. It also keeps the store's last failure, to which it adds
    what SQLite said while the file is open.
*/
class StoreDatabase : public EngineStoreBase
{
public:
    /*! The records of a table: keys and values, ordered by key. */
    using Records = QList<QPair<QString, QByteArray>>;

    /*! A statement prepared for one use, finalized when it goes out of scope, whatever the path. */
    class Query
    {
    public:
        Query(const StoreDatabase &database, const QByteArray &text);
        ~Query();
        Query(const Query &) = delete;
        Query &operator=(const Query &) = delete;
        /*! Returns the statement; null when SQLite refused it. */
        sqlite3_stmt *get() const { return m_statement; }

    private:
        sqlite3_stmt *m_statement = nullptr;
    };

    StoreDatabase();
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase &) = delete;
    StoreDatabase &operator=(const StoreDatabase &) = delete;

    /*!
        Opens (creating when missing) the file \a fileName for this engine alone; nothing is
        read or written yet. Clears errorString() first; returns false with it set on failure.
    */
    bool open(const QString &fileName);
    /*!
        Switches the file to its write-ahead log, locks it until close() and prepares the
        statements of write(); returns false with errorString() set when it cannot.
    */
    bool prepareForWrites();
    /*! Closes the file; errorString() stays. */
    void close();
    /*! Returns whether the file is open. */
    bool isOpen() const { return m_db != nullptr; }
    /*! Returns SQLite's connection, null while closed. */
    sqlite3 *handle() const { return m_db; }

    /*! Runs \a statements; returns false with errorString() set when SQLite refuses them. */
    bool exec(const QByteArray &statements);
    /*!
        Appends the records of \a table to \a records, ordered by key (as numbers for the tables
        with numbers as keys), and the keys of those that fail their checksum to \a damaged
        instead. Returns false with errorString() set when the table could not be read whole; a
        read cut short keeps what it read before.
    */
    bool read(Table table, Records *records, QStringList *damaged);
    /*!
        Whether close() folds the write-ahead log into the database (SQLite's default). Off while
        nothing may be written: the files stay as they are.
    */
    void setCheckpointOnClose(bool enabled);
    /*!
        Writes the due changes of \a changes in one transaction, all or none; returns false with
        errorString() set when it could not.
    */
    bool write(const StoreChanges &changes);

    /*! Sets errorString() to \a what, with SQLite's last message while the file is open; returns false. */
    bool fail(const QString &what);
    /*! Sets errorString() to \a error as it is. */
    void setErrorString(const QString &error) { m_errorString = error; }
    /*! Returns the reason of the last failure. */
    QString errorString() const { return m_errorString; }

private:
    sqlite3_stmt *prepared(int index);

    sqlite3 *m_db = nullptr;
    QString m_errorString;
    // Prepared once: a put and a remove for each table, then BEGIN, COMMIT and ROLLBACK.
    enum { BeginStatement = TableCount * 2, CommitStatement, RollbackStatement, StatementCount };
    sqlite3_stmt *m_statements[StatementCount] = {};
};

} // namespace Korvane

#endif // KORVANE_STOREDATABASE_H
