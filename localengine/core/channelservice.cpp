#include "channelservice.h"

#include "enginestore.h"

#include "channelnode.h"

#include "applicationregistry.h"
#include "enginecontext.h"
#include "enginelogging.h"

#include "messagecodec.h"
#include "messageschema.h"

#include "xmppchannelconfigurationresponsemessage.h"
#include "xmppchanneldeletenotificationmessage.h"
#include "xmppchannelsubscriptionrequestmessage.h"
#include "xmppchannelsubscriptionresponsemessage.h"
#include "xmppcreatechannelmessage.h"
#include "xmppdeletechannelmessage.h"
#include "xmppdiscoverchannelsmessage.h"
#include "xmppdiscoversubscribedchannelsmessage.h"
#include "xmppmodifyaffiliationmessage.h"
#include "xmpprequestchannelconfigurationmessage.h"
#include "xmppretrieveaffiliationrequestmessage.h"
#include "xmppretrieveaffiliationresponsemessage.h"
#include "xmppsubscribemessage.h"
#include "xmppsubscriptionnotificationmessage.h"
#include "xmppunsubscribemessage.h"

#include <algorithm>

namespace Korvane {

using namespace EngineProtocol;

namespace {


// The reply to \a request that carries \a error: of the type the schema says answers it.
std::unique_ptr<XmppBaseMessage> reply(const XmppBaseMessage &request, const EngineError &error = EngineError())
{
    std::unique_ptr<XmppBaseMessage> message = MessageCodec::createMessage(MessageSchema::replyType(request.type()));
    error.applyTo(message.get());
    return message;
}

} // namespace

ChannelService::ChannelService(EngineContext *engine, EngineStore *store)
    : m_engine(engine)
    , m_store(store)
{
    if (!m_store)
        return;
    const auto records = m_store->load(EngineStore::Channels);
    for (const auto &record : records) {
        const Node node = Node::decode(record.second);
        if (node.path != record.first)
            continue;
        m_nodes.insert(node.path, node);
        for (const QString &subscription : node.subscriptions)
            m_nextSubscriptionId = std::max(m_nextSubscriptionId, subscription.toULongLong() + 1);
    }
}

ChannelService::~ChannelService() = default;

std::unique_ptr<XmppBaseMessage> ChannelService::handle(const QString &applicationId,
                                                        const XmppBaseMessage &request)
{
    std::unique_ptr<XmppBaseMessage> reply = dispatch(applicationId, request);
    save();
    return reply;
}

// Each request marks the paths it changed, so that one change among many channels writes only
// the channels it touched.
void ChannelService::save()
{
    if (m_store) {
        for (const QString &path : qAsConst(m_changed)) {
            const auto it = m_nodes.constFind(path);
            if (it != m_nodes.constEnd())
                m_store->put(EngineStore::Channels, path, it->encode());
            else
                m_store->remove(EngineStore::Channels, path);
        }
    }
    m_changed.clear();
}

std::unique_ptr<XmppBaseMessage> ChannelService::dispatch(const QString &applicationId,
                                                          const XmppBaseMessage &request)
{
    switch (request.type()) {
    case XmppBaseMessage::TypeCreateChannel:
        return create(applicationId, request);
    case XmppBaseMessage::TypeDeleteChannel:
        return remove(applicationId, request);
    case XmppBaseMessage::TypeSubscribe:
        return subscribe(applicationId, request);
    case XmppBaseMessage::TypeUnsubscribe:
        return unsubscribe(applicationId, request);
    case XmppBaseMessage::TypeDiscoverSubscribedChannels:
        return subscriptions(applicationId, request);
    case XmppBaseMessage::TypeDiscoverChannels:
        return discover(applicationId, request);
    case XmppBaseMessage::TypeRequestChannelConfiguration:
        return configuration(applicationId, request);
    case XmppBaseMessage::TypeRetrieveAffiliation:
        return affiliations(applicationId, request);
    case XmppBaseMessage::TypeModifyAffiliation:
        return modifyAffiliations(applicationId, request);
    case XmppBaseMessage::TypeChannelSubscriptionRequest:
        return subscribers(applicationId, request);
    default:
        return nullptr;
    }
}

EngineError ChannelService::find(const QString &path, Node **node)
{
    const QString normalised = Node::normalisedPath(path);
    if (normalised.isEmpty())
        return Node::badPath();
    const auto it = m_nodes.find(normalised);
    if (it == m_nodes.end())
        return Node::notFound();
    *node = &it.value();
    return EngineError();
}

EngineError ChannelService::findOwned(const QString &path, const QString &applicationId, Node **node)
{
    const EngineError error = find(path, node);
    if (error.isError())
        return error;
    return (*node)->isOwner(applicationId) ? EngineError() : Node::forbidden();
}

QString ChannelService::memberJid(const QString &applicationId) const
{
    return m_engine->bareAccountJid() + QLatin1Char('/') + applicationId;
}

QString ChannelService::applicationOfJid(const QString &jid) const
{
    const QString prefix = m_engine->bareAccountJid() + QLatin1Char('/');
    if (!jid.startsWith(prefix))
        return QString();
    const QString id = jid.mid(prefix.size());
    return ApplicationRegistry::isValidApplicationId(id) ? id : QString();
}

std::unique_ptr<XmppBaseMessage> ChannelService::create(const QString &applicationId,
                                                        const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppCreateChannelMessage &>(request);
    const QString path = Node::normalisedPath(message.channelPath());
    if (path.isEmpty())
        return reply(request, Node::badPath());
    if (m_nodes.contains(path))
        return reply(request, Node::conflict());
    if (m_nodes.size() >= m_engine->options().maximumChannels) {
        qCInfo(lcEngine).noquote() << "limit reached:" << m_nodes.size() << "channels (maximumChannels); refused" << path;
        return reply(request, EngineError::xmpp(BaseMessage::ErrorTypeWait, BaseMessage::GeneralResourceConstraint,
                                              BaseMessage::ChannelMaxNodesExceeded));
    }
    const EngineError invalid = Node::checkCreate(message, &ApplicationRegistry::isValidApplicationId);
    if (invalid.isError())
        return reply(request, invalid);
    // A leaf carries messages, not children.
    for (QString ancestor = Node::parentOf(path); !ancestor.isEmpty(); ancestor = Node::parentOf(ancestor)) {
        const auto it = m_nodes.constFind(ancestor);
        if (it != m_nodes.constEnd() && it->nodeType == NodeLeaf)
            return reply(request, Node::belowLeaf());
    }

    Node node;
    node.path = path;
    node.configure(message, applicationId, [](const QString &id) { return id; });
    m_nodes.insert(path, node);
    m_changed.insert(path);

    auto answer = std::make_unique<XmppCreateChannelMessage>();
    answer->setChannelPath(path);
    return answer;
}

std::unique_ptr<XmppBaseMessage> ChannelService::remove(const QString &applicationId, const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppDeleteChannelMessage &>(request);
    Node *node = nullptr;
    const EngineError error = findOwned(message.channel(), applicationId, &node);
    if (error.isError())
        return reply(request, error);

    // The node goes with everything below it; every subscriber of each hears of it.
    const QString path = node->path;
    const QString below = path + QLatin1Char('/');
    QList<Node> removed;
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (it.key() == path || it.key().startsWith(below)) {
            removed.append(it.value());
            m_changed.insert(it.key());
            it = m_nodes.erase(it);
        } else {
            ++it;
        }
    }
    for (const Node &gone : qAsConst(removed)) {
        for (auto it = gone.subscriptions.cbegin(); it != gone.subscriptions.cend(); ++it) {
            auto notice = std::make_unique<XmppChannelDeleteNotificationMessage>();
            notice->setChannel(gone.path);
            m_notices.emplace_back(it.key(), std::move(notice));
        }
    }
    return reply(request);
}

std::unique_ptr<XmppBaseMessage> ChannelService::subscribe(const QString &applicationId,
                                                           const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppSubscribeMessage &>(request);
    Node *node = nullptr;
    EngineError error = find(message.subscriptionChannel(), &node);
    if (!error.isError())
        error = node->checkSubscribe(applicationId);
    if (error.isError())
        return reply(request, error);
    auto answer = std::make_unique<XmppSubscribeMessage>();
    answer->setSubscriptionChannel(node->path);
    // A repeat changes nothing: no notice, and nothing for the store to write.
    if (node->subscriptions.contains(applicationId))
        return answer;
    node->subscriptions.insert(applicationId, QString::number(m_nextSubscriptionId++));
    m_changed.insert(node->path);
    notifySubscription(applicationId, node->path, SubscribedText);
    return answer;
}

std::unique_ptr<XmppBaseMessage> ChannelService::unsubscribe(const QString &applicationId,
                                                             const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppUnsubscribeMessage &>(request);
    Node *node = nullptr;
    const EngineError error = find(message.subscriptionChannel(), &node);
    if (error.isError())
        return reply(request, error);
    if (!node->subscriptions.remove(applicationId)) {
        return reply(request, Node::notSubscribed());
    }
    m_changed.insert(node->path);
    auto answer = std::make_unique<XmppUnsubscribeMessage>();
    answer->setSubscriptionChannel(node->path);
    notifySubscription(applicationId, node->path, NotSubscribedText);
    return answer;
}

std::unique_ptr<XmppBaseMessage> ChannelService::subscriptions(const QString &applicationId,
                                                               const XmppBaseMessage &)
{
    QList<XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem> items;
    for (const Node &node : qAsConst(m_nodes)) {
        if (node.subscriptions.contains(applicationId)) {
            XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem item;
            item.channelPath = node.path;
            item.subscription = SubscribedText;
            items.append(item);
        }
    }
    auto answer = std::make_unique<XmppDiscoverSubscribedChannelsMessage>();
    answer->setRequesterApplicationId(applicationId);
    answer->setChannelSubscribedItemList(items);
    return answer;
}

std::unique_ptr<XmppBaseMessage> ChannelService::discover(const QString &, const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppDiscoverChannelsMessage &>(request);
    QString parent;
    const QString asked = message.channelPath();
    if (!asked.isEmpty() && asked != QLatin1String("/")) {
        parent = Node::normalisedPath(asked);
        if (parent.isEmpty())
            return reply(request, Node::badPath());
    }
    const QString prefix = parent + QLatin1Char('/');
    QMap<QString, XmppDiscoverChannelsMessage::ChannelItem> children;
    bool known = parent.isEmpty() || m_nodes.contains(parent);
    for (auto it = m_nodes.lowerBound(prefix); it != m_nodes.end() && it.key().startsWith(prefix); ++it) {
        known = true;
        const QString segment = it.key().mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
        const QString child = prefix + segment;
        if (children.contains(child))
            continue;
        // A path below which channels exist but that was never created is an implicit collection.
        const auto node = m_nodes.constFind(child);
        XmppDiscoverChannelsMessage::ChannelItem item;
        item.channelPath = child;
        item.name = node != m_nodes.constEnd() && !node->title.isEmpty() ? node->title : segment;
        item.nodeType = node != m_nodes.constEnd() && node->nodeType == NodeLeaf ? QString(LeafText)
                                                                            : QString(CollectionText);
        children.insert(child, item);
    }
    if (!known)
        return reply(request, Node::notFound());
    auto answer = std::make_unique<XmppDiscoverChannelsMessage>();
    answer->setChannelPath(parent.isEmpty() ? QStringLiteral("/") : parent);
    answer->setChannelItemList(children.values());
    return answer;
}

std::unique_ptr<XmppBaseMessage> ChannelService::configuration(const QString &applicationId,
                                                               const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppRequestChannelConfigurationMessage &>(request);
    Node *node = nullptr;
    const EngineError error = find(message.channelPath(), &node);
    if (error.isError())
        return reply(request, error);
    if (node->affiliation(applicationId) == OutcastText)
        return reply(request, Node::forbidden());
    QStringList subscribing, publishing, banned;
    for (auto it = node->affiliations.cbegin(); it != node->affiliations.cend(); ++it) {
        if (it.value() == MemberText)
            subscribing.append(it.key());
        else if (it.value() == PublisherText || it.value() == PublishOnlyText)
            publishing.append(it.key());
        else if (it.value() == OutcastText)
            banned.append(it.key());
    }
    auto answer = std::make_unique<XmppChannelConfigurationResponseMessage>();
    answer->setChannelPath(node->path);
    answer->setTitle(node->title);
    answer->setDescription(node->description);
    answer->setSubscribingApplicationList(subscribing);
    answer->setPublishingApplicationList(publishing);
    answer->setBannedApplicationList(banned);
    answer->setSubscriberAccessModel(accessModelReplyCode(node->subscriberAccessModel));
    answer->setPublisherAccessModel(accessModelReplyCode(node->publisherAccessModel));
    answer->setNodeType(node->nodeType);
    return answer;
}

std::unique_ptr<XmppBaseMessage> ChannelService::affiliations(const QString &applicationId,
                                                              const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppRetrieveAffiliationRequestMessage &>(request);
    Node *node = nullptr;
    const EngineError error = findOwned(message.affiliationChannel(), applicationId, &node);
    if (error.isError())
        return reply(request, error);
    QMap<QString, QString> map;
    for (auto it = node->affiliations.cbegin(); it != node->affiliations.cend(); ++it)
        map.insert(memberJid(it.key()), it.value());
    auto answer = std::make_unique<XmppRetrieveAffiliationResponseMessage>();
    answer->setAffiliationChannel(node->path);
    answer->setJidAffiliationMap(map);
    return answer;
}

std::unique_ptr<XmppBaseMessage> ChannelService::modifyAffiliations(const QString &applicationId,
                                                                    const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppModifyAffiliationMessage &>(request);
    Node *node = nullptr;
    const EngineError error = findOwned(message.affiliationChannel(), applicationId, &node);
    if (error.isError())
        return reply(request, error);

    // All or nothing: check every entry before changing any.
    QMap<QString, QString> changes;
    const QMap<QString, QString> requested = message.jidAffiliationMap();
    if (requested.size() > Node::MaximumListLength)
        return reply(request, Node::invalidOptions());
    for (auto it = requested.cbegin(); it != requested.cend(); ++it) {
        const QString id = applicationOfJid(it.key());
        if (id.isEmpty())
            return reply(request, Node::malformedJid());
        if (!Node::isAffiliationText(it.value()))
            return reply(request, Node::badAffiliation());
        changes.insert(id, it.value());
    }
    QStringList dropped;
    const EngineError refused = node->changeAffiliations(changes, &dropped);
    if (refused.isError())
        return reply(request, refused);
    m_changed.insert(node->path);
    for (const QString &id : qAsConst(dropped))
        notifySubscription(id, node->path, NotSubscribedText);
    return reply(request);
}

std::unique_ptr<XmppBaseMessage> ChannelService::subscribers(const QString &applicationId,
                                                             const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppChannelSubscriptionRequestMessage &>(request);
    Node *node = nullptr;
    const EngineError error = findOwned(message.channelSubscriptionPath(), applicationId, &node);
    if (error.isError())
        return reply(request, error);
    QList<XmppChannelSubscriptionResponseMessage::JidSubscriptionItem> items;
    for (auto it = node->subscriptions.cbegin(); it != node->subscriptions.cend(); ++it) {
        XmppChannelSubscriptionResponseMessage::JidSubscriptionItem item;
        item.jid = memberJid(it.key());
        item.applicationId = it.key();
        item.subscriptionId = it.value();
        item.subscription = SubscribedText;
        item.channelPath = node->path;
        items.append(item);
    }
    auto answer = std::make_unique<XmppChannelSubscriptionResponseMessage>();
    answer->setChannelSubscription(node->path);
    answer->setJidSubscriptionItemList(items);
    return answer;
}

EngineError ChannelService::checkPublish(const QString &applicationId, const QString &path,
                                         QStringList *subscribers) const
{
    const QString normalised = Node::normalisedPath(path);
    if (normalised.isEmpty())
        return Node::badPath();
    const auto it = m_nodes.constFind(normalised);
    if (it == m_nodes.constEnd())
        return Node::notFound();
    const EngineError error = it->checkPublish(applicationId);
    if (!error.isError())
        *subscribers = it->subscriptions.keys();
    return error;
}

void ChannelService::notifySubscription(const QString &applicationId, const QString &path,
                                        const QString &subscription)
{
    auto notice = std::make_unique<XmppSubscriptionNotificationMessage>();
    notice->setSubscriptionChannel(path);
    notice->setSubscriptionType(subscription);
    m_notices.emplace_back(applicationId, std::move(notice));
}

void ChannelService::sendNotices()
{
    // Taken out first: sending may close a connection, which must not see a half-sent list.
    std::vector<std::pair<QString, std::unique_ptr<XmppBaseMessage>>> notices;
    notices.swap(m_notices);
    for (auto &notice : notices)
        m_engine->sendToApplication(notice.first, notice.second.get());
}

} // namespace Korvane
