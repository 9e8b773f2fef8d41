#ifndef KORVANE_STORESCHEMA_H
#define KORVANE_STORESCHEMA_H

#include "enginestorebase.h"

#include <QString>

namespace Korvane {

class StoreDatabase;

/*!
    \class Korvane::StoreSchema
    \internal
    \brief The layout of the store's database: its tables, its mark and its version.

    One table a Table, each a key, a value and the value's checksum (JournalRecord::checksum()
    over the table's name, the key and the value): serial and batch numbers are integer keys (the
    row ids), every other key the text primary key of a table without row ids. The file's header
    carries the mark (SQLite's application id, ApplicationId) and the layout's number (its user
    version, Version), written in the transaction that made the tables.

    Every change of the layout raises Version and gets a migration in bringUpToDate() from the
    layout before, with a test that opens a file of that layout (tests/data/store-layout-N.db).
*/
class StoreSchema : public EngineStoreBase
{
public:
    /*! The layout this code writes: 1, the first one of a release. */
    static constexpr int Version = 1;
    /*! The mark in every file of ours ("Korv"): a file with tables and without it is none of ours. */
    static constexpr int ApplicationId = 0x4b6f7276;

    /*! Every table, in the order of Table. */
    static constexpr Table AllTables[] = {HeldMessages,   Settings,        Channels,      RemoteMessages,
                                          ServerChannels, ReceiptRouteLog, SeenMessageIds};

    /*! Returns the SQL name of \a table. */
    static const char *tableName(Table table);
    /*! Returns whether the keys of \a table are numbers. */
    static bool hasNumberKeys(Table table);

    /*!
        Checks the database \a fileName open in \a database and gives a new, empty file the
        tables of Version; returns false with the database's errorString() set when the file is in
        use, damaged, not ours (a file of a development build has tables but no mark), or written
        by a newer engine. A file with tables is only read here.
    */
    static bool bringUpToDate(StoreDatabase &database, const QString &fileName);

private:
    static bool create(StoreDatabase &database);
};

} // namespace Korvane

#endif // KORVANE_STORESCHEMA_H
