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
    \brief Remembers, for each delivery, where the receiver's receipt goes back to.

    A route is made when a message is first written to its receiver. The route of a message
    whose sender asked for a receipt (or whose sending engine waits for one) is a promise: it
    stays until the receipt that uses it, until its message's fate is known otherwise, or until
    the time-to-live of held messages passed since it was made, and it is never dropped to make
    room. Other routes are kept for the latest deliveries only, within the bound. The routes live
    in a ring: one that holds a promise when the ring comes round to it moves to its newest end,
    and the ring grows before half its slots hold one. Routes are found by the counter in the receipt
    id for those this process made and by the receipt id for older ones.

    With a store, each route and each receipt that used one is appended to
    EngineStore::ReceiptRouteLog, whose batches go once every route in them went or moved on,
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
        bool promised = false;   //!< kept until its fate is known, never dropped to make room
        QString originIpcId;     //!< the sending session, the only one the receipt may reach
    };

    /*! How many routes without a promise the engine keeps. */
    static constexpr int DefaultBound = 4096;

    /*!
        Constructs the routes, kept in \a store (may be null): at most \a bound without a
        promise; each lives \a timeToLive milliseconds from when it was made.
    */
    explicit ReceiptRoutes(EngineStore *store, int bound = DefaultBound, qint64 timeToLive = 60 * 60 * 1000);

    /*! Reads the routes back from the store, those that ended before \a time aside; false on a bad record. */
    bool load(qint64 time);
    /*!
        Keeps \a route, made at \a time, for the delivery of \a messageId under \a receiptId;
        \a counter is the counter in the message id when MessageIds made it in this process,
        else 0. A delivery that has a route keeps it.
    */
    void record(Route route, const QString &messageId, const QString &receiptId, quint64 counter, qint64 time);
    /*!
        Returns the route of \a id, a receipt id or the message id of a delivery to \a receiver,
        or null, also when it ended before \a time. The route stays valid until the next change.
    */
    const Route *find(const QString &receiver, const QString &id, qint64 time) const;
    /*! Drops \a route, one find() returned: its receipt was passed on, or its message's fate is known. */
    void forget(const Route *route);

    /*! Returns how many promised routes of messages from \a originApplication are live. */
    int promisedBy(const QString &originApplication) const { return m_promised.value(originApplication); }
    /*! Returns when the next promised route ends (milliseconds since the epoch), or the largest qint64. */
    qint64 nextEnd() const;
    /*! Ends the promised routes whose time ran out by \a time; returns how many. */
    int endDue(qint64 time);

private:
    struct Slot : Route {
        QString messageId;    // empty where the receipt id follows from it
        QString receiptId;    // of a route of an earlier process; empty for this one's
        quint64 counter = 0;  // in the receipt id of a route of this process
        quint64 sequence = 0; // the route's age
        qint64 endsAt = 0;    // milliseconds since the epoch
        bool live = false;    // the slot holds a route; the sequence stays after it went
    };
    struct Loaded;
    // A receiver and the id of a message it was given.
    using MessageKey = QPair<QString, QString>;

    static bool readBatch(const QByteArray &batch, Loaded *loaded, quint64 *latest);
    // The next slot of the ring, its route aged out; the caller fills it and indexes it.
    Slot &newSlot(qint64 time);
    // Doubles the ring, whose every slot holds a promise.
    void grow();
    void insert(const QString &receiptId, Slot route, qint64 time);
    void index(Slot &slot, const QString &receiptId);
    const Slot *findSlot(const QString &receiptId) const;
    const Slot *findByMessage(const QString &receiver, const QString &messageId) const;
    // A route that aged out of the bound needs no removal entry in the log.
    void forget(Slot &slot, bool aged);
    QByteArray *batch();
    qint64 batchText(CborWriter &writer, const QString &text);
    void write(const Slot &slot, const QString &messageId);
    QString receiptIdOf(const Slot &slot) const;
    void writeRemoval(const Slot &slot);
    void dropAged(quint64 sequence);

    EngineStore *m_store;
    qint64 m_timeToLive;
    // In the order they were made, from m_cursor on once all are used: the oldest slot is the
    // next one filled.
    std::vector<Slot> m_slots;
    size_t m_used = 0;
    size_t m_cursor = 0;
    ReceiptRouteIndex m_byCounter;
    QHash<QString, int> m_earlier;
    // A receipt may also name the delivered message's id (what Session::sendReceipt() sends for a
    // kept message), from which the receipt id follows; for the routes of an engine that made
    // receipt ids otherwise: receiver and message id -> receipt id of the latest delivery.
    QHash<MessageKey, QString> m_receiptByMessage;
    QHash<QString, int> m_promised; // live promised routes by sending application
    int m_promisedLive = 0;
    // The ends of promised routes in the order they come, by receipt id (an entry whose route
    // went meanwhile is skipped).
    std::deque<std::pair<qint64, QString>> m_ends;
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
