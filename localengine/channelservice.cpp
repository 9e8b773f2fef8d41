/*
 * Keeps a tree of publish/subscribe channels, each with its settings, affiliations and
 * subscriptions, and answers the requests that create, delete, join, list or change them. handle()
 * passes a request to one handler through dispatch(), then lets save() bring the store in line
 * before the reply is returned. Handlers work on m_nodes, while m_saved mirrors what the store
 * holds, so that the two can be compared. Notices for applications are queued in m_notices during
 * handling and leave when sendNotices() is called. checkPublish() stands apart from that path: it
 * decides whether an application may publish and yields the channel's subscribers.
 */
#include "channelservice.h"

#include "enginestore.h"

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

#include <QCborMap>
#include <QCborValue>
#include <QSet>

#include <algorithm>

namespace Korvane {

using namespace EngineProtocol;

namespace {

// Sizes are counted in QString code units, not bytes. The text limit applies to title and
// description separately, and the list limit to each application list of a create request and to
// the affiliation map of a modify request. A value equal to its limit still passes.
constexpr int MaximumPathLength = 1024;
constexpr int MaximumPathDepth = 32;
constexpr int MaximumTextLength = 4096;
constexpr int MaximumListLength = 1024;

// The canonical form of a channel path: a leading slash, no empty segment, no trailing slash.
// Returns an empty string for a path that cannot be a channel.
QString normalisedPath(QString path)
{
    // Trailing slashes go before the checks, so "/a//" becomes "/a", while "/a//b" is refused
    // further down for its empty segment. Stopping at one character keeps "/" itself, which the
    // next test rejects.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (path.isEmpty() || path == QLatin1String("/") || !path.startsWith(QLatin1Char('/'))
        || path.size() > MaximumPathLength || path.contains(QLatin1String("//"))
        || path.count(QLatin1Char('/')) > MaximumPathDepth) {
        return QString();
    }
    // Control characters such as a line feed are refused because paths are used as store keys and
    // written unquoted to the log, where a line break would split the entry.
    for (const QChar c : qAsConst(path)) {
        if (c.category() == QChar::Other_Control)
            return QString();
    }
    return path;
}

// "/a/b" gives "/a", and "/a" gives an empty string, because its only slash is at index 0. That
// empty result is what ends the walk up the ancestors in create().
QString parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QString() : path.left(slash);
}

EngineError notFound()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralItemNotFound);
}

EngineError forbidden()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeAuth, BaseMessage::GeneralForbidden);
}

// Answers a path that normalisedPath() refuses; a well-formed path that names no channel gets
// notFound() instead.
EngineError badPath()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralBadRequest,
                             BaseMessage::ChannelNodeidRequired);
}

EngineError invalidOptions()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralNotAcceptable,
                             BaseMessage::ChannelInvalidOptions);
}

// An empty list is valid. The size is tested first, so an oversized list is turned down without
// looking at its entries; duplicates count towards the size.
bool validApplicationList(const QStringList &list)
{
    if (list.size() > MaximumListLength)
        return false;
    for (const QString &id : list) {
        if (!ApplicationRegistry::isValidApplicationId(id))
            return false;
    }
    return true;
}

// The reply to \a request that carries \a error: of the type the schema says answers it.
std::unique_ptr<XmppBaseMessage> reply(const XmppBaseMessage &request, const EngineError &error = EngineError())
{
    // Called without an error, this builds the plain success reply, as remove() and
    // modifyAffiliations() use it.
    std::unique_ptr<XmppBaseMessage> message = MessageCodec::createMessage(MessageSchema::replyType(request.type()));
    error.applyTo(message.get());
    return message;
}

} // namespace

ChannelService::ChannelService(EngineContext *engine, EngineStore *store)
    : m_engine(engine)
    , m_store(store)
{
    // Without a store the service starts empty and keeps its channels in memory; save() makes the
    // same test.
    if (!m_store)
        return;
    const auto records = m_store->load(EngineStore::Channels);
    for (const auto &record : records) {
        const Node node = decode(record.second);
        // The record's key must equal the path inside it, since both maps are keyed by path. Data
        // that does not decode yields an empty path and is normally dropped here too. A skipped
        // record is absent from m_saved, so save() will not remove it from the store.
        if (node.path != record.first)
            continue;
        m_nodes.insert(node.path, node);
        // The same value goes into both maps, so the first save() finds loaded channels unchanged
        // and does not write them again.
        m_saved.insert(node.path, node);
        // The counter has to end above each loaded id, or a new subscription could share one with
        // an existing subscription. With "3" and "7" loaded, the next id is 8. Text that is not a
        // number converts to 0 and cannot raise the counter above 1.
        for (const QString &subscription : node.subscriptions)
            m_nextSubscriptionId = std::max(m_nextSubscriptionId, subscription.toULongLong() + 1);
    }
}

ChannelService::~ChannelService() = default;

// Returns null for a request type that dispatch() does not know. Saving comes before the return,
// so the caller cannot send the reply before the store calls have been made.
std::unique_ptr<XmppBaseMessage> ChannelService::handle(const QString &applicationId,
                                                        const XmppBaseMessage &request)
{
    std::unique_ptr<XmppBaseMessage> reply = dispatch(applicationId, request);
    // These are the request types whose handlers may change m_nodes; a new handler that does so
    // must be added here, or its change waits for a later save(). A refused request also gets
    // here, but it left the nodes as they were, so nothing is written.
    switch (request.type()) {
    case XmppBaseMessage::TypeCreateChannel:
    case XmppBaseMessage::TypeDeleteChannel:
    case XmppBaseMessage::TypeSubscribe:
    case XmppBaseMessage::TypeUnsubscribe:
    case XmppBaseMessage::TypeModifyAffiliation:
        save();
        break;
    default:
        break;
    }
    return reply;
}

// Every channel is compared with what the store holds, so no change can be missed; the
// comparison of the values themselves costs next to nothing (their maps are shared while
// unchanged), and only a channel that changed is encoded and written.
void ChannelService::save()
{
    if (!m_store)
        return;
    for (auto it = m_nodes.cbegin(); it != m_nodes.cend(); ++it) {
        const auto saved = m_saved.constFind(it.key());
        // A channel missing from m_saved is new. The end test has to come first, as the iterator
        // may not be dereferenced otherwise.
        if (saved == m_saved.cend() || *saved != it.value()) {
            m_saved.insert(it.key(), it.value());
            m_store->put(EngineStore::Channels, it.key(), encode(it.value()));
        }
    }
    // The second pass finds deletions: paths still in m_saved but gone from m_nodes. Removing "/a"
    // with "/a/b" below it therefore takes out both records. erase() returns the following entry,
    // so the iterator advances by hand only when nothing was erased.
    for (auto it = m_saved.begin(); it != m_saved.end();) {
        if (m_nodes.contains(it.key())) {
            ++it;
        } else {
            m_store->remove(EngineStore::Channels, it.key());
            it = m_saved.erase(it);
        }
    }
}

// The key names are the storage format and must match those in decode(). If "path" were renamed on
// one side, stored records would decode with an empty path and the constructor would skip them.
QByteArray ChannelService::encode(const Node &node)
{
    // Turns an affiliation map (application id to role) or a subscription map (application id to
    // subscription id) into a nested CBOR map with text on both sides.
    const auto table = [](const QMap<QString, QString> &values) {
        QCborMap map;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    };
    QCborMap map;
    map.insert(QLatin1String("path"), node.path);
    map.insert(QLatin1String("title"), node.title);
    map.insert(QLatin1String("description"), node.description);
    map.insert(QLatin1String("subscriberAccessModel"), node.subscriberAccessModel);
    map.insert(QLatin1String("publisherAccessModel"), node.publisherAccessModel);
    map.insert(QLatin1String("nodeType"), node.nodeType);
    map.insert(QLatin1String("affiliations"), table(node.affiliations));
    map.insert(QLatin1String("subscriptions"), table(node.subscriptions));
    return map.toCborValue().toCbor();
}

// Does not report errors: a missing entry or one of the wrong type becomes an empty string, 0 or
// an empty table. The constructor's path comparison is what rejects unusable data.
ChannelService::Node ChannelService::decode(const QByteArray &data)
{
    const QCborMap map = QCborValue::fromCbor(data).toMap();
    const auto table = [&map](const char *key) {
        QMap<QString, QString> values;
        const QCborMap entries = map.value(QLatin1String(key)).toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            values.insert(it.key().toString(), it.value().toString());
        return values;
    };
    Node node;
    node.path = map.value(QLatin1String("path")).toString();
    node.title = map.value(QLatin1String("title")).toString();
    node.description = map.value(QLatin1String("description")).toString();
    node.subscriberAccessModel = int(map.value(QLatin1String("subscriberAccessModel")).toInteger());
    node.publisherAccessModel = int(map.value(QLatin1String("publisherAccessModel")).toInteger());
    node.nodeType = int(map.value(QLatin1String("nodeType")).toInteger());
    node.affiliations = table("affiliations");
    node.subscriptions = table("subscriptions");
    return node;
}

// The handlers cast the request to its concrete class with static_cast and do not check it, so the
// pairing of type and handler here is what makes those casts valid. Pairing a type with the wrong
// handler would be undefined behaviour, not an error reply.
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

// On success *node points at the entry inside m_nodes, so changes made through it are changes to
// the channel itself, and it must not be used once that entry is erased. On an error *node is left
// untouched, which is why callers test the error first.
EngineError ChannelService::find(const QString &path, Node **node)
{
    const QString normalised = normalisedPath(path);
    if (normalised.isEmpty())
        return badPath();
    const auto it = m_nodes.find(normalised);
    if (it == m_nodes.end())
        return notFound();
    *node = &it.value();
    return EngineError();
}

// A bad or unknown path is reported before ownership is looked at. When the result is forbidden(),
// *node has already been set, so the returned error and not the pointer tells whether to go on.
EngineError ChannelService::findOwned(const QString &path, const QString &applicationId, Node **node)
{
    const EngineError error = find(path, node);
    if (error.isError())
        return error;
    return affiliation(**node, applicationId) == OwnerText ? EngineError() : forbidden();
}

// An application without an entry counts as NoAffiliationText. modifyAffiliations() relies on this
// when it removes an entry instead of storing that text.
QString ChannelService::affiliation(const Node &node, const QString &applicationId) const
{
    return node.affiliations.value(applicationId, NoAffiliationText);
}

// An application's jid is the bare account jid, a slash and the application id; applicationOfJid()
// takes it apart again.
QString ChannelService::memberJid(const QString &applicationId) const
{
    return m_engine->bareAccountJid() + QLatin1Char('/') + applicationId;
}

// Yields an empty string for a jid of another account, for one without the slash and id, and for
// an id the registry does not accept. Including the slash in the prefix keeps an account whose
// name merely begins with this one from matching.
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
    const QString path = normalisedPath(message.channelPath());
    if (path.isEmpty())
        return reply(request, badPath());
    // The test uses the normalised path, so "/a/" conflicts with an existing "/a". It also
    // precedes the limit, so creating an existing channel again reports a conflict even when the
    // service is full.
    if (m_nodes.contains(path))
        return reply(request, EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralConflict));
    // The limit counts all channels of the service, not those of one application. With a maximum
    // of 100, the hundredth channel is accepted at a size of 99 and the next is refused.
    if (m_nodes.size() >= m_engine->options().maximumChannels) {
        qCInfo(lcEngine).noquote() << "limit reached:" << m_nodes.size() << "channels (maximumChannels); refused" << path;
        return reply(request, EngineError::xmpp(BaseMessage::ErrorTypeWait, BaseMessage::GeneralResourceConstraint,
                                              BaseMessage::ChannelMaxNodesExceeded));
    }
    const int subscriberModel = message.subscriberAccessModel();
    const int publisherModel = message.publisherAccessModel();
    // The range tests rely on AccessOpen and AccessClosed, and NodeLeaf and NodeCollection, being
    // the lowest and highest values of their kind. Checking everything here lets the node be
    // filled in below without further tests.
    if (subscriberModel < AccessOpen || subscriberModel > AccessClosed || publisherModel < AccessOpen
        || publisherModel > AccessClosed || message.nodeType() < NodeLeaf || message.nodeType() > NodeCollection
        || message.title().size() > MaximumTextLength || message.description().size() > MaximumTextLength
        || !validApplicationList(message.subscribingApplicationList())
        || !validApplicationList(message.publishingApplicationList())
        || !validApplicationList(message.bannedApplicationList())) {
        return reply(request, invalidOptions());
    }
    // A leaf carries messages, not children.
    for (QString ancestor = parentOf(path); !ancestor.isEmpty(); ancestor = parentOf(ancestor)) {
        // For "/a/b/c" this looks at "/a/b" and then "/a". An ancestor that was never created is
        // passed over, so a channel may be made without its parents existing.
        const auto it = m_nodes.constFind(ancestor);
        if (it != m_nodes.constEnd() && it->nodeType == NodeLeaf)
            return reply(request, EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralNotAllowed));
    }

    Node node;
    node.path = path;
    node.title = message.title();
    node.description = message.description();
    node.subscriberAccessModel = subscriberModel;
    node.publisherAccessModel = publisherModel;
    node.nodeType = message.nodeType();
    // Later lists win: a banned application is an outcast whatever else it was listed as.
    for (const QString &id : message.subscribingApplicationList())
        node.affiliations.insert(id, MemberText);
    for (const QString &id : message.publishingApplicationList())
        node.affiliations.insert(id, PublisherText);
    for (const QString &id : message.bannedApplicationList())
        node.affiliations.insert(id, OutcastText);
    // The owner entry goes in last and so replaces any role the lists gave the creator. Someone
    // who lists their own id as banned still ends up as owner, and the channel starts with an
    // owner.
    node.affiliations.insert(applicationId, OwnerText);
    m_nodes.insert(path, node);

    auto answer = std::make_unique<XmppCreateChannelMessage>();
    // The answer carries the normalised path, which can differ from the one requested: "/a/" comes
    // back as "/a".
    answer->setChannelPath(path);
    return answer;
}

// Deletes a channel and its whole subtree on the word of the top channel's owner; who owns the
// channels below is not consulted.
std::unique_ptr<XmppBaseMessage> ChannelService::remove(const QString &applicationId, const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppDeleteChannelMessage &>(request);
    Node *node = nullptr;
    const EngineError error = findOwned(message.channel(), applicationId, &node);
    if (error.isError())
        return reply(request, error);

    // The node goes with everything below it; every subscriber of each hears of it.
    const QString path = node->path;
    // The slash limits the match to real descendants: deleting "/a" takes "/a/b" but leaves "/ab".
    const QString below = path + QLatin1Char('/');
    QList<Node> removed;
    // The path was copied beforehand because this loop erases the entry that node points at; node
    // must not be used from here on. The removed channels are kept as copies, since their
    // subscriber lists are still needed for the notices.
    for (auto it = m_nodes.begin(); it != m_nodes.end();) {
        if (it.key() == path || it.key().startsWith(below)) {
            removed.append(it.value());
            it = m_nodes.erase(it);
        } else {
            ++it;
        }
    }
    // There is one notice for each subscription, so an application subscribed to both "/a" and
    // "/a/b" gets two when "/a" is deleted. They are only queued here.
    for (const Node &gone : qAsConst(removed)) {
        for (auto it = gone.subscriptions.cbegin(); it != gone.subscriptions.cend(); ++it) {
            auto notice = std::make_unique<XmppChannelDeleteNotificationMessage>();
            notice->setChannel(gone.path);
            m_notices.emplace_back(it.key(), std::move(notice));
        }
    }
    return reply(request);
}

// The outcast test comes first, so a banned application hears that it is forbidden whatever the
// node type or access model.
EngineError ChannelService::checkSubscribe(const Node &node, const QString &applicationId) const
{
    const QString affiliated = affiliation(node, applicationId);
    if (affiliated == OutcastText)
        return forbidden();
    if (node.nodeType == NodeCollection) {
        return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralFeatureNotImplemented,
                                 BaseMessage::ChannelUnsupported, BaseMessage::FeatureCollections);
    }
    // An open channel takes anyone not banned, a whitelist channel needs an owner, publisher or
    // member, and a closed one accepts owners alone. PublishOnlyText is not enough for a whitelist
    // channel, and any other model value is refused.
    const bool allowed = node.subscriberAccessModel == AccessOpen
        || (node.subscriberAccessModel == AccessWhitelist
            && (affiliated == OwnerText || affiliated == PublisherText || affiliated == MemberText))
        || (node.subscriberAccessModel == AccessClosed && affiliated == OwnerText);
    if (!allowed) {
        return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralNotAllowed,
                                 BaseMessage::ChannelClosedNode);
    }
    return EngineError();
}

std::unique_ptr<XmppBaseMessage> ChannelService::subscribe(const QString &applicationId,
                                                           const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppSubscribeMessage &>(request);
    Node *node = nullptr;
    EngineError error = find(message.subscriptionChannel(), &node);
    if (!error.isError())
        error = checkSubscribe(*node, applicationId);
    if (error.isError())
        return reply(request, error);
    // Subscribing again is not an error: the existing subscription id is kept and the counter does
    // not move, yet the answer and the notice are sent as for a first subscription.
    if (!node->subscriptions.contains(applicationId))
        node->subscriptions.insert(applicationId, QString::number(m_nextSubscriptionId++));
    auto answer = std::make_unique<XmppSubscribeMessage>();
    answer->setSubscriptionChannel(node->path);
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
    // remove() returns the number of entries taken out, so 0 means there was no subscription to
    // end. Affiliations play no part here: leaving needs no role, and a role the application holds
    // stays in place.
    if (!node->subscriptions.remove(applicationId)) {
        return reply(request, EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralUnexpectedRequest,
                                              BaseMessage::ChannelNotSubscribed));
    }
    auto answer = std::make_unique<XmppUnsubscribeMessage>();
    answer->setSubscriptionChannel(node->path);
    notifySubscription(applicationId, node->path, NotSubscribedText);
    return answer;
}

// Looks through all channels, as subscriptions are stored with the channel and not by application.
// An application without any gets an empty list, not an error.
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

// Lists the direct children of a path; the requester's id is not used. An empty path or "/" asks
// for the top level, which normalisedPath() would refuse, so that case is handled apart with an
// empty parent and the prefix "/".
std::unique_ptr<XmppBaseMessage> ChannelService::discover(const QString &, const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppDiscoverChannelsMessage &>(request);
    QString parent;
    const QString asked = message.channelPath();
    if (!asked.isEmpty() && asked != QLatin1String("/")) {
        parent = normalisedPath(asked);
        if (parent.isEmpty())
            return reply(request, badPath());
    }
    const QString prefix = parent + QLatin1Char('/');
    QMap<QString, XmppDiscoverChannelsMessage::ChannelItem> children;
    // An existing channel without children gives an empty list, and the top level is known even
    // when there are no channels. Any other path counts as known only if something lies below it.
    bool known = parent.isEmpty() || m_nodes.contains(parent);
    // The map is sorted by path, so all keys with this prefix stand in one run: lowerBound() finds
    // its start and the first key without the prefix ends it.
    for (auto it = m_nodes.lowerBound(prefix); it != m_nodes.end() && it.key().startsWith(prefix); ++it) {
        known = true;
        // Deeper channels are folded into the child they lie under. Asked for "/a" with "/a/b/c",
        // "/a/b/d" and "/a/e" present, the loop takes the segments "b", "b" and "e", and lists
        // "/a/b" once and "/a/e".
        const QString segment = it.key().mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
        const QString child = prefix + segment;
        if (children.contains(child))
            continue;
        // A path below which channels exist but that was never created is an implicit collection.
        const auto node = m_nodes.constFind(child);
        XmppDiscoverChannelsMessage::ChannelItem item;
        item.channelPath = child;
        // The title is used when the child exists and has one; otherwise the bare path segment
        // serves as the name.
        item.name = node != m_nodes.constEnd() && !node->title.isEmpty() ? node->title : segment;
        item.nodeType = node != m_nodes.constEnd() && node->nodeType == NodeLeaf ? QString(LeafText)
                                                                            : QString(CollectionText);
        children.insert(child, item);
    }
    if (!known)
        return reply(request, notFound());
    auto answer = std::make_unique<XmppDiscoverChannelsMessage>();
    answer->setChannelPath(parent.isEmpty() ? QStringLiteral("/") : parent);
    answer->setChannelItemList(children.values());
    return answer;
}

// Open to any application that is not an outcast, whereas the affiliations and subscribers with
// their jids are given to owners only.
std::unique_ptr<XmppBaseMessage> ChannelService::configuration(const QString &applicationId,
                                                               const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppRequestChannelConfigurationMessage &>(request);
    Node *node = nullptr;
    const EngineError error = find(message.channelPath(), &node);
    if (error.isError())
        return reply(request, error);
    if (affiliation(*node, applicationId) == OutcastText)
        return reply(request, forbidden());
    QStringList subscribing, publishing, banned;
    // Sorts the roles back into the three lists that create() takes. Owners appear in none of
    // them, and PublishOnlyText is reported together with PublisherText, so the answer does not
    // tell those two apart.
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
    // Ids are turned into jids, the same form that modifyAffiliations() expects for its keys, so
    // an owner can send back entries from this map.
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
    static const QSet<QString> known{OwnerText, PublisherText, PublishOnlyText, MemberText, NoAffiliationText, OutcastText};
    QMap<QString, QString> changes;
    const QMap<QString, QString> requested = message.jidAffiliationMap();
    if (requested.size() > MaximumListLength)
        return reply(request, invalidOptions());
    // Changes are gathered by application id in a map of their own, and the node is not touched in
    // this loop. A single foreign jid or unknown role therefore refuses the whole request.
    for (auto it = requested.cbegin(); it != requested.cend(); ++it) {
        const QString id = applicationOfJid(it.key());
        if (id.isEmpty()) {
            return reply(request, EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralJidMalformed,
                                                  BaseMessage::ChannelInvalidJid));
        }
        if (!known.contains(it.value()))
            return reply(request, EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralBadRequest));
        changes.insert(id, it.value());
    }
    // The changes are applied to a copy so that the owner test can judge the outcome as a whole.
    // Giving NoAffiliationText deletes the entry.
    QMap<QString, QString> result = node->affiliations;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value() == NoAffiliationText)
            result.remove(it.key());
        else
            result.insert(it.key(), it.value());
    }
    // QMap::key() returns an empty string when no entry has the value, which here means that no
    // owner would be left. A sole owner who asks to become a member is refused, but may do so if
    // the same request makes another application owner.
    if (result.key(OwnerText).isEmpty())
        return reply(request, EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralNotAllowed));
    node->affiliations = result;

    // An application banned from the channel loses its subscription at once.
    const QString path = node->path;
    QStringList dropped;
    // Just an OutcastText entry ends a subscription; an application whose role was lowered or
    // removed stays subscribed. The ids are collected first and the notices queued after the loop.
    for (auto it = node->subscriptions.begin(); it != node->subscriptions.end();) {
        if (result.value(it.key()) == OutcastText) {
            dropped.append(it.key());
            it = node->subscriptions.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString &id : qAsConst(dropped))
        notifySubscription(id, path, NotSubscribedText);
    return reply(request);
}

// Owner only. Each entry carries the id assigned by subscribe(), which stays the same for as long
// as the subscription lasts.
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

// Changes nothing in the service and fills *subscribers on success only. The list holds all
// subscribed applications, including the publishing one if it is subscribed.
EngineError ChannelService::checkPublish(const QString &applicationId, const QString &path,
                                         QStringList *subscribers) const
{
    const QString normalised = normalisedPath(path);
    if (normalised.isEmpty())
        return badPath();
    const auto it = m_nodes.constFind(normalised);
    if (it == m_nodes.constEnd())
        return notFound();
    const Node &node = it.value();
    // Tested before the affiliation, unlike in checkSubscribe()'s order, so even a banned
    // application is told that a collection does not take messages.
    if (node.nodeType == NodeCollection) {
        return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralFeatureNotImplemented,
                                 BaseMessage::ChannelUnsupported, BaseMessage::FeaturePublish);
    }
    const QString affiliated = affiliation(node, applicationId);
    const bool publisher = affiliated == OwnerText || affiliated == PublisherText || affiliated == PublishOnlyText;
    // An outcast is refused under every model, and owners and both publisher roles pass under
    // every model. Anyone else may publish if the model is AccessOpen, or if it is AccessClosed
    // and they are subscribed; under AccessWhitelist a plain member is refused.
    const bool allowed = affiliated != OutcastText
        && (node.publisherAccessModel == AccessOpen || publisher
            || (node.publisherAccessModel == AccessClosed && node.subscriptions.contains(applicationId)));
    if (!allowed)
        return forbidden();
    *subscribers = node.subscriptions.keys();
    return EngineError();
}

// Queues the notice without sending it, so handlers can call this while they still hold pointers
// into m_nodes.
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
    // The swap leaves m_notices empty, so a notice queued while sending lands there and waits for
    // the next call instead of growing the vector being iterated. The local list owns the messages
    // and keeps each alive while sendToApplication() uses its raw pointer.
    notices.swap(m_notices);
    for (auto &notice : notices)
        m_engine->sendToApplication(notice.first, notice.second.get());
}

} // namespace Korvane
