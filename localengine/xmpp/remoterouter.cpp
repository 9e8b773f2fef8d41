#include "remoterouter.h"

#include "cborwriter.h"

#include "clientconnection.h"
#include "enginecontext.h"
#include "enginelogging.h"
#include "enginestore.h"
#include "messagerouter.h"
#include "protocol.h"
#include "xmppstanzas.h"

#include "xmppreceiptmessage.h"
#include "xmppremovemessages.h"
#include "xmppsendmessage.h"
#include "xmpptimeoutmessage.h"

#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QSet>
#include <QStringBuilder>
#include <QtEndian>

#include <algorithm>
#include <iterator>
#include <limits>

namespace Korvane {

namespace {

// The longest delay a message may ask for: one hour, in milliseconds (as for local messages).
constexpr int MaximumDelay = 3600 * 1000;
// The store's key of a route, beside the kept messages' ids (which are UUIDs).
const QString RoutePrefix = QStringLiteral("route/");

// The keys of the kept records, for writing and for reading.
const QString SerialKey = QStringLiteral("serial");
const QString RequestKey = QStringLiteral("request");
const QString SessionKey = QStringLiteral("session");
const QString PeerKey = QStringLiteral("peer");
const QString FromKey = QStringLiteral("from");
const QString ToKey = QStringLiteral("to");
const QString BodyKey = QStringLiteral("body");
const QString ContentTypeKey = QStringLiteral("contentType");
const QString EncodingTypeKey = QStringLiteral("encodingType");
const QString TitleKey = QStringLiteral("title");
const QString SubTitleKey = QStringLiteral("subTitle");
const QString CategoryTypeKey = QStringLiteral("categoryType");
const QString UrlKey = QStringLiteral("url");
const QString AlertKey = QStringLiteral("alert");
const QString WakeUpKey = QStringLiteral("wakeUp");
const QString ReceiptKey = QStringLiteral("receipt");
const QString WrittenKey = QStringLiteral("written");
const QString DueAtKey = QStringLiteral("dueAt");
const QString ExpiresAtKey = QStringLiteral("expiresAt");
const QString EndsAtKey = QStringLiteral("endsAt");
const QString SequenceKey = QStringLiteral("sequence");

// The kinds of the order's records, beside the seen ids in their table: the last number given
// to a destination, the next number to deliver of a sender, a message held back for an earlier one.
constexpr QChar SentKind = QLatin1Char('s');
constexpr QChar NextKind = QLatin1Char('n');
constexpr QChar HeldBackKind = QLatin1Char('h');

QByteArray encodeNumber(quint64 number)
{
    QByteArray value(sizeof(quint64), Qt::Uninitialized);
    qToBigEndian(number, value.data());
    return value;
}

quint64 decodeNumber(const QByteArray &value)
{
    return value.size() == int(sizeof(quint64)) ? qFromBigEndian<quint64>(value.constData()) : 0;
}

QString bareJid(const QString &jid)
{
    return jid.section(QLatin1Char('/'), 0, 0);
}

// Messages to one account's application keep their order: a due one takes the waiting ones along.
QString destinationOf(const RemoteMessage &message)
{
    return bareJid(message.peerJid).toLower() + QLatin1Char('\n') + message.receiverApplication;
}

bool readMap(const QByteArray &data, QCborMap *map)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(data, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return false;
    *map = value.toMap();
    return true;
}

} // namespace

namespace {

// The message's fields in a kept record, one list for writing and for reading.
const std::pair<const QString *, QString RemoteMessage::*> TextFields[] = {
    {&PeerKey, &RemoteMessage::peerJid},
    {&FromKey, &RemoteMessage::senderApplication},
    {&ToKey, &RemoteMessage::receiverApplication},
    {&BodyKey, &RemoteMessage::body},
    {&ContentTypeKey, &RemoteMessage::contentType},
    {&EncodingTypeKey, &RemoteMessage::encodingType},
    {&TitleKey, &RemoteMessage::title},
    {&SubTitleKey, &RemoteMessage::subTitle},
    {&CategoryTypeKey, &RemoteMessage::categoryType},
    {&UrlKey, &RemoteMessage::url},
};
const std::pair<const QString *, bool RemoteMessage::*> FlagFields[] = {
    {&AlertKey, &RemoteMessage::alert},
    {&WakeUpKey, &RemoteMessage::wakeUp},
    {&ReceiptKey, &RemoteMessage::receiptRequested},
};

} // namespace

QByteArray RemoteRouter::encode(const Kept &kept)
{
    // Item by item, with no QCborMap tree per message; read back as a map.
    const RemoteMessage &m = kept.message;
    QByteArray bytes;
    {
        CborWriter writer(bytes);
        // serial, request, session, dueAt, expiresAt and sequence besides the fields
        writer.startMap(6 + std::size(TextFields) + std::size(FlagFields));
        writer.text(SerialKey);
        writer.integer(qint64(kept.serial));
        writer.text(RequestKey);
        writer.text(kept.originRequestId);
        writer.text(SessionKey);
        writer.text(kept.originIpcId);
        for (const auto &[key, field] : TextFields) {
            writer.text(*key);
            writer.text(m.*field);
        }
        for (const auto &[key, field] : FlagFields) {
            writer.text(*key);
            writer.boolean(m.*field);
        }
        writer.text(DueAtKey);
        writer.integer(kept.dueAt);
        writer.text(ExpiresAtKey);
        writer.integer(m.expiresAt);
        writer.text(SequenceKey);
        writer.integer(qint64(m.sequence));
    }
    return bytes;
}

bool RemoteRouter::decode(const QString &id, const QByteArray &data, Kept *kept)
{
    QCborMap map;
    if (!readMap(data, &map))
        return false;
    kept->serial = quint64(map.value(SerialKey).toInteger());
    kept->originRequestId = map.value(RequestKey).toString();
    kept->originIpcId = map.value(SessionKey).toString();
    // Records of engines that kept no times are due now and live a time-to-live from now.
    kept->dueAt = map.value(DueAtKey).toInteger();
    RemoteMessage &m = kept->message;
    m.id = id;
    for (const auto &[key, field] : TextFields)
        m.*field = map.value(*key).toString();
    for (const auto &[key, field] : FlagFields)
        m.*field = map.value(*key).toBool();
    m.expiresAt = map.value(ExpiresAtKey).toInteger();
    m.sequence = quint64(map.value(SequenceKey).toInteger(0));
    return !m.peerJid.isEmpty() && !m.receiverApplication.isEmpty();
}

QByteArray RemoteRouter::encodeRoute(const Route &route)
{
    QByteArray bytes;
    {
        CborWriter writer(bytes);
        writer.startMap(7 + (route.written ? 1 : 0) + (route.endsAt != 0 ? 1 : 0));
        writer.text(SerialKey);
        writer.integer(qint64(route.serial));
        for (const auto &[key, value] : {std::make_pair(&RequestKey, &route.originRequestId),
                                         std::make_pair(&SessionKey, &route.originIpcId),
                                         std::make_pair(&FromKey, &route.originApplication),
                                         std::make_pair(&ToKey, &route.receiverApplication),
                                         std::make_pair(&PeerKey, &route.peer)}) {
            writer.text(*key);
            writer.text(*value);
        }
        writer.text(ReceiptKey);
        writer.boolean(route.wantsReceipt);
        if (route.written) {
            writer.text(WrittenKey);
            writer.boolean(true);
        }
        if (route.endsAt != 0) {
            writer.text(EndsAtKey);
            writer.integer(route.endsAt);
        }
    }
    return bytes;
}

bool RemoteRouter::decodeRoute(const QByteArray &data, Route *route)
{
    QCborMap map;
    if (!readMap(data, &map))
        return false;
    route->serial = quint64(map.value(SerialKey).toInteger());
    route->originRequestId = map.value(RequestKey).toString();
    route->originIpcId = map.value(SessionKey).toString();
    route->originApplication = map.value(FromKey).toString();
    route->receiverApplication = map.value(ToKey).toString();
    route->peer = map.value(PeerKey).toString();
    // Engines that wrote no flag kept the routes of messages that asked for a receipt only.
    route->wantsReceipt = map.value(ReceiptKey).toBool(true);
    route->written = map.value(WrittenKey).toBool(false);
    route->endsAt = map.value(EndsAtKey).toInteger(0);
    return !route->originApplication.isEmpty() && !route->peer.isEmpty();
}

RemoteRouter::RemoteRouter(EngineContext *engine, MessageRouter *router, std::unique_ptr<MessageBackend> backend,
                           EngineStore *store)
    : m_engine(engine)
    , m_router(router)
    , m_backend(std::move(backend))
    , m_store(store)
    , m_clock(engine->options().clock())
    , m_seen(store, QLatin1Char('m'))
{
    m_dueTimer.setSingleShot(true);
    connect(&m_dueTimer, &QTimer::timeout, this, &RemoteRouter::onDue);
    m_routeTimer.setSingleShot(true);
    connect(&m_routeTimer, &QTimer::timeout, this, &RemoteRouter::onRoutesDue);
    m_reorderTimer.setSingleShot(true);
    connect(&m_reorderTimer, &QTimer::timeout, this, &RemoteRouter::onReorderDue);
    loadOrder();
    connect(m_backend.get(), &MessageBackend::linkStateChanged, this, &RemoteRouter::onLinkState);
    connect(m_backend.get(), &MessageBackend::messageReceived, this, &RemoteRouter::onMessage);
    connect(m_backend.get(), &MessageBackend::receiptReceived, this, &RemoteRouter::onReceipt);
    connect(m_backend.get(), &MessageBackend::messageHandedOver, this, &RemoteRouter::onHandedOver);
    connect(m_backend.get(), &MessageBackend::messageWritten, this, &RemoteRouter::onWritten);
    connect(m_backend.get(), &MessageBackend::messageFailed, this, &RemoteRouter::onFailed);
    // The link's signals come outside a client's read pass: what one pass of the link brought
    // is committed and written out once, before anything of it reaches an application.
    connect(m_backend.get(), &MessageBackend::passEnded, this, [this] { m_engine->writeOut(); });
    connect(m_router, &MessageRouter::remoteReceipt, m_backend.get(), &MessageBackend::sendReceipt);
    connect(m_router, &MessageRouter::remoteExpired, m_backend.get(), [this](const QString &peerJid, const QString &id) {
        qCInfo(lcEngine).noquote() << "XMPP: a message from" << bareJid(peerJid)
                                   << "expired before its application took it; its sender is told";
        m_backend->refuse(peerJid, id, MessageBackend::Refusal::Expired);
    });
}

RemoteRouter::~RemoteRouter()
{
    m_backend->disconnect(this);
    m_backend->stop();
}

qint64 RemoteRouter::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

bool RemoteRouter::start()
{
    resendKept();
    m_backend->start();
    return m_backend->linkState() != MessageBackend::LinkState::Failed;
}

bool RemoteRouter::isRemote(const QString &receiverJid) const
{
    return !receiverJid.isEmpty() && !MessageBackend::sameAccount(receiverJid, m_engine->bareAccountJid());
}

EngineError RemoteRouter::send(ClientConnection *sender, const XmppSendMessage &request)
{
    if (request.receiverApplication().isEmpty())
        return EngineError::engine(EngineProtocol::BadRequest);
    // The bound holds for what waits for its delay and for the link together.
    const int bound = m_engine->options().maximumHeldMessages;
    if (int(m_waiting.size()) + m_backend->pendingCount() >= bound)
        return EngineError::engine(EngineProtocol::QueueFull);
    // So does each sender's routes: a receipt, refusal or expiry still to come is a notice
    // this engine owes it, and none may be dropped to make room.
    if (m_routesPerSender.value(sender->applicationId()) >= bound)
        return EngineError::engine(EngineProtocol::QueueFull);
    const XmppNotificationMessage::Notification notification = request.notification();
    const qint64 time = now();
    Kept kept;
    kept.serial = m_nextSerial++;
    kept.originRequestId = request.messageId();
    kept.originIpcId = sender->sessionId();
    kept.dueAt = time + qBound(0, request.maximumDelay(), MaximumDelay);
    RemoteMessage &message = kept.message;
    message.id = RemoteMessage::newId();
    message.peerJid = request.receiverId();
    message.senderApplication = sender->applicationId();
    message.receiverApplication = request.receiverApplication();
    message.expiresAt = time + m_engine->options().heldMessageTimeToLive;
    XmppStanzas::setNotification(notification, &message);
    // The server would close the stream on it, at every try.
    if (!m_backend->fits(message))
        return EngineError::engine(EngineProtocol::BadRequest);
    const Route route{sender->applicationId(), request.messageId(), message.receiverApplication,
                      bareJid(message.peerJid), notification.isReliable, kept.serial, false, 0, kept.originIpcId};
    addRoute(message.id, route);
    // On its way first, so that the server works on it while the engine keeps it: the records
    // are committed by the engine before the acknowledgement leaves all the same, and the
    // backend reports the hand-over or a failure no earlier than its next read. The route
    // outlives the message's record, which goes once the server took the message: a receipt,
    // or the other engine's refusal, may still come after a restart.
    schedule(kept);
    if (m_store) {
        m_store->put(EngineStore::RemoteMessages, message.id, encode(kept));
        // As the link left it: written, when it went at once.
        m_store->put(EngineStore::RemoteMessages, RoutePrefix + message.id,
                     encodeRoute(m_routes.value(message.id, route)));
    }
    return EngineError();
}

void RemoteRouter::schedule(Kept &kept)
{
    if (kept.dueAt > now()) {
        m_waiting.push_back(kept);
        armDueTimer();
        return;
    }
    releaseWaiting({{destinationOf(kept.message), m_waiting.size()}});
    number(kept);
    handOver(kept.message);
}

void RemoteRouter::handOver(const RemoteMessage &message)
{
    // Within the bound checked at acceptance; only kept messages beyond a lowered bound stay behind.
    if (!m_backend->send(message))
        qCWarning(lcEngine).noquote() << "XMPP: too many messages for the link; one waits for the next start";
}

void RemoteRouter::releaseWaiting(const QHash<QString, size_t> &ends)
{
    // A message that goes takes the waiting ones to its destination that came before it along,
    // first, in the order they were accepted: per destination, those before its end.
    std::deque<Kept> kept;
    for (size_t i = 0; i < m_waiting.size(); ++i) {
        Kept &item = m_waiting[i];
        const auto end = ends.constFind(destinationOf(item.message));
        if (end != ends.constEnd() && i < end.value()) {
            number(item);
            handOver(item.message);
        } else
            kept.push_back(std::move(item));
    }
    m_waiting.swap(kept);
}

void RemoteRouter::onDue()
{
    const qint64 time = now();
    QStringList expired;
    const auto end = std::remove_if(m_waiting.begin(), m_waiting.end(), [&](const Kept &item) {
        if (item.message.expiresAt > time)
            return false;
        expired.append(item.message.id);
        return true;
    });
    m_waiting.erase(end, m_waiting.end());
    // Per destination, everything up to its last due message goes.
    QHash<QString, size_t> ends;
    for (size_t i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting[i].dueAt <= time)
            ends.insert(destinationOf(m_waiting[i].message), i + 1);
    }
    releaseWaiting(ends);
    for (const QString &id : qAsConst(expired))
        timeOut(id);
    armDueTimer();
    m_engine->writeOut();
}

void RemoteRouter::armDueTimer()
{
    if (m_waiting.empty()) {
        m_dueTimer.stop();
        return;
    }
    qint64 next = std::numeric_limits<qint64>::max();
    for (const Kept &item : m_waiting)
        next = std::min({next, item.dueAt, item.message.expiresAt});
    m_dueTimer.start(int(qBound<qint64>(0, next - now(), std::numeric_limits<int>::max())));
}

void RemoteRouter::cancel(ClientConnection *sender, XmppRemoveMessages *request)
{
    const QString application = sender->applicationId();
    const QString &session = sender->sessionId();
    QList<XmppRemoveMessages::RemoveItem> items = request->removedItems();
    bool changed = false;
    for (XmppRemoveMessages::RemoveItem &item : items) {
        if (item.removed || item.requestId.isEmpty())
            continue;
        const auto waiting = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const Kept &kept) {
            return kept.originRequestId == item.requestId && kept.message.senderApplication == application
                && kept.originIpcId == session;
        });
        QString messageId;
        if (waiting != m_waiting.end()) {
            messageId = waiting->message.id;
            m_waiting.erase(waiting);
            armDueTimer();
        } else {
            // Still in the link's queue, never written to the server (the link is down).
            for (auto route = m_routes.cbegin(); route != m_routes.cend(); ++route) {
                if (route->originRequestId == item.requestId && route->originApplication == application
                    && route->originIpcId == session) {
                    if (m_backend->cancel(route.key()))
                        messageId = route.key();
                    break;
                }
            }
        }
        if (messageId.isEmpty())
            continue;
        forget(messageId);
        forgetRoute(messageId);
        item.removed = true;
        changed = true;
    }
    if (changed)
        request->setRemovedItems(items);
}

void RemoteRouter::addRoute(const QString &messageId, const Route &route)
{
    m_routes.insert(messageId, route);
    ++m_routesPerSender[route.originApplication];
}

void RemoteRouter::endRouteAt(const QString &messageId, qint64 endsAt)
{
    const auto it = m_routes.find(messageId);
    if (it == m_routes.end() || it->endsAt != 0)
        return;
    it->endsAt = endsAt;
    // Most routes go with their receipt long before their end: once the ends of gone routes
    // are the most, they are cleared out, so that the list follows the live routes.
    if (m_routeEnds.size() >= 64 && m_routeEnds.size() > 2 * size_t(m_routes.size())) {
        const auto gone = std::remove_if(m_routeEnds.begin(), m_routeEnds.end(), [this](const auto &end) {
            const auto route = m_routes.constFind(end.second);
            return route == m_routes.constEnd() || route->endsAt != end.first;
        });
        m_routeEnds.erase(gone, m_routeEnds.end());
    }
    // One time-to-live for all: the ends come in the order they are set.
    m_routeEnds.emplace_back(endsAt, messageId);
    if (!m_routeTimer.isActive())
        armRouteTimer();
}

void RemoteRouter::armRouteTimer()
{
    if (m_routeEnds.empty())
        return;
    m_routeTimer.start(int(qBound<qint64>(0, m_routeEnds.front().first - now(), std::numeric_limits<int>::max())));
}

void RemoteRouter::onRoutesDue()
{
    const qint64 time = now();
    int ended = 0;
    while (!m_routeEnds.empty() && m_routeEnds.front().first <= time) {
        const auto [endsAt, messageId] = std::move(m_routeEnds.front());
        m_routeEnds.pop_front();
        const auto it = m_routes.find(messageId);
        if (it == m_routes.end() || it->endsAt != endsAt)
            continue;
        forgetRoute(messageId);
        ++ended;
    }
    if (ended > 0) {
        logEndedRoutes(ended);
        m_engine->writeOut();
    }
    armRouteTimer();
}

void RemoteRouter::logEndedRoutes(int ended)
{
    // No news for a time-to-live after the server took them: the destination kept them, or
    // its application never confirmed. Said once per batch, not per message.
    if (ended > 0)
        qCInfo(lcEngine).noquote() << "XMPP:" << ended << "messages to other accounts got no receipt or refusal"
                                   << "within heldMessageTimeToLive after the server took them; their routes end";
}

void RemoteRouter::resendKept()
{
    if (!m_store)
        return;
    QList<Kept> kept;
    QList<QPair<QString, Route>> routes;
    QSet<QString> written;
    const auto records = m_store->load(EngineStore::RemoteMessages);
    for (const auto &record : records) {
        Kept item;
        Route route;
        const bool isRoute = record.first.startsWith(RoutePrefix);
        if (isRoute && decodeRoute(record.second, &route)) {
            routes.append({record.first.mid(RoutePrefix.size()), route});
            if (route.written)
                written.insert(routes.last().first);
        } else if (!isRoute && decode(record.first, record.second, &item)) {
            kept.append(item);
        } else {
            qCWarning(lcEngine).noquote() << "XMPP: dropped an unreadable kept record" << record.first;
            m_store->remove(EngineStore::RemoteMessages, record.first);
        }
    }
    QSet<QString> keptIds;
    for (Kept &item : kept) {
        RemoteMessage &m = item.message;
        keptIds.insert(m.id);
        // What the last run wrote to the server may have arrived: a cancel no longer takes it back.
        m.written = written.contains(m.id);
        routes.append({m.id, Route{m.senderApplication, item.originRequestId, m.receiverApplication,
                                   bareJid(m.peerJid), m.receiptRequested, item.serial, m.written, 0,
                                   item.originIpcId}});
    }
    std::sort(routes.begin(), routes.end(), [](const QPair<QString, Route> &a, const QPair<QString, Route> &b) {
        return a.second.serial < b.second.serial;
    });
    const qint64 time = now();
    int ended = 0;
    for (const auto &route : qAsConst(routes)) {
        m_nextSerial = std::max(m_nextSerial, route.second.serial + 1);
        if (m_routes.contains(route.first))
            continue;
        // The server took it in an earlier run: the route waits what is left of its time.
        const bool taken = !keptIds.contains(route.first);
        if (taken && route.second.endsAt != 0 && route.second.endsAt <= time) {
            m_store->remove(EngineStore::RemoteMessages, RoutePrefix + route.first);
            ++ended;
            continue;
        }
        Route live = route.second;
        live.endsAt = 0;
        addRoute(route.first, live);
        if (taken)
            endRouteAt(route.first, route.second.endsAt != 0 ? route.second.endsAt
                                                              : time + m_engine->options().heldMessageTimeToLive);
    }
    std::sort(kept.begin(), kept.end(), [](const Kept &a, const Kept &b) { return a.serial < b.serial; });
    for (Kept &item : kept) {
        if (item.message.expiresAt > 0 && item.message.expiresAt <= time) {
            // Its time-to-live ran out while the engine was away.
            timeOut(item.message.id);
            continue;
        }
        // Under the same id: the receiving engine drops a copy it already had.
        schedule(item);
    }
    if (!kept.isEmpty())
        qCInfo(lcEngine) << "XMPP:" << kept.size() << "kept messages for other accounts taken up again";
    logEndedRoutes(ended);
    if (m_store->hasChanges() && !m_store->commit())
        qCWarning(lcEngine, "%s", qPrintable(m_store->errorString()));
}

void RemoteRouter::forget(const QString &messageId)
{
    if (!m_store)
        return;
    m_store->remove(EngineStore::RemoteMessages, messageId);
}

void RemoteRouter::forgetRoute(const QString &messageId)
{
    const auto it = m_routes.find(messageId);
    if (it == m_routes.end())
        return;
    if (m_store)
        m_store->remove(EngineStore::RemoteMessages, RoutePrefix + messageId);
    const auto count = m_routesPerSender.find(it->originApplication);
    if (count != m_routesPerSender.end() && --count.value() <= 0)
        m_routesPerSender.erase(count);
    m_routes.erase(it);
}

void RemoteRouter::timeOut(const QString &messageId)
{
    onFailed(messageId, QString(), QStringLiteral("timeout"));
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
    // Only the engine's element carries an id its sender made unique: the id of an ordinary
    // client's message is unique within one stream at best, and a repeat of it is delivered.
    const bool deduplicated = message.hasEnvelope && !message.id.isEmpty();
    // A resend, by the sending engine or by the server after a restart of this one.
    if (deduplicated && m_seen.contains(bareJid(message.peerJid).toLower(), message.id))
        return;
    if (message.hasEnvelope && message.sequence != 0)
        arrive(message);
    else
        deliver(message);
}

void RemoteRouter::deliver(const RemoteMessage &message)
{
    const bool deduplicated = message.hasEnvelope && !message.id.isEmpty();
    const QString sender = deduplicated ? bareJid(message.peerJid).toLower() : QString();
    const QString target = message.hasEnvelope ? message.receiverApplication
                                               : m_engine->options().xmppDefaultApplication();
    // The backend answers every refusal, to an engine or an ordinary client (no application
    // named, or no default one for ordinary clients), and writes it to the log at a bounded rate.
    if (target.isEmpty() || !m_engine->isKnownApplication(target)) {
        m_backend->refuse(message.peerJid, message.id, MessageBackend::Refusal::UnknownApplication);
        return;
    }
    const XmppNotificationMessage::Notification notification = XmppStanzas::notificationOf(message);
    // Only the engine's element makes an id its sender knows the message by: a refusal names it.
    const EngineError error = m_router->acceptRemote(message.peerJid, message.senderApplication, target,
                                                     notification,
                                                     message.receiptRequested ? message.id : QString(), QString(),
                                                     message.hasEnvelope ? message.id : QString());
    // Committed and written out at the end of the link's pass (passEnded()).
    if (error.isError()) {
        m_backend->refuse(message.peerJid, message.id, MessageBackend::Refusal::Full);
        return;
    }
    // Seen once accepted, in the commit that keeps the delivery: a refused copy may come again.
    if (deduplicated)
        m_seen.mark(sender, message.id);
}

QString RemoteRouter::orderKey(QChar kind, const QString &name, const QString &id) const
{
    // The name's length first, as the seen ids' keys: a name holds any character.
    return kind % QString::number(name.size()) % QLatin1Char(':') % name % id;
}

void RemoteRouter::number(Kept &kept)
{
    // Numbered as it leaves for the server, not at acceptance: one that waited for its delay and
    // was cancelled leaves no gap that the receiver would wait for. A message sent again after
    // a restart keeps its number.
    RemoteMessage &message = kept.message;
    if (message.sequence != 0)
        return;
    const QString destination = destinationOf(message);
    message.sequence = ++m_sentSequences[destination];
    // In one commit with the message's record: a restart goes on from the last number given.
    if (m_store) {
        m_store->put(EngineStore::SeenMessageIds, orderKey(SentKind, destination), encodeNumber(message.sequence));
        m_store->put(EngineStore::RemoteMessages, message.id, encode(kept));
    }
}

void RemoteRouter::loadOrder()
{
    if (!m_store || !m_store->isOpen())
        return;
    const qint64 waitEndsAt = now() + ReorderWait;
    const auto records = m_store->load(EngineStore::SeenMessageIds);
    for (const auto &record : records) {
        const QString &key = record.first;
        if (key.isEmpty() || (key[0] != SentKind && key[0] != NextKind && key[0] != HeldBackKind))
            continue;
        const int colon = key.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int length = colon > 1 ? key.midRef(1, colon - 1).toInt(&ok) : -1;
        if (!ok || length <= 0 || colon + 1 + length > key.size()) {
            m_store->remove(EngineStore::SeenMessageIds, key);
            continue;
        }
        const QString name = key.mid(colon + 1, length);
        if (key[0] == SentKind) {
            m_sentSequences.insert(name, decodeNumber(record.second));
        } else if (key[0] == NextKind) {
            m_streams[name].next = std::max<quint64>(1, decodeNumber(record.second));
        } else {
            // Held back when the engine stopped: it waits once more for what it was waiting for.
            Kept kept;
            if (!decode(key.mid(colon + 1 + length), record.second, &kept) || kept.message.sequence == 0) {
                m_store->remove(EngineStore::SeenMessageIds, key);
                continue;
            }
            Stream &stream = m_streams[name];
            stream.heldBack.emplace(kept.message.sequence, kept.message);
            stream.waitEndsAt = waitEndsAt;
        }
    }
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        // One below the next number went before the stop (its wait ended meanwhile).
        auto &held = it->heldBack;
        while (!held.empty() && held.begin()->first < it->next) {
            m_store->remove(EngineStore::SeenMessageIds, orderKey(HeldBackKind, it.key(), held.begin()->second.id));
            held.erase(held.begin());
        }
    }
    armReorderTimer();
}

void RemoteRouter::arrive(const RemoteMessage &message)
{
    // Per sender and application, as the sender numbers them.
    const QString name = bareJid(message.peerJid).toLower() + QLatin1Char('\n') + message.receiverApplication;
    Stream &stream = m_streams[name];
    const quint64 number = message.sequence;
    if (number < stream.next) {
        // Late, after its wait ended, or from a sender that lost its numbers and counts from 1
        // again: delivered at once, and a new count follows the latter.
        if (number != 1 || !stream.heldBack.empty()) {
            deliver(message);
            return;
        }
        stream.next = 1;
    }
    if (number > stream.next) {
        if (stream.heldBack.count(number) != 0)
            return; // a copy of one held back already
        const bool first = stream.heldBack.empty();
        stream.heldBack.emplace(number, message);
        if (first) {
            stream.waitEndsAt = now() + ReorderWait;
            armReorderTimer();
        }
        // Held in the store too, in this pass's commit: the server counts it as delivered.
        if (m_store) {
            Kept kept;
            kept.message = message;
            m_store->put(EngineStore::SeenMessageIds, orderKey(HeldBackKind, name, message.id), encode(kept));
        }
        // A sender far ahead does not make the engine hold an unbounded amount.
        if (int(stream.heldBack.size()) > MaximumHeldBack) {
            stream.next = stream.heldBack.begin()->first;
            deliverInOrder(name, stream);
        }
        return;
    }
    deliver(message);
    ++stream.next;
    deliverInOrder(name, stream);
}

void RemoteRouter::deliverInOrder(const QString &name, Stream &stream)
{
    auto &held = stream.heldBack;
    // Most numbered messages come in order: nothing held back, and the timer is left alone.
    const bool waited = !held.empty();
    while (!held.empty() && held.begin()->first == stream.next) {
        const RemoteMessage message = std::move(held.begin()->second);
        held.erase(held.begin());
        if (m_store)
            m_store->remove(EngineStore::SeenMessageIds, orderKey(HeldBackKind, name, message.id));
        deliver(message);
        ++stream.next;
    }
    // In the commit of the deliveries: after a restart, the engine waits for the right number.
    if (m_store)
        m_store->put(EngineStore::SeenMessageIds, orderKey(NextKind, name), encodeNumber(stream.next));
    if (!waited)
        return;
    if (held.empty())
        stream.gapLogged = false;
    else
        stream.waitEndsAt = now() + ReorderWait;
    armReorderTimer();
}

void RemoteRouter::onReorderDue()
{
    const qint64 time = now();
    for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
        Stream &stream = it.value();
        if (stream.heldBack.empty() || stream.waitEndsAt > time)
            continue;
        // Expired at its sender, refused, or cancelled: what came after it goes without it.
        const quint64 first = stream.heldBack.begin()->first;
        if (!stream.gapLogged)
            qCInfo(lcEngine).noquote() << "XMPP: messages" << stream.next << "to" << first - 1 << "from"
                                       << it.key().section(QLatin1Char('\n'), 0, 0) << "did not come within"
                                       << ReorderWait / 1000 << "s; the later ones are delivered without them";
        stream.gapLogged = true;
        stream.next = first;
        deliverInOrder(it.key(), stream);
    }
    armReorderTimer();
    m_engine->writeOut();
}

void RemoteRouter::armReorderTimer()
{
    qint64 next = std::numeric_limits<qint64>::max();
    for (const Stream &stream : qAsConst(m_streams)) {
        if (!stream.heldBack.empty())
            next = std::min(next, stream.waitEndsAt);
    }
    if (next == std::numeric_limits<qint64>::max()) {
        m_reorderTimer.stop();
        return;
    }
    m_reorderTimer.start(int(qBound<qint64>(0, next - now(), std::numeric_limits<int>::max())));
}

void RemoteRouter::onReceipt(const QString &peerJid, const QString &messageId)
{
    const auto it = m_routes.find(messageId);
    // Only the destination confirms its delivery, and only what asked for a receipt: anyone
    // else who learnt the id is ignored.
    if (it == m_routes.end() || !it->wantsReceipt || !MessageBackend::sameAccount(peerJid, it->peer))
        return;
    const Route route = it.value();
    forgetRoute(messageId);
    // Held for the sending application like a local receipt: its library may be reconnecting.
    XmppReceiptMessage notice;
    notice.setMessageId(RemoteMessage::newId());
    notice.setReceiptId(route.originRequestId);
    notice.setAddressId(peerJid);
    notice.setAddressApplication(route.receiverApplication);
    pushOutcome(route, &notice);
}

void RemoteRouter::onHandedOver(const QString &messageId)
{
    // The route stays even without a receipt: the destination's engine may still refuse the
    // message after our server took it. It waits a time-to-live for that, as long as the
    // destination holds a message for its application.
    forget(messageId);
    endRouteAt(messageId, now() + m_engine->options().heldMessageTimeToLive);
    // With when it ends, so that after a restart it waits only what is left.
    const auto it = m_routes.constFind(messageId);
    if (m_store && it != m_routes.constEnd())
        m_store->put(EngineStore::RemoteMessages, RoutePrefix + messageId, encodeRoute(*it));
}

void RemoteRouter::onWritten(const QString &messageId)
{
    const auto it = m_routes.find(messageId);
    if (it == m_routes.end() || it->written)
        return;
    it->written = true;
    // Committed with the pass that wrote it, so that a cancel after a restart does not take back
    // what the server may have.
    if (m_store)
        m_store->put(EngineStore::RemoteMessages, RoutePrefix + messageId, encodeRoute(*it));
}

void RemoteRouter::onFailed(const QString &messageId, const QString &peerJid, const QString &reason)
{
    const auto it = m_routes.find(messageId);
    // A refusal counts only from the destination (its server bounces in its name).
    if (it == m_routes.end() || (!peerJid.isEmpty() && !MessageBackend::sameAccount(peerJid, it->peer))) {
        if (it == m_routes.end() && peerJid.isEmpty())
            forget(messageId); // not ours any longer (cancelled meanwhile)
        return;
    }
    forget(messageId);
    const Route route = it.value();
    forgetRoute(messageId);
    qCInfo(lcEngine).noquote() << "XMPP: a message to" << route.receiverApplication << "failed:" << reason;
    XmppTimeoutMessage notice;
    notice.setMessageId(route.originRequestId);
    notice.setTimedOutMessageType(XmppBaseMessage::TypeSend);
    // The refusal's own reason (an unknown account, a full destination), not only "timed out".
    notice.setZelError(XmppBaseMessage::XmppZelError(XmppStanzas::failureCode(reason)));
    pushOutcome(route, &notice);
}

void RemoteRouter::pushOutcome(const Route &route, XmppBaseMessage *notice)
{
    // Held for the session that sent the message like a local outcome: only it may hear of it.
    notice->setApplicationId(route.originApplication);
    m_router->pushNotice(route.originApplication, route.originIpcId, *notice);
}

} // namespace Korvane
