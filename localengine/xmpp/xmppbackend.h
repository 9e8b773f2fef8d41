#ifndef KORVANE_XMPPBACKEND_H
#define KORVANE_XMPPBACKEND_H

#include "messagebackend.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <deque>
#include <limits>

class QXmppClient;
class QXmppElement;
class QXmppMessage;
class QXmppOutgoingClient;
class QXmppStanza;
class QSslSocket;

namespace Korvane {

class XmppRequestTracker;

/*!
    \class Korvane::XmppBackend
    \internal
    \brief The link to other accounts through the account's XMPP server, built on QXmpp.

    A message goes out as a chat message with its body and one element in the engine's own
    namespace that carries the application ids and the notification attributes; a receipt
    request and a receipt are the ones of XEP-0184 (XmppStanzas writes and reads all of them,
    XmppStanzaReader takes them from the stream). A message counts as handed over once the
    server has answered a ping sent after it: a server handles a stream's stanzas in order, and
    QXmpp 1.4 keeps the stream management acknowledgements to itself. A burst gets a ping after
    every few kilobytes, and only so many unconfirmed bytes are on the link at once, so that on a
    server that limits its clients' rate the answers keep coming and each confirms its share. The
    link counts as lost only when, with pings unanswered, neither an answer nor anything else
    came from the server and no written byte left the socket for the request time-out. What was
    not handed over when the link broke goes out again, under the same id, on the next
    connection.

    The backend reconnects by itself, waiting longer after each failed try (up to a cap), with a
    new QXmpp client each time (QXmpp's own reconnection and stream resumption are not used). A
    refused login and a TLS or configuration fault end the tries with a clear state.
*/
class XmppBackend : public MessageBackend
{
    Q_OBJECT

public:
    /*! How to reach the server and how long to wait. */
    struct Options {
        QString jid;          //!< the account, "user@domain" (a resource here is replaced by resource)
        QString password;
        QString host;         //!< empty: the JID's domain
        quint16 port = 5222;
        QString resource = QStringLiteral("engine");
        QString caFile;       //!< PEM certificates to trust besides the system's
        bool plainText = false; //!< no TLS; accepted only for a loopback host
        int requestTimeout = 30 * 1000;
        int reconnectMinimumDelay = 1000;
        int reconnectMaximumDelay = 60 * 1000;
        int maximumPending = 4096;
        int timeToLive = 60 * 60 * 1000; //!< how long a message may wait for the link
        int refusalLogInterval = 60 * 1000; //!< at most one line per sender this often for refusals
    };

    explicit XmppBackend(const Options &options, QObject *parent = nullptr);
    ~XmppBackend() override;

    void start() override;
    void stop() override;
    LinkState linkState() const override { return m_state; }
    QString errorString() const override { return m_errorString; }
    QString boundJid() const override { return m_boundJid; }
    bool send(const RemoteMessage &message) override;
    bool fits(const RemoteMessage &message) const override;
    void sendReceipt(const QString &peerJid, const QString &messageId) override;
    void refuse(const QString &peerJid, const QString &messageId, Refusal reason) override;
    int pendingCount() const override;
    bool cancel(const QString &messageId) override;

    /*! The request helper of the current connection (null while offline), for IQ users. */
    XmppRequestTracker *requests() const;
    /*! The account's JID without resource. */
    QString bareJid() const;

Q_SIGNALS:
    /*!
        The publish-subscribe \a service sent the item \a message of \a node, which it read in
        full. A resend or a replay of the last item brings it again: the engine drops the copies.
    */
    void channelEventReceived(const QString &service, const QString &node, const Korvane::RemoteMessage &message);
    /*! The publish-subscribe \a service deleted \a node. */
    void channelDeleted(const QString &service, const QString &node);

private:
    struct Outgoing {
        RemoteMessage message;
        bool isReceipt = false;
        bool written = false; //!< written on some connection: the server may have it
        qint64 expiresAt = 0; //!< milliseconds since the epoch
        quint64 sentAs = 0; //!< 0: not sent on this connection; otherwise its transmission number
        qint64 size = 0; //!< the bytes of its stanza as last sent
        QString receiptType = QStringLiteral("chat"); //!< a receipt's: the type of the message it confirms
    };
    //! The type of an arrived message that asked for a receipt and is not a chat message.
    struct ReceiptType {
        QString peerJid;
        QString messageId;
        QString type;
    };

    void connectNow();
    void dropClient();
    void setState(LinkState state, const QString &error = QString());
    void onConnected();
    void onDisconnected();
    void onError(int error);
    void onMessage(const QXmppMessage &message);
    void onReadPassEnded();
    void onArrived(const RemoteMessage &message);
    void onReceiptArrived(const QString &peerJid, const QString &messageId);
    void onChannelEvent(const QString &service, const QXmppElement &event);
    void rememberReceiptType(const RemoteMessage &message, const QString &type);
    void logRefusal(const QString &peerJid, const QString &why);
    void logRefusalCounts();
    void enqueue(Outgoing item);
    void transmitWaiting();
    void transmit(Outgoing &item, const QByteArray &data);
    void write(const QXmppStanza &stanza);
    void requestConfirmation();
    void sendConfirmationRequest();
    void confirmed(quint64 upTo);
    void noteProgress();
    void checkLiveness();
    qint64 socketOutputQueue() const;
    void expire();
    void scheduleExpiry();
    void fail(const QString &id, const QString &peer, const QString &reason);
    QString validate() const;

    Options m_options;
    LinkState m_state = LinkState::Offline;
    QString m_errorString;
    QString m_boundJid;
    QXmppClient *m_client = nullptr;
    QPointer<XmppRequestTracker> m_requests;
    bool m_running = false;
    bool m_loginRefused = false;
    bool m_tlsRefused = false;
    int m_delay = 0;
    QTimer m_reconnectTimer;
    QTimer m_expiryTimer;
    QTimer m_confirmationTimer;
    QTimer m_livenessTimer;
    qint64 m_expiryDue = 0; //!< when m_expiryTimer fires, in milliseconds since the epoch
    QPointer<QSslSocket> m_socket;
    QPointer<QXmppOutgoingClient> m_stream;
    QElapsedTimer m_clock;
    qint64 m_lastWrite = std::numeric_limits<qint64>::min() / 2; //!< nanoseconds on m_clock

    std::deque<Outgoing> m_outgoing;
    std::deque<ReceiptType> m_receiptTypes;
    QSet<QString> m_foreignPayloadNodes; //!< "service node" of the nodes with an item not ours
    //! Refusals of a sender since its last line: how many, and the reason of the last one.
    struct RefusalCount {
        int count = 0;
        QString why;
    };
    QHash<QString, RefusalCount> m_refusals; //!< by the sender's bare JID
    QTimer m_refusalLogTimer;
    quint64 m_transmissions = 0;
    quint64 m_requestedUpTo = 0; //!< the transmission number the last ping covers
    qint64 m_unrequestedBytes = 0; //!< written after the last ping
    qint64 m_unconfirmedBytes = 0; //!< written on this connection and not confirmed yet
    int m_confirmationsPending = 0; //!< pings sent and not answered
    qint64 m_lastProgress = 0; //!< milliseconds on m_clock: the server's last sign of life
    qint64 m_lastOutputQueue = -1; //!< bytes in the kernel's send queue at the last check
    bool m_signalledInPass = false; //!< a message, receipt or refusal was signalled in this read pass
};

} // namespace Korvane

#endif // KORVANE_XMPPBACKEND_H
