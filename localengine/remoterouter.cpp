#include "remoterouter.h"

#include "clientconnection.h"
#include "enginecontext.h"
#include "enginelogging.h"
#include "messagerouter.h"
#include "protocol.h"

#include "xmppreceiptmessage.h"
#include "xmppsendmessage.h"
#include "xmpptimeoutmessage.h"

#include <QUuid>

namespace Korvane {

namespace {

// Routes of messages that wait for a receipt, kept for the most recent ones only.
constexpr int MaximumRoutes = 4096;

QString bareJid(const QString &jid)
{
    return jid.section(QLatin1Char('/'), 0, 0);
}

} // namespace

RemoteRouter::RemoteRouter(EngineContext *engine, MessageRouter *router, std::unique_ptr<MessageBackend> backend)
    : m_engine(engine)
    , m_router(router)
    , m_backend(std::move(backend))
{
    connect(m_backend.get(), &MessageBackend::linkStateChanged, this, &RemoteRouter::onLinkState);
    connect(m_backend.get(), &MessageBackend::messageReceived, this, &RemoteRouter::onMessage);
    connect(m_backend.get(), &MessageBackend::receiptReceived, this, &RemoteRouter::onReceipt);
    connect(m_backend.get(), &MessageBackend::messageHandedOver, this, &RemoteRouter::onHandedOver);
    connect(m_backend.get(), &MessageBackend::messageFailed, this, &RemoteRouter::onFailed);
    connect(m_router, &MessageRouter::remoteReceipt, m_backend.get(), &MessageBackend::sendReceipt);
}

RemoteRouter::~RemoteRouter()
{
    m_backend->disconnect(this);
    m_backend->stop();
}

bool RemoteRouter::start()
{
    m_backend->start();
    return m_backend->linkState() != MessageBackend::LinkState::Failed;
}

bool RemoteRouter::isRemote(const QString &receiverJid) const
{
    return !receiverJid.isEmpty() && bareJid(receiverJid) != m_engine->bareAccountJid();
}

EngineError RemoteRouter::send(ClientConnection *sender, const XmppSendMessage &request)
{
    if (request.receiverApplication().isEmpty())
        return EngineError::engine(EngineProtocol::BadRequest);
    const XmppNotificationMessage::Notification notification = request.notification();
    RemoteMessage message;
    message.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    message.peerJid = request.receiverId();
    message.senderApplication = sender->applicationId();
    message.receiverApplication = request.receiverApplication();
    setNotification(notification, &message);
    if (!m_backend->send(message))
        return EngineError::engine(EngineProtocol::QueueFull);

    m_routes.insert(message.id, Route{sender->applicationId(), request.messageId(), message.receiverApplication,
                                      bareJid(message.peerJid), notification.isReliable});
    m_routeOrder.enqueue(message.id);
    while (m_routeOrder.size() > MaximumRoutes)
        m_routes.remove(m_routeOrder.dequeue());
    return EngineError();
}

XmppNotificationMessage::Notification RemoteRouter::notificationOf(const RemoteMessage &message)
{
    XmppNotificationMessage::Notification notification;
    notification.body = message.body;
    notification.contentType = message.contentType;
    notification.encodingType = message.encodingType;
    notification.title = message.title;
    notification.subTitle = message.subTitle;
    notification.categoryType = message.categoryType;
    notification.url = message.url;
    notification.isAlert = message.alert;
    notification.isWakeUp = message.wakeUp;
    notification.isReliable = message.receiptRequested;
    return notification;
}

void RemoteRouter::setNotification(const XmppNotificationMessage::Notification &notification, RemoteMessage *message)
{
    message->body = notification.body;
    message->contentType = notification.contentType;
    message->encodingType = notification.encodingType;
    message->title = notification.title;
    message->subTitle = notification.subTitle;
    message->categoryType = notification.categoryType;
    message->url = notification.url;
    message->alert = notification.isAlert;
    message->wakeUp = notification.isWakeUp;
    message->receiptRequested = notification.isReliable;
}

void RemoteRouter::linkNotice(int *state, int *code) const
{
    switch (m_backend->linkState()) {
    case MessageBackend::LinkState::Online:
        *state = EngineProtocol::StateConnected;
        *code = EngineProtocol::NoError;
        break;
    case MessageBackend::LinkState::Offline:
    case MessageBackend::LinkState::Connecting:
        *state = EngineProtocol::StateConnectionState2;
        *code = EngineProtocol::NoError;
        break;
    case MessageBackend::LinkState::AuthenticationFailed:
        *state = EngineProtocol::StateConnectionState3;
        *code = EngineProtocol::Error18;
        break;
    case MessageBackend::LinkState::Failed:
        *state = EngineProtocol::StateConnectionState3;
        *code = EngineProtocol::Error4;
        break;
    }
}

void RemoteRouter::onLinkState(MessageBackend::LinkState state)
{
    switch (state) {
    case MessageBackend::LinkState::Online:
        qCInfo(lcEngine).noquote() << "XMPP: online as" << m_backend->boundJid();
        Q_EMIT accountBound(m_backend->boundJid());
        m_wasOnline = true;
        Q_EMIT linkChanged();
        return;
    case MessageBackend::LinkState::Connecting:
        // Connecting after Offline changes nothing the applications see.
        if (!m_wasOnline)
            return;
        break;
    case MessageBackend::LinkState::Offline:
        qCWarning(lcEngine) << "XMPP: the link to the server is down; trying again";
        break;
    case MessageBackend::LinkState::AuthenticationFailed:
    case MessageBackend::LinkState::Failed:
        qCWarning(lcEngine).noquote() << "XMPP:" << m_backend->errorString();
        break;
    }
    if (m_wasOnline || state == MessageBackend::LinkState::AuthenticationFailed
        || state == MessageBackend::LinkState::Failed) {
        m_wasOnline = false;
        Q_EMIT linkChanged();
    }
}

void RemoteRouter::onMessage(const RemoteMessage &message)
{
    const QString target = message.hasEnvelope ? message.receiverApplication
                                               : m_engine->options().xmppDefaultApplication();
    if (target.isEmpty()) {
        qCWarning(lcEngine).noquote() << "XMPP: dropped a message from" << bareJid(message.peerJid)
                                      << "that names no application";
        return;
    }
    if (!m_engine->isKnownApplication(target)) {
        qCWarning(lcEngine).noquote() << "XMPP: refused a message from" << bareJid(message.peerJid)
                                      << "for the unknown application" << target;
        if (message.hasEnvelope)
            m_backend->refuse(message.peerJid, message.id, MessageBackend::Refusal::UnknownApplication);
        return;
    }
    const XmppNotificationMessage::Notification notification = notificationOf(message);
    const EngineError error = m_router->acceptRemote(message.peerJid, message.senderApplication, target,
                                                     notification,
                                                     message.receiptRequested ? message.id : QString());
    if (error.isError()) {
        qCWarning(lcEngine).noquote() << "XMPP: refused a message from" << bareJid(message.peerJid)
                                      << "for" << target << "which holds as many as it may";
        if (message.hasEnvelope)
            m_backend->refuse(message.peerJid, message.id, MessageBackend::Refusal::Full);
    }
}

void RemoteRouter::onReceipt(const QString &peerJid, const QString &messageId)
{
    const auto it = m_routes.find(messageId);
    // Only the destination confirms its delivery: anyone else who learnt the id is ignored.
    if (it == m_routes.end() || bareJid(peerJid) != it->peer)
        return;
    const Route route = it.value();
    m_routes.erase(it);
    // Held for the sending application like a local receipt: its library may be reconnecting.
    XmppReceiptMessage notice;
    notice.setMessageId(QUuid::createUuid().toString(QUuid::WithoutBraces));
    notice.setReceiptId(route.originRequestId);
    notice.setAddressId(peerJid);
    notice.setAddressApplication(route.receiverApplication);
    m_engine->sendToApplication(route.originApplication, &notice);
}

void RemoteRouter::onHandedOver(const QString &messageId)
{
    const auto it = m_routes.find(messageId);
    if (it != m_routes.end() && !it->wantsReceipt)
        m_routes.erase(it);
}

void RemoteRouter::onFailed(const QString &messageId, const QString &peerJid, const QString &reason)
{
    const auto it = m_routes.find(messageId);
    // A refusal counts only from the destination (its server bounces in its name).
    if (it == m_routes.end() || (!peerJid.isEmpty() && bareJid(peerJid) != it->peer))
        return;
    const Route route = it.value();
    m_routes.erase(it);
    qCInfo(lcEngine).noquote() << "XMPP: a message to" << route.receiverApplication << "failed:" << reason;
    XmppTimeoutMessage notice;
    notice.setMessageId(route.originRequestId);
    notice.setTimedOutMessageType(XmppBaseMessage::TypeSend);
    notice.setZelError(EngineProtocol::TimedOut);
    m_engine->sendToApplication(route.originApplication, &notice);
}

} // namespace Korvane
