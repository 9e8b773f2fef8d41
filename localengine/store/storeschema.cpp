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
        ? QByteArray("CREATE TABLE ") + name
            + " (key INTEGER PRIMARY KEY NOT NULL, value BLOB NOT NULL, checksum INTEGER NOT NULL)"
        : QByteArray("CREATE TABLE ") + name
            + " (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL, checksum INTEGER NOT NULL) WITHOUT ROWID";
}

// The first column of the one row \a text gives; \a ok says whether there was one.
qint64 single(const StoreDatabase &database, const QByteArray &text, bool *ok)
{
    StoreDatabase::Query query(database, text);
    *ok = query.get() && sqlite3_step(query.get()) == SQLITE_ROW;
    return *ok ? sqlite3_column_int64(query.get(), 0) : 0;
}

} // namespace

const char *StoreSchema::tableName(Table table)
{
    switch (table) {
    case HeldMessages:
        return "held_messages";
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
    // Reading the file is the first thing that touches it: a file that is not a database fails
    // here, before anything could be written to it.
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
    bool ok = false;
    const qint64 mark = single(database, "PRAGMA application_id", &ok);
    const qint64 version = ok ? single(database, "PRAGMA user_version", &ok) : 0;
    const qint64 tables = ok ? single(database, "SELECT count(*) FROM sqlite_master", &ok) : 0;
    if (!ok)
        return database.fail(QStringLiteral("Cannot read the state database %1").arg(fileName));
    if (mark == 0 && tables == 0)
        return create(database);
    if (mark == 0) {
        database.setErrorString(QStringLiteral("The state database %1 has no mark of a Korvane state database: it was made by a "
                                               "development build of the engine, whose layouts no release reads. Remove the "
                                               "state directory to start with an empty state, or go on with that build; the file "
                                               "was left as it is")
                                    .arg(fileName));
        return false;
    }
    if (mark != ApplicationId) {
        database.setErrorString(QStringLiteral("The state database %1 is no Korvane state database (its application id is %2); "
                                               "it was left as it is")
                                    .arg(fileName)
                                    .arg(mark));
        return false;
    }
    if (version > Version) {
        database.setErrorString(QStringLiteral("The state database %1 was written by a newer engine (layout %2; this engine "
                                               "knows layout %3); it was left as it is")
                                    .arg(fileName)
                                    .arg(version)
                                    .arg(Version));
        return false;
    }
    if (version < 1) {
        database.setErrorString(QStringLiteral("The state database %1 is damaged: its header gives layout %2; it was left as it is")
                                    .arg(fileName)
                                    .arg(version));
        return false;
    }
    // The migration from each older layout goes here, in one transaction; there is none yet.
    for (Table table : AllTables) {
        StoreDatabase::Query columns(database, QByteArray("SELECT key, value, checksum FROM ") + tableName(table));
        if (!columns.get()) {
            database.setErrorString(QStringLiteral("The state database %1 is damaged: it has no table %2 of layout %3; it was "
                                                   "left as it is")
                                        .arg(fileName, QString::fromLatin1(tableName(table)))
                                        .arg(version));
            return false;
        }
    }
    return true;
}

// A new file: its tables, its mark and its layout in one transaction.
bool StoreSchema::create(StoreDatabase &database)
{
    QByteArray statements = "BEGIN; PRAGMA application_id = " + QByteArray::number(ApplicationId)
        + "; PRAGMA user_version = " + QByteArray::number(Version) + ";";
    for (Table table : AllTables)
        statements += ' ' + createStatement(table, tableName(table)) + ';';
    if (database.exec(statements + " COMMIT"))
        return true;
    // Run as it is, so that the reason of the failure stays what errorString() says.
    sqlite3_exec(database.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

} // namespace Korvane
