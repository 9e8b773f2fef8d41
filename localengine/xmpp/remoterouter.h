#ifndef KORVANE_REMOTEROUTER_H
#define KORVANE_REMOTEROUTER_H

#include "engineerror.h"
#include "messagebackend.h"
#include "seenmessages.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <map>
#include <memory>

class XmppBaseMessage;
class XmppRemoveMessages;
class XmppSendMessage;

namespace Korvane {

class ClientConnection;
class EngineContext;
class EngineStore;
class MessageRouter;

/*!
    \class Korvane::RemoteRouter
    \internal
    \brief The engine's side of the link to other accounts: sends to another account through
    the backend, hands what arrives to the router, and maps receipts and refusals back to the
    application that sent the message (held for it like its local receipts).

    Local destinations never come here. A message with a maximum delay waits here, as a local
    one waits in the router, until it is due or a message without delay to the same destination
    takes it along; until it has been written to the server it can be cancelled. The engine
    tells its applications how the link is with the connection state of linkNotice(). With a
    store, every accepted message is kept in it, with its absolute expiry, until the server took
    it over or it failed, and the route of its receipt beside it; start() gives the kept ones to
    the backend again, so that a restart of the engine loses none.

    A route lives until its message's fate is known: its receipt, a refusal, its expiry before
    the server took it, its cancellation, or, once the server took it, the time-to-live of held
    messages without news; when it ends is kept with the route, so that after a restart it waits
    only what is left. Routes are never dropped to make room: a sending application has at most
    maximumHeldMessages of them, and a send beyond that is refused as a full queue. The time is
    read from the clock of the engine's options.
*/
class RemoteRouter : public QObject
{
    Q_OBJECT

public:
    /*!
        How long a numbered message that came before an earlier one of its sender is held back
        for the earlier one, in milliseconds; then the engine delivers what it has.
    */
    static constexpr qint64 ReorderWait = 10000;
    /*! The most messages of one sender held back for an earlier one. */
    static constexpr int MaximumHeldBack = 1000;

    /*!
        Constructs the remote side of \a engine, delivering through \a router, over \a backend,
        keeping accepted messages in \a store (may be null).
    */
    RemoteRouter(EngineContext *engine, MessageRouter *router, std::unique_ptr<MessageBackend> backend,
                 EngineStore *store = nullptr);
    ~RemoteRouter() override;

    /*!
        Gives the messages kept in the store to the backend again and starts the link; returns
        false, with errorString(), when its configuration is at fault.
    */
    bool start();
    QString errorString() const { return m_backend->errorString(); }
    MessageBackend *backend() const { return m_backend.get(); }

    /*! Returns whether \a receiverJid belongs to another account than the engine's. */
    bool isRemote(const QString &receiverJid) const;
    /*! Accepts a point-to-point \a request of \a sender for another account. */
    EngineError send(ClientConnection *sender, const XmppSendMessage &request);
    /*!
        Takes back the messages of \a sender named in \a request that the router did not remove
        and that have not been written to the server yet; marks them removed.
    */
    void cancel(ClientConnection *sender, XmppRemoveMessages *request);

    /*! Returns whether the link is up. */
    bool isOnline() const { return m_backend->linkState() == MessageBackend::LinkState::Online; }
    /*! Fills in the connection state and engine error code that tell applications how the link is. */
    void linkNotice(int *state, int *code) const;

Q_SIGNALS:
    /*! The link went up or down: registered applications are to get linkNotice(). */
    void linkChanged();
    /*! The server bound the account's full JID \a jid. */
    void accountBound(const QString &jid);

private:
    struct Route {
        QString originApplication;
        QString originRequestId;
        QString receiverApplication;
        QString peer; //!< the destination's bare JID: only it (or its server) may refuse
        bool wantsReceipt = false;
        quint64 serial = 0;
        bool written = false; //!< written to the server once, in this run or an earlier one
        qint64 endsAt = 0; //!< once the server took the message: when the route ends without news (kept with it)
        QString originIpcId; //!< the sending session: the only one its receipt or refusal reaches
    };
    // An accepted message as the store keeps it: the message, the send request's id, its place
    // in the acceptance order and when it is due.
    struct Kept {
        quint64 serial = 0;
        RemoteMessage message;
        QString originRequestId;
        QString originIpcId;
        qint64 dueAt = 0; //!< milliseconds since the epoch
    };

    void resendKept();
    void schedule(Kept &kept);
    void handOver(const RemoteMessage &message);
    void releaseWaiting(const QHash<QString, size_t> &ends);
    void onDue();
    void armDueTimer();
    void timeOut(const QString &messageId);
    // Hands \a notice, an outcome of the message of \a route, to the session that sent it.
    void pushOutcome(const Route &route, XmppBaseMessage *notice);
    void forget(const QString &messageId);
    void forgetRoute(const QString &messageId);
    void addRoute(const QString &messageId, const Route &route);
    void endRouteAt(const QString &messageId, qint64 endsAt);
    void onRoutesDue();
    void logEndedRoutes(int ended);
    void armRouteTimer();
    qint64 now() const;
    static QByteArray encode(const Kept &kept);
    static bool decode(const QString &id, const QByteArray &data, Kept *kept);
    static QByteArray encodeRoute(const Route &route);
    static bool decodeRoute(const QByteArray &data, Route *route);
    void onLinkState(MessageBackend::LinkState state);
    void onMessage(const RemoteMessage &message);
    void onReceipt(const QString &peerJid, const QString &messageId);
    void onHandedOver(const QString &messageId);
    void onWritten(const QString &messageId);
    void onFailed(const QString &messageId, const QString &peerJid, const QString &reason);

    // Numbered messages of one sender to one application of this account: the next number to
    // deliver, and those that came before it, by number.
    struct Stream {
        quint64 next = 1;
        std::map<quint64, RemoteMessage> heldBack;
        qint64 waitEndsAt = 0; //!< when the wait for the missing number ends
        bool gapLogged = false;
    };
    void number(Kept &kept);
    void loadOrder();
    void arrive(const RemoteMessage &message);
    void deliver(const RemoteMessage &message);
    void deliverInOrder(const QString &name, Stream &stream);
    void onReorderDue();
    void armReorderTimer();
    QString orderKey(QChar kind, const QString &name, const QString &id = QString()) const;

    EngineContext *m_engine;
    MessageRouter *m_router;
    std::unique_ptr<MessageBackend> m_backend;
    EngineStore *m_store;
    quint64 m_nextSerial = 1; //!< orders the kept messages as they were accepted
    bool m_wasOnline = false;
    QHash<QString, Route> m_routes;
    QHash<QString, int> m_routesPerSender; //!< by the sending application, against its bound
    //! The ends of the routes whose messages the server took, in the order they end (an entry
    //! whose route went meanwhile is skipped).
    std::deque<std::pair<qint64, QString>> m_routeEnds;
    QTimer m_routeTimer;
    std::function<qint64()> m_clock; //!< of the options; null for the system's
    std::deque<Kept> m_waiting; //!< held back for their maximum delay, in acceptance order
    QTimer m_dueTimer;
    SeenMessages m_seen; //!< ids of the messages with the engine's element that were accepted
    QHash<QString, quint64> m_sentSequences; //!< the last number given, per destination
    QHash<QString, Stream> m_streams; //!< by the sender's bare JID and the target application
    QTimer m_reorderTimer;
};

} // namespace Korvane

#endif // KORVANE_REMOTEROUTER_H
