#ifndef KORVANE_JOURNALRECORD_H
#define KORVANE_JOURNALRECORD_H

#include "enginestorebase.h"
#include "storechanges.h"

#include <QByteArray>
#include <QString>

namespace Korvane {

/*!
    \class Korvane::JournalRecord
    \internal
    \brief The payload of an intake journal record: the changes of one commit, as bytes.

    For each change a byte (its table, with a flag for a removal), the key (a number as 8
    bytes; a text as its UTF-8's length in 4 bytes and the UTF-8), and for a put the value's
    length in 4 bytes and the value. All little-endian. The IntakeJournal frames and checks
    the payload; this reads and writes what is inside.
*/
class JournalRecord : public EngineStoreBase
{
public:
    /*!
        Appends to \a record the change \a change of \a table, keyed by \a number, or by \a text
        when that is not null.
    */
    static void append(QByteArray *record, Table table, quint64 number, const QString *text,
                       const StoreChanges::Change &change);
    /*!
        Reads the changes of \a payload into \a changes, the last change of a key replacing any
        before it; returns false when the payload does not read as changes.
    */
    static bool read(const QByteArray &payload, StoreChanges *changes);

    /*!
        Returns the CRC-32 of the \a length bytes at \a data, going on from \a crc (0 to start):
        what the intake journal checks its records with, and the database its rows.
    */
    static quint32 checksum(const char *data, qint64 length, quint32 crc = 0);
    /*!
        Returns the checksum of a record of \a table: over the table's name, the key (\a number,
        or the UTF-8 \a textKey when that is not null, as append() writes keys) and the \a size
        bytes of its value at \a value. A record read under another key or in another table fails it.
    */
    static quint32 checksum(Table table, quint64 number, const QByteArray *textKey, const char *value, qint64 size);
};

} // namespace Korvane

#endif // KORVANE_JOURNALRECORD_H
