#include "storeschema.h"
#include "storedatabase.h"

#include <sqlite3.h>

namespace Korvane {

namespace {

// One B-tree per table: serial and batch numbers are the row ids, the other keys the primary key
// of a table without row ids.
QByteArray createStatement(EngineStoreBase::Table table, const char *name)
{
    return StoreSchema::hasNumberKeys(table)
        ? QByteArray("CREATE TABLE ") + name + " (key INTEGER PRIMARY KEY NOT NULL, value BLOB NOT NULL)"
        : QByteArray("CREATE TABLE ") + name + " (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID";
}

} // namespace

const char *StoreSchema::tableName(Table table)
{
    switch (table) {
    case HeldMessages:
        return "held_messages";
    case ReceiptRoutes:
        return "receipt_routes";
    case Settings:
        return "settings";
    case Channels:
        return "channels";
    case RemoteMessages:
        return "remote_messages";
    case ServerChannels:
        return "server_channels";
    case ReceiptRouteLog:
        return "receipt_route_log";
    case SeenMessageIds:
        return "seen_message_ids";
    }
    return "";
}

bool StoreSchema::hasNumberKeys(Table table)
{
    return table == HeldMessages || table == ReceiptRouteLog;
}

bool StoreSchema::bringUpToDate(StoreDatabase &database, const QString &fileName)
{
    // Reading the schema is the first thing that touches the file: a file that is not a database
    // fails here, before anything could be written to it.
    {
        StoreDatabase::Query check(database, "PRAGMA quick_check");
        const bool stepped = check.get() && sqlite3_step(check.get()) == SQLITE_ROW;
        const QString verdict = stepped ? QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(check.get(), 0)))
                                        : QString();
        if ((sqlite3_errcode(database.handle()) & 0xff) == SQLITE_BUSY)
            return database.fail(QStringLiteral("The state database %1 is in use by another engine").arg(fileName));
        if (verdict != QLatin1String("ok")) {
            database.fail(QStringLiteral("The state database %1 is damaged; it was left as it is").arg(fileName));
            if (stepped)
                database.setErrorString(QStringLiteral("The state database %1 is damaged; it was left as it is: %2").arg(fileName, verdict));
            return false;
        }
    }
    int found = 0;
    {
        StoreDatabase::Query version(database, "SELECT version FROM schema_version");
        if (version.get() && sqlite3_step(version.get()) == SQLITE_ROW)
            found = sqlite3_column_int(version.get(), 0);
    }
    if (found > OpenVersion) {
        database.setErrorString(QStringLiteral("The state database %1 was written by a newer engine (schema version %2; this "
                                               "engine knows version %3); it was left as it is")
                                    .arg(fileName).arg(found).arg(Version));
        return false;
    }
    // Migrated first, in the file's own journal mode: a migration that fails leaves the file as
    // it was, header included.
    return found >= Version || migrate(database);
}

bool StoreSchema::setVersion(StoreDatabase &database, int version)
{
    return database.exec("UPDATE schema_version SET version = " + QByteArray::number(version));
}

// Brings a database of an older schema version (or a new file) to this version, in one
// transaction: the tables it lacks are made, and the records of the older layout move over.
bool StoreSchema::migrate(StoreDatabase &database)
{
    bool ok = database.exec("BEGIN")
        && database.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL); DELETE FROM schema_version; "
                         "INSERT INTO schema_version (version) VALUES (" + QByteArray::number(Version) + ")");
    for (Table table : AllTables) {
        if (!ok)
            break;
        const QByteArray name = tableName(table);
        bool exists = false;
        {
            StoreDatabase::Query lookup(database, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = '" + name + "'");
            exists = lookup.get() && sqlite3_step(lookup.get()) == SQLITE_ROW;
        }
        if (!exists) {
            ok = database.exec(createStatement(table, name.constData()));
            continue;
        }
        const QByteArray old = name + "_old";
        ok = database.exec("ALTER TABLE " + name + " RENAME TO " + old)
            && database.exec(createStatement(table, name.constData()));
        if (ok && table == HeldMessages) {
            // Serial numbers were text: each must be a number, or the file is not one this
            // engine wrote, and it is left as it is.
            StoreDatabase::Query bad(database, "SELECT count(*) FROM " + old + " WHERE CAST(CAST(key AS INTEGER) AS TEXT) <> key");
            if (!bad.get() || sqlite3_step(bad.get()) != SQLITE_ROW || sqlite3_column_int(bad.get(), 0) != 0) {
                database.setErrorString(QStringLiteral("The state database holds a held message whose key is not a serial "
                                                       "number; it was left as it is"));
                ok = false;
            }
        }
        ok = ok
            && database.exec("INSERT INTO " + name + " (key, value) SELECT "
                             + (table == HeldMessages ? "CAST(key AS INTEGER)" : "key") + ", value FROM " + old
                             + "; DROP TABLE " + old);
    }
    if (ok && database.exec("COMMIT"))
        return true;
    // Run as it is, so that the reason of the failure stays what errorString() says.
    sqlite3_exec(database.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

} // namespace Korvane
