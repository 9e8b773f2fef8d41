#ifndef KORVANE_MESSAGEROUTER_H
#define KORVANE_MESSAGEROUTER_H

#include "engineerror.h"
#include "enginestore.h"
#include "helddelivery.h"
#include "receiptroutes.h"

#include "xmppnotificationmessage.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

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
    the sending session (its IPC id) and its request id: a reconnection of that session gets them,
    and another session of the application, whose request ids may be the same, never does.

    Where each receipt goes back to is kept by ReceiptRoutes, from the first write of the
    message on. With a store, every change is written to it, and the queues and receipt routes
    are read back from it when the router is made.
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
    /*!
        Returns an error (1) when \a request from \a sender holds a field the receiving library
        could not represent (see MessageLimits); send() checks it itself.
    */
    static EngineError checkFields(const ClientConnection *sender, const XmppNotificationMessage &request);
    /*! Delivers a channel message \a request from \a sender to each of \a subscribers. */
    void publish(ClientConnection *sender, const XmppPublishMessage &request, const QStringList &subscribers);
    /*! Holds the notice \a message for \a applicationId and delivers it like a message. */
    void pushNotice(const QString &applicationId, const XmppBaseMessage &message);
    /*!
        Holds the notice \a message, an outcome of a request of the session \a ipcId of
        \a applicationId, for that session alone: it is dropped when another session of the
        application registers first. An empty \a ipcId makes it a notice for any session.
    */
    void pushNotice(const QString &applicationId, const QString &ipcId, const XmppBaseMessage &message);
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
        goes back as remoteReceipt(). When \a remoteMessageId is set, a point-to-point message
        that expires before its receiver took it is reported as remoteExpired(). Arrivals come
        outside a client's read pass: the caller ends them with EngineContext::writeOut(), once
        for all it accepted.
    */
    EngineError acceptRemote(const QString &senderJid, const QString &senderApplication, const QString &target,
                             const XmppNotificationMessage::Notification &notification,
                             const QString &remoteReceiptId, const QString &channelPath = QString(),
                             const QString &remoteMessageId = QString());

    /*! \a connection acknowledged frames: what they carried leaves the engine's care. */
    void acknowledged(ClientConnection *connection);
    /*! \a connection has room again for what waits for its application. */
    void drained(ClientConnection *connection);

Q_SIGNALS:
    /*! The receiver confirmed the message \a messageId that came from the engine \a peerJid. */
    void remoteReceipt(const QString &peerJid, const QString &messageId);
    /*! The message \a messageId from the engine \a peerJid expired before its receiver took it. */
    void remoteExpired(const QString &peerJid, const QString &messageId);

private:
    using Kind = HeldDelivery::Kind;

    // What waits for one application, and where flush() and acknowledged() left off in it.
    struct Queue {
        std::deque<HeldDelivery> entries;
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
    //! Whether a full queue is reported to the sender, or the message is dropped quietly.
    enum class Overflow { Report, Ignore };

    HeldDelivery newDelivery(ClientConnection *sender, const XmppNotificationMessage &request) const;
    EngineError enqueue(HeldDelivery delivery, Overflow overflow,
                        EngineStore::Durability durability = EngineStore::BeforeOutput, quint64 *serial = nullptr);
    bool isInFlight(const HeldDelivery &delivery) const;
    // Drops from \a queue the outcomes for sessions other than the one now registered.
    void dropOutcomesOfEndedSessions(const QString &applicationId, Queue &queue);
    bool mayGoOut(const HeldDelivery &delivery) const;
    void flush(const QString &target);
    void flush(const QString &target, Queue &queue);
    void flush(Queue &queue, ClientConnection *connection, qint64 time);
    // Entries of \a queue were erased or may go out again.
    void unsettle(Queue &queue);
    // Entries of \a queue were erased or its connection changed: the stretch in flight is not
    // known until the next acknowledgement.
    void reshaped(Queue &queue);
    bool deliver(HeldDelivery &delivery, ClientConnection *connection, qint64 time);
    qint64 now() const;
    const QString &bareAccountJid();
    // Whether \a originApplication may have one more receipt route that is a promise.
    bool hasRoomForPromise(const QString &originApplication);
    void endRoutes(qint64 time);
    // \a delivery leaves the engine's care undelivered: its route, if it was written, goes.
    void endRouteOf(const HeldDelivery &delivery);
    void onTimer();
    void reschedule();
    // Sets the timer to fire at \a due, \a time being now.
    void arm(qint64 due, qint64 time);
    void timeOut(const HeldDelivery &delivery);
    void persist(const HeldDelivery &delivery, EngineStore::Novelty novelty = EngineStore::MayExist,
                 EngineStore::Durability durability = EngineStore::BeforeOutput);
    // Takes a delivery out of its queue's byte count and out of the store.
    void drop(Queue &queue, const HeldDelivery &delivery);
    void forget(const HeldDelivery &delivery);
    QByteArray encodeHeld(quint64 serial) const;

    EngineContext *m_engine;
    EngineStore *m_store;
    QString m_accountJid;     // of the options, when m_bareAccountJid was made from it
    QString m_bareAccountJid;
    QString m_droppedFor; // the ended session whose outcomes were last dropped, logged once
    QHash<QString, Queue> m_queues;
    // The queue of every held delivery, by serial number, so that a commit finds each record it
    // writes without looking through every queue. Removed when the delivery is forgotten.
    QHash<quint64, QString> m_queueOfSerial;
    std::function<qint64()> m_clock; // of the options; null for the system's
    ReceiptRoutes m_routes;
    QTimer m_timer;
    qint64 m_timerDue = 0; // when m_timer fires, while it is active (milliseconds since the epoch)
    quint64 m_nextSerial = 1;
    // Bumped by unsettle(): a flush() that saw it change keeps no settled count.
    quint64 m_unsettles = 0;
};

} // namespace Korvane

#endif // KORVANE_MESSAGEROUTER_H
