#ifndef KORVANE_STORESCHEMA_H
#define KORVANE_STORESCHEMA_H

#include "enginestorebase.h"

#include <QString>

namespace Korvane {

class StoreDatabase;

/*!
    \class Korvane::StoreSchema
    \internal
    \brief The layout of the store's database: its tables, its version, and the migration of
    the files older versions wrote.

    One table a Table, each a key and a value: serial and batch numbers are integer keys (the row
    ids), every other key the text primary key of a table without row ids. One row of
    schema_version says which layout the file has.
*/
class StoreSchema : public EngineStoreBase
{
public:
    /*!
        The schema version this code writes: 2 added RemoteMessages, 3 ServerChannels, 4 made the
        serial numbers of held messages integer keys and every other table a table without row ids,
        5 added ReceiptRouteLog, 6 let its batches name texts by number (older batches read as
        they are), 7 added SeenMessageIds.
    */
    static constexpr int Version = 7;
    /*!
        The version the file says while a store has it open, and after a crash until it is
        opened again: an engine of an earlier version, which would not read the intake journal,
        refuses the file then.
    */
    static constexpr int OpenVersion = 8;

    /*! Every table, in the order of Table. */
    static constexpr Table AllTables[] = {HeldMessages,   ReceiptRoutes,  Settings,       Channels,
                                          RemoteMessages, ServerChannels, ReceiptRouteLog, SeenMessageIds};

    /*! Returns the SQL name of \a table. */
    static const char *tableName(Table table);
    /*! Returns whether the keys of \a table are numbers. */
    static bool hasNumberKeys(Table table);

    /*!
        Checks the database \a fileName open in \a database and brings its layout to Version;
        returns false with the database's errorString() set when it is in use, damaged, written
        by a newer engine, or cannot be migrated. A file refused is left as it is.
    */
    static bool bringUpToDate(StoreDatabase &database, const QString &fileName);
    /*! Writes \a version as the file's schema version. */
    static bool setVersion(StoreDatabase &database, int version);

private:
    static bool migrate(StoreDatabase &database);
};

} // namespace Korvane

#endif // KORVANE_STORESCHEMA_H
