#ifndef KORVANE_STORERECOVERY_H
#define KORVANE_STORERECOVERY_H

#include "enginestorebase.h"

#include <QString>
#include <QStringList>

namespace Korvane {

/*!
    \class Korvane::StoreRecovery
    \internal
    \brief The operator's way past damage at rest: the damaged files copied aside, then what
    cannot be read dropped, each drop said, so that the engine starts from what is readable.

    It recovers what can be told apart record by record: the intake journal's records from the
    first bad one on (those after it may build on it), and the database's records that fail their
    checksum. Whatever else EngineStore refuses (a newer layout or none of ours, pages SQLite
    finds damaged, a missing database that existed) stays refused: there is nothing readable to
    start from that the operator could not take better by hand.
*/
class StoreRecovery : public EngineStoreBase
{
public:
    /*!
        Drops the damage of the store \a fileName that EngineStore would refuse record by record.
        When there is any, the store's files are first copied, and synced, into a new directory
        beside them named after the time (damaged-YYYYMMDDTHHMMSSZ); \a report gets a line for the
        copy and one for each drop. A store without such damage is left as it is. Returns false
        with \a error set, the files as they were, when the store is damaged in another way or a
        copy cannot be made; or when a drop fails after the copy.
    */
    static bool recover(const QString &fileName, QStringList *report, QString *error);
};

} // namespace Korvane

#endif // KORVANE_STORERECOVERY_H
