#include "storedatabase.h"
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
        text = index % 2 == 0 ? "INSERT OR REPLACE INTO " + name + " (key, value) VALUES (?, ?)"
                              : "DELETE FROM " + name + " WHERE key = ?";
    }
    if (sqlite3_prepare_v3(m_db, text.constData(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK) {
        fail(QStringLiteral("The state database refused a statement"));
        statement = nullptr;
    }
    return statement;
}

bool StoreDatabase::read(Table table, Records *records)
{
    if (!m_db)
        return fail(QStringLiteral("The state database is not open"));
    Query query(*this, QByteArray("SELECT key, value FROM ") + StoreSchema::tableName(table) + " ORDER BY key");
    if (!query.get())
        return fail(QStringLiteral("Cannot read the state database"));
    const bool numbered = StoreSchema::hasNumberKeys(table);
    int status = SQLITE_ROW;
    while ((status = sqlite3_step(query.get())) == SQLITE_ROW) {
        const QString key = numbered
            ? QString::number(sqlite3_column_int64(query.get(), 0))
            : QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query.get(), 0)),
                                sqlite3_column_bytes(query.get(), 0));
        const auto *value = static_cast<const char *>(sqlite3_column_blob(query.get(), 1));
        records->append({key, QByteArray(value, sqlite3_column_bytes(query.get(), 1))});
    }
    if (status != SQLITE_DONE)
        fail(QStringLiteral("Cannot read the state database"));
    return true;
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
        if (!change.removed)
            sqlite3_bind_blob(statement, 2, change.value.constData(), change.value.size(), SQLITE_STATIC);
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
