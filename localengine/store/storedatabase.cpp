#include "storedatabase.h"
#include "journalrecord.h"
#include "storechanges.h"
#include "storeschema.h"
#include "storevfs.h"

#include <QFile>

#include <sqlite3.h>

namespace Korvane {

StoreDatabase::Query::Query(const StoreDatabase &database, const QByteArray &text)
{
    sqlite3_prepare_v2(database.m_db, text.constData(), -1, &m_statement, nullptr);
}

StoreDatabase::Query::~Query()
{
    sqlite3_finalize(m_statement);
}

StoreDatabase::StoreDatabase() = default;

StoreDatabase::~StoreDatabase()
{
    close();
}

bool StoreDatabase::fail(const QString &what)
{
    m_errorString = m_db ? QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(m_db))) : what;
    return false;
}

bool StoreDatabase::exec(const QByteArray &statements)
{
    if (sqlite3_exec(m_db, statements.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(QStringLiteral("The state database refused \"%1\"").arg(QString::fromUtf8(statements)));
    return true;
}

bool StoreDatabase::open(const QString &fileName)
{
    close();
    m_errorString.clear();
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(QFile::encodeName(fileName).constData(), &m_db, flags, StoreVfs::name()) != SQLITE_OK) {
        fail(QStringLiteral("Cannot open the state database %1").arg(fileName));
        close();
        return false;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // The engine is the file's only user: locked once for as long as it is open, a transaction
    // takes no file locks of its own, and the log's index lives in memory instead of a -shm file.
    if (!exec("PRAGMA locking_mode=EXCLUSIVE")) {
        close();
        return false;
    }
    return true;
}

bool StoreDatabase::prepareForWrites()
{
    // The exclusive lock taken by this empty write is held until close(). The file is written
    // only by the journal's folds, each of which is synced: the journal is emptied after it.
    if (!exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA wal_autocheckpoint=8192; "
              "BEGIN EXCLUSIVE; COMMIT"))
        return false;
    for (int index = 0; index < StatementCount; ++index) {
        if (!prepared(index))
            return false;
    }
    return true;
}

void StoreDatabase::close()
{
    for (sqlite3_stmt *&statement : m_statements) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
    if (m_db) {
        // Deferred until the last statement is finalized, should one still be alive here.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

sqlite3_stmt *StoreDatabase::prepared(int index)
{
    sqlite3_stmt *&statement = m_statements[index];
    if (statement)
        return statement;
    QByteArray text;
    if (index == BeginStatement) {
        text = "BEGIN";
    } else if (index == CommitStatement) {
        text = "COMMIT";
    } else if (index == RollbackStatement) {
        text = "ROLLBACK";
    } else {
        const QByteArray name = StoreSchema::tableName(Table(index / 2));
        text = index % 2 == 0 ? "INSERT OR REPLACE INTO " + name + " (key, value, checksum) VALUES (?, ?, ?)"
                              : "DELETE FROM " + name + " WHERE key = ?";
    }
    if (sqlite3_prepare_v3(m_db, text.constData(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        fail(QStringLiteral("The state database refused a statement"));
        statement = nullptr;
    }
    return statement;
}

void StoreDatabase::setCheckpointOnClose(bool enabled)
{
    if (m_db)
        sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, enabled ? 0 : 1, nullptr);
}

bool StoreDatabase::read(Table table, Records *records, QStringList *damaged)
{
    if (!m_db)
        return fail(QStringLiteral("The state database is not open"));
    Query query(*this, QByteArray("SELECT key, value, checksum FROM ") + StoreSchema::tableName(table) + " ORDER BY key");
    if (!query.get())
        return fail(QStringLiteral("Cannot read the state database"));
    const bool numbered = StoreSchema::hasNumberKeys(table);
    int status = SQLITE_ROW;
    sqlite3_stmt *row = query.get();
    while ((status = sqlite3_step(row)) == SQLITE_ROW) {
        const sqlite3_int64 number = numbered ? sqlite3_column_int64(row, 0) : 0;
        // As text before the value: SQLite may convert a column in place, moving what it held.
        const QByteArray utf8 = numbered ? QByteArray()
                                         : QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(row, 0)),
                                                      sqlite3_column_bytes(row, 0));
        const auto *value = static_cast<const char *>(sqlite3_column_blob(row, 1));
        const int size = sqlite3_column_bytes(row, 1);
        const QString key = numbered ? QString::number(number) : QString::fromUtf8(utf8);
        const quint32 expected = JournalRecord::checksum(table, quint64(number), numbered ? nullptr : &utf8, value, size);
        if (sqlite3_column_type(row, 2) != SQLITE_INTEGER || sqlite3_column_int64(row, 2) != sqlite3_int64(expected))
            damaged->append(key);
        else
            records->append({key, QByteArray(value, size)});
    }
    return status == SQLITE_DONE || fail(QStringLiteral("Cannot read the state database"));
}

bool StoreDatabase::write(const StoreChanges &changes)
{
    const auto step = [](sqlite3_stmt *statement) {
        const int status = sqlite3_step(statement);
        sqlite3_reset(statement);
        return status == SQLITE_DONE;
    };
    bool ok = step(m_statements[BeginStatement]);
    if (!ok)
        fail(QStringLiteral("Cannot begin a transaction"));
    QByteArray utf8;
    ok = ok && changes.forEachDue([&](Table table, quint64 number, const QString *text, const StoreChanges::Change &change) {
        sqlite3_stmt *statement = m_statements[table * 2 + (change.removed ? 1 : 0)];
        if (text) {
            utf8 = text->toUtf8();
            sqlite3_bind_text(statement, 1, utf8.constData(), utf8.size(), SQLITE_STATIC);
        } else {
            sqlite3_bind_int64(statement, 1, sqlite3_int64(number));
        }
        if (!change.removed) {
            sqlite3_bind_blob(statement, 2, change.value.constData(), change.value.size(), SQLITE_STATIC);
            sqlite3_bind_int64(statement, 3, JournalRecord::checksum(table, number, text ? &utf8 : nullptr,
                                                                     change.value.constData(), change.value.size()));
        }
        return step(statement) || fail(QStringLiteral("Cannot write to the state database"));
    });
    if (ok && !step(m_statements[CommitStatement]))
        ok = fail(QStringLiteral("Cannot commit to the state database"));
    // The commit's last page wrote it out, unless the commit ended by rewriting frame headers.
    if (ok && !StoreVfs::flush(m_db))
        ok = fail(QStringLiteral("Cannot write to the state database"));
    if (!ok && !sqlite3_get_autocommit(m_db))
        step(m_statements[RollbackStatement]);
    // The statements keep no pointer into the values once reset; bound blobs are cleared with them.
    for (int index = 0; index < BeginStatement; ++index)
        sqlite3_clear_bindings(m_statements[index]);
    return ok;
}

} // namespace Korvane
