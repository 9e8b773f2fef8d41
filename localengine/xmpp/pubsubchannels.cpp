#include "pubsubchannels.h"

#include "applicationregistry.h"
#include "clientconnection.h"
#include "enginecontext.h"
#include "messagerouter.h"
#include "nodeconfigurationform.h"
#include "protocol.h"
#include "pubsubpayloads.h"
#include "xmppbackend.h"
#include "xmppstanzas.h"
#include "xmppvocabulary.h"

#include "messagecodec.h"
#include "messageschema.h"
#include "xmppchanneldeletenotificationmessage.h"
#include "xmppchannelconfigurationresponsemessage.h"
#include "xmppcreatechannelmessage.h"
#include "xmppdeletechannelmessage.h"
#include "xmppdiscoverchannelsmessage.h"
#include "xmppmodifyaffiliationmessage.h"
#include "xmppdiscoversubscribedchannelsmessage.h"
#include "xmpprequestchannelconfigurationmessage.h"
#include "xmppchannelsubscriptionrequestmessage.h"
#include "xmppchannelsubscriptionresponsemessage.h"
#include "xmppretrieveaffiliationrequestmessage.h"
#include "xmppretrieveaffiliationresponsemessage.h"
#include "xmpppublishmessage.h"
#include "xmppsubscribemessage.h"
#include "xmppsubscriptionnotificationmessage.h"
#include "xmppunsubscribemessage.h"

#include <QDomElement>
#include <QMap>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace Korvane {

namespace {

namespace Disco = XmppVocabulary::Disco;
namespace PubSub = XmppVocabulary::PubSub;

// The channel paths among the nodes of a disco#items answer.
QStringList nodesOf(const QDomElement &answer)
{
    QStringList nodes;
    const QList<PubSubPayloads::DiscoItem> items = PubSubPayloads::discoItems(answer);
    for (const PubSubPayloads::DiscoItem &item : items) {
        if (!item.node.isEmpty() && ChannelNode::normalisedPath(item.node) == item.node)
            nodes.append(item.node);
    }
    return nodes;
}

// Whether \a entry names an account other than \a own: "user@domain", with any resource.
bool isOtherAccount(const QString &entry, const QString &own)
{
    const QString bare = entry.section(QLatin1Char('/'), 0, 0);
    const int at = bare.indexOf(QLatin1Char('@'));
    return at > 0 && at < bare.size() - 1 && bare != own;
}

// The conditions the servers answer a refusal with.
const QString Forbidden = QLatin1String(XmppVocabulary::Stanza::ErrorConditions[BaseMessage::GeneralForbidden - 1]);
const QString ClosedNode = QLatin1String(PubSub::Errors[BaseMessage::ChannelClosedNode - 1]);

// The state of a subscription the node's owner has yet to approve.
const QString Pending = QStringLiteral("pending");

// A subscription the node's rules refuse reads one way whatever the server: the whitelist's
// cancel/not-allowed/closed-node, which is also what the engine answers its own applications.
// One server says that, the other auth/forbidden (for a ban too: neither tells the two apart).
EngineError subscribeRefusal(const EngineError &error, const QDomElement &reply)
{
    if (PubSubPayloads::hasCondition(reply, Forbidden) || PubSubPayloads::hasCondition(reply, ClosedNode)) {
        return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralNotAllowed, BaseMessage::ChannelClosedNode);
    }
    return error;
}

} // namespace

PubSubChannels::PubSubChannels(EngineContext *engine, MessageRouter *router, XmppBackend *backend,
                               const QString &service, EngineStore *store)
    : m_engine(engine)
    , m_router(router)
    , m_backend(backend)
    , m_service(backend, service)
    , m_nodes(&m_service, store)
    , m_seen(store, QLatin1Char('c'))
{
    connect(m_backend, &XmppBackend::channelEventReceived, this, &PubSubChannels::onEvent);
    connect(m_backend, &XmppBackend::channelDeleted, this, &PubSubChannels::onDeleted);
}

PubSubChannels::~PubSubChannels() = default;

bool PubSubChannels::handle(ClientConnection *connection, const XmppBaseMessage &request)
{
    switch (request.type()) {
    case XmppBaseMessage::TypeCreateChannel:
        create(connection, request);
        return true;
    case XmppBaseMessage::TypeDeleteChannel:
        remove(connection, request);
        return true;
    case XmppBaseMessage::TypeSubscribe:
        subscribe(connection, request);
        return true;
    case XmppBaseMessage::TypeUnsubscribe:
        unsubscribe(connection, request);
        return true;
    case XmppBaseMessage::TypePublish:
        publish(connection, request);
        return true;
    case XmppBaseMessage::TypeDiscoverSubscribedChannels:
        subscriptions(connection, request);
        return true;
    case XmppBaseMessage::TypeDiscoverChannels:
        discover(connection, request);
        return true;
    case XmppBaseMessage::TypeRequestChannelConfiguration:
        configuration(connection, request);
        return true;
    case XmppBaseMessage::TypeRetrieveAffiliation:
        affiliations(connection, request);
        return true;
    case XmppBaseMessage::TypeChannelSubscriptionRequest:
        subscribers(connection, request);
        return true;
    case XmppBaseMessage::TypeModifyAffiliation:
        modifyAffiliations(connection, request);
        return true;
    default:
        return false;
    }
}

void PubSubChannels::reply(ClientConnection *connection, XmppBaseMessage::XmppMessageType requestType, const QString &messageId,
                           const EngineError &error, const Reply &fill, const QDomElement &answer)
{
    // The affiliations request alone has a reply of its own for success.
    const int type = !error.isError() && requestType == XmppBaseMessage::TypeRetrieveAffiliation
        ? int(XmppBaseMessage::TypeRetrieveAffiliationResponse)
        : int(MessageSchema::replyType(requestType));
    std::unique_ptr<XmppBaseMessage> message = MessageCodec::createMessage(type);
    if (!connection || !message)
        return;
    message->setMessageId(messageId);
    if (error.isError())
        error.applyTo(message.get());
    else if (fill)
        fill(message.get(), answer);
    m_engine->send(connection, message.get());
}

PubSubChannels::Respond PubSubChannels::responder(ClientConnection *connection, const XmppBaseMessage &request)
{
    QPointer<ClientConnection> origin(connection);
    const auto requestType = request.type();
    const QString messageId = request.messageId();
    return [this, origin, requestType, messageId](const EngineError &error, const Reply &fill, const QDomElement &answer) {
        reply(origin, requestType, messageId, error, fill, answer);
        // Maybe outside a client's read pass (the server answered): what changed is committed
        // before anything goes out.
        m_engine->writeOut();
    };
}

void PubSubChannels::answer(ClientConnection *connection, const XmppBaseMessage &request, const EngineError &error,
                            const Reply &fill)
{
    // Within the client's read pass, which commits and writes out at its end.
    reply(connection, request.type(), request.messageId(), error, fill, QDomElement());
}

void PubSubChannels::ask(const Respond &respond, bool set, const QXmppElement &payload, const Reply &fill)
{
    m_service.request(set, payload, [respond, fill](const EngineError &error, const QDomElement &reply) {
        respond(error, fill, reply);
    });
}

QString PubSubChannels::ownApplication(const QString &entry) const
{
    const QString prefix = m_engine->bareAccountJid() + QLatin1Char('/');
    const QString id = entry.startsWith(prefix)    ? entry.mid(prefix.size())
        : entry.contains(QLatin1Char('@'))         ? QString()
                                                   : entry;
    return ApplicationRegistry::isValidApplicationId(id) ? id : QString();
}

void PubSubChannels::forget(const QString &path)
{
    const ChannelNode gone = m_nodes.take(path);
    QStringList told = gone.subscriptions.keys();
    for (const QString &id : m_pending.take(path))
        told.append(id);
    for (const QString &id : qAsConst(told)) {
        XmppChannelDeleteNotificationMessage notice;
        notice.setChannel(path);
        m_engine->sendToApplication(id, &notice);
    }
}

void PubSubChannels::create(ClientConnection *connection, const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppCreateChannelMessage &>(request);
    const QString path = ChannelNode::normalisedPath(message.channelPath());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    const QString own = m_engine->bareAccountJid();
    const EngineError invalid = ChannelNode::checkCreate(message, [this, &own](const QString &entry) {
        return !ownApplication(entry).isEmpty() || isOtherAccount(entry, own);
    });
    if (invalid.isError())
        return answer(connection, request, invalid);

    // The engine keeps its own applications' rights; other accounts named in the lists become
    // the node's affiliations on the server (members, publishers, outcasts: banned wins).
    ChannelNode node;
    node.path = path;
    node.configure(message, connection->applicationId(), [this](const QString &entry) { return ownApplication(entry); });
    QMap<QString, QString> accounts;
    for (const auto &[list, text] : {std::make_pair(message.subscribingApplicationList(), EngineProtocol::MemberText),
                                     std::make_pair(message.publishingApplicationList(), EngineProtocol::PublisherText),
                                     std::make_pair(message.bannedApplicationList(), EngineProtocol::OutcastText)}) {
        for (const QString &entry : list) {
            if (ownApplication(entry).isEmpty())
                accounts.insert(entry.section(QLatin1Char('/'), 0, 0), text);
        }
    }
    // The most restrictive model: authorize where the server has it, otherwise a whitelist
    // without members from other accounts.
    const QXmppElement first = NodeConfigurationForm::createRequest(path, message, node.subscriberAccessModel);
    const QXmppElement fallback = node.subscriberAccessModel == EngineProtocol::AccessClosed
        ? NodeConfigurationForm::createRequest(path, message, EngineProtocol::AccessWhitelist)
        : QXmppElement();
    const QXmppElement affiliations = PubSubPayloads::affiliations(path, accounts);
    const Respond respond = responder(connection, request);
    const PubSubService::Done made = [this, node, accounts, affiliations, respond](const EngineError &error, const QDomElement &) {
        if (error.isError())
            return respond(error, {}, QDomElement());
        const PubSubService::Done affiliated = [this, node, respond](const EngineError &error, const QDomElement &reply) {
            if (!error.isError())
                m_nodes.add(node);
            respond(error, [path = node.path](XmppBaseMessage *reply, const QDomElement &) {
                static_cast<XmppCreateChannelMessage *>(reply)->setChannelPath(path);
            }, reply);
        };
        if (accounts.isEmpty())
            return affiliated(EngineError(), QDomElement());
        m_service.request(true, affiliations, affiliated);
    };

    // A leaf carries messages, not children: the existing nodes above are asked for their type.
    QStringList ancestors;
    for (QString ancestor = ChannelNode::parentOf(path); !ancestor.isEmpty(); ancestor = ChannelNode::parentOf(ancestor))
        ancestors.append(ancestor);
    m_nodes.nodeTypes(ancestors, [this, first, fallback, made, respond](const EngineError &error, const QHash<QString, int> &types) {
        if (error.isError())
            return respond(error, {}, QDomElement());
        if (std::find(types.cbegin(), types.cend(), int(EngineProtocol::NodeLeaf)) != types.cend())
            return respond(ChannelNode::belowLeaf(), {}, QDomElement());
        m_service.request(true, first, [this, fallback, made](const EngineError &error, const QDomElement &reply) {
            if (error.isError() && !fallback.tagName().isEmpty()
                && PubSubPayloads::hasCondition(reply, XmppVocabulary::Stanza::NotAcceptable))
                return m_service.request(true, fallback, made);
            made(error, reply);
        });
    });
}

void PubSubChannels::modifyAffiliations(ClientConnection *connection, const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppModifyAffiliationMessage &>(request);
    const QString path = ChannelNode::normalisedPath(message.affiliationChannel());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    const QString own = m_engine->bareAccountJid();
    const QMap<QString, QString> requested = message.jidAffiliationMap();
    if (requested.size() > ChannelNode::MaximumListLength)
        return answer(connection, request, ChannelNode::invalidOptions());
    // Checked here, all before anything changes, so that errors stay the ones of local mode:
    // "<own bare JID>/<application>" is one of this engine's applications, whose rights the
    // engine keeps; another account's JID is that whole account, on the server.
    QMap<QString, QString> applications;
    QMap<QString, QString> accounts;
    for (auto it = requested.cbegin(); it != requested.cend(); ++it) {
        const bool ownKey = it.key().startsWith(own + QLatin1Char('/'));
        const QString id = ownKey ? ownApplication(it.key()) : QString();
        if (ownKey ? id.isEmpty() : !isOtherAccount(it.key(), own))
            return answer(connection, request, ChannelNode::malformedJid());
        if (!ChannelNode::isAffiliationText(it.value()))
            return answer(connection, request, ChannelNode::badAffiliation());
        if (ownKey)
            applications.insert(id, it.value());
        else
            accounts.insert(it.key().section(QLatin1Char('/'), 0, 0), it.value());
    }
    const ChannelNode *node = m_nodes.owned(path);
    if (node ? !node->isOwner(connection->applicationId()) : !applications.isEmpty())
        return answer(connection, request, ChannelNode::forbidden());
    if (node) {
        ChannelNode trial = *node;
        QStringList dropped;
        const EngineError refused = trial.changeAffiliations(applications, &dropped);
        if (refused.isError())
            return answer(connection, request, refused);
    }
    // Checked again when it is applied: another modify may have changed the node meanwhile.
    const auto apply = [this, path, applications]() -> EngineError {
        ChannelNode *node = m_nodes.owned(path);
        if (!node || applications.isEmpty())
            return EngineError();
        QStringList dropped;
        const bool wasSubscribed = !node->subscriptions.isEmpty();
        const EngineError refused = node->changeAffiliations(applications, &dropped);
        if (refused.isError())
            return refused;
        const bool unsubscribed = wasSubscribed && node->subscriptions.isEmpty();
        m_nodes.save(path);
        for (const QString &id : qAsConst(dropped))
            notifySubscription(id, path, EngineProtocol::NotSubscribedText);
        // The last of the account's subscribers was banned: the account leaves the node.
        if (unsubscribed) {
            m_service.request(true, PubSubPayloads::subscription(false, path, m_backend->bareJid()),
                              [](const EngineError &, const QDomElement &) {});
        }
        return EngineError();
    };
    if (accounts.isEmpty())
        return answer(connection, request, apply());
    // The servers keep a banned account's subscription: the owner ends it, so that its
    // deliveries stop and it leaves the subscriber list. First, because one server refuses to
    // ban an account that is still subscribed. An account that was not leaves nothing to end.
    QStringList banned;
    for (auto it = accounts.cbegin(); it != accounts.cend(); ++it) {
        if (it.value() == EngineProtocol::OutcastText)
            banned.append(it.key());
    }
    const Respond respond = responder(connection, request);
    const PubSubService::Done affiliate = [this, path, accounts, apply, respond](const EngineError &, const QDomElement &) {
        m_service.request(true, PubSubPayloads::affiliations(path, accounts), [apply, respond](const EngineError &error, const QDomElement &reply) {
            const EngineError local = error.isError() ? EngineError() : apply();
            respond(local.isError() ? local : error, {}, reply);
        });
    };
    if (banned.isEmpty())
        return affiliate(EngineError(), QDomElement());
    m_service.request(true, PubSubPayloads::subscriptionStates(path, banned, EngineProtocol::NotSubscribedText), affiliate);
}

void PubSubChannels::remove(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = ChannelNode::normalisedPath(static_cast<const XmppDeleteChannelMessage &>(request).channel());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    if (const ChannelNode *node = m_nodes.owned(path); node && !node->isOwner(connection->applicationId()))
        return answer(connection, request, ChannelNode::forbidden());
    const Respond respond = responder(connection, request);
    // The node goes with everything below it, deepest first. A node below that the engine's
    // applications did not create is checked first: only its owner may read its affiliations,
    // so a delete that could not be completed is refused before anything is deleted.
    m_service.request(false, PubSubPayloads::discoQuery(Disco::ItemsNamespace), [this, path, respond](const EngineError &error, const QDomElement &reply) {
        if (error.isError())
            return respond(error, {}, reply);
        const QStringList nodes = nodesOf(reply);
        if (!nodes.contains(path))
            return respond(ChannelNode::notFound(), {}, QDomElement());
        QStringList below;
        for (const QString &node : nodes) {
            if (node.startsWith(path + QLatin1Char('/')))
                below.append(node);
        }
        std::sort(below.begin(), below.end(), [](const QString &a, const QString &b) {
            return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
        });
        QList<QXmppElement> checks;
        QList<QXmppElement> deletes;
        for (const QString &node : qAsConst(below)) {
            if (!m_nodes.owned(node))
                checks.append(PubSubPayloads::nodeRequest(PubSub::OwnerNamespace, PubSub::Affiliations, node));
            deletes.append(PubSubPayloads::nodeRequest(PubSub::OwnerNamespace, PubSub::Delete, node));
        }
        deletes.append(PubSubPayloads::nodeRequest(PubSub::OwnerNamespace, PubSub::Delete, path));
        m_service.requestAll(false, checks, [this, path, below, deletes, respond](const EngineError &error, const QDomElement &reply) {
            if (error.isError())
                return respond(error, {}, reply);
            m_service.requestAll(true, deletes, [this, path, below, respond](const EngineError &error, const QDomElement &reply) {
                // Subscribers of every account hear of it from the server's delete events; this
                // account's also here, whichever comes first.
                if (!error.isError()) {
                    for (const QString &node : below)
                        forget(node);
                    forget(path);
                }
                respond(error, {}, reply);
            });
        });
    });
}

void PubSubChannels::subscribe(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = ChannelNode::normalisedPath(static_cast<const XmppSubscribeMessage &>(request).subscriptionChannel());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    const QString applicationId = connection->applicationId();
    const Respond respond = responder(connection, request);
    m_nodes.checkAccess(applicationId, path, false, [this, path, applicationId, respond](const EngineError &error) {
        if (error.isError())
            return respond(error, {}, QDomElement());
        const Reply fill = [path](XmppBaseMessage *reply, const QDomElement &) {
            static_cast<XmppSubscribeMessage *>(reply)->setSubscriptionChannel(path);
        };
        // The reply follows the record in the store; the notice follows the reply, as in local mode.
        const auto subscribed = [this, path, applicationId, respond, fill](const QString &subscriptionId) {
            m_pending[path].remove(applicationId);
            if (m_pending.value(path).isEmpty())
                m_pending.remove(path);
            m_nodes.record(path).subscriptions.insert(applicationId, subscriptionId);
            m_nodes.save(path);
            respond(EngineError(), fill, QDomElement());
            notifySubscription(applicationId, path, EngineProtocol::SubscribedText);
        };
        // A repeat changes nothing: no notice, as in local mode. One server subscription per
        // account and node; the engine knows which applications it is for.
        const ChannelNode known = m_nodes.value(path);
        if (known.subscriptions.contains(applicationId))
            return respond(EngineError(), fill, QDomElement());
        if (!known.subscriptions.isEmpty())
            return subscribed(known.subscriptions.first());
        m_service.request(true, PubSubPayloads::subscription(true, path, m_backend->bareJid()),
                          [this, path, applicationId, respond, fill, subscribed](const EngineError &error, const QDomElement &reply) {
                              if (error.isError())
                                  return respond(subscribeRefusal(error, reply), {}, reply);
                              // The owner is to approve it: the request is taken, but nothing
                              // is delivered until then, and the notice says so ("pending",
                              // as the server does).
                              const QString subscriptionId = PubSubPayloads::subscriptionId(reply);
                              const auto pending = [this, path, applicationId, respond, fill]() {
                                  m_pending[path].insert(applicationId);
                                  respond(EngineError(), fill, QDomElement());
                                  notifySubscription(applicationId, path, Pending);
                              };
                              if (PubSubPayloads::subscriptionState(reply) != Pending)
                                  return subscribed(subscriptionId);
                              // On a node of this engine's own the engine has checked the
                              // application's right already, and approves its account itself.
                              if (!m_nodes.owned(path))
                                  return pending();
                              m_service.request(true, PubSubPayloads::subscriptionStates(path, {m_backend->bareJid()}, EngineProtocol::SubscribedText),
                                                [subscribed, pending, subscriptionId](const EngineError &error, const QDomElement &) {
                                                    if (error.isError())
                                                        return pending();
                                                    subscribed(subscriptionId);
                                                });
                          });
    });
}

void PubSubChannels::unsubscribe(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = ChannelNode::normalisedPath(static_cast<const XmppUnsubscribeMessage &>(request).subscriptionChannel());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    const QString applicationId = connection->applicationId();
    const Reply fill = [path](XmppBaseMessage *reply, const QDomElement &) {
        static_cast<XmppUnsubscribeMessage *>(reply)->setSubscriptionChannel(path);
    };
    // A request still waiting for approval is withdrawn, unless another application of the
    // account is already subscribed.
    if (m_pending.contains(path) && m_pending[path].remove(applicationId)) {
        if (m_pending.value(path).isEmpty())
            m_pending.remove(path);
        if (m_nodes.value(path).subscriptions.isEmpty() && !m_pending.contains(path))
            ask(responder(connection, request), true, PubSubPayloads::subscription(false, path, m_backend->bareJid()), fill);
        else
            answer(connection, request, EngineError(), fill);
        return notifySubscription(applicationId, path, EngineProtocol::NotSubscribedText);
    }
    ChannelNode *node = m_nodes.find(path);
    if (!node || !node->subscriptions.remove(applicationId))
        return answer(connection, request, ChannelNode::notSubscribed());
    const bool last = node->subscriptions.isEmpty() && !m_pending.contains(path);
    m_nodes.save(path);
    if (last) {
        // The application is unsubscribed here whatever the server says.
        ask(responder(connection, request), true,
            PubSubPayloads::subscription(false, path, m_backend->bareJid()), fill);
    } else {
        answer(connection, request, EngineError(), fill);
    }
    notifySubscription(applicationId, path, EngineProtocol::NotSubscribedText);
}

void PubSubChannels::publish(ClientConnection *connection, const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppPublishMessage &>(request);
    const QString path = ChannelNode::normalisedPath(message.channelPath());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    RemoteMessage item;
    XmppStanzas::setNotification(message.notification(), &item);
    item.senderApplication = connection->applicationId();
    // The server would close the stream on it.
    if (!XmppStanzas::fitsStanza(item, path + m_engine->accountJid(), XmppStanzas::Writer::QXmpp))
        return answer(connection, request, EngineError::engine(EngineProtocol::BadRequest));
    QXmppElement payload = XmppStanzas::envelope(item);
    payload.setAttribute(XmppVocabulary::Notification::Publisher, m_engine->accountJid());
    payload.setValue(XmppStanzas::bodyText(item.body, XmppStanzas::Writer::QXmpp));
    const QXmppElement pubsub = PubSubPayloads::publish(path, payload);
    const Respond respond = responder(connection, request);
    m_nodes.checkAccess(connection->applicationId(), path, true, [this, path, respond, pubsub](const EngineError &error) {
        if (error.isError())
            return respond(error, {}, QDomElement());
        // The engine has checked its application's right on a node of its own; a server that
        // lets only subscribers publish there (not the owner) gets the account subscribed,
        // once, and the item again. The events that follow find no application and are dropped.
        const bool own = m_nodes.owned(path);
        m_service.request(true, pubsub, [this, path, own, respond, pubsub](const EngineError &error, const QDomElement &reply) {
            if (!error.isError() || !own || !PubSubPayloads::hasCondition(reply, Forbidden))
                return respond(error, {}, reply);
            m_service.request(true, PubSubPayloads::subscription(true, path, m_backend->bareJid()),
                              [this, respond, pubsub, error, reply](const EngineError &failed, const QDomElement &) {
                                  if (failed.isError())
                                      return respond(error, {}, reply);
                                  ask(respond, true, pubsub, {});
                              });
        });
    });
}

void PubSubChannels::subscriptions(ClientConnection *connection, const XmppBaseMessage &request)
{
    QList<XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem> items;
    for (const ChannelNode &node : m_nodes.all()) {
        if (node.subscriptions.contains(connection->applicationId())) {
            XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem item;
            item.channelPath = node.path;
            item.subscription = EngineProtocol::SubscribedText;
            items.append(item);
        }
    }
    answer(connection, request, EngineError(), [&items](XmppBaseMessage *reply, const QDomElement &) {
        static_cast<XmppDiscoverSubscribedChannelsMessage *>(reply)->setChannelSubscribedItemList(items);
    });
}

void PubSubChannels::discover(ClientConnection *connection, const XmppBaseMessage &request)
{
    QString parent = static_cast<const XmppDiscoverChannelsMessage &>(request).channelPath();
    if (!parent.isEmpty() && parent != QLatin1String("/")) {
        parent = ChannelNode::normalisedPath(parent);
        if (parent.isEmpty())
            return answer(connection, request, ChannelNode::badPath());
    } else {
        parent.clear();
    }
    const Respond respond = responder(connection, request);
    // The server's nodes are flat; the paths make the tree: the children of the parent are the
    // nodes right below it, and the first segments of deeper ones (implicit collections). The
    // nodes among them are asked for their type.
    m_service.request(false, PubSubPayloads::discoQuery(Disco::ItemsNamespace), [this, parent, respond](const EngineError &error, const QDomElement &answer) {
        if (error.isError())
            return respond(error, {}, answer);
        QMap<QString, XmppDiscoverChannelsMessage::ChannelItem> children;
        QStringList nodes;
        bool known = parent.isEmpty();
        const QList<PubSubPayloads::DiscoItem> items = PubSubPayloads::discoItems(answer);
        for (const PubSubPayloads::DiscoItem &item : items) {
            const QString &node = item.node;
            known = known || node == parent;
            if (!node.startsWith(parent + QLatin1Char('/')) || ChannelNode::normalisedPath(node) != node)
                continue;
            known = true;
            const QString segment = node.mid(parent.size() + 1).section(QLatin1Char('/'), 0, 0);
            const QString child = parent + QLatin1Char('/') + segment;
            const bool exists = child == node;
            XmppDiscoverChannelsMessage::ChannelItem entry;
            entry.channelPath = child;
            entry.name = exists && !item.name.isEmpty() ? item.name : segment;
            entry.nodeType = EngineProtocol::CollectionText;
            if (exists)
                nodes.append(child);
            if (exists || !children.contains(child))
                children.insert(child, entry);
        }
        if (!known)
            return respond(ChannelNode::notFound(), {}, QDomElement());
        // A node whose type the server would not tell counts as a leaf, as nodes not made by an
        // engine do.
        m_nodes.nodeTypes(nodes, [parent, nodes, children, respond](const EngineError &, const QHash<QString, int> &types) mutable {
            for (const QString &node : qAsConst(nodes)) {
                if (types.value(node, EngineProtocol::NodeLeaf) != EngineProtocol::NodeCollection)
                    children[node].nodeType = EngineProtocol::LeafText;
            }
            respond(EngineError(), [&parent, &children](XmppBaseMessage *reply, const QDomElement &) {
                auto *discovered = static_cast<XmppDiscoverChannelsMessage *>(reply);
                discovered->setChannelPath(parent.isEmpty() ? QStringLiteral("/") : parent);
                discovered->setChannelItemList(children.values());
            }, QDomElement());
        });
    });
}

void PubSubChannels::configuration(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = ChannelNode::normalisedPath(static_cast<const XmppRequestChannelConfigurationMessage &>(request).channelPath());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    const ChannelNode *node = m_nodes.owned(path);
    if (node && node->affiliation(connection->applicationId()) == EngineProtocol::OutcastText)
        return answer(connection, request, ChannelNode::forbidden());
    // The engine's own applications' lists, for the nodes they created.
    QStringList subscribing, publishing, banned;
    // The model the engine applies to its applications: a server without the authorize model
    // has a whitelist for the closed one.
    const int ownAccessModel = node ? node->subscriberAccessModel : -1;
    if (node) {
        for (auto it = node->affiliations.cbegin(); it != node->affiliations.cend(); ++it) {
            if (it.value() == EngineProtocol::MemberText)
                subscribing.append(it.key());
            else if (it.value() == EngineProtocol::PublisherText || it.value() == EngineProtocol::PublishOnlyText)
                publishing.append(it.key());
            else if (it.value() == EngineProtocol::OutcastText)
                banned.append(it.key());
        }
    }
    // The owner use case: the server answers the owner only.
    ask(responder(connection, request), false, PubSubPayloads::nodeRequest(PubSub::OwnerNamespace, PubSub::Configure, path),
        [path, subscribing, publishing, banned, ownAccessModel](XmppBaseMessage *reply, const QDomElement &answer) {
            auto *configuration = static_cast<XmppChannelConfigurationResponseMessage *>(reply);
            NodeConfigurationForm::read(answer, ownAccessModel, configuration);
            configuration->setChannelPath(path);
            configuration->setSubscribingApplicationList(subscribing);
            configuration->setPublishingApplicationList(publishing);
            configuration->setBannedApplicationList(banned);
        });
}

void PubSubChannels::affiliations(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = ChannelNode::normalisedPath(static_cast<const XmppRetrieveAffiliationRequestMessage &>(request).affiliationChannel());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    const ChannelNode *node = m_nodes.owned(path);
    if (node && !node->isOwner(connection->applicationId()))
        return answer(connection, request, ChannelNode::forbidden());
    // The server keeps affiliations per account; for a node of this engine's applications,
    // the account's own entry stands for the rights the engine keeps for each of them.
    QMap<QString, QString> own;
    if (node) {
        for (auto it = node->affiliations.cbegin(); it != node->affiliations.cend(); ++it)
            own.insert(m_engine->bareAccountJid() + QLatin1Char('/') + it.key(), it.value());
    }
    ask(responder(connection, request), false, PubSubPayloads::nodeRequest(PubSub::OwnerNamespace, PubSub::Affiliations, path),
        [this, path, own](XmppBaseMessage *reply, const QDomElement &answer) {
            QMap<QString, QString> map = own;
            const auto listed = PubSubPayloads::affiliationsOf(answer);
            for (const auto &[jid, affiliation] : listed) {
                if (own.isEmpty() || jid != m_engine->bareAccountJid())
                    map.insert(jid, affiliation);
            }
            auto *affiliations = static_cast<XmppRetrieveAffiliationResponseMessage *>(reply);
            affiliations->setAffiliationChannel(path);
            affiliations->setJidAffiliationMap(map);
        });
}

void PubSubChannels::subscribers(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = ChannelNode::normalisedPath(static_cast<const XmppChannelSubscriptionRequestMessage &>(request).channelSubscriptionPath());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    if (const ChannelNode *node = m_nodes.owned(path); node && !node->isOwner(connection->applicationId()))
        return answer(connection, request, ChannelNode::forbidden());
    ask(responder(connection, request), false, PubSubPayloads::nodeRequest(PubSub::OwnerNamespace, PubSub::Subscriptions, path),
        [this, path](XmppBaseMessage *reply, const QDomElement &answer) {
            QList<XmppChannelSubscriptionResponseMessage::JidSubscriptionItem> items;
            const QList<PubSubPayloads::Subscription> listed = PubSubPayloads::subscriptionsOf(answer);
            for (const PubSubPayloads::Subscription &subscription : listed) {
                XmppChannelSubscriptionResponseMessage::JidSubscriptionItem item;
                item.jid = subscription.jid;
                item.subscriptionId = subscription.id;
                item.subscription = subscription.subscription;
                item.channelPath = path;
                // This account's subscription stands for its subscribed applications, which the
                // engine knows; another account's is one item for the whole account.
                if (item.jid == m_backend->bareJid()) {
                    const QMap<QString, QString> own = m_nodes.value(path).subscriptions;
                    for (auto it = own.cbegin(); it != own.cend(); ++it) {
                        XmppChannelSubscriptionResponseMessage::JidSubscriptionItem mine = item;
                        mine.jid = item.jid + QLatin1Char('/') + it.key();
                        mine.applicationId = it.key();
                        items.append(mine);
                    }
                    continue;
                }
                items.append(item);
            }
            auto *subscribers = static_cast<XmppChannelSubscriptionResponseMessage *>(reply);
            subscribers->setChannelSubscription(path);
            subscribers->setJidSubscriptionItemList(items);
        });
}

void PubSubChannels::notifySubscription(const QString &applicationId, const QString &path, const QString &subscription)
{
    XmppSubscriptionNotificationMessage notice;
    notice.setSubscriptionChannel(path);
    notice.setSubscriptionType(subscription);
    m_engine->sendToApplication(applicationId, &notice);
}

void PubSubChannels::approved(const QString &path)
{
    // The server delivers to subscribed accounts only: the owner has approved.
    const QSet<QString> waiting = m_pending.take(path);
    if (waiting.isEmpty())
        return;
    ChannelNode &node = m_nodes.record(path);
    for (const QString &id : waiting)
        node.subscriptions.insert(id, QString());
    m_nodes.save(path);
    for (const QString &id : waiting)
        notifySubscription(id, path, EngineProtocol::SubscribedText);
}

void PubSubChannels::onEvent(const QString &service, const QString &node, const RemoteMessage &message)
{
    if (service != m_service.address())
        return;
    // A resend, or the server's replay of a node's last item, brings an item again.
    const QString channel = service.toLower() + QLatin1Char('\n') + node;
    if (m_seen.contains(channel, message.id))
        return;
    approved(node);
    const XmppNotificationMessage::Notification notification = XmppStanzas::notificationOf(message);
    const QMap<QString, QString> subscribers = m_nodes.value(node).subscriptions;
    for (auto it = subscribers.cbegin(); it != subscribers.cend(); ++it)
        m_router->acceptRemote(message.peerJid, message.senderApplication, it.key(), notification, QString(), node);
    // Seen once handed on, in the commit of the copies.
    if (!subscribers.isEmpty() && !message.id.isEmpty())
        m_seen.mark(channel, message.id);
    // One commit and write-out for every subscriber's copy.
    m_engine->writeOut();
}

void PubSubChannels::onDeleted(const QString &service, const QString &node)
{
    if (service != m_service.address())
        return;
    forget(node);
    m_engine->writeOut();
}

} // namespace Korvane
