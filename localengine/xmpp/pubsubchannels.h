#ifndef KORVANE_PUBSUBCHANNELS_H
#define KORVANE_PUBSUBCHANNELS_H

#include "engineerror.h"
#include "pubsubnodes.h"
#include "pubsubservice.h"
#include "remotemessage.h"
#include "seenmessages.h"
#include "xmppbasemessage.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

class QDomElement;
class QXmppElement;

namespace Korvane {

class ClientConnection;
class EngineContext;
class EngineStore;
class MessageRouter;
class XmppBackend;

/*!
    \class Korvane::PubSubChannels
    \internal
    \brief Channels on the account's publish-subscribe service (XEP-0060), so that applications
    of different accounts share them: create, delete, subscribe, unsubscribe, publish and the
    events, each one the XEP-0060 use case.

    The server keeps flat nodes, one subscription per account and node, and affiliations per
    account. The engine keeps the rest, in its store: which of its applications subscribed to
    which node (it fans each event out to them), and for the nodes its applications created the
    rights of each of its applications, checked with the rules of the engine's own channels
    before anything goes to the server. The tree is made of the nodes' paths; a collection is a
    node marked as one by its payload type. Replies come when the server has answered; a server
    error passes through as the XMPP error it is.

    The requests go through PubSubService, built by PubSubPayloads and NodeConfigurationForm;
    what the engine knows of the nodes is PubSubNodes'.
*/
class PubSubChannels : public QObject
{
    Q_OBJECT

public:
    /*!
        Serves channels of \a engine on \a service through \a backend, delivering through
        \a router and keeping what the engine knows of them in \a store (may be null).
    */
    PubSubChannels(EngineContext *engine, MessageRouter *router, XmppBackend *backend, const QString &service,
                   EngineStore *store);
    ~PubSubChannels() override;

    /*!
        Takes the channel \a request of \a connection (publish included) and answers it once the
        server has; returns false when \a request is not a channel request.
    */
    bool handle(ClientConnection *connection, const XmppBaseMessage &request);

private:
    //! Fills in the engine's \a reply from the server's \a answer (null when answered locally).
    using Reply = std::function<void(XmppBaseMessage *reply, const QDomElement &answer)>;
    //! Answers one request, once: with \a error, or with the reply \a fill makes.
    using Respond = std::function<void(const EngineError &error, const Reply &fill, const QDomElement &answer)>;

    void create(ClientConnection *connection, const XmppBaseMessage &request);
    void remove(ClientConnection *connection, const XmppBaseMessage &request);
    void subscribe(ClientConnection *connection, const XmppBaseMessage &request);
    void unsubscribe(ClientConnection *connection, const XmppBaseMessage &request);
    void publish(ClientConnection *connection, const XmppBaseMessage &request);
    void subscriptions(ClientConnection *connection, const XmppBaseMessage &request);
    void discover(ClientConnection *connection, const XmppBaseMessage &request);
    void configuration(ClientConnection *connection, const XmppBaseMessage &request);
    void affiliations(ClientConnection *connection, const XmppBaseMessage &request);
    void subscribers(ClientConnection *connection, const XmppBaseMessage &request);
    void modifyAffiliations(ClientConnection *connection, const XmppBaseMessage &request);

    /*! Returns what answers \a request of \a connection later, when the connection is still there. */
    Respond responder(ClientConnection *connection, const XmppBaseMessage &request);
    /*!
        Sends an IQ (a set when \a set) with \a payload to the service, then answers through
        \a respond: the server's error, or \a fill's reply.
    */
    void ask(const Respond &respond, bool set, const QXmppElement &payload, const Reply &fill);
    /*! Sends \a connection (null: nothing is sent) the reply to its request of \a requestType. */
    void reply(ClientConnection *connection, XmppBaseMessage::XmppMessageType requestType, const QString &messageId,
               const EngineError &error, const Reply &fill, const QDomElement &answer);
    /*! Answers \a request of \a connection at once, within its read pass. */
    void answer(ClientConnection *connection, const XmppBaseMessage &request, const EngineError &error,
                const Reply &fill = {});
    void notifySubscription(const QString &applicationId, const QString &path, const QString &subscription);

    /*! The application id of this account that \a entry names ("id" or "<bare JID>/id"), or empty. */
    QString ownApplication(const QString &entry) const;
    /*! Forgets \a path (deleted): every subscribed application of this account gets 10. */
    void forget(const QString &path);

    /*! Makes the applications waiting for approval on \a path subscribed (the server delivers there). */
    void approved(const QString &path);

    void onEvent(const QString &service, const QString &node, const RemoteMessage &message);
    void onDeleted(const QString &service, const QString &node);

    EngineContext *m_engine;
    MessageRouter *m_router;
    XmppBackend *m_backend;
    PubSubService m_service;
    PubSubNodes m_nodes;
    SeenMessages m_seen; //!< ids of the items handed to subscribers, per service and node
    //! node -> this account's applications whose subscription waits for the owner's approval
    //! (kept in memory only: a later subscribe asks the server again)
    QHash<QString, QSet<QString>> m_pending;
};

} // namespace Korvane

#endif // KORVANE_PUBSUBCHANNELS_H
