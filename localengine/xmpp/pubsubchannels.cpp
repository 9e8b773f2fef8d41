#include "pubsubchannels.h"

#include "applicationregistry.h"
#include "clientconnection.h"
#include "enginecontext.h"
#include "enginelogging.h"
#include "enginestore.h"
#include "messagerouter.h"
#include "protocol.h"
#include "xmppbackend.h"
#include "xmppstanzas.h"
#include "xmppvocabulary.h"
#include "xmpppayloadiq.h"
#include "xmpprequesttracker.h"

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

#include <QMap>
#include <QPointer>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace Korvane {

namespace {

namespace DataForm = XmppVocabulary::DataForm;
namespace Disco = XmppVocabulary::Disco;
namespace NodeConfig = XmppVocabulary::NodeConfig;
namespace PubSub = XmppVocabulary::PubSub;
namespace Stanza = XmppVocabulary::Stanza;
using XmppVocabulary::Xmlns;

constexpr int RequestTimeout = 30 * 1000;
constexpr int Missing = -1;

QXmppElement element(const QString &tag, std::initializer_list<std::pair<QString, QString>> attributes = {})
{
    QXmppElement e;
    e.setTagName(tag);
    for (const auto &attribute : attributes)
        e.setAttribute(attribute.first, attribute.second);
    return e;
}

QXmppElement field(const QString &name, const QString &value)
{
    QXmppElement f = element(DataForm::Field, {{DataForm::Var, name}});
    QXmppElement v = element(DataForm::Value);
    v.setValue(value);
    f.appendChild(v);
    return f;
}

// Position + 1 in the alphabetical enum of the condition or channel error; 0 for an unknown name.
int indexOf(const char *const names[], int count, const QString &name)
{
    for (int i = 0; i < count; ++i) {
        if (name == QLatin1String(names[i]))
            return i + 1;
    }
    return 0;
}

// The XMPP error of an iq of type error, as the engine messages carry it.
EngineError errorOf(const QDomElement &reply)
{
    const QDomElement error = reply.firstChildElement(Stanza::Error);
    int condition = 0;
    int channel = 0;
    for (QDomElement child = error.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.namespaceURI() == Stanza::ErrorsNamespace && child.tagName() != Stanza::ErrorText)
            condition = indexOf(Stanza::ErrorConditions, int(std::size(Stanza::ErrorConditions)), child.tagName());
        else if (child.namespaceURI() == PubSub::ErrorsNamespace)
            channel = indexOf(PubSub::Errors, int(std::size(PubSub::Errors)), child.tagName());
    }
    const int type = indexOf(Stanza::ErrorTypes, int(std::size(Stanza::ErrorTypes)), error.attribute(Stanza::Type));
    return EngineError::xmpp(BaseMessage::XmppErrorType(type ? type : BaseMessage::ErrorTypeCancel),
                             BaseMessage::XmppGeneralError(condition ? condition : BaseMessage::GeneralUndefinedCondition),
                             BaseMessage::XmppChannelError(channel));
}

QXmppElement pubsubElement(const QString &xmlns)
{
    return element(PubSub::PubSub, {{Xmlns, xmlns}});
}

// An owner or user request on one node: <pubsub xmlns=…><verb node=…/></pubsub>.
QXmppElement nodeRequest(const QString &xmlns, const QString &verb, const QString &path,
                         std::initializer_list<std::pair<QString, QString>> attributes = {})
{
    QXmppElement action = element(verb, {{PubSub::Node, path}});
    for (const auto &attribute : attributes)
        action.setAttribute(attribute.first, attribute.second);
    QXmppElement pubsub = pubsubElement(xmlns);
    pubsub.appendChild(action);
    return pubsub;
}

QXmppElement discoQuery(const QString &xmlns, const QString &node = QString())
{
    QXmppElement query = element(Disco::Query, {{Xmlns, xmlns}});
    if (!node.isEmpty())
        query.setAttribute(Disco::Node, node);
    return query;
}

// The values of the fields of the data form in \a parent, by name.
QHash<QString, QString> formValues(const QDomElement &parent)
{
    QHash<QString, QString> values;
    const QDomElement form = parent.firstChildElement(DataForm::Form);
    for (QDomElement f = form.firstChildElement(DataForm::Field); !f.isNull(); f = f.nextSiblingElement(DataForm::Field))
        values.insert(f.attribute(DataForm::Var), f.firstChildElement(DataForm::Value).text());
    return values;
}

int nodeTypeOf(const QHash<QString, QString> &form)
{
    return form.value(NodeConfig::PayloadType) == NodeConfig::CollectionType ? EngineProtocol::NodeCollection
                                                                            : EngineProtocol::NodeLeaf;
}

// The channel paths among the nodes of a disco#items answer.
QStringList nodesOf(const QDomElement &answer)
{
    QStringList nodes;
    const QDomElement items = answer.firstChildElement(Disco::Query);
    for (QDomElement item = items.firstChildElement(Disco::Item); !item.isNull(); item = item.nextSiblingElement(Disco::Item)) {
        const QString node = item.attribute(Disco::Node);
        if (!node.isEmpty() && ChannelNode::normalisedPath(node) == node)
            nodes.append(node);
    }
    return nodes;
}

// Whether the server's error \a reply carries the stanza error \a condition.
bool hasCondition(const QDomElement &reply, const QString &condition)
{
    return !reply.firstChildElement(Stanza::Error).firstChildElement(condition).isNull();
}

// Whether \a entry names an account other than \a own: "user@domain", with any resource.
bool isOtherAccount(const QString &entry, const QString &own)
{
    const QString bare = entry.section(QLatin1Char('/'), 0, 0);
    const int at = bare.indexOf(QLatin1Char('@'));
    return at > 0 && at < bare.size() - 1 && bare != own;
}

// The create request with its configuration form; \a accessModel is the server's name for it.
QXmppElement createRequest(const QString &path, const XmppCreateChannelMessage &message, const QString &accessModel)
{
    QXmppElement form = element(DataForm::Form, {{Xmlns, DataForm::Namespace}, {DataForm::Type, DataForm::Submit}});
    QXmppElement formType = field(DataForm::FormTypeField, NodeConfig::FormType);
    formType.setAttribute(DataForm::Type, DataForm::Hidden);
    form.appendChild(formType);
    form.appendChild(field(NodeConfig::AccessModel, accessModel));
    form.appendChild(field(NodeConfig::PublishModel,
                           QLatin1String(NodeConfig::PublishModels[message.publisherAccessModel()])));
    form.appendChild(field(NodeConfig::PersistItems, QStringLiteral("0")));
    form.appendChild(field(NodeConfig::NotificationType, QStringLiteral("normal")));
    form.appendChild(field(NodeConfig::NotifyDelete, QStringLiteral("1")));
    form.appendChild(field(NodeConfig::SendLastPublishedItem, QStringLiteral("never")));
    form.appendChild(field(NodeConfig::PayloadType, message.nodeType() == EngineProtocol::NodeCollection
                                                        ? NodeConfig::CollectionType
                                                        : XmppVocabulary::Notification::Namespace));
    if (!message.title().isEmpty())
        form.appendChild(field(NodeConfig::Title, message.title()));
    if (!message.description().isEmpty())
        form.appendChild(field(NodeConfig::Description, message.description()));
    QXmppElement configure = element(PubSub::Configure);
    configure.appendChild(form);
    QXmppElement pubsub = pubsubElement(PubSub::Namespace);
    pubsub.appendChild(element(PubSub::Create, {{PubSub::Node, path}}));
    pubsub.appendChild(configure);
    return pubsub;
}

} // namespace

PubSubChannels::PubSubChannels(EngineContext *engine, MessageRouter *router, XmppBackend *backend,
                               const QString &service, EngineStore *store)
    : m_engine(engine)
    , m_router(router)
    , m_backend(backend)
    , m_service(service)
    , m_store(store)
{
    connect(m_backend, &XmppBackend::channelEventReceived, this, &PubSubChannels::onEvent);
    connect(m_backend, &XmppBackend::channelDeleted, this, &PubSubChannels::onDeleted);
    if (!m_store)
        return;
    // Keyed by service and path: what the engine knew of another service stays apart.
    const auto records = m_store->load(EngineStore::ServerChannels);
    for (const auto &record : records) {
        ChannelNode node = ChannelNode::decode(record.second);
        if (record.first == m_service + node.path && !node.path.isEmpty())
            m_nodes.insert(node.path, node);
    }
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

void PubSubChannels::request(bool set, const QXmppElement &payload, const Done &done)
{
    XmppRequestTracker *requests = m_backend->requests();
    const XmppPayloadIq iq(set ? QXmppIq::Set : QXmppIq::Get, m_service, payload);
    // The request ends with the link too, which may be while the engine stops.
    QPointer<PubSubChannels> self(this);
    const bool sent = requests && m_backend->linkState() == MessageBackend::LinkState::Online
        && requests->send(iq, RequestTimeout, [self, done](const QDomElement &reply) {
               if (!self)
                   return;
               EngineError error;
               if (reply.isNull())
                   error = EngineError::xmpp(BaseMessage::ErrorTypeWait, BaseMessage::GeneralRemoteServerTimeout);
               else if (reply.attribute(Stanza::Type) == Stanza::ErrorType)
                   error = errorOf(reply);
               done(error, reply);
           });
    if (!sent)
        done(EngineError::xmpp(BaseMessage::ErrorTypeWait, BaseMessage::GeneralServiceUnavailable), QDomElement());
}

void PubSubChannels::requestAll(bool set, const QList<QXmppElement> &payloads, const Done &done)
{
    if (payloads.isEmpty())
        return done(EngineError(), QDomElement());
    const QList<QXmppElement> rest = payloads.mid(1);
    request(set, payloads.first(), [this, set, rest, done](const EngineError &error, const QDomElement &reply) {
        if (error.isError())
            return done(error, reply);
        requestAll(set, rest, done);
    });
}

void PubSubChannels::ask(const Respond &respond, bool set, const QXmppElement &payload, const Reply &fill)
{
    request(set, payload, [respond, fill](const EngineError &error, const QDomElement &reply) {
        respond(error, fill, reply);
    });
}

ChannelNode *PubSubChannels::owned(const QString &path)
{
    const auto it = m_nodes.find(path);
    return it != m_nodes.end() && !it->affiliations.isEmpty() ? &it.value() : nullptr;
}

QString PubSubChannels::ownApplication(const QString &entry) const
{
    const QString prefix = m_engine->bareAccountJid() + QLatin1Char('/');
    const QString id = entry.startsWith(prefix)    ? entry.mid(prefix.size())
        : entry.contains(QLatin1Char('@'))         ? QString()
                                                   : entry;
    return ApplicationRegistry::isValidApplicationId(id) ? id : QString();
}

void PubSubChannels::save(const QString &path)
{
    const auto it = m_nodes.find(path);
    const bool kept = it != m_nodes.end() && !(it->affiliations.isEmpty() && it->subscriptions.isEmpty());
    if (it != m_nodes.end() && !kept)
        m_nodes.erase(it);
    if (!m_store)
        return;
    if (kept)
        m_store->put(EngineStore::ServerChannels, m_service + path, it->encode());
    else
        m_store->remove(EngineStore::ServerChannels, m_service + path);
}

void PubSubChannels::forget(const QString &path)
{
    m_types.remove(path);
    const ChannelNode gone = m_nodes.take(path);
    save(path);
    for (auto it = gone.subscriptions.cbegin(); it != gone.subscriptions.cend(); ++it) {
        XmppChannelDeleteNotificationMessage notice;
        notice.setChannel(path);
        m_engine->sendToApplication(it.key(), &notice);
    }
}

void PubSubChannels::nodeTypes(const QStringList &paths, const Types &done)
{
    auto types = std::make_shared<QHash<QString, int>>();
    QStringList unknown;
    for (const QString &path : paths) {
        if (const ChannelNode *node = owned(path))
            types->insert(path, node->nodeType);
        else if (m_types.contains(path))
            types->insert(path, m_types.value(path));
        else
            unknown.append(path);
    }
    if (unknown.isEmpty())
        return done(EngineError(), *types);
    // Asked all at once; the node's meta-data names its payload type, which marks collections.
    auto left = std::make_shared<int>(unknown.size());
    auto failure = std::make_shared<EngineError>();
    for (const QString &path : qAsConst(unknown)) {
        request(false, discoQuery(Disco::InfoNamespace, path), [this, path, types, left, failure, done](const EngineError &error, const QDomElement &reply) {
            if (!error.isError()) {
                const int type = nodeTypeOf(formValues(reply.firstChildElement(Disco::Query)));
                m_types.insert(path, type);
                types->insert(path, type);
            } else if (hasCondition(reply, Stanza::ItemNotFound)) {
                types->insert(path, Missing);
            } else if (!failure->isError()) {
                *failure = error;
            }
            if (--*left == 0)
                done(*failure, *types);
        });
    }
}

void PubSubChannels::checkAccess(const QString &applicationId, const QString &path, bool publishing,
                                 const std::function<void(const EngineError &)> &done)
{
    // The engine's rights for its own applications on the nodes they created; on other
    // accounts' nodes the server decides, after the engine has refused collections.
    if (const ChannelNode *node = owned(path))
        return done(publishing ? node->checkPublish(applicationId) : node->checkSubscribe(applicationId));
    nodeTypes({path}, [applicationId, path, publishing, done](const EngineError &error, const QHash<QString, int> &types) {
        if (error.isError())
            return done(error);
        if (types.value(path) == Missing)
            return done(ChannelNode::notFound());
        ChannelNode probe;
        probe.nodeType = types.value(path);
        done(publishing ? probe.checkPublish(applicationId) : probe.checkSubscribe(applicationId));
    });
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
    const QXmppElement first =
        createRequest(path, message, QLatin1String(NodeConfig::AccessModels[node.subscriberAccessModel]));
    const QXmppElement fallback = node.subscriberAccessModel == EngineProtocol::AccessClosed
        ? createRequest(path, message, NodeConfig::Whitelist)
        : QXmppElement();
    const QXmppElement affiliations = affiliationsPayload(path, accounts);
    const Respond respond = responder(connection, request);
    const Done made = [this, node, accounts, affiliations, respond](const EngineError &error, const QDomElement &) {
        if (error.isError())
            return respond(error, {}, QDomElement());
        const Done affiliated = [this, node, respond](const EngineError &error, const QDomElement &reply) {
            if (!error.isError()) {
                m_types.remove(node.path);
                m_nodes.insert(node.path, node);
                save(node.path);
            }
            respond(error, [path = node.path](XmppBaseMessage *reply, const QDomElement &) {
                static_cast<XmppCreateChannelMessage *>(reply)->setChannelPath(path);
            }, reply);
        };
        if (accounts.isEmpty())
            return affiliated(EngineError(), QDomElement());
        this->request(true, affiliations, affiliated);
    };

    // A leaf carries messages, not children: the existing nodes above are asked for their type.
    QStringList ancestors;
    for (QString ancestor = ChannelNode::parentOf(path); !ancestor.isEmpty(); ancestor = ChannelNode::parentOf(ancestor))
        ancestors.append(ancestor);
    nodeTypes(ancestors, [this, first, fallback, made, respond](const EngineError &error, const QHash<QString, int> &types) {
        if (error.isError())
            return respond(error, {}, QDomElement());
        if (std::find(types.cbegin(), types.cend(), int(EngineProtocol::NodeLeaf)) != types.cend())
            return respond(ChannelNode::belowLeaf(), {}, QDomElement());
        this->request(true, first, [this, fallback, made](const EngineError &error, const QDomElement &reply) {
            if (error.isError() && !fallback.tagName().isEmpty() && hasCondition(reply, Stanza::NotAcceptable))
                return this->request(true, fallback, made);
            made(error, reply);
        });
    });
}

QXmppElement PubSubChannels::affiliationsPayload(const QString &path, const QMap<QString, QString> &affiliations) const
{
    QXmppElement list = element(PubSub::Affiliations, {{PubSub::Node, path}});
    for (auto it = affiliations.cbegin(); it != affiliations.cend(); ++it)
        list.appendChild(element(PubSub::Affiliation, {{PubSub::Jid, it.key()}, {PubSub::Affiliation, it.value()}}));
    QXmppElement pubsub = pubsubElement(PubSub::OwnerNamespace);
    pubsub.appendChild(list);
    return pubsub;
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
    const ChannelNode *node = owned(path);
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
        ChannelNode *node = owned(path);
        if (!node || applications.isEmpty())
            return EngineError();
        QStringList dropped;
        const bool wasSubscribed = !node->subscriptions.isEmpty();
        const EngineError refused = node->changeAffiliations(applications, &dropped);
        if (refused.isError())
            return refused;
        const bool unsubscribed = wasSubscribed && node->subscriptions.isEmpty();
        save(path);
        for (const QString &id : qAsConst(dropped))
            notifySubscription(id, path, EngineProtocol::NotSubscribedText);
        // The last of the account's subscribers was banned: the account leaves the node.
        if (unsubscribed) {
            this->request(true, nodeRequest(PubSub::Namespace, PubSub::Unsubscribe, path, {{PubSub::Jid, m_backend->bareJid()}}),
                          [](const EngineError &, const QDomElement &) {});
        }
        return EngineError();
    };
    if (accounts.isEmpty())
        return answer(connection, request, apply());
    const Respond respond = responder(connection, request);
    this->request(true, affiliationsPayload(path, accounts), [apply, respond](const EngineError &error, const QDomElement &reply) {
        const EngineError local = error.isError() ? EngineError() : apply();
        respond(local.isError() ? local : error, {}, reply);
    });
}

void PubSubChannels::remove(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = ChannelNode::normalisedPath(static_cast<const XmppDeleteChannelMessage &>(request).channel());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    if (const ChannelNode *node = owned(path); node && !node->isOwner(connection->applicationId()))
        return answer(connection, request, ChannelNode::forbidden());
    const Respond respond = responder(connection, request);
    // The node goes with everything below it, deepest first. A node below that the engine's
    // applications did not create is checked first: only its owner may read its affiliations,
    // so a delete that could not be completed is refused before anything is deleted.
    this->request(false, discoQuery(Disco::ItemsNamespace), [this, path, respond](const EngineError &error, const QDomElement &reply) {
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
            if (!owned(node))
                checks.append(nodeRequest(PubSub::OwnerNamespace, PubSub::Affiliations, node));
            deletes.append(nodeRequest(PubSub::OwnerNamespace, PubSub::Delete, node));
        }
        deletes.append(nodeRequest(PubSub::OwnerNamespace, PubSub::Delete, path));
        requestAll(false, checks, [this, path, below, deletes, respond](const EngineError &error, const QDomElement &reply) {
            if (error.isError())
                return respond(error, {}, reply);
            requestAll(true, deletes, [this, path, below, respond](const EngineError &error, const QDomElement &reply) {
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
    checkAccess(applicationId, path, false, [this, path, applicationId, respond](const EngineError &error) {
        if (error.isError())
            return respond(error, {}, QDomElement());
        const Reply fill = [path](XmppBaseMessage *reply, const QDomElement &) {
            static_cast<XmppSubscribeMessage *>(reply)->setSubscriptionChannel(path);
        };
        // The reply follows the record in the store; the notice follows the reply, as in local mode.
        const auto subscribed = [this, path, applicationId, respond, fill](const QString &subscriptionId) {
            ChannelNode &node = m_nodes[path];
            node.path = path;
            node.subscriptions.insert(applicationId, subscriptionId);
            save(path);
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
        this->request(true, nodeRequest(PubSub::Namespace, PubSub::Subscribe, path, {{PubSub::Jid, m_backend->bareJid()}}),
                      [respond, subscribed](const EngineError &error, const QDomElement &reply) {
                          if (error.isError())
                              return respond(error, {}, reply);
                          subscribed(reply.firstChildElement(PubSub::PubSub)
                                         .firstChildElement(PubSub::Subscription)
                                         .attribute(PubSub::SubscriptionId));
                      });
    });
}

void PubSubChannels::unsubscribe(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = ChannelNode::normalisedPath(static_cast<const XmppUnsubscribeMessage &>(request).subscriptionChannel());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    const QString applicationId = connection->applicationId();
    auto it = m_nodes.find(path);
    if (it == m_nodes.end() || !it->subscriptions.remove(applicationId))
        return answer(connection, request, ChannelNode::notSubscribed());
    const bool last = it->subscriptions.isEmpty();
    save(path);
    const Reply fill = [path](XmppBaseMessage *reply, const QDomElement &) {
        static_cast<XmppUnsubscribeMessage *>(reply)->setSubscriptionChannel(path);
    };
    if (last) {
        // The application is unsubscribed here whatever the server says.
        ask(responder(connection, request), true,
            nodeRequest(PubSub::Namespace, PubSub::Unsubscribe, path, {{PubSub::Jid, m_backend->bareJid()}}), fill);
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
    QXmppElement entry = element(PubSub::Item, {{PubSub::ItemId, QUuid::createUuid().toString(QUuid::WithoutBraces)}});
    entry.appendChild(payload);
    QXmppElement publish = element(PubSub::Publish, {{PubSub::Node, path}});
    publish.appendChild(entry);
    QXmppElement pubsub = pubsubElement(PubSub::Namespace);
    pubsub.appendChild(publish);
    const Respond respond = responder(connection, request);
    checkAccess(connection->applicationId(), path, true, [this, respond, pubsub](const EngineError &error) {
        if (error.isError())
            return respond(error, {}, QDomElement());
        ask(respond, true, pubsub, {});
    });
}

void PubSubChannels::subscriptions(ClientConnection *connection, const XmppBaseMessage &request)
{
    QList<XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem> items;
    for (const ChannelNode &node : qAsConst(m_nodes)) {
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
    this->request(false, discoQuery(Disco::ItemsNamespace), [this, parent, respond](const EngineError &error, const QDomElement &answer) {
        if (error.isError())
            return respond(error, {}, answer);
        QMap<QString, XmppDiscoverChannelsMessage::ChannelItem> children;
        QStringList nodes;
        bool known = parent.isEmpty();
        const QDomElement items = answer.firstChildElement(Disco::Query);
        for (QDomElement item = items.firstChildElement(Disco::Item); !item.isNull();
             item = item.nextSiblingElement(Disco::Item)) {
            const QString node = item.attribute(Disco::Node);
            known = known || node == parent;
            if (!node.startsWith(parent + QLatin1Char('/')) || ChannelNode::normalisedPath(node) != node)
                continue;
            known = true;
            const QString segment = node.mid(parent.size() + 1).section(QLatin1Char('/'), 0, 0);
            const QString child = parent + QLatin1Char('/') + segment;
            const bool exists = child == node;
            XmppDiscoverChannelsMessage::ChannelItem entry;
            entry.channelPath = child;
            entry.name = exists && !item.attribute(Disco::Name).isEmpty() ? item.attribute(Disco::Name) : segment;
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
        nodeTypes(nodes, [parent, nodes, children, respond](const EngineError &, const QHash<QString, int> &types) mutable {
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
    const ChannelNode *node = owned(path);
    if (node && node->affiliation(connection->applicationId()) == EngineProtocol::OutcastText)
        return answer(connection, request, ChannelNode::forbidden());
    // The engine's own applications' lists, for the nodes they created.
    QStringList subscribing, publishing, banned;
    // The models the engine applies to its applications: a server without the authorize model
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
    ask(responder(connection, request), false, nodeRequest(PubSub::OwnerNamespace, PubSub::Configure, path),
        [path, subscribing, publishing, banned, ownAccessModel](XmppBaseMessage *reply, const QDomElement &answer) {
            const QHash<QString, QString> values =
                formValues(answer.firstChildElement(PubSub::PubSub).firstChildElement(PubSub::Configure));
            const QString access = values.value(NodeConfig::AccessModel);
            const QString publish = values.value(NodeConfig::PublishModel);
            const int accessModel = ownAccessModel >= 0 ? ownAccessModel
                : access == NodeConfig::Whitelist       ? EngineProtocol::AccessWhitelist
                : access == NodeConfig::Open            ? EngineProtocol::AccessOpen
                                                        : EngineProtocol::AccessClosed;
            const int publishModel = publish == NodeConfig::Publishers ? EngineProtocol::AccessWhitelist
                : publish == NodeConfig::Subscribers                   ? EngineProtocol::AccessClosed
                                                                       : EngineProtocol::AccessOpen;
            auto *configuration = static_cast<XmppChannelConfigurationResponseMessage *>(reply);
            configuration->setChannelPath(path);
            configuration->setTitle(values.value(NodeConfig::Title));
            configuration->setDescription(values.value(NodeConfig::Description));
            configuration->setSubscribingApplicationList(subscribing);
            configuration->setPublishingApplicationList(publishing);
            configuration->setBannedApplicationList(banned);
            configuration->setSubscriberAccessModel(EngineProtocol::accessModelReplyCode(accessModel));
            configuration->setPublisherAccessModel(EngineProtocol::accessModelReplyCode(publishModel));
            configuration->setNodeType(nodeTypeOf(values));
        });
}

void PubSubChannels::affiliations(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = ChannelNode::normalisedPath(static_cast<const XmppRetrieveAffiliationRequestMessage &>(request).affiliationChannel());
    if (path.isEmpty())
        return answer(connection, request, ChannelNode::badPath());
    const ChannelNode *node = owned(path);
    if (node && !node->isOwner(connection->applicationId()))
        return answer(connection, request, ChannelNode::forbidden());
    // The server keeps affiliations per account; for a node of this engine's applications,
    // the account's own entry stands for the rights the engine keeps for each of them.
    QMap<QString, QString> own;
    if (node) {
        for (auto it = node->affiliations.cbegin(); it != node->affiliations.cend(); ++it)
            own.insert(m_engine->bareAccountJid() + QLatin1Char('/') + it.key(), it.value());
    }
    ask(responder(connection, request), false, nodeRequest(PubSub::OwnerNamespace, PubSub::Affiliations, path),
        [this, path, own](XmppBaseMessage *reply, const QDomElement &answer) {
            QMap<QString, QString> map = own;
            const QDomElement list = answer.firstChildElement(PubSub::PubSub).firstChildElement(PubSub::Affiliations);
            for (QDomElement a = list.firstChildElement(PubSub::Affiliation); !a.isNull();
                 a = a.nextSiblingElement(PubSub::Affiliation)) {
                const QString jid = a.attribute(PubSub::Jid);
                if (own.isEmpty() || jid != m_engine->bareAccountJid())
                    map.insert(jid, a.attribute(PubSub::Affiliation));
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
    if (const ChannelNode *node = owned(path); node && !node->isOwner(connection->applicationId()))
        return answer(connection, request, ChannelNode::forbidden());
    ask(responder(connection, request), false, nodeRequest(PubSub::OwnerNamespace, PubSub::Subscriptions, path),
        [this, path](XmppBaseMessage *reply, const QDomElement &answer) {
            QList<XmppChannelSubscriptionResponseMessage::JidSubscriptionItem> items;
            const QDomElement list = answer.firstChildElement(PubSub::PubSub).firstChildElement(PubSub::Subscriptions);
            for (QDomElement s = list.firstChildElement(PubSub::Subscription); !s.isNull();
                 s = s.nextSiblingElement(PubSub::Subscription)) {
                XmppChannelSubscriptionResponseMessage::JidSubscriptionItem item;
                item.jid = s.attribute(PubSub::Jid);
                item.subscriptionId = s.attribute(PubSub::SubscriptionId);
                item.subscription = s.attribute(PubSub::Subscription, EngineProtocol::SubscribedText);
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

void PubSubChannels::onEvent(const QString &service, const QString &node, const RemoteMessage &message)
{
    if (service != m_service)
        return;
    const XmppNotificationMessage::Notification notification = XmppStanzas::notificationOf(message);
    const QMap<QString, QString> subscribers = m_nodes.value(node).subscriptions;
    for (auto it = subscribers.cbegin(); it != subscribers.cend(); ++it)
        m_router->acceptRemote(message.peerJid, message.senderApplication, it.key(), notification, QString(), node);
    // One commit and write-out for every subscriber's copy.
    m_engine->writeOut();
}

void PubSubChannels::onDeleted(const QString &service, const QString &node)
{
    if (service != m_service)
        return;
    forget(node);
    m_engine->writeOut();
}

} // namespace Korvane
