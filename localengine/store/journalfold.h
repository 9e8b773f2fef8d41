#ifndef KORVANE_JOURNALFOLD_H
#define KORVANE_JOURNALFOLD_H

#include "enginestorebase.h"
#include "intakejournal.h"
#include "storechanges.h"
#include "storedatabase.h"

#include <QByteArray>
#include <QString>

namespace Korvane {

/*!
    \class Korvane::JournalFold
    \internal
    \brief The commits the intake journal holds and the database does not yet, and their fold
    into the database.

    A commit appended to the journal is lasting at once; its changes are kept here too, so that
    reads see them and the fold writes them in one transaction without reading the file back.
    After a fold the journal is emptied (EngineStore says why a second fold of the same records
    is harmless).
*/
class JournalFold : public EngineStoreBase
{
public:
    /*!
        Opens the journal \a fileName (each append synced when \a synced) and reads the commits a
        crash left there, for the next fold(); returns false with the database's errorString() set
        when the journal cannot be read or holds a record this engine did not write. Both files are
        left as they are.
    */
    bool open(const QString &fileName, StoreDatabase &database, bool synced);
    /*! Forgets what is not folded yet and closes the journal; the next open() folds it. */
    void close();
    /*! Returns whether the journal is open. */
    bool isOpen() const { return m_journal.isOpen(); }
    /*! Returns the bytes of records the journal holds. */
    qint64 size() const { return m_journal.size(); }
    /*! Returns whether nothing waits for a fold, in memory or in the journal. */
    bool isEmpty() const { return m_journal.isEmpty() && m_changes.isEmpty(); }

    /*!
        Appends the due changes of \a pending to the journal as one record, when there are any;
        returns false with the database's errorString() set when the journal could not take it.
    */
    bool append(const StoreChanges &pending, StoreDatabase &database);
    /*!
        Writes what the journal holds to \a database and empties the journal; the database's
        commit is synced (synchronous=FULL), so a power failure cannot take back what the
        emptied journal held.
    */
    bool fold(StoreDatabase &database);
    /*! Puts the changes of \a table that wait for a fold into \a records, in the database's order. */
    void addTo(Table table, StoreDatabase::Records *records) const;

private:
    void keep(const StoreChanges &pending);

    IntakeJournal m_journal;
    StoreChanges m_changes; // lasting in the journal, not folded into the database yet
    QByteArray m_record;    // the journal record being written, reused
};

} // namespace Korvane

#endif // KORVANE_JOURNALFOLD_H
