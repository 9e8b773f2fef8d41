#ifndef KORVANE_PUBSUBCHANNELS_H
#define KORVANE_PUBSUBCHANNELS_H

#include "engineerror.h"
#include "remotemessage.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

#include <QDomElement>
class QXmppElement;
class XmppBaseMessage;

namespace Korvane {

class ClientConnection;
class EngineContext;
class MessageRouter;
class XmppBackend;

/*!
    \class Korvane::PubSubChannels
    \internal
    \brief Channels on the account's publish-subscribe service (XEP-0060), so that applications
    of different accounts share them: create, delete, subscribe, unsubscribe, publish and the
    events, each one the XEP-0060 use case.

    The server keeps one subscription per account and node; the engine keeps which of its own
    applications subscribed, and fans each event out to them. Replies come when the server has
    answered; a server error passes through as the XMPP error it is.
*/
class PubSubChannels : public QObject
{
    Q_OBJECT

public:
    /*! Serves channels of \a engine on \a service through \a backend, delivering through \a router. */
    PubSubChannels(EngineContext *engine, MessageRouter *router, XmppBackend *backend, const QString &service);
    ~PubSubChannels() override;

    /*!
        Takes the channel \a request of \a connection (publish included) and answers it once the
        server has; returns false when \a request is not a channel request.
    */
    bool handle(ClientConnection *connection, const XmppBaseMessage &request);


private:
    //! Fills in the engine's \a reply from the server's \a answer (null when answered locally).
    using Reply = std::function<void(XmppBaseMessage *reply, const QDomElement &answer)>;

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
    /*! The owner's affiliations set for the accounts among \a affiliations (JID -> text). */
    QXmppElement affiliationsPayload(const QString &path, const QMap<QString, QString> &affiliations) const;

    //! The outcome of a request: its error (none on success) and the server's answer, if any.
    using Done = std::function<void(const EngineError &error, const QDomElement &answer)>;
    /*! Sends an IQ (a set when \a set) with \a payload to the service; \a done follows once. */
    void request(bool set, const QXmppElement &payload, const Done &done);
    /*!
        Sends an IQ (a set when \a set) with \a payload to the service, then answers \a request
        of \a connection with its reply type: the server's error, or \a fill's reply, after which
        \a afterReply runs.
    */
    void ask(ClientConnection *connection, const XmppBaseMessage &request, bool set, const QXmppElement &payload,
             const Reply &fill, const std::function<void()> &afterReply = {});
    void answer(ClientConnection *connection, const XmppBaseMessage &request, const EngineError &error,
                const Reply &fill = {}, const QDomElement &serverAnswer = QDomElement());
    void notifySubscription(const QString &applicationId, const QString &path, const QString &subscription);

    void onEvent(const QString &service, const QString &node, const RemoteMessage &message);
    void onDeleted(const QString &service, const QString &node);

    EngineContext *m_engine;
    MessageRouter *m_router;
    XmppBackend *m_backend;
    QString m_service;
    //! node -> this account's applications subscribed to it
    QHash<QString, QSet<QString>> m_subscribers;
};

} // namespace Korvane

#endif // KORVANE_PUBSUBCHANNELS_H
