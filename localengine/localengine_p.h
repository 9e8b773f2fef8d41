#ifndef KORVANE_LOCALENGINE_P_H
#define KORVANE_LOCALENGINE_P_H

#include "applicationregistry.h"
#include "engineerror.h"

#include <korvane/localengineoptions.h>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QTemporaryDir;
class XmppBaseMessage;

namespace Korvane {

class ChannelService;
class ClientConnection;
class LocalEngine;
class MessageRouter;

/*!
    \class Korvane::LocalEnginePrivate
    \internal
    \brief The engine's server side: accepting clients, registration, and routing each request
    to the service that answers it.

    Channel requests go to ChannelService, messages to MessageRouter; registration, the
    certificate demand, the account and the settings are answered here.
*/
class LocalEnginePrivate : public QObject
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

    /*! Returns the connection registered as \a applicationId that may receive messages, or null. */
    ClientConnection *deliverableConnection(const QString &applicationId) const;
    /*! Sends \a message to \a connection, filling in the IPC id and the application id. */
    bool send(ClientConnection *connection, XmppBaseMessage *message);
    /*! Sends \a message to \a applicationId if it is connected and registered. */
    bool sendToApplication(const QString &applicationId, XmppBaseMessage *message);

    /*! Returns the account's full JID. */
    QString accountJid() const { return options.accountJid; }
    /*! Returns the account's JID without resource. */
    QString bareAccountJid() const;
    /*! Returns whether \a applicationId is in the registry. */
    bool isKnownApplication(const QString &applicationId) const;

    void requestCertificates();
    int registeredCount() const { return m_registered.size(); }
    int clientCount() const { return m_connections.size(); }

    LocalEngine *q;
    LocalEngineOptions options;
    QString errorString;
    ApplicationRegistry registry;

private:
    struct Settings {
        bool wakeUp = false;
        bool usingNotificationUi = false;
        bool alert = false;
        bool nuiUpdate = false;
        QString iconPath;
    };

    void acceptConnections();
    void connectionClosed(ClientConnection *connection);
    void handleRequest(ClientConnection *connection, XmppBaseMessage *request);
    void refuse(ClientConnection *connection, const XmppBaseMessage &request, bool withStateMessage);

    void registerApplication(ClientConnection *connection, const QString &certificate);
    void unregister(ClientConnection *connection, int state, EngineProtocol::ErrorCode code);
    void sendConnectionState(ClientConnection *connection, int state, EngineProtocol::ErrorCode code);
    void registryChanged(const QStringList &applicationIds);
    void demandCertificate(ClientConnection *connection, bool suspend);

    void sendAccount(ClientConnection *connection, const XmppBaseMessage &request);
    void sendSettings(ClientConnection *connection, const XmppBaseMessage &request);
    void storeSettings(ClientConnection *connection, const XmppBaseMessage &request);
    QString storeIcon(const QString &applicationId, const QString &iconData);

    QLocalServer *m_server = nullptr;
    std::unique_ptr<QTemporaryDir> m_temporaryStateDirectory;
    QString m_stateDirectory;
    std::unique_ptr<ChannelService> m_channels;
    std::unique_ptr<MessageRouter> m_router;
    QList<ClientConnection *> m_connections;
    QHash<QString, ClientConnection *> m_registered;
    QHash<QString, Settings> m_settings;
};

} // namespace Korvane

#endif // KORVANE_LOCALENGINE_P_H
