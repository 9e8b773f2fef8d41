#ifndef KORVANE_RECEIPTROUTES_H
#define KORVANE_RECEIPTROUTES_H

#include "receiptrouteindex.h"

#include <QHash>
#include <QPair>
#include <QString>

#include <deque>
#include <utility>
#include <vector>

class CborWriter;

namespace Korvane {

class EngineStore;

/*!
    \class Korvane::ReceiptRoutes
    \internal
    \brief Remembers, for the latest deliveries, where the receiver's receipt goes back to.

    A route is made when a message is first written to its receiver and kept until the receipt
    that uses it, or until it is among the oldest past the bound: the routes live in a ring of
    that many slots, found by the counter in the receipt id for those this process made and by
    the receipt id for older ones. With a store, each route and each receipt that used one is
    appended to EngineStore::ReceiptRouteLog, whose batches go once all their routes aged out,
    and load() replays the log.
*/
class ReceiptRoutes
{
public:
    /*! Where a receipt goes. */
    struct Route {
        QString receiver; //!< the application the message went to, the only one that may confirm it
        QString originApplication;
        QString originRequestId;
        QString senderJid;       //!< another account's engine; empty for this account
        QString remoteReceiptId; //!< what the receipt confirms to that engine
    };

    /*! How many routes the engine keeps. */
    static constexpr int DefaultBound = 4096;

    /*! Constructs the routes, at most \a bound of them, kept in \a store (may be null). */
    explicit ReceiptRoutes(EngineStore *store, int bound = DefaultBound);

    /*! Reads the routes back from the store; false on a bad record. */
    bool load();
    /*!
        Keeps \a route for the delivery of \a messageId under \a receiptId; \a counter is the
        counter in the message id when MessageIds made it in this process, else 0. A delivery
        that has a route keeps it.
    */
    void record(Route route, const QString &messageId, const QString &receiptId, quint64 counter);
    /*!
        Returns the route of \a id, a receipt id or the message id of a delivery to \a receiver,
        or null. The route stays valid until the next change.
    */
    const Route *find(const QString &receiver, const QString &id) const;
    /*! Drops \a route, one find() returned: its receipt was passed on. */
    void forget(const Route *route);

private:
    struct Slot : Route {
        QString messageId;    // empty where the receipt id follows from it
        QString receiptId;    // of a route of an earlier process; empty for this one's
        quint64 counter = 0;  // in the receipt id of a route of this process
        quint64 sequence = 0; // the route's age
        bool live = false;    // the slot holds a route; the sequence stays after it went
    };
    struct Loaded;
    // A receiver and the id of a message it was given.
    using MessageKey = QPair<QString, QString>;

    static bool readBatch(const QByteArray &batch, Loaded *loaded, quint64 *latest);
    // The next slot of the ring, its route aged out; the caller fills it and indexes it.
    Slot &newSlot();
    void insert(const QString &receiptId, Slot route);
    void index(Slot &slot, const QString &receiptId);
    const Slot *findSlot(const QString &receiptId) const;
    const Slot *findByMessage(const QString &receiver, const QString &messageId) const;
    // A route that aged out of the bound needs no removal entry in the log.
    void forget(Slot &slot, bool aged);
    QByteArray *batch();
    qint64 batchText(CborWriter &writer, const QString &text);
    void write(const Slot &slot, const QString &messageId);
    void writeRemoval(const Slot &slot);
    void dropAged(quint64 sequence);

    EngineStore *m_store;
    // In the order they were made: the oldest slot is the next one filled.
    std::vector<Slot> m_slots;
    quint64 m_insertions = 0;
    ReceiptRouteIndex m_byCounter;
    QHash<QString, int> m_earlier;
    // A receipt may also name the delivered message's id (what Session::sendReceipt() sends for a
    // kept message), from which the receipt id follows; for the routes of an engine that made
    // receipt ids otherwise: receiver and message id -> receipt id of the latest delivery.
    QHash<MessageKey, QString> m_receiptByMessage;
    quint64 m_nextSequence = 1;
    // The batches of the log in the file or waiting for the commit, oldest first, with the
    // latest route sequence when each was last written to.
    std::deque<std::pair<quint64, quint64>> m_batches;
    quint64 m_batch = 0; // the latest batch's number
    // The texts the latest batch defined, with their numbers: what its routes name by number.
    std::vector<std::pair<QString, qint64>> m_batchTexts;
};

} // namespace Korvane

#endif // KORVANE_RECEIPTROUTES_H
