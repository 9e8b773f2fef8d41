/*
 * Runs the engine's local server: it accepts clients of the same user, ties each to an application
 * by its certificate and answers their requests. A connection starts unregistered;
 * registerApplication() enters it in m_registered, and handleRequest() then passes its requests to
 * the router, the channels or the settings kept here. A registry change suspends a connection
 * until it shows a valid certificate again. m_connections holds the open connections, m_registered
 * at most one for each application. start() creates the server and both services, and stop() takes
 * them down.
 */
#include "localengine_p.h"

#include "channelservice.h"
#include "clientconnection.h"
#include "messagerouter.h"

#include <korvane/localengine.h>

#include "xmppaccountmessage.h"
#include "xmppcertificaterequest.h"
#include "xmppchannelconfigurationresponsemessage.h"
#include "xmppchannelsubscriptionresponsemessage.h"
#include "xmppconnectionmessage.h"
#include "xmppconsumedmessage.h"
#include "xmppgetsettingsmessage.h"
#include "xmppgetwakeupmessages.h"
#include "xmpppublishmessage.h"
#include "xmppreceiptmessage.h"
#include "xmppregistermessage.h"
#include "xmppremovemessages.h"
#include "xmppsendmessage.h"
#include "xmppsettingsmessage.h"

#include "messagecodec.h"
#include "messageschema.h"
#include "peercheck.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSaveFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace Korvane {

namespace {

// How long start() waits to learn whether another engine serves the name.
constexpr int ProbeTimeout = 200;

} // namespace

LocalEnginePrivate::LocalEnginePrivate(LocalEngine *engine, const LocalEngineOptions &engineOptions)
    : q(engine)
    , options(engineOptions)
{
    // Connected for the whole life of the object, so registry changes are also seen while the
    // server is stopped; m_registered is empty then and nothing happens.
    connect(&registry, &ApplicationRegistry::changed, this, &LocalEnginePrivate::registryChanged);
}

LocalEnginePrivate::~LocalEnginePrivate()
{
    stop();
}

bool LocalEnginePrivate::ensureRegistry()
{
    // Without a registry file the registry is used as it stands. A file that is already open is
    // not opened again; the names are compared as absolute paths, so a relative option matches
    // too.
    if (options.registryFile.isEmpty()
        || registry.fileName() == QFileInfo(options.registryFile).absoluteFilePath())
        return true;
    if (registry.open(options.registryFile))
        return true;
    errorString = registry.errorString();
    return false;
}

bool LocalEnginePrivate::start()
{
    // m_server is set only while the engine runs, so a second start() succeeds and changes
    // nothing.
    if (m_server)
        return true;
    errorString.clear();
    if (options.serverName.isEmpty()) {
        errorString = tr("No server name");
        return false;
    }
    // The registry may already hold applications added before the start.
    if (!ensureRegistry())
        return false;

    // Without a configured directory the state lives in a temporary one, which is deleted with its
    // content when stop() resets the pointer.
    if (options.stateDirectory.isEmpty()) {
        m_temporaryStateDirectory = std::make_unique<QTemporaryDir>();
        if (!m_temporaryStateDirectory->isValid()) {
            errorString = tr("Cannot create a state directory: %1").arg(m_temporaryStateDirectory->errorString());
            m_temporaryStateDirectory.reset();
            return false;
        }
        m_stateDirectory = m_temporaryStateDirectory->path();
    } else {
        m_stateDirectory = QDir(options.stateDirectory).absolutePath();
        if (!QDir().mkpath(m_stateDirectory)) {
            errorString = tr("Cannot create the state directory %1").arg(m_stateDirectory);
            return false;
        }
    }
    // Also applied to a directory that existed before. The owner needs the execute bit to reach
    // the files inside.
    QFile::setPermissions(m_stateDirectory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A socket file is either a live engine, which keeps its name, or a leftover of one that
    // died, which is removed.
    {
        QLocalSocket probe;
        probe.connectToServer(options.serverName);
        if (probe.waitForConnected(ProbeTimeout)) {
            probe.abort();
            errorString = tr("Another engine serves %1").arg(options.serverName);
            return false;
        }
    }
    // Must come after the probe: it removes the socket file whoever made it, and would cut a
    // running engine off from new clients.
    QLocalServer::removeServer(options.serverName);

    auto server = new QLocalServer(this);
    // Takes effect in listen(), so it has to be set before.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(options.serverName)) {
        errorString = tr("Cannot listen on %1: %2").arg(options.serverName, server->errorString());
        delete server;
        return false;
    }
    // Set only once listening has worked, so a failed start() can be tried again. The services
    // exist before newConnection is connected, because the handlers use them without a null check.
    m_server = server;
    m_channels = std::make_unique<ChannelService>(this);
    m_router = std::make_unique<MessageRouter>(this);
    connect(m_server, &QLocalServer::newConnection, this, &LocalEnginePrivate::acceptConnections);
    return true;
}

void LocalEnginePrivate::stop()
{
    if (!m_server)
        return;
    // Works on a copy, since a connection that reports closed() during the loop is taken out of
    // m_connections by connectionClosed().
    const QList<ClientConnection *> connections = m_connections;
    for (ClientConnection *connection : connections) {
        sendConnectionState(connection, EngineProtocol::StateStopping, EngineProtocol::ShuttingDown);
        connection->closeGracefully();
    }
    // Deletes what is still listed; connections that closed during the loop have left the list and
    // wait for their deleteLater().
    qDeleteAll(m_connections);
    m_connections.clear();
    m_registered.clear();
    m_server->close();
    delete m_server;
    m_server = nullptr;
    m_router.reset();
    m_channels.reset();
    // The settings are held in memory only, so a later start() begins without them. Icon files in
    // a configured state directory stay.
    m_settings.clear();
    m_temporaryStateDirectory.reset();
}

QString LocalEnginePrivate::fullServerName() const
{
    return m_server ? m_server->fullServerName() : QString();
}

QString LocalEnginePrivate::bareAccountJid() const
{
    // Cuts the resource off: "name@host/desk" gives "name@host", and an id without a slash is
    // returned whole.
    return options.accountJid.section(QLatin1Char('/'), 0, 0);
}

bool LocalEnginePrivate::isKnownApplication(const QString &applicationId) const
{
    return registry.contains(applicationId);
}

ClientConnection *LocalEnginePrivate::deliverableConnection(const QString &applicationId) const
{
    // A suspended connection keeps its entry in m_registered, so being found there is not enough:
    // it must also be in the Registered state and open.
    ClientConnection *connection = m_registered.value(applicationId);
    if (!connection || connection->registration() != ClientConnection::Registration::Registered
        || !connection->isOpen()) {
        return nullptr;
    }
    return connection;
}

bool LocalEnginePrivate::send(ClientConnection *connection, XmppBaseMessage *message)
{
    if (!connection)
        return false;
    // Stamps the message for this connection. An application id that is already set stays, so the
    // caller can name another one.
    message->setIpcId(connection->ipcId());
    if (message->applicationId().isEmpty())
        message->setApplicationId(connection->applicationId());
    return connection->send(*message);
}

bool LocalEnginePrivate::sendToApplication(const QString &applicationId, XmppBaseMessage *message)
{
    // With no deliverable connection this passes null, for which send() returns false.
    return send(deliverableConnection(applicationId), message);
}

void LocalEnginePrivate::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // The engine acts for one user; even root is a different user and is turned away.
        uid_t peer = 0;
        // A peer whose user cannot be read is turned away like a stranger. The limit counts
        // unregistered connections too: with maximumClients at 2, a third client is dropped
        // without a message.
        if (!PeerCheck::peerUid(socket->socketDescriptor(), &peer) || peer != ::geteuid()
            || m_connections.size() >= options.maximumClients) {
            socket->abort();
            delete socket;
            continue;
        }
        auto connection = new ClientConnection(socket, options.maximumOutgoingBytes, this);
        connect(connection, &ClientConnection::requestReceived, this, &LocalEnginePrivate::handleRequest);
        connect(connection, &ClientConnection::closed, this, &LocalEnginePrivate::connectionClosed);
        // Running out of time ends the registration but not the connection, so the client can
        // still register later.
        connect(connection->certificateTimer(), &QTimer::timeout, this, [this, connection] {
            unregister(connection, EngineProtocol::StateRefused, EngineProtocol::CertificateTimeout);
        });
        m_connections.append(connection);
        Q_EMIT q->clientConnected();
    }
}

void LocalEnginePrivate::connectionClosed(ClientConnection *connection)
{
    // Only the first report of a connection gets past here, so clientDisconnected() is not emitted
    // twice for it.
    if (!m_connections.removeOne(connection))
        return;
    // The entry may already belong to a newer connection of the same application, which must keep
    // it.
    if (!connection->applicationId().isEmpty() && m_registered.value(connection->applicationId()) == connection)
        m_registered.remove(connection->applicationId());
    // The connection may be in the middle of its own signal; it goes once that returns.
    connection->deleteLater();
    Q_EMIT q->clientDisconnected();
}

void LocalEnginePrivate::sendConnectionState(ClientConnection *connection, int state, EngineProtocol::ErrorCode code)
{
    XmppConnectionMessage message;
    message.setState(state);
    EngineError::engine(code).applyTo(&message);
    send(connection, &message);
}

void LocalEnginePrivate::registerApplication(ClientConnection *connection, const QString &certificate)
{
    const QString applicationId = registry.applicationForCertificate(certificate);
    // An unknown certificate also ends a registration the connection already had; the old one does
    // not go on.
    if (applicationId.isEmpty()) {
        unregister(connection, EngineProtocol::StateRefused, EngineProtocol::NotAuthorized);
        return;
    }
    // A connection that moves from one application to another gives up the first, so no entry for
    // the old id is left behind. The state -1 makes this silent.
    if (connection->applicationId() != applicationId)
        unregister(connection, -1, EngineProtocol::NoError);
    // One connection per application: the newest wins, the one before is told why it lost.
    ClientConnection *previous = m_registered.value(applicationId);
    // Done before the insert below, while the entry is still the old connection's. That connection
    // stays open and is told Replaced.
    if (previous && previous != connection)
        unregister(previous, EngineProtocol::StateRefused, EngineProtocol::Replaced);

    // This is the answer to a certificate demand, so the timeout must no longer fire.
    connection->certificateTimer()->stop();
    connection->setApplicationId(applicationId);
    connection->setRegistration(ClientConnection::Registration::Registered);
    m_registered.insert(applicationId, connection);
    XmppConnectionMessage message;
    message.setState(EngineProtocol::StateRegistered);
    message.setApplicationId(applicationId);
    send(connection, &message);
    // Comes last: deliverableConnection() now finds the connection, and the client's registration
    // message was sent ahead of anything the router delivers.
    m_router->applicationAvailable(applicationId);
}

void LocalEnginePrivate::unregister(ClientConnection *connection, int state, EngineProtocol::ErrorCode code)
{
    connection->certificateTimer()->stop();
    const QString applicationId = connection->applicationId();
    // Leaves the entry alone if another connection has taken the application over.
    if (!applicationId.isEmpty() && m_registered.value(applicationId) == connection)
        m_registered.remove(applicationId);
    connection->setRegistration(ClientConnection::Registration::None);
    // Sent before the id is cleared, because send() puts the connection's id into the message and
    // the client can see which application it concerns. A negative state sends nothing.
    if (state >= 0)
        sendConnectionState(connection, state, code);
    connection->setApplicationId(QString());
}

void LocalEnginePrivate::demandCertificate(ClientConnection *connection, bool suspend)
{
    // Suspending stops requests and deliveries but keeps the id and the entry in m_registered.
    // Without it the service goes on while the answer is awaited.
    if (suspend)
        connection->setRegistration(ClientConnection::Registration::Suspended);
    XmppConnectionMessage message;
    message.setState(EngineProtocol::StateCertificateDemand);
    send(connection, &message);
    // A repeated demand starts the time anew. registerApplication() stops it, whether the
    // certificate is accepted or refused.
    connection->certificateTimer()->start(options.certificateAnswerTimeout);
}

void LocalEnginePrivate::registryChanged(const QStringList &applicationIds)
{
    // A changed or removed entry stops the service of its application until it proves, with the
    // certificate the registry now holds, that it is still entitled to it.
    for (const QString &applicationId : applicationIds) {
        // An application without a connection needs nothing now: its certificate is checked
        // against the registry when it registers.
        if (ClientConnection *connection = m_registered.value(applicationId))
            demandCertificate(connection, true);
    }
}

void LocalEnginePrivate::requestCertificates()
{
    const QList<ClientConnection *> registered = m_registered.values();
    // Does not suspend, but a connection that already is suspended stays so until its certificate
    // is accepted.
    for (ClientConnection *connection : registered)
        demandCertificate(connection, false);
}

void LocalEnginePrivate::refuse(ClientConnection *connection, const XmppBaseMessage &request, bool withStateMessage)
{
    // Requests whose outcome the library waits for get their own reply, so nothing stays
    // pending on the application's side.
    const int replyType = MessageSchema::replyType(request.type());
    // TypeNone means that the request has no reply of its own, so only the state message, if asked
    // for, tells of the refusal.
    if (replyType != XmppBaseMessage::TypeNone) {
        std::unique_ptr<XmppBaseMessage> reply = MessageCodec::createMessage(replyType);
        reply->setMessageId(request.messageId());
        EngineError::engine(EngineProtocol::NotAuthorized).applyTo(reply.get());
        send(connection, reply.get());
    }
    if (withStateMessage)
        sendConnectionState(connection, EngineProtocol::StateRefused, EngineProtocol::NotAuthorized);
}

void LocalEnginePrivate::handleRequest(ClientConnection *connection, XmppBaseMessage *request)
{
    const auto type = request->type();
    // Both kinds carry a certificate and are handled before the registration check, since they are
    // the way out of the None and Suspended states.
    if (type == XmppBaseMessage::TypeRegister) {
        registerApplication(connection, static_cast<XmppRegisterMessage *>(request)->certificate());
        return;
    }
    if (type == XmppBaseMessage::TypeCertificateRequest) {
        registerApplication(connection, static_cast<XmppCertificateRequest *>(request)->certificate());
        return;
    }
    // An unregistered client is also told that it is refused. A suspended one already has a
    // certificate demand, and a refused state would contradict it.
    switch (connection->registration()) {
    case ClientConnection::Registration::None:
        refuse(connection, *request, true);
        return;
    case ClientConnection::Registration::Suspended:
        refuse(connection, *request, false);
        return;
    case ClientConnection::Registration::Registered:
        break;
    }

    // The id set at registration counts, not one named in the request. It is a copy, as
    // unregister() clears the connection's own.
    const QString applicationId = connection->applicationId();
    switch (type) {
    case XmppBaseMessage::TypeUnregister:
        // The router is told first, while the application still counts as registered.
        m_router->dropApplication(applicationId);
        unregister(connection, EngineProtocol::StateUnregistered, EngineProtocol::NoError);
        return;
    case XmppBaseMessage::TypeAccount: {
        XmppAccountMessage reply;
        reply.setMessageId(request->messageId());
        reply.setFullJid(options.accountJid);
        send(connection, &reply);
        return;
    }
    case XmppBaseMessage::TypeGetSettings:
        sendSettings(connection, *request);
        return;
    case XmppBaseMessage::TypeSettings:
        // Answers with what is now kept rather than with what was sent, so the client learns the
        // icon's path, or an empty one if the icon was rejected.
        storeSettings(connection, *request);
        sendSettings(connection, *request);
        return;
    case XmppBaseMessage::TypeGetWakeupMessages:
        m_router->deliverWakeUpMessages(applicationId);
        return;
    case XmppBaseMessage::TypeConsumed:
        m_router->consume(applicationId, static_cast<XmppConsumedMessage *>(request)->consumedMessageIdList());
        return;
    case XmppBaseMessage::TypeRemoveMessages: {
        XmppRemoveMessages reply;
        reply.setMessageId(request->messageId());
        // The reply starts with the requested items and passes through cancel() before it is sent.
        reply.setRemovedItems(static_cast<XmppRemoveMessages *>(request)->removedItems());
        m_router->cancel(connection, &reply);
        send(connection, &reply);
        return;
    }
    case XmppBaseMessage::TypeReceipt:
        m_router->receipt(connection, *static_cast<XmppReceiptMessage *>(request));
        return;
    case XmppBaseMessage::TypeSend: {
        // The reply goes out on success as well as on error and reports what the router returned,
        // not that a recipient has read the message.
        const EngineError error = m_router->send(connection, *static_cast<XmppSendMessage *>(request));
        XmppSendMessage reply;
        reply.setMessageId(request->messageId());
        error.applyTo(&reply);
        send(connection, &reply);
        return;
    }
    case XmppBaseMessage::TypePublish: {
        const auto *publish = static_cast<XmppPublishMessage *>(request);
        QStringList subscribers;
        // The check also collects the subscribers, which are used only when it finds no error. The
        // publisher gets its reply before the router starts to publish.
        const EngineError error = m_channels->checkPublish(applicationId, publish->channelPath(), &subscribers);
        XmppPublishMessage reply;
        reply.setMessageId(request->messageId());
        error.applyTo(&reply);
        send(connection, &reply);
        if (!error.isError())
            m_router->publish(connection, *publish, subscribers);
        return;
    }
    default:
        break;
    }

    // A null reply means that the channels do not know the request either. Notices follow the
    // reply, so the requester has its answer first.
    if (std::unique_ptr<XmppBaseMessage> reply = m_channels->handle(applicationId, *request)) {
        reply->setMessageId(request->messageId());
        send(connection, reply.get());
        m_channels->sendNotices();
    }
    // Anything else is not a request (or one of a later protocol) and is ignored.
}

void LocalEnginePrivate::sendSettings(ClientConnection *connection, const XmppBaseMessage &request)
{
    // An application that never stored settings gets the defaults, without an entry being made for
    // it.
    const Settings settings = m_settings.value(connection->applicationId());
    XmppGetSettingsMessage reply;
    reply.setMessageId(request.messageId());
    reply.setWakeUp(settings.wakeUp);
    reply.setUsingNotificationUi(settings.usingNotificationUi);
    reply.setIconPath(settings.iconPath);
    reply.setAlert(settings.alert);
    reply.setNuiUpdate(settings.nuiUpdate);
    reply.setRequesterApplicationId(connection->applicationId());
    send(connection, &reply);
}

void LocalEnginePrivate::storeSettings(ClientConnection *connection, const XmppBaseMessage &request)
{
    // The cast relies on handleRequest(), which calls this for TypeSettings only.
    const auto &message = static_cast<const XmppSettingsMessage &>(request);
    const QString applicationId = connection->applicationId();
    Settings &settings = m_settings[applicationId];
    settings.wakeUp = message.wakeUp();
    settings.usingNotificationUi = message.isUsingNotificationUi();
    settings.alert = message.isAlert();
    settings.nuiUpdate = message.isNuiUpdate();
    settings.iconPath = storeIcon(applicationId, message.iconData());
}

QString LocalEnginePrivate::storeIcon(const QString &applicationId, const QString &iconData)
{
    // The file name is derived from the id rather than made of it, so no id can point elsewhere.
    const QString name = QString::fromLatin1(
        QCryptographicHash::hash(applicationId.toUtf8(), QCryptographicHash::Sha256).toHex().left(32));
    const QString path = QDir(m_stateDirectory).filePath(name + QLatin1String(".img"));
    // Checked on the text, so that an oversized icon is not decoded at all. A limit of 1000 bytes
    // allows (333 + 1) * 4 = 1336 characters, which can decode to 1002 bytes; the exact check
    // follows below.
    if (iconData.isEmpty() || iconData.size() > (options.maximumIconBytes / 3 + 1) * 4) {
        QFile::remove(path);
        return QString();
    }
    const auto decoded = QByteArray::fromBase64Encoding(iconData.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    QSaveFile file(path);
    // Nothing is opened until the decoded data has passed. If a later step fails, the uncommitted
    // temporary file is discarded with the QSaveFile.
    if (!decoded || decoded.decoded.isEmpty() || decoded.decoded.size() > options.maximumIconBytes
        || !file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(decoded.decoded) != decoded.decoded.size() || !file.commit()) {
        // The icon kept before goes too, in line with the empty path that storeSettings() then
        // records.
        QFile::remove(path);
        return QString();
    }
    return path;
}

} // namespace Korvane
