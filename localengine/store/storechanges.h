#ifndef KORVANE_STORECHANGES_H
#define KORVANE_STORECHANGES_H

#include "enginestorebase.h"
#include "storeschema.h"

#include <QByteArray>
#include <QHash>
#include <QString>

namespace Korvane {

/*!
    \class Korvane::StoreChanges
    \internal
    \brief A set of changes to the store's tables, the last change of each key: the commits
    still to come, or those the intake journal holds and the database does not yet.

    The changes of the tables with numbers as keys are in held and log, those of the others in
    text (where the entries of those two tables stay empty). A set may leave its young puts out
    of what is due: the Patient puts made since the last commit, which wait for the next one.
*/
class StoreChanges : public EngineStoreBase
{
public:
    /*! One key's change: a put of a value, or a removal. */
    struct Change {
        QByteArray value;
        qint64 size = 0;          // of the value, or the estimate of one encoded later
        bool encodeLater = false; // the value comes from the held encoder when it is written
        bool removed = false;
        bool isNew = false; // not in the file: a removal drops the change
        Durability durability = Patient; // of a put: the strictest asked for since the last commit
        quint32 generation = 0;       // the commits before the put or its relaxHeld()
    };

    QHash<quint64, Change> held;
    QHash<quint64, Change> log; // of ReceiptRouteLog
    QHash<QString, Change> text[TableCount];

    /*! Returns the changes of \a table, one with numbers as keys. */
    QHash<quint64, Change> &numbered(Table table) { return table == HeldMessages ? held : log; }
    const QHash<quint64, Change> &numbered(Table table) const { return table == HeldMessages ? held : log; }

    /*! Returns whether the set holds no change. */
    bool isEmpty() const;
    /*! Drops every change. */
    void clear();
    /*!
        Marks every put as one whose key may be in the file: after a write that failed, which
        may have reached the file all the same (only its flush failed), a later removal of a
        record put as new must reach the database.
    */
    void forgetNovelty();

    /*!
        From now on the Patient puts of \a generation are young, and not due, when \a leaveOut;
        none is when not.
    */
    void setYoung(bool leaveOut, quint32 generation)
    {
        m_leavesYoungOut = leaveOut;
        m_youngGeneration = generation;
    }
    /*! Returns whether \a change is young: a Patient put that waits for a later commit. */
    bool isYoung(const Change &change) const
    {
        return m_leavesYoungOut && !change.removed && change.durability == Patient
            && change.generation == m_youngGeneration;
    }

    /*!
        Calls visit(table, number, text, change) for each change that is due, the key being
        number for the tables with numbers as keys and text for the others; stops at the first
        call that returns false, and returns false then.
    */
    template<typename Visit>
    bool forEachDue(Visit visit) const
    {
        for (auto it = held.cbegin(); it != held.cend(); ++it) {
            if (!isYoung(*it) && !visit(HeldMessages, it.key(), nullptr, *it))
                return false;
        }
        for (auto it = log.cbegin(); it != log.cend(); ++it) {
            if (!visit(ReceiptRouteLog, it.key(), nullptr, *it))
                return false;
        }
        for (Table table : StoreSchema::AllTables) {
            for (auto it = text[table].cbegin(); it != text[table].cend(); ++it) {
                if (!visit(table, 0, &it.key(), *it))
                    return false;
            }
        }
        return true;
    }

private:
    bool m_leavesYoungOut = false;
    quint32 m_youngGeneration = 0;
};

} // namespace Korvane

#endif // KORVANE_STORECHANGES_H
