#ifndef KORVANE_STOREVFS_H
#define KORVANE_STOREVFS_H

struct sqlite3;

namespace Korvane {

/*!
    \internal
    \class Korvane::StoreVfs
    \brief The file layer under the engine's store: SQLite's own, except that a commit reaches
    its write-ahead log in one write.

    SQLite writes each page of a commit to the log as two writes, a 24-byte frame header and
    then the page, so a commit of two pages cost four system calls (about three times the time
    of one write of the same bytes). This layer gathers the log writes that follow each other
    and writes them when the commit's last page comes: that write's result is what SQLite gets,
    so a commit that returned is in the file as before, and one whose write failed fails as
    before. Any other use of the log file (a read, a sync, its size) writes what was gathered
    first. The database file itself is SQLite's own file, untouched.
*/
class StoreVfs
{
public:
    /*! The name to pass to sqlite3_open_v2(); registered on first use. */
    static const char *name();

    /*!
        Writes what is still gathered for the log of \a db's main database; returns false when
        the write failed. A commit's last page is written at once, so after a commit this
        usually finds nothing to write. It does after a transaction that wrote a page to the log
        twice: SQLite then ends its commit by rewriting frame headers, the last of which waits
        here.
    */
    static bool flush(sqlite3 *db);
};

} // namespace Korvane

#endif // KORVANE_STOREVFS_H
