#ifndef KORVANE_LOCALENGINE_P_H
#define KORVANE_LOCALENGINE_P_H

#include "applicationregistry.h"
#include "enginecontext.h"
#include "enginestore.h"

#include <korvane/localengineoptions.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class QLocalServer;
class QTemporaryDir;
class XmppBaseMessage;

namespace Korvane {

class ChannelService;
class ClientConnection;
class EngineStore;
class LocalEngine;
class MessageRouter;
class Registrar;
class PubSubChannels;
class RemoteRouter;
class SettingsService;

/*!
    \class Korvane::LocalEnginePrivate
    \internal
    \brief The engine's server side: accepting clients and checking their peers, and handing
    each request to the service that answers it.

    Registration and the certificate demand are Registrar's, the settings SettingsService's,
    channel requests ChannelService's and messages MessageRouter's; they reach the engine
    through EngineContext. A request of a connection that is not registered is refused here.
*/
class LocalEnginePrivate : public QObject, public EngineContext
{
    Q_OBJECT

public:
    /*! Constructs the private part of \a engine with \a options. */
    LocalEnginePrivate(LocalEngine *engine, const LocalEngineOptions &options);
    ~LocalEnginePrivate() override;

    bool start();
    //! Opens the configured registry file unless it is the one already open.
    bool ensureRegistry();
    void stop();
    bool isRunning() const { return m_server != nullptr; }
    QString fullServerName() const;

    void requestCertificates();
    int registeredCount() const;
    int clientCount() const { return m_connections.size(); }

    const LocalEngineOptions &options() const override { return m_options; }
    //! Replaces the options; only while the engine is stopped.
    void setOptions(const LocalEngineOptions &options) { m_options = options; }
    bool isKnownApplication(const QString &applicationId) const override;
    bool isDeliverable(const QString &applicationId) const override;
    bool sendToApplication(const QString &applicationId, XmppBaseMessage *message) override;
    bool send(ClientConnection *connection, XmppBaseMessage *message,
              ClientConnection::Frame frame = ClientConnection::Frame::Reply) override;
    ClientConnection *deliverableConnection(const QString &applicationId) const override;
    void writeOut() override;

    LocalEngine *q;
    QString errorString;
    ApplicationRegistry registry;

private:
    bool prepareStateDirectory();
    //! Creates the server, lets \a open make it listen, and sets up the services around it.
    bool listen(const std::function<bool(QLocalServer *)> &open);
    void closeServer();
    void acceptConnections();
    void connectionClosed(ClientConnection *connection);
    void handleRequest(ClientConnection *connection, XmppBaseMessage *request);
    void refuse(ClientConnection *connection, const XmppBaseMessage &request);
    void sendSettings(ClientConnection *connection, const XmppBaseMessage &request);
    bool startRemote();
    void sendLinkNotice(ClientConnection *connection);
    void commit(EngineStore::Scope scope = EngineStore::Due);
    void releaseHeldOutput();
    //! Holds \a connection's output from now on until \a serial is settled.
    void holdFrom(ClientConnection *connection, quint64 serial);

    LocalEngineOptions m_options;
    QLocalServer *m_server = nullptr;
    bool m_adoptedSocket = false; // serving on a socket handed over: its file stays
    std::unique_ptr<QTemporaryDir> m_temporaryStateDirectory;
    QString m_stateDirectory;
    std::unique_ptr<EngineStore> m_store;
    bool m_storeFailing = false; // the last commit failed: sends are refused until one succeeds
    qint64 m_partialBytes = 0;  // of the partial frames of all clients
    QTimer m_commitTimer;       // commits what may wait (removals, held-back messages) a little later
    std::unique_ptr<Registrar> m_registrar;
    std::unique_ptr<SettingsService> m_settings;
    std::unique_ptr<ChannelService> m_channels;
    std::unique_ptr<MessageRouter> m_router;
    std::unique_ptr<RemoteRouter> m_remote; //!< the link to other accounts, in XMPP mode only
    std::unique_ptr<PubSubChannels> m_pubsub; //!< channels on the server, when a service is set
    QList<ClientConnection *> m_connections;
    // The connections that queued output since the last writeOut(), and those holding replies:
    // a pass walks these, not every client.
    ClientConnection::OutputList m_pendingOutput;
    std::vector<ClientConnection *> m_holding;
    std::vector<ClientConnection *> m_releasing; // m_holding while releaseHeldOutput() walks it
};

} // namespace Korvane

#endif // KORVANE_LOCALENGINE_P_H
