/*
 * Carries messages between this account's applications and those of other accounts through a
 * MessageBackend. An outgoing message gets a fresh wire id, goes to the backend, is kept in the
 * store when there is one, and gets a route back to its sender. The backend's later signals name
 * that id; a receipt or a failure finds the route and becomes a notice to the sending application.
 * Arriving messages go on to the MessageRouter, and refusals return through the backend. The
 * stored copy serves a restart and goes at the handover, while the route of a reliable message
 * outlives it to await the receipt.
 */
#include "remoterouter.h"

#include "clientconnection.h"
#include "enginecontext.h"
#include "enginelogging.h"
#include "enginestore.h"
#include "messagerouter.h"
#include "protocol.h"

#include "xmppreceiptmessage.h"
#include "xmppsendmessage.h"
#include "xmpptimeoutmessage.h"

#include <QCborMap>
#include <QCborValue>
#include <QUuid>

#include <algorithm>

namespace Korvane {

namespace {

// Routes of messages that wait for a receipt, kept for the most recent ones only.
constexpr int MaximumRoutes = 4096;

// Cuts off the resource: a@b/c gives a@b, and a JID without a slash comes back whole. Accounts are
// compared in this form, so that any resource of the peer matches.
QString bareJid(const QString &jid)
{
    return jid.section(QLatin1Char('/'), 0, 0);
}

// The record of an accepted message in the store: the message, its route back and its place.
struct Kept {
    // Order of acceptance. The records are keyed by random ids, which say nothing of it.
    quint64 serial = 0;
    RemoteMessage message;
    // The sender's own id for its request, needed to rebuild the route after a restart.
    QString originRequestId;
};

// The message id is left out because it is the record's key. expiresAt is left out too, so a
// decoded message has 0 there and gets the backend's time-to-live afresh. A new field of
// RemoteMessage that must survive a restart has to be added here and in decode().
QByteArray encode(const Kept &kept)
{
    const RemoteMessage &m = kept.message;
    QCborMap map;
    map.insert(QStringLiteral("serial"), qint64(kept.serial));
    map.insert(QStringLiteral("request"), kept.originRequestId);
    map.insert(QStringLiteral("peer"), m.peerJid);
    map.insert(QStringLiteral("from"), m.senderApplication);
    map.insert(QStringLiteral("to"), m.receiverApplication);
    map.insert(QStringLiteral("body"), m.body);
    map.insert(QStringLiteral("contentType"), m.contentType);
    map.insert(QStringLiteral("encodingType"), m.encodingType);
    map.insert(QStringLiteral("title"), m.title);
    map.insert(QStringLiteral("subTitle"), m.subTitle);
    map.insert(QStringLiteral("categoryType"), m.categoryType);
    map.insert(QStringLiteral("url"), m.url);
    map.insert(QStringLiteral("alert"), m.alert);
    map.insert(QStringLiteral("wakeUp"), m.wakeUp);
    map.insert(QStringLiteral("receipt"), m.receiptRequested);
    return map.toCborValue().toCbor();
}

// Returns false for data that does not parse, is not a map or names no destination; kept may be
// partly filled by then. Other keys that are absent read as empty, false or 0 and do not fail the
// record.
bool decode(const QString &id, const QByteArray &data, Kept *kept)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(data, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return false;
    const QCborMap map = value.toMap();
    const auto text = [&map](const char *key) { return map.value(QLatin1String(key)).toString(); };
    const auto flag = [&map](const char *key) { return map.value(QLatin1String(key)).toBool(); };
    kept->serial = quint64(map.value(QLatin1String("serial")).toInteger());
    kept->originRequestId = text("request");
    RemoteMessage &m = kept->message;
    m.id = id;
    m.peerJid = text("peer");
    m.senderApplication = text("from");
    m.receiverApplication = text("to");
    m.body = text("body");
    m.contentType = text("contentType");
    m.encodingType = text("encodingType");
    m.title = text("title");
    m.subTitle = text("subTitle");
    m.categoryType = text("categoryType");
    m.url = text("url");
    m.alert = flag("alert");
    m.wakeUp = flag("wakeUp");
    m.receiptRequested = flag("receipt");
    return !m.peerJid.isEmpty() && !m.receiverApplication.isEmpty();
}

} // namespace

// Owns the backend; the engine, the router and the store are plain pointers that must outlive this
// object. The store may be null, and then nothing is kept across a restart.
RemoteRouter::RemoteRouter(EngineContext *engine, MessageRouter *router, std::unique_ptr<MessageBackend> backend,
                           EngineStore *store)
    : m_engine(engine)
    , m_router(router)
    , m_backend(std::move(backend))
    , m_store(store)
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
    // Disconnected first, so that a signal sent while the backend stops cannot reach a
    // half-destroyed router.
    m_backend->disconnect(this);
    m_backend->stop();
}

bool RemoteRouter::start()
{
    // Before the backend starts, so that the kept messages are handed to it ahead of anything the
    // link brings.
    resendKept();
    m_backend->start();
    // Only Failed counts as not started: a link that is still connecting, or whose login was
    // refused, returns true.
    return m_backend->linkState() != MessageBackend::LinkState::Failed;
}

// An empty receiver is local, and so is another resource of the engine's own account.
bool RemoteRouter::isRemote(const QString &receiverJid) const
{
    return !receiverJid.isEmpty() && bareJid(receiverJid) != m_engine->bareAccountJid();
}

// Success means only that the message was accepted; its fate comes later as a notice. A request
// without a receiving application is a BadRequest.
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
    // Asked before anything is recorded, so a message the backend has no room for leaves neither a
    // record nor a route.
    if (!m_backend->send(message))
        return EngineError::engine(EngineProtocol::QueueFull);
    // Committed by the engine before the acknowledgement leaves.
    if (m_store)
        m_store->put(EngineStore::RemoteMessages, message.id, encode(Kept{m_nextSerial++, message, request.messageId()}));
    // Holds the request's own id, since the application knows its message by that and not by the
    // wire id.
    addRoute(message.id, Route{sender->applicationId(), request.messageId(), message.receiverApplication,
                               bareJid(message.peerJid), notification.isReliable});
    return EngineError();
}

void RemoteRouter::addRoute(const QString &messageId, const Route &route)
{
    m_routes.insert(messageId, route);
    m_routeOrder.enqueue(messageId);
    // Ids of routes already finished stay in the queue and count too, so the bound covers the last
    // 4096 messages rather than 4096 open routes. Message 4097 pushes out the first; removing a
    // route that is already gone does nothing.
    while (m_routeOrder.size() > MaximumRoutes)
        m_routes.remove(m_routeOrder.dequeue());
}

void RemoteRouter::resendKept()
{
    if (!m_store)
        return;
    QList<Kept> kept;
    const auto records = m_store->load(EngineStore::RemoteMessages);
    for (const auto &record : records) {
        Kept item;
        if (decode(record.first, record.second, &item)) {
            kept.append(item);
        } else {
            qCWarning(lcEngine).noquote() << "XMPP: dropped an unreadable kept message" << record.first;
            m_store->remove(EngineStore::RemoteMessages, record.first);
        }
    }
    // Restores the order of acceptance, in which the messages are sent again.
    std::sort(kept.begin(), kept.end(), [](const Kept &a, const Kept &b) { return a.serial < b.serial; });
    for (const Kept &item : qAsConst(kept)) {
        // Numbering goes on past each record reached here, so that new messages sort behind it:
        // after serials 3 and 7 the next is 8.
        m_nextSerial = std::max(m_nextSerial, item.serial + 1);
        // Under the same id: the receiving engine drops a copy it already had.
        if (!m_backend->send(item.message)) {
            qCWarning(lcEngine).noquote() << "XMPP: too many kept messages; the rest wait for the next start";
            break;
        }
        // The same route as send() made, with receiptRequested standing for isReliable, so late
        // receipts and failures still find the sender.
        addRoute(item.message.id, Route{item.message.senderApplication, item.originRequestId,
                                        item.message.receiverApplication, bareJid(item.message.peerJid),
                                        item.message.receiptRequested});
    }
    if (!kept.isEmpty())
        qCInfo(lcEngine) << "XMPP:" << kept.size() << "kept messages for other accounts sent again";
    if (m_store->hasChanges() && !m_store->commit())
        qCWarning(lcEngine, "%s", qPrintable(m_store->errorString()));
}

// Drops the stored copy, so that the next start does not send the message again. The route is left
// to the caller.
void RemoteRouter::forget(const QString &messageId)
{
    if (!m_store)
        return;
    m_store->remove(EngineStore::RemoteMessages, messageId);
    // Outside a client's read pass: the engine commits removals a little later.
    m_engine->writeOut();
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

// The inverse of notificationOf(); the two must cover the same fields. Ids, peer and applications
// are not touched.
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

// Offline and Connecting look the same to applications and carry no error. The two lasting
// failures share a state and differ only in the code.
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
        // Announced before linkChanged, so that whoever reacts to that signal comes after the
        // bound JID is known.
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
    // The loss of a link is told once: Online, Offline, Connecting, Offline gives one linkChanged
    // for the loss, as the flag is cleared at the first Offline. Before the first Online an
    // Offline is only logged, but the two failures are told regardless.
    if (m_wasOnline || state == MessageBackend::LinkState::AuthenticationFailed
        || state == MessageBackend::LinkState::Failed) {
        m_wasOnline = false;
        Q_EMIT linkChanged();
    }
}

void RemoteRouter::onMessage(const RemoteMessage &message)
{
    // A message from an ordinary client names no application, so the configured default takes it.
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
        // A refusal goes only to a sender whose message had the engine's element; otherwise the
        // message is just logged and dropped.
        if (message.hasEnvelope)
            m_backend->refuse(message.peerJid, message.id, MessageBackend::Refusal::UnknownApplication);
        return;
    }
    const XmppNotificationMessage::Notification notification = notificationOf(message);
    // The id is passed on only when a receipt is wanted; an empty one stands for none.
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
    // Copied because erasing invalidates the iterator. With the route gone, a second receipt for
    // the same id is ignored.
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
    forget(messageId);
    const auto it = m_routes.find(messageId);
    // Only a wanted receipt still needs the route. Without one, a failure reported after the
    // handover no longer reaches the sender.
    if (it != m_routes.end() && !it->wantsReceipt)
        m_routes.erase(it);
}

// An empty peerJid marks a failure that no peer reported, and it skips the sender check. Whatever
// the reason, the application gets a timeout of its send request; the reason itself goes only to
// the log.
void RemoteRouter::onFailed(const QString &messageId, const QString &peerJid, const QString &reason)
{
    const auto it = m_routes.find(messageId);
    // A refusal counts only from the destination (its server bounces in its name).
    if (it == m_routes.end() || (!peerJid.isEmpty() && bareJid(peerJid) != it->peer)) {
        if (it == m_routes.end() && peerJid.isEmpty())
            forget(messageId); // expired while its route was no longer kept
        return;
    }
    forget(messageId);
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
