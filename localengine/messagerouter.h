#ifndef KORVANE_MESSAGEROUTER_H
#define KORVANE_MESSAGEROUTER_H

#include "engineerror.h"

#include "xmppnotificationmessage.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <vector>

class XmppPublishMessage;
class XmppReceiptMessage;
class XmppReceiveMessage;
class XmppRemoveMessages;
class XmppSendMessage;

namespace Korvane {

class ClientConnection;
class EngineContext;

/*!
    \class Korvane::MessageRouter
    \internal
    \brief Delivers point-to-point and channel messages, holding those that cannot go out yet.

    A message is held while its receiver is not connected, while its maximum delay has not
    passed (a later message to the same receiver takes it along), or, when it asks to wake the
    receiver up, until the receiver asks for its wake-up messages. Held messages are bounded per
    receiver in number and bytes and expire after the time-to-live, which the sender of a
    point-to-point message learns by a time-out notice. Wake-up messages stay after delivery
    until the receiver marks them consumed. Receipts, time-outs and cancellation results go to
    the very connection that sent the message, because request identifiers repeat across
    sessions.
*/
class MessageRouter : public QObject
{
    Q_OBJECT

public:
    /*! Constructs the router of \a engine. */
    explicit MessageRouter(EngineContext *engine);
    ~MessageRouter() override;

    /*! Accepts a point-to-point \a request from \a sender; returns what its reply reports. */
    EngineError send(ClientConnection *sender, const XmppSendMessage &request);
    /*! Delivers a channel message \a request from \a sender to each of \a subscribers. */
    void publish(ClientConnection *sender, const XmppPublishMessage &request, const QStringList &subscribers);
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

    /*! \a applicationId registered: deliver what waited for it (wake-up messages excepted). */
    void applicationAvailable(const QString &applicationId);
    /*! \a applicationId asked for its wake-up messages. */
    void deliverWakeUpMessages(const QString &applicationId);
    /*! \a applicationId unregistered: everything held for it is dropped. */
    void dropApplication(const QString &applicationId);

    /*!
        Accepts \a notification from the application \a senderApplication of another account's
        engine \a senderJid for \a target, with the rules of a local message. When
        \a remoteReceiptId is set, the receiver's receipt goes back as remoteReceipt().
    */
    EngineError acceptRemote(const QString &senderJid, const QString &senderApplication, const QString &target,
                             const XmppNotificationMessage::Notification &notification,
                             const QString &remoteReceiptId);

Q_SIGNALS:
    /*! The receiver confirmed the message \a messageId that came from the engine \a peerJid. */
    void remoteReceipt(const QString &peerJid, const QString &messageId);

private:
    struct Delivery {
        quint64 serial = 0;
        QString target;
        bool channelEvent = false;
        QString channelPath;
        QString senderApplication;
        XmppNotificationMessage::Notification notification;
        QString messageId;
        QString timestamp;
        QPointer<ClientConnection> origin;
        QString originRequestId;
        QString senderJid;       //!< another account's engine; empty for this account
        QString remoteReceiptId; //!< what a receipt confirms to that engine
        qint64 dueAt = 0;
        qint64 expiresAt = 0;
        qint64 bytes = 0;
        bool waitsForWakeUpRequest = false;
        bool delivered = false;
    };
    struct ReceiptRoute {
        QString receiver;
        QPointer<ClientConnection> origin;
        QString originRequestId;
        QString messageId;
        QString senderJid;
        QString remoteReceiptId;
    };

    //! Which held messages a flush sends: those whose delay has passed, or all.
    enum class Flush { Due, All };
    //! Whether a full queue is reported to the sender, or the message is dropped quietly.
    enum class Overflow { Report, Ignore };

    Delivery newDelivery(ClientConnection *sender, const XmppNotificationMessage &request) const;
    EngineError enqueue(Delivery delivery, Overflow overflow);
    bool mayGoOut(const Delivery &delivery, Flush which) const;
    void flush(const QString &target, Flush which);
    bool deliver(Delivery &delivery);
    static QString receiptKey(const QString &receiver, const QString &messageId);
    void forgetReceipt(const QString &receiptId);
    void onTimer();
    void reschedule();
    int heldCount(const QString &target, qint64 *bytes) const;

    EngineContext *m_engine;
    std::vector<Delivery> m_held;
    QHash<QString, ReceiptRoute> m_receipts;
    // A receipt may also name the delivered message's id (what Session::sendReceipt() sends for a
    // kept message): receiver and message id -> receipt id of the latest delivery.
    QHash<QString, QString> m_receiptByMessage;
    QQueue<QString> m_receiptOrder;
    QElapsedTimer m_clock;
    QTimer m_timer;
    quint64 m_nextSerial = 1;
};

} // namespace Korvane

#endif // KORVANE_MESSAGEROUTER_H
