#ifndef KORVANE_MESSAGEROUTER_H
#define KORVANE_MESSAGEROUTER_H

#include "engineerror.h"
#include "enginestore.h"
#include "receiptrouteindex.h"

#include "xmppnotificationmessage.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <vector>

class CborWriter;
class XmppBaseMessage;
class XmppPublishMessage;
class XmppReceiptMessage;
class XmppRemoveMessages;
class XmppSendMessage;

namespace Korvane {

class ClientConnection;
class EngineContext;

/*!
    \class Korvane::MessageRouter
    \internal
    \brief Delivers point-to-point and channel messages and the notices for them, and keeps each
    in its care until the receiving library acknowledged it.

    Everything pushed to an application (messages, channel messages, receipts, time-outs and
    channel notices) waits in that application's held queue, in arrival order, and is written
    while the receiver's connection has room; it leaves the queue only when the receiving
    library acknowledged the frame that carried it. Written but unacknowledged items are
    written again, in order and with the same message id, when the application next registers.

    A message is also held while its maximum delay has not passed (a later message to the same
    receiver takes it along), or, when it asks to wake the receiver up, until the receiver asks
    for its wake-up messages. Queues are bounded per receiver in number and bytes; a send to a
    full queue is refused. Held messages expire after the time-to-live, which the sender of a
    point-to-point message learns by a time-out notice. Wake-up messages stay after delivery
    until the receiver marks them consumed. Receipts, time-outs and cancellations are keyed by
    the sending application and its request id, so a new session of the sender takes them over.

    With a store, every change is written to it, and the queues and receipt routes are read back
    from it when the router is made.
*/
class MessageRouter : public QObject
{
    Q_OBJECT

public:
    /*! Constructs the router of \a engine, keeping its state in \a store (may be null). */
    MessageRouter(EngineContext *engine, EngineStore *store);
    ~MessageRouter() override;

    /*! Reads the held items and receipt routes back from the store; false on a bad record. */
    bool load();

    /*!
        Accepts a point-to-point \a request from \a sender; returns what its reply reports. The
        message is stored as EngineStore::Deferrable under the serial number set in \a serial:
        the reply must wait until EngineStore::isPendingHeld() is false for it.
    */
    EngineError send(ClientConnection *sender, const XmppSendMessage &request, quint64 *serial);
    /*! Delivers a channel message \a request from \a sender to each of \a subscribers. */
    void publish(ClientConnection *sender, const XmppPublishMessage &request, const QStringList &subscribers);
    /*! Holds the notice \a message for \a applicationId and delivers it like a message. */
    void pushNotice(const QString &applicationId, const XmppBaseMessage &message);
    /*!
        Passes the receipt \a request of \a receiver on to the sender of the message. The
        request names the delivery's receipt id or the delivered message's id; only the
        receiver may confirm a message, and only once.
    */
    void receipt(ClientConnection *receiver, const XmppReceiptMessage &request);
    /*! Removes the held messages of \a sender named in \a request; fills in what was removed. */
    void cancel(ClientConnection *sender, XmppRemoveMessages *request);
    /*! Drops what is held for \a applicationId under the message ids \a messageIds. */
    void consume(const QString &applicationId, const QStringList &messageIds);

    /*!
        \a applicationId registered: deliver what waited for it (wake-up messages excepted),
        first what an earlier connection was written and did not acknowledge.
    */
    void applicationAvailable(const QString &applicationId);
    /*! \a applicationId asked for its wake-up messages. */
    void deliverWakeUpMessages(const QString &applicationId);
    /*! \a applicationId unregistered: everything held for it is dropped. */
    void dropApplication(const QString &applicationId);

    /*!
        Accepts \a notification from the application \a senderApplication of another account's
        engine \a senderJid for \a target, with the rules of a local message; a channel message of
        \a channelPath when that is set. When \a remoteReceiptId is set, the receiver's receipt
        goes back as remoteReceipt(). Arrivals come outside a client's read pass: the caller
        ends them with EngineContext::writeOut(), once for all it accepted.
    */
    EngineError acceptRemote(const QString &senderJid, const QString &senderApplication, const QString &target,
                             const XmppNotificationMessage::Notification &notification,
                             const QString &remoteReceiptId, const QString &channelPath = QString());

    /*! \a connection acknowledged frames: what they carried leaves the engine's care. */
    void acknowledged(ClientConnection *connection);
    /*! \a connection has room again for what waits for its application. */
    void drained(ClientConnection *connection);

Q_SIGNALS:
    /*! The receiver confirmed the message \a messageId that came from the engine \a peerJid. */
    void remoteReceipt(const QString &peerJid, const QString &messageId);

private:
    enum class Kind { Message, ChannelMessage, Notice };

    struct Delivery {
        quint64 serial = 0;
        QString target;
        Kind kind = Kind::Message;
        QString channelPath;
        QString senderApplication;
        XmppNotificationMessage::Notification notification;
        QString messageId;
        quint64 counter = 0; // in the message id, when this engine run made it
        QString receiptId;
        QString timestamp;
        QString originApplication;
        QString originRequestId;
        QString senderJid;       //!< another account's engine; empty for this account
        QString remoteReceiptId; //!< what a receipt confirms to that engine
        QByteArray notice; // the encoded notice of Kind::Notice
        qint64 dueAt = 0;     // milliseconds since the epoch
        qint64 expiresAt = 0; // milliseconds since the epoch
        qint64 bytes = 0;
        bool waitsForWakeUpRequest = false;
        bool delivered = false; // acknowledged once; only kept wake-up messages stay after it
        // In flight: written on the connection with this serial as the frame with this number.
        quint64 connection = 0;
        qint64 frame = 0;
    };
    struct ReceiptRoute {
        QString receiver;
        QString originApplication;
        QString originRequestId;
        QString messageId; // empty where the receipt id follows from it
        QString senderJid;
        QString remoteReceiptId;
        QString receiptId;    // of a route of an earlier engine run; empty for this run's
        quint64 counter = 0;  // in the receipt id of a route of this run
        quint64 sequence = 0; // the route's age
        bool live = false;    // the slot holds a route; the sequence stays after it went
    };
    // What waits for one application, and where flush() and acknowledged() left off in it.
    struct Queue {
        std::deque<Delivery> entries;
        qint64 bytes = 0;
        // How many leading entries flush() found in flight or held back.
        size_t settled = 0;
        // How many leading entries hold everything in flight on its connection; Unknown until
        // the next acknowledgement after the queue's shape changed.
        size_t inFlightEnd = Unknown;
        static constexpr size_t Unknown = size_t(-1);
        // Whether the frames in flight follow the queue's order; not so once kept wake-up
        // messages went out again behind later ones, until nothing is in flight.
        bool framesInOrder = true;
    };
    // A receiver and the id of a message it was given.
    using MessageKey = QPair<QString, QString>;

    //! Whether a full queue is reported to the sender, or the message is dropped quietly.
    enum class Overflow { Report, Ignore };

    Delivery newDelivery(ClientConnection *sender, const XmppNotificationMessage &request) const;
    EngineError enqueue(Delivery delivery, Overflow overflow,
                        EngineStore::Durability durability = EngineStore::BeforeOutput, quint64 *serial = nullptr);
    bool isInFlight(const Delivery &delivery) const;
    ReceiptRoute *findRoute(const QString &receiptId);
    ReceiptRoute *findRouteByMessage(const QString &receiver, const QString &messageId);
    // A route that aged out of the bound needs no removal entry in the log.
    void forgetRoute(ReceiptRoute &route, bool aged = false);
    bool loadRoutes();
    // The next slot of the ring, its route aged out; the caller fills it and indexes it.
    ReceiptRoute &newRouteSlot();
    void insertRoute(const QString &receiptId, ReceiptRoute route);
    void indexRoute(ReceiptRoute &route, const QString &receiptId);
    QByteArray *routeBatch();
    qint64 batchText(CborWriter &writer, const QString &text);
    void writeRoute(const ReceiptRoute &route, const QString &messageId);
    void writeRouteRemoval(const ReceiptRoute &route);
    void dropAgedRoutes(quint64 sequence);
    bool mayGoOut(const Delivery &delivery) const;
    void flush(const QString &target);
    void flush(const QString &target, Queue &queue);
    void flush(Queue &queue, ClientConnection *connection, qint64 time);
    // Entries of \a queue were erased or may go out again.
    void unsettle(Queue &queue);
    // Entries of \a queue were erased or its connection changed: the stretch in flight is not
    // known until the next acknowledgement.
    void reshaped(Queue &queue);
    bool deliver(Delivery &delivery, ClientConnection *connection);
    void onTimer();
    void reschedule();
    // Sets the timer to fire at \a due, \a time being now.
    void arm(qint64 due, qint64 time);
    void timeOut(const Delivery &delivery);
    void persist(const Delivery &delivery, EngineStore::Novelty novelty = EngineStore::MayExist,
                 EngineStore::Durability durability = EngineStore::BeforeOutput);
    // Takes a delivery out of its queue's byte count and out of the store.
    void drop(Queue &queue, const Delivery &delivery);
    void forget(const Delivery &delivery);
    void addReceiptRoute(const Delivery &delivery);
    QByteArray encodeHeld(quint64 serial) const;
    template<typename D, typename Visit>
    static void forEachField(D &delivery, Visit visit);
    static QByteArray encode(const Delivery &delivery);
    static bool decode(const QByteArray &data, Delivery *delivery);

    EngineContext *m_engine;
    EngineStore *m_store;
    QString m_bareAccountJid; // of the options, fixed while the engine runs
    QHash<QString, Queue> m_queues;
    // The routes of the latest deliveries, in a ring in the order they were made: the oldest
    // slot is the next one filled. The routes this engine run made are found by the counter in
    // their receipt id, those of earlier runs by their receipt id.
    std::vector<ReceiptRoute> m_routes;
    quint64 m_routeInsertions = 0;
    ReceiptRouteIndex m_routesByCounter;
    QHash<QString, int> m_earlierRoutes;
    // A receipt may also name the delivered message's id (what Session::sendReceipt() sends for a
    // kept message), from which the receipt id follows; for the routes of an engine that made
    // receipt ids otherwise: receiver and message id -> receipt id of the latest delivery.
    QHash<MessageKey, QString> m_receiptByMessage;
    quint64 m_nextRouteSequence = 1; // the age of a route
    // The batches of EngineStore::ReceiptRouteLog in the file or waiting for the commit, oldest
    // first, with the latest route sequence when each was last written to.
    std::deque<std::pair<quint64, quint64>> m_routeBatches;
    quint64 m_routeBatch = 0; // the latest batch's number
    // The texts the latest batch defined, with their numbers: what its routes name by number.
    std::vector<std::pair<QString, qint64>> m_batchTexts;
    QTimer m_timer;
    qint64 m_timerDue = 0; // when m_timer fires, while it is active (milliseconds since the epoch)
    quint64 m_nextSerial = 1;
    // Bumped by unsettle(): a flush() that saw it change keeps no settled count.
    quint64 m_unsettles = 0;
};

} // namespace Korvane

#endif // KORVANE_MESSAGEROUTER_H
