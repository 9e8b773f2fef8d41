#include "localengine_p.h"

#include "channelservice.h"
#include "clientconnection.h"
#include "enginelogging.h"
#include "enginestore.h"
#include "messagerouter.h"
#include "pubsubchannels.h"
#include "remoterouter.h"
#include "xmppbackend.h"
#include "registrar.h"
#include "settingsservice.h"

#include <korvane/localengine.h>

#include "xmppaccountmessage.h"
#include "enginesocket.h"
#include "securewipe.h"
#include "xmppcertificaterequest.h"
#include "xmppconsumedmessage.h"
#include "xmppgetsettingsmessage.h"
#include "xmppgetwakeupmessages.h"
#include "xmpppublishmessage.h"
#include "xmppreceiptmessage.h"
#include "xmppregistermessage.h"
#include "xmppremovemessages.h"
#include "xmppsendmessage.h"
#include "xmppsettingsmessage.h"

#include "engineerror.h"
#include "messagecodec.h"
#include "messageschema.h"
#include "enginelogging.h"
#include "peercheck.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <unistd.h>

#include <algorithm>

namespace Korvane {

namespace {

// How long start() waits to learn whether another engine serves the name.
constexpr int ProbeTimeout = 200;
// How long stop() waits, for all clients together, for them to take what is still pending.
constexpr int StopFlushTimeout = 200;
// How long a message whose sender's reply is held back waits for its receiver's
// acknowledgement before it is committed: long enough for a receiver that is there to answer.
constexpr int GroupCommitDelay = 2;
// How long removals and Patient puts (receipt routes, messages written to their receiver) wait,
// so that a burst commits them together. A held message that was written to its receiver waits
// until the second commit after it (the store leaves it out of the first): with many in flight,
// most are acknowledged before and never written.
constexpr int LaterCommitDelay = 20;
// Held-back records are committed at once when this many bytes of them wait: a commit stays small.
constexpr qint64 MaximumDeferredBytes = 64 * 1024;
// Up to this many bytes of Patient puts wait.
constexpr qint64 MaximumPatientBytes = 1024 * 1024;

} // namespace

LocalEnginePrivate::LocalEnginePrivate(LocalEngine *engine, const LocalEngineOptions &engineOptions)
    : q(engine)
    , m_options(engineOptions)
    , m_registrar(std::make_unique<Registrar>(this, &registry))
{
    m_commitTimer.setSingleShot(true);
    connect(&m_commitTimer, &QTimer::timeout, this, [this] {
        if (!m_store)
            return;
        // Then writeOut() has nothing left to commit: it releases held output and flushes,
        // over a copy of the connections (a flush may close one).
        commit();
        writeOut();
    });
}

LocalEnginePrivate::~LocalEnginePrivate()
{
    stop();
}

bool LocalEnginePrivate::ensureRegistry()
{
    if (m_options.registryFile.isEmpty()
        || registry.fileName() == QFileInfo(m_options.registryFile).absoluteFilePath())
        return true;
    if (registry.open(m_options.registryFile))
        return true;
    errorString = registry.errorString();
    return false;
}

bool LocalEnginePrivate::prepareStateDirectory()
{
    if (m_options.stateDirectory.isEmpty()) {
        m_temporaryStateDirectory = std::make_unique<QTemporaryDir>();
        if (!m_temporaryStateDirectory->isValid()) {
            errorString = tr("Cannot create a state directory: %1").arg(m_temporaryStateDirectory->errorString());
            m_temporaryStateDirectory.reset();
            return false;
        }
        m_stateDirectory = m_temporaryStateDirectory->path();
    } else {
        m_stateDirectory = QDir(m_options.stateDirectory).absolutePath();
        if (!QDir().mkpath(m_stateDirectory)) {
            errorString = tr("Cannot create the state directory %1").arg(m_stateDirectory);
            return false;
        }
    }
    QFile::setPermissions(m_stateDirectory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

bool LocalEnginePrivate::start()
{
    if (m_server)
        return true;
    errorString.clear();
    if (m_options.serverName.isEmpty()) {
        errorString = tr("No server name");
        return false;
    }
    // The registry may already hold applications added before the start.
    if (!ensureRegistry() || !prepareStateDirectory())
        return false;

    if (m_options.listeningSocket() >= 0)
        return listen([this](QLocalServer *server) { return server->listen(m_options.listeningSocket()); });

    // A socket file is either a live engine, which keeps its name, or a leftover of one that
    // died, which is removed. Where the socket is follows the rule applications use too.
    const QString socketPath = EngineSocket::path(m_options.serverName);
    {
        QLocalSocket probe;
        probe.connectToServer(socketPath);
        if (probe.waitForConnected(ProbeTimeout)) {
            probe.abort();
            errorString = tr("Another engine serves %1").arg(m_options.serverName);
            return false;
        }
    }
    // Only a leftover socket of our own goes; a name taken otherwise is refused, not removed.
    errorString = EngineSocket::takenProblem(socketPath);
    if (!errorString.isEmpty())
        return false;
    QLocalServer::removeServer(socketPath);
    return listen([socketPath](QLocalServer *server) {
        server->setSocketOptions(QLocalServer::UserAccessOption);
        return server->listen(socketPath);
    });
}

bool LocalEnginePrivate::listen(const std::function<bool(QLocalServer *)> &open)
{
    // Everything the engine accepted lives in its database, opened before anyone can connect.
    const QString database = QDir(m_stateDirectory).filePath(QStringLiteral("engine.db"));
    auto store = std::make_unique<EngineStore>();
    const bool powerSafe = m_options.durability() == LocalEngineOptions::SurvivesPowerFailure;
    if (!store->open(database, powerSafe ? EngineStore::PowerSafe : EngineStore::CrashSafe)) {
        errorString = store->errorString();
        m_temporaryStateDirectory.reset();
        return false;
    }
    // Until every service loaded its records the store writes nothing: a refusal leaves the files
    // as they are.
    auto router = std::make_unique<MessageRouter>(this, store.get());
    if (!router->load()) {
        errorString = store->errorString();
        m_temporaryStateDirectory.reset();
        return false;
    }

    auto server = new QLocalServer(this);
    if (!open(server)) {
        errorString = m_options.listeningSocket() >= 0
            ? tr("Cannot serve on the socket handed over (descriptor %1): %2")
                  .arg(m_options.listeningSocket())
                  .arg(server->errorString())
            : tr("Cannot listen on %1: %2").arg(m_options.serverName, server->errorString());
        delete server;
        return false;
    }
    m_server = server;
    m_adoptedSocket = m_options.listeningSocket() >= 0;
    m_settings = std::make_unique<SettingsService>(m_stateDirectory, m_options.maximumIconBytes, store.get());
    m_channels = std::make_unique<ChannelService>(this, store.get());
    m_store = std::move(store);
    m_storeFailing = false;
    m_router = std::move(router);
    connect(m_registrar.get(), &Registrar::applicationRegistered, m_router.get(),
            &MessageRouter::applicationAvailable);
    if (!m_options.xmppJid().isEmpty() && !startRemote()) {
        stop();
        return false;
    }
    if (!m_store->startWriting()) {
        errorString = m_store->errorString();
        stop();
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &LocalEnginePrivate::acceptConnections);
    return true;
}

bool LocalEnginePrivate::startRemote()
{
    XmppBackend::Options xmpp;
    xmpp.jid = m_options.xmppJid();
    xmpp.password = m_options.xmppPassword();
    xmpp.host = m_options.xmppServer();
    xmpp.port = m_options.xmppPort();
    xmpp.caFile = m_options.xmppCaFile();
    xmpp.plainText = m_options.isXmppPlainTextAllowed();
    xmpp.resource = m_options.xmppResource();
    xmpp.maximumPending = m_options.maximumHeldMessages;
    xmpp.timeToLive = m_options.heldMessageTimeToLive;
    // Until the server binds it, the account is the one asked for.
    m_options.accountJid = xmpp.jid.section(QLatin1Char('/'), 0, 0) + QLatin1Char('/') + xmpp.resource;
    auto backend = std::make_unique<XmppBackend>(xmpp);
    if (!m_options.xmppPubSubService().isEmpty())
        m_pubsub = std::make_unique<PubSubChannels>(this, m_router.get(), backend.get(), m_options.xmppPubSubService(),
                                                    m_store.get());
    m_remote = std::make_unique<RemoteRouter>(this, m_router.get(), std::move(backend), m_store.get());
    connect(m_remote.get(), &RemoteRouter::accountBound, this,
            [this](const QString &jid) { m_options.accountJid = jid; });
    connect(m_remote.get(), &RemoteRouter::linkChanged, this, [this] {
        for (ClientConnection *connection : qAsConst(m_connections)) {
            if (connection->registration() == ClientConnection::Registration::Registered)
                sendLinkNotice(connection);
        }
    });
    // An application that registers while the link is down learns it at once.
    connect(m_registrar.get(), &Registrar::applicationRegistered, m_remote.get(), [this](const QString &applicationId) {
        if (!m_remote->isOnline())
            sendLinkNotice(m_registrar->deliverableConnection(applicationId));
    });
    if (!m_remote->start()) {
        errorString = m_remote->errorString();
        return false;
    }
    return true;
}

void LocalEnginePrivate::sendLinkNotice(ClientConnection *connection)
{
    if (!connection)
        return;
    int state = 0;
    int code = 0;
    m_remote->linkNotice(&state, &code);
    m_registrar->sendConnectionState(connection, EngineProtocol::ConnectionState(state), EngineProtocol::ErrorCode(code));
}

void LocalEnginePrivate::stop()
{
    if (!m_server)
        return;
    // What the last passes changed is on disk before the goodbyes go out.
    m_commitTimer.stop();
    // A refused state is not written: its refusal was said once.
    if (!m_store->isRefused())
        commit(EngineStore::Everything);
    releaseHeldOutput();
    // Every client gets its goodbye first; then one bounded wait for all of them, so that
    // clients that stopped reading cannot hold the stop for long each.
    const QList<ClientConnection *> connections = m_connections;
    for (ClientConnection *connection : connections) {
        m_registrar->sendConnectionState(connection, EngineProtocol::StateStopping, EngineProtocol::ShuttingDown);
        connection->flush();
    }
    const QDeadlineTimer deadline(StopFlushTimeout);
    for (ClientConnection *connection : connections)
        connection->closeGracefully(deadline);
    qDeleteAll(m_connections);
    m_connections.clear();
    m_holding.clear();
    m_registrar->clear();
    closeServer();
    delete m_server;
    m_server = nullptr;
    m_pubsub.reset();
    m_remote.reset();
    m_router.reset();
    m_channels.reset();
    m_settings.reset();
    m_store.reset();
    m_temporaryStateDirectory.reset();
}

void LocalEnginePrivate::closeServer()
{
    if (!m_adoptedSocket) {
        m_server->close();
        return;
    }
    // QLocalServer removes the socket's file on close; a handed-over socket belongs to whoever
    // handed it over (systemd keeps listening on it), so its name is kept by a second link.
    const QByteArray path = QFile::encodeName(m_server->fullServerName());
    const QByteArray keep = path + ".stopping";
    const bool kept = !path.isEmpty() && ::link(path.constData(), keep.constData()) == 0;
    m_server->close();
    if (kept)
        ::rename(keep.constData(), path.constData());
    m_adoptedSocket = false;
}

QString LocalEnginePrivate::fullServerName() const
{
    return m_server ? m_server->fullServerName() : QString();
}

bool LocalEnginePrivate::isKnownApplication(const QString &applicationId) const
{
    return registry.contains(applicationId);
}

bool LocalEnginePrivate::isDeliverable(const QString &applicationId) const
{
    return m_registrar->deliverableConnection(applicationId) != nullptr;
}

int LocalEnginePrivate::registeredCount() const
{
    return m_registrar->registeredCount();
}

void LocalEnginePrivate::requestCertificates()
{
    m_registrar->requestCertificates();
}

bool LocalEnginePrivate::send(ClientConnection *connection, XmppBaseMessage *message, ClientConnection::Frame frame)
{
    if (!connection)
        return false;
    message->setIpcId(connection->ipcId());
    if (message->applicationId().isEmpty())
        message->setApplicationId(connection->applicationId());
    return connection->send(*message, frame);
}

bool LocalEnginePrivate::sendToApplication(const QString &applicationId, XmppBaseMessage *message)
{
    // Notices wait in the application's held queue and stay until its library acknowledged them.
    message->setApplicationId(applicationId);
    m_router->pushNotice(applicationId, *message);
    return true;
}

ClientConnection *LocalEnginePrivate::deliverableConnection(const QString &applicationId) const
{
    return m_registrar->deliverableConnection(applicationId);
}

void LocalEnginePrivate::writeOut()
{
    // Nothing that acknowledges a change may leave before the change is on disk. A sender's
    // reply to a message is held back on its connection instead (with what follows it there)
    // until the message is committed or its receiver acknowledged it: then the engine's care
    // ended, and a message taken in and handed on within a few milliseconds is never written.
    // Such messages and removals alone (what receivers acknowledged) wait a little, so that a
    // burst commits them together.
    if (m_store
        && (m_store->hasLastingChanges() || m_store->deferredBytes() >= MaximumDeferredBytes
            || m_store->patientBytes() >= MaximumPatientBytes)) {
        m_commitTimer.stop();
        commit();
    }
    // What a commit left out (messages out to their receiver, which wait for the commit after
    // it) needs a timer as much as what no commit took yet: without one, a message whose receiver
    // never acknowledges it would hold its sender's reply, and all after it, until the next change.
    if (m_store && m_store->hasChanges()) {
        const int delay = m_store->hasDeferredPuts() ? GroupCommitDelay : LaterCommitDelay;
        if (!m_commitTimer.isActive() || m_commitTimer.remainingTime() > delay)
            m_commitTimer.start(delay);
    }
    releaseHeldOutput();
    m_pendingOutput.writeAll();
}

void LocalEnginePrivate::commit(EngineStore::Scope scope)
{
    // When the commit fails, what was answered since the last one is taken back by dropping the
    // connections that hold unwritten output (held replies included); sends are refused until a
    // commit succeeds. A failed commit of removals alone costs only repeated deliveries after a
    // restart.
    const bool lasting = m_store->hasLastingChanges() || m_store->hasDeferredPuts() || m_store->hasPatientPuts();
    if (m_store->commit(scope)) {
        if (lasting)
            m_storeFailing = false;
        return;
    }
    if (!lasting || !m_storeFailing)
        qCWarning(lcEngine, "%s", qPrintable(m_store->errorString()));
    if (!lasting)
        return;
    m_storeFailing = true;
    const QList<ClientConnection *> connections = m_connections;
    for (ClientConnection *connection : connections) {
        if (connection->hasUnwrittenOutput())
            connection->abort();
    }
}

void LocalEnginePrivate::releaseHeldOutput()
{
    if (m_holding.empty())
        return;
    const auto settled = [this](quint64 serial) { return !m_store || !m_store->isPendingHeld(serial); };
    // A release may write and so close a connection, which then leaves m_holding (and holds
    // nothing more): the walk is over a list of its own, which keeps its room.
    m_releasing.swap(m_holding);
    for (ClientConnection *connection : m_releasing) {
        connection->release(settled);
        if (connection->isHolding())
            m_holding.push_back(connection);
    }
    m_releasing.clear();
}

void LocalEnginePrivate::holdFrom(ClientConnection *connection, quint64 serial)
{
    const bool wasHolding = connection->isHolding();
    connection->holdFrom(serial);
    if (!wasHolding && connection->isHolding())
        m_holding.push_back(connection);
}

void LocalEnginePrivate::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // The engine acts for one user; even root is a different user and is turned away.
        uid_t peer = 0;
        const bool sameUser = PeerCheck::peerUid(socket->socketDescriptor(), &peer) && peer == ::geteuid();
        if (!sameUser || m_connections.size() >= m_options.maximumClients) {
            if (!sameUser)
                qCInfo(lcEngine).noquote() << "refused a connection of another user (uid" << peer << ")";
            else
                qCInfo(lcEngine).noquote() << "limit reached:" << m_options.maximumClients
                                           << "connections (maximumClients); refused a connection";
            socket->abort();
            delete socket;
            continue;
        }
        auto connection = new ClientConnection(socket, m_options, &m_partialBytes, this);
        connection->setOutputList(&m_pendingOutput);
        connection->setRequestHandler([this](ClientConnection *c, XmppBaseMessage *message) {
            handleRequest(c, message);
        });
        connect(connection, &ClientConnection::closed, this, &LocalEnginePrivate::connectionClosed);
        connect(connection, &ClientConnection::aboutToWrite, this, &LocalEnginePrivate::writeOut);
        connect(connection, &ClientConnection::acknowledged, this, [this](ClientConnection *c) {
            m_router->acknowledged(c);
        });
        connect(connection, &ClientConnection::drained, this, [this](ClientConnection *c) {
            m_router->drained(c);
            writeOut();
        });
        m_connections.append(connection);
        Q_EMIT q->clientConnected();
    }
}

void LocalEnginePrivate::connectionClosed(ClientConnection *connection)
{
    if (!m_connections.removeOne(connection))
        return;
    qCInfo(lcEngine).noquote() << "connection closed"
                               << (connection->applicationId().isEmpty()
                                       ? QStringLiteral("(not registered)")
                                       : QStringLiteral("(application %1)").arg(connection->applicationId()));
    m_holding.erase(std::remove(m_holding.begin(), m_holding.end(), connection), m_holding.end());
    m_registrar->forget(connection);
    // The connection may be in the middle of its own signal; it goes once that returns.
    connection->deleteLater();
    Q_EMIT q->clientDisconnected();
}

void LocalEnginePrivate::refuse(ClientConnection *connection, const XmppBaseMessage &request)
{
    // Requests whose outcome the library waits for get their own reply, so nothing stays
    // pending on the application's side.
    const int replyType = MessageSchema::replyType(request.type());
    if (replyType != XmppBaseMessage::TypeNone) {
        std::unique_ptr<XmppBaseMessage> reply = MessageCodec::createMessage(replyType);
        reply->setMessageId(request.messageId());
        EngineError::engine(EngineProtocol::NotAuthorized).applyTo(reply.get());
        send(connection, reply.get());
    }
}

void LocalEnginePrivate::handleRequest(ClientConnection *connection, XmppBaseMessage *request)
{
    const auto type = request->type();
    if (type == XmppBaseMessage::TypeRegister || type == XmppBaseMessage::TypeCertificateRequest) {
        // The certificate leaves the message and is wiped once it has been checked.
        QString certificate;
        if (auto *registration = dynamic_cast<XmppRegisterMessage *>(request)) {
            certificate = registration->certificate();
            registration->setCertificate(QString());
        } else if (auto *answer = dynamic_cast<XmppCertificateRequest *>(request)) {
            certificate = answer->certificate();
            answer->setCertificate(QString());
        }
        m_registrar->registerApplication(connection, certificate);
        SecureWipe::wipe(certificate);
        return;
    }
    switch (connection->registration()) {
    case ClientConnection::Registration::None:
        // Not registered at all: the connection also learns that it has to register.
        refuse(connection, *request);
        m_registrar->sendConnectionState(connection, EngineProtocol::StateRefused, EngineProtocol::NotAuthorized);
        return;
    case ClientConnection::Registration::Suspended:
        refuse(connection, *request);
        return;
    case ClientConnection::Registration::Registered:
        break;
    }

    const QString applicationId = connection->applicationId();
    // In XMPP mode with a publish-subscribe service, the channels are the server's.
    if (m_pubsub && m_pubsub->handle(connection, *request))
        return;
    switch (type) {
    case XmppBaseMessage::TypeUnregister:
        m_router->dropApplication(applicationId);
        m_registrar->unregister(connection);
        return;
    case XmppBaseMessage::TypeAccount: {
        XmppAccountMessage reply;
        reply.setMessageId(request->messageId());
        reply.setFullJid(m_options.accountJid);
        send(connection, &reply);
        return;
    }
    case XmppBaseMessage::TypeGetSettings:
        sendSettings(connection, *request);
        return;
    case XmppBaseMessage::TypeSettings:
        m_settings->store(applicationId, *static_cast<XmppSettingsMessage *>(request));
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
        reply.setRemovedItems(static_cast<XmppRemoveMessages *>(request)->removedItems());
        m_router->cancel(connection, &reply);
        if (m_remote)
            m_remote->cancel(connection, &reply);
        send(connection, &reply);
        return;
    }
    case XmppBaseMessage::TypeReceipt:
        m_router->receipt(connection, *static_cast<XmppReceiptMessage *>(request));
        return;
    case XmppBaseMessage::TypeSend: {
        const auto *sendRequest = static_cast<XmppSendMessage *>(request);
        // Another account's destination goes through the XMPP link; this account's never does.
        // While the database cannot be written, nothing more is accepted.
        quint64 serial = 0;
        const EngineError error = m_storeFailing ? EngineError::engine(EngineProtocol::QueueFull)
            : m_remote && m_remote->isRemote(sendRequest->receiverId())
            ? m_remote->send(connection, *sendRequest)
            : m_router->send(connection, *sendRequest, &serial);
        XmppSendMessage reply;
        reply.setMessageId(request->messageId());
        error.applyTo(&reply);
        // "Accepted" leaves once the message is committed or its receiver acknowledged it.
        if (serial != 0 && m_store->isPendingHeld(serial))
            holdFrom(connection, serial);
        send(connection, &reply);
        return;
    }
    case XmppBaseMessage::TypePublish: {
        const auto *publish = static_cast<XmppPublishMessage *>(request);
        QStringList subscribers;
        EngineError error = m_channels->checkPublish(applicationId, publish->channelPath(), &subscribers);
        if (!error.isError())
            error = MessageRouter::checkFields(connection, *publish);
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

    if (std::unique_ptr<XmppBaseMessage> reply = m_channels->handle(applicationId, *request)) {
        reply->setMessageId(request->messageId());
        send(connection, reply.get());
        m_channels->sendNotices();
    }
    // Anything else is not a request (or one of a later protocol) and is ignored.
}

void LocalEnginePrivate::sendSettings(ClientConnection *connection, const XmppBaseMessage &request)
{
    XmppGetSettingsMessage reply;
    reply.setMessageId(request.messageId());
    m_settings->fill(connection->applicationId(), &reply);
    send(connection, &reply);
}

} // namespace Korvane
