#include "session_p.h"

#include "responsehandler.h"
#include "sessionlogging.h"

#include <korvane/applicationsettings.h>
#include <korvane/channelaffiliations.h>
#include <korvane/channelconfiguration.h>
#include <korvane/channelmessage.h>
#include <korvane/pointtopointmessage.h>
#include <korvane/receipt.h>

#include <enginesocket.h>
#include <securewipe.h>
#include <xmppconnectionmessage.h>
#include <xmppipcclient.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QUuid>

namespace Korvane {

SessionPrivate::SessionPrivate(QObject *parent)
    : QObject(parent)
{
    m_applicationFilePath = QCoreApplication::applicationFilePath();
    m_client = new XmppIpcClient;
    m_builder.reset(new MessageBuilder(&m_pendingRequests));
    m_handler.reset(new ResponseHandler(&m_pendingRequests));

    connect(m_client.data(), &XmppIpcClient::received, this, &SessionPrivate::receivedMessage);
    connect(m_client.data(), &XmppIpcClient::disconnected, this, &SessionPrivate::linkLost);
    connect(m_client.data(), &XmppIpcClient::reconnected, this, &SessionPrivate::linkRestored);
    // Also a first connection that fails is tried again: the engine may start after the
    // application.
    m_client->setReconnecting(true);
    // The engine's socket by the rule the engine and the korvane command share ($KORVANE_ENGINE,
    // else ZEL_IPC_APP in $XDG_RUNTIME_DIR or the temporary directory).
    if (m_client->connectToServer(EngineSocket::forApplication(), QStringLiteral("zelengined.exe"))) {
        makeIpcId();
    } else if (!EngineSocket::ownerProblem(EngineSocket::forApplication()).isEmpty()) {
        // Nothing is reported to the application here, and "is the engine running?" would
        // send its user the wrong way.
        qCWarning(lcSession, "cannot reach the engine: %s", qPrintable(m_client->errorString()));
    } else {
        qCDebug(lcSession, "cannot reach the engine: %s", qPrintable(m_client->errorString()));
    }

    connect(m_builder.get(), &MessageBuilder::messageCreated, this, &SessionPrivate::createdXmppMessage);

    // stateChangedSlot reports a state the engine sets (only when it differs), and stores it
    // after the emission: the application's slots still see the previous one there.
    ResponseHandler *h = m_handler.get();
    connect(h, &ResponseHandler::authenticationRequired, this, &SessionPrivate::authenticationRequired);
    connect(h, &ResponseHandler::channelAffiliationsReceived, this, &SessionPrivate::channelAffiliationsReceived);
    connect(h, &ResponseHandler::channelConfigurationReceived, this, &SessionPrivate::channelConfigurationReceived);
    connect(h, &ResponseHandler::channelCreated, this, &SessionPrivate::channelCreated);
    connect(h, &ResponseHandler::channelDeleted, this, &SessionPrivate::channelDeleted);
    connect(h, &ResponseHandler::channelSubscribed, this, &SessionPrivate::channelSubscribed);
    connect(h, &ResponseHandler::channelSubscribersReceived, this, &SessionPrivate::channelSubscribersReceived);
    connect(h, &ResponseHandler::channelUnsubscribed, this, &SessionPrivate::channelUnsubscribed);
    connect(h, &ResponseHandler::pointToPointMessageSent, this, &SessionPrivate::pointToPointMessageSent);
    connect(h, &ResponseHandler::channelMessageSent, this, &SessionPrivate::channelMessageSent);
    connect(h, &ResponseHandler::discoveredChannelsReceived, this, &SessionPrivate::discoveredChannelsReceived);
    connect(h, &ResponseHandler::receiptReceived, this, &SessionPrivate::receiptReceived);
    connect(h, qOverload<const PointToPointMessage &>(&ResponseHandler::received),
            this, qOverload<const PointToPointMessage &>(&SessionPrivate::received));
    connect(h, qOverload<const ChannelMessage &>(&ResponseHandler::received),
            this, qOverload<const ChannelMessage &>(&SessionPrivate::received));
    connect(h, &ResponseHandler::stateChanged, this, &SessionPrivate::stateChangedSlot);
    connect(h, &ResponseHandler::subscribedChannelsReceived, this, &SessionPrivate::subscribedChannelsReceived);
    connect(h, &ResponseHandler::subscriptionChanged, this, &SessionPrivate::subscriptionChanged);
    connect(h, &ResponseHandler::channelAffiliationsModified, this, &SessionPrivate::channelAffiliationsModified);
    connect(h, &ResponseHandler::reAuthenticate, this, &SessionPrivate::reAuthenticate);
    connect(h, &ResponseHandler::sendReceipt, this, &SessionPrivate::sendReceiptSlot);
    connect(h, &ResponseHandler::messageSendingCancelled, this, &SessionPrivate::messageSendingCancelled);
    connect(h, &ResponseHandler::accountInformation, this, &SessionPrivate::accountInformation);
    connect(h, &ResponseHandler::settingsReceived, this, &SessionPrivate::settingsReceived);
}

void SessionPrivate::makeIpcId()
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(QDateTime::currentDateTime().toTime_t());
    QT_WARNING_POP
    m_ipcId = QUuid::createUuid().toString();
    m_builder->setIpcId(m_ipcId);
    qCDebug(lcSession) << QString(QStringLiteral("SessionPrivate::SessionPrivate - iipcid set: ") + m_ipcId);
}

SessionPrivate::~SessionPrivate()
{
    // The link goes first, so that nothing arrives for a half-destroyed session.
    delete m_client.data();
    m_handler.reset();
    m_builder.reset();
    // Requests that never got their reply are still owned by the table.
    qDeleteAll(m_pendingRequests);
    m_pendingRequests.clear();
    SecureWipe::wipe(m_certificate);
}

void SessionPrivate::registerApplication(const QString &certificate)
{
    qCDebug(lcSession) << "SessionPrivate::registerApplication" << m_ipcId << "  ";
    // Kept for the registration on a new link; wiped when the application unregisters.
    SecureWipe::wipe(m_certificate);
    m_certificate = certificate;
    m_registered = true;
    m_builder->registerApplication(certificate, m_applicationFilePath);
}

void SessionPrivate::unregisterApplication()
{
    m_registered = false;
    SecureWipe::wipe(m_certificate);
    m_builder->unregisterApplication();
}

void SessionPrivate::getApplicationSettings()
{
    m_builder->getApplicationSettings();
}

void SessionPrivate::setApplicationSettings(const ApplicationSettings *settings)
{
    m_builder->setApplicationSettings(*settings);
}

void SessionPrivate::getAccountInformation()
{
    m_builder->getAccountInformation();
}

RequestId SessionPrivate::createChannel(const ChannelConfiguration *configuration)
{
    return m_builder->createChannel(*configuration);
}

RequestId SessionPrivate::channelRequest(int code, const QString &path)
{
    return m_builder->channelRequest(code, path);
}

RequestId SessionPrivate::channelSubscribers(const QString &path)
{
    return m_builder->channelSubscribers(path);
}

RequestId SessionPrivate::modifyChannelAffiliations(const ChannelAffiliations *affiliations)
{
    return m_builder->modifyChannelAffiliations(*affiliations);
}

RequestId SessionPrivate::sendMessage(const PointToPointMessage *message)
{
    return m_builder->sendMessage(*message);
}

RequestId SessionPrivate::sendMessage(const ChannelMessage *message)
{
    return m_builder->sendMessage(*message);
}

bool SessionPrivate::sendReceipt(const Message *message)
{
    // A receipt has no outcome signal: one the link did not take is reported here. A slot may
    // destroy the session inside the call.
    const QPointer<SessionPrivate> alive(this);
    const bool issued = m_builder->sendReceipt(*message);
    return issued && alive && !m_handOffFailed;
}

void SessionPrivate::cancelMessageSending(QList<RequestId> messages)
{
    m_builder->cancelMessageSending(messages);
}

void SessionPrivate::markConsumed(const QStringList &messageIds)
{
    m_builder->markConsumed(messageIds);
}

SessionState SessionPrivate::state() const
{
    return m_state;
}

void SessionPrivate::receivedMessage(const BaseMessage *aMessage)
{
    if (!aMessage)
        return;
    // The IPC client delivers engine message objects only: the codec makes nothing else.
    Q_ASSERT(dynamic_cast<const XmppBaseMessage *>(aMessage));
    const auto *message = static_cast<const XmppBaseMessage *>(aMessage);
    if (message->type() == XmppBaseMessage::TypeConnection) {
        // Refused, replaced or unregistered: a new link must not register again on its own.
        const int state = knownAs<XmppConnectionMessage>(*message).state();
        if (state == EngineProtocol::StateRefused || state == EngineProtocol::StateUnregistered) {
            m_registered = false;
            SecureWipe::wipe(m_certificate);
        }
    }
    if (!message->hasError() && message->type() == XmppBaseMessage::TypeConnection) {
        if (knownAs<XmppConnectionMessage>(*message).state() == EngineProtocol::StateRegistered) {
            m_applicationId = message->applicationId();
            m_builder->setApplicationId(m_applicationId);
            // The registration held: a later loss is tried again without the grown backoff.
            if (m_client)
                m_client->confirmLink();
            // The link may be closing behind this last frame: the wake-up request then reports
            // the state, and a slot may destroy the session there.
            const QPointer<SessionPrivate> alive(this);
            m_builder->getWakeUpMessages(m_applicationId);
            if (!alive)
                return;
        }
    }
    m_handler->handleMessage(aMessage);
}

void SessionPrivate::createdXmppMessage(XmppBaseMessage *aMessage)
{
    const QString id = aMessage->messageId();
    const int type = int(aMessage->type());
    if (m_client && m_client->send(aMessage)) {
        m_handOffFailed = false;
        m_outputFullLogged = false;
        m_handler->expect(type, id);
        return;
    }
    m_handOffFailed = true;
    const XmppIpcClient::SendFailure failure = m_client ? m_client->lastSendFailure() : XmppIpcClient::LinkDown;
    // No reply can come for a request the link never took: keeping its record would only let
    // the table grow with every retry. The builder recorded it and no longer touches it.
    QString path;
    if (!id.isEmpty() && m_pendingRequests.value(id) == aMessage) {
        path = ResponseHandler::channelPathOf(*aMessage);
        delete m_pendingRequests.take(id);
    }
    Acknowledgement ack;
    ack.setId(id);
    ack.setErrorType(failure == XmppIpcClient::OutputFull    ? Acknowledgement::OutputBufferFull
                         : failure == XmppIpcClient::Unencodable ? Acknowledgement::EngineError4
                                                                 : Acknowledgement::EngineNotReachable);
    // The request's own signal reports it, after the call returned its identifier, so that the
    // application can tell which request failed.
    QMetaObject::invokeMethod(
        this, [this, type, path, ack] { m_handler->emitOutcome(type, path, ack); }, Qt::QueuedConnection);

    if (failure == XmppIpcClient::LinkDown) {
        reportUnreachable();
    } else if (!m_outputFullLogged) {
        // Once until a request goes out again: an engine that stopped reading is not worth a
        // line per request.
        m_outputFullLogged = true;
        qCWarning(lcSession, "a request was not sent: %s", qPrintable(m_client->errorString()));
    }
}

void SessionPrivate::reportUnreachable()
{
    // Stored before the emission, and reported only when it is news.
    if (m_state.state() == Session::Disconnected && m_state.stateError() == Session::EngineNotReachable)
        return;
    SessionState state;
    state.setState(Session::Disconnected);
    state.setStateError(Session::EngineNotReachable);
    m_state = state;
    Q_EMIT stateChanged(state);
}

void SessionPrivate::reAuthenticate(QString certificate)
{
    // The engine asked again: this answer is what a new link registers with.
    if (m_registered) {
        SecureWipe::wipe(m_certificate);
        m_certificate = certificate;
    }
    m_builder->reAuthenticate(certificate);
}

void SessionPrivate::linkLost()
{
    // Also a listener that sends nothing learns that the engine went away; the same state as a
    // request reports with the link down.
    const QPointer<SessionPrivate> alive(this);
    reportUnreachable();
    // The engine on a new link does not know the requests still waiting for their reply.
    if (alive)
        m_handler->failPendingRequests();
}

void SessionPrivate::linkRestored()
{
    // A link that was never up before: the IPC id is made now, as it is at once when the
    // engine runs before the session.
    if (m_ipcId.isEmpty())
        makeIpcId();
    // The engine's connection message answers the registration and brings the session back
    // through the usual path (application id, wake-up request, stateChanged). A registration
    // made while no link was up yet is sent now too.
    if (m_registered)
        m_builder->registerApplication(m_certificate, m_applicationFilePath);
}

void SessionPrivate::stateChangedSlot(Korvane::SessionState state)
{
    if (state.state() == m_state.state() && state.stateError() == m_state.stateError())
        return;
    const QPointer<SessionPrivate> alive(this);
    Q_EMIT stateChanged(state);
    if (alive)
        m_state = state;
}

void SessionPrivate::sendReceiptSlot(Korvane::Receipt receipt)
{
    m_builder->sendReceipt(receipt);
}

} // namespace Korvane
