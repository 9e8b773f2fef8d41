/*
 * Stores keyed records in SQLite through a Qt connection of its own. open() checks the file,
 * brings its schema up to date and leaves no transaction open; the first put() or remove() then
 * begins one, and later changes join it until commit() or close(). Statements are prepared on
 * first use and kept in m_statements by index. One failed change marks the whole transaction, so
 * that commit() rolls it back instead of keeping half of it.
 */
#include "enginestore.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace Korvane {

namespace {

const char *tableName(EngineStore::Table table)
{
    // SQL cannot bind a table name as a value, so the names are put into the statement text, and
    // they come from this fixed list.
    switch (table) {
    case EngineStore::HeldMessages:
        return "held_messages";
    case EngineStore::ReceiptRoutes:
        return "receipt_routes";
    case EngineStore::Settings:
        return "settings";
    case EngineStore::Channels:
        return "channels";
    case EngineStore::RemoteMessages:
        return "remote_messages";
    case EngineStore::ServerChannels:
        return "server_channels";
    }
    return "";
}

// open() creates the tables listed here, and only when the file's version is below SchemaVersion.
// A new table needs an entry here and a higher version, or existing databases will lack it.
constexpr EngineStore::Table AllTables[] = {EngineStore::HeldMessages, EngineStore::ReceiptRoutes,
                                            EngineStore::Settings, EngineStore::Channels,
                                            EngineStore::RemoteMessages, EngineStore::ServerChannels};

} // namespace

// Qt keeps connections by name for the whole process; the random part keeps two stores from
// sharing one.
EngineStore::EngineStore()
    : m_connectionName(QStringLiteral("korvane-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

EngineStore::~EngineStore()
{
    close();
}

bool EngineStore::isOpen() const
{
    // The false keeps database() from opening a closed connection just because it was asked about.
    return QSqlDatabase::contains(m_connectionName) && QSqlDatabase::database(m_connectionName, false).isOpen();
}

bool EngineStore::fail(const QString &what, const QString &detail)
{
    m_errorString = detail.isEmpty() ? what : QStringLiteral("%1: %2").arg(what, detail);
    return false;
}

bool EngineStore::exec(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(statement))
        return fail(QStringLiteral("The state database refused \"%1\"").arg(statement), query.lastError().text());
    return true;
}

bool EngineStore::open(const QString &fileName)
{
    close();
    m_errorString.clear();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        return fail(QStringLiteral("Qt's SQLite driver (QSQLITE) is not installed"), QString());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(fileName);
        if (!db.open()) {
            const QString error = db.lastError().text();
            // removeDatabase() expects no handle to be left on the connection, so this one is
            // emptied first, after its error text was taken.
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(m_connectionName);
            return fail(QStringLiteral("Cannot open the state database %1").arg(fileName), error);
        }
    }
    // Refusals after this point close the connection again and keep the message that was set
    // before.
    const auto refuse = [this] {
        const QString error = m_errorString;
        close();
        m_errorString = error;
        return false;
    };
    // Reading the schema is the first thing that touches the file: a file that is not a database
    // fails here, before anything could be written to it.
    QSqlQuery check(QSqlDatabase::database(m_connectionName, false));
    // A sound file gives a single row, "ok"; otherwise the first row describes the damage and
    // becomes the detail of the error, unless the query itself failed.
    if (!check.exec(QStringLiteral("PRAGMA quick_check")) || !check.next()
        || check.value(0).toString() != QLatin1String("ok")) {
        fail(QStringLiteral("The state database %1 is damaged; it was left as it is").arg(fileName),
             check.lastError().isValid() ? check.lastError().text() : check.value(0).toString());
        return refuse();
    }
    // Ends the read, which could otherwise stand in the way of the change of journal mode below.
    check.finish();
    QSqlQuery version(QSqlDatabase::database(m_connectionName, false));
    int found = 0;
    // A new file has no schema_version table, so the query fails and found stays 0. That is no
    // error: the tables are then created below.
    if (version.exec(QStringLiteral("SELECT version FROM schema_version")) && version.next())
        found = version.value(0).toInt();
    version.finish();
    if (found > SchemaVersion) {
        fail(QStringLiteral("The state database %1 was written by a newer engine (schema version %2; this engine "
                            "knows version %3); it was left as it is")
                 .arg(fileName).arg(found).arg(SchemaVersion),
             QString());
        return refuse();
    }
    if (!exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !exec(QStringLiteral("PRAGMA synchronous=NORMAL"))
        || !exec(QStringLiteral("PRAGMA wal_autocheckpoint=8192")))
        return refuse();
    // Version and tables change in one transaction, so the number never claims tables that are
    // missing. A file of version 2 gets server_channels, and its other tables are passed over by
    // IF NOT EXISTS.
    if (found < SchemaVersion) {
        // An older database gets the tables it lacks; what it holds stays.
        bool ok = exec(QStringLiteral("BEGIN"))
            && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)"))
            && exec(QStringLiteral("DELETE FROM schema_version"))
            && exec(QStringLiteral("INSERT INTO schema_version (version) VALUES (%1)").arg(SchemaVersion));
        for (Table table : AllTables) {
            ok = ok
                && exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)")
                            .arg(QLatin1String(tableName(table))));
        }
        if (!ok || !exec(QStringLiteral("COMMIT"))) {
            exec(QStringLiteral("ROLLBACK"));
            return refuse();
        }
    }
    QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

void EngineStore::close()
{
    // The statements hold on to the connection and have to go before it is closed and removed.
    for (auto &statement : m_statements)
        statement.reset();
    if (!QSqlDatabase::contains(m_connectionName))
        return;
    {
        // The block ends this handle before removeDatabase() is called.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (m_inTransaction)
            db.rollback();
        m_failed = false;
        m_hasPuts = false;
        db.close();
    }
    m_inTransaction = false;
    QSqlDatabase::removeDatabase(m_connectionName);
}

QList<QPair<QString, QByteArray>> EngineStore::load(Table table)
{
    QList<QPair<QString, QByteArray>> records;
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    // Keys are text, and as text "10" sorts before "9"; the cast puts held messages back in the
    // order of their serial numbers.
    const QString order = table == HeldMessages ? QStringLiteral("CAST(key AS INTEGER)") : QStringLiteral("key");
    if (!query.exec(QStringLiteral("SELECT key, value FROM %1 ORDER BY %2").arg(QLatin1String(tableName(table)), order))) {
        // The caller gets the same empty list as for an empty table; the reason is in
        // errorString().
        fail(QStringLiteral("Cannot read the state database"), query.lastError().text());
        return records;
    }
    while (query.next())
        records.append({query.value(0).toString(), query.value(1).toByteArray()});
    return records;
}

bool EngineStore::begin()
{
    // Makes the first change open the transaction and later ones join it.
    if (m_inTransaction)
        return true;
    if (!isOpen())
        return fail(QStringLiteral("The state database is not open"), QString());
    // Prepared once: the driver's transaction() parses a new statement for every pass.
    QSqlQuery *query = control(BeginStatement, "BEGIN");
    if (!query || !query->exec())
        return fail(QStringLiteral("Cannot begin a transaction"), query ? query->lastError().text() : QString());
    m_inTransaction = true;
    return true;
}

QSqlQuery *EngineStore::control(int index, const char *text)
{
    return prepared(index, QLatin1String(text));
}

QSqlQuery *EngineStore::statement(int index, Table table, const char *pattern)
{
    return prepared(index, QString::fromLatin1(pattern).arg(QLatin1String(tableName(table))));
}

QSqlQuery *EngineStore::prepared(int index, const QString &text)
{
    // The text counts only when the slot is empty, so an index must always come with the same
    // text. A failed prepare leaves the slot empty, and the next call tries again.
    std::unique_ptr<QSqlQuery> &query = m_statements[index];
    if (!query) {
        query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connectionName, false));
        if (!query->prepare(text)) {
            fail(QStringLiteral("The state database refused a statement"), query->lastError().text());
            query.reset();
        }
    }
    return query.get();
}

bool EngineStore::put(Table table, const QString &key, const QByteArray &value)
{
    if (!begin())
        return false;
    m_hasPuts = true;
    // Each table has two slots, put at twice its number and remove one after it. ServerChannels,
    // number 5, uses 10 and 11, right before BeginStatement at 12; another table needs that
    // constant moved.
    QSqlQuery *query = statement(int(table) * 2, table, "INSERT OR REPLACE INTO %1 (key, value) VALUES (?, ?)");
    if (query) {
        query->bindValue(0, key);
        query->bindValue(1, value);
    }
    if (!query || !query->exec()) {
        // Earlier changes of the transaction are given up too: commit() will roll all of them
        // back.
        m_failed = true;
        return fail(QStringLiteral("Cannot write to the state database"), query ? query->lastError().text() : QString());
    }
    return true;
}

bool EngineStore::remove(Table table, const QString &key)
{
    if (!begin())
        return false;
    QSqlQuery *query = statement(int(table) * 2 + 1, table, "DELETE FROM %1 WHERE key = ?");
    if (query)
        query->bindValue(0, key);
    if (!query || !query->exec()) {
        m_failed = true;
        return fail(QStringLiteral("Cannot write to the state database"), query ? query->lastError().text() : QString());
    }
    return true;
}

bool EngineStore::hasChanges() const
{
    // True from BEGIN on, even if the change itself failed, so a caller that asks still gets to
    // the commit() that rolls back.
    return m_inTransaction;
}

bool EngineStore::commit()
{
    if (!m_inTransaction)
        return true;
    // Cleared before the outcome is known: either way this transaction is over, and the next
    // change begins a new one.
    m_inTransaction = false;
    m_hasPuts = false;
    QSqlQuery *query = m_failed ? nullptr : control(CommitStatement, "COMMIT");
    if (query && query->exec())
        return true;
    // After a failed change the error string already holds its reason, which is more use than a
    // failed commit.
    if (!m_failed)
        fail(QStringLiteral("Cannot commit to the state database"), query ? query->lastError().text() : QString());
    m_failed = false;
    if (QSqlQuery *rollback = control(RollbackStatement, "ROLLBACK"))
        rollback->exec();
    return false;
}

QString EngineStore::errorString() const
{
    return m_errorString;
}

} // namespace Korvane
