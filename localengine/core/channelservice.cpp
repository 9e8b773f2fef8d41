/*
 * Serves publish-subscribe requests from a channel tree kept in memory and mirrors it to the store
 * when there is one. handle() has dispatch() pick a method by message type; that method checks
 * path and rights, changes memory and builds the reply, then save() writes the channels marked in
 * m_changed, while subscription records are written or removed at once. m_children and
 * m_subscribed are indexes over m_nodes and must change together with it, through index(),
 * attach() and dropSubscription(). Notices gather in m_notices until sendNotices(), which belongs
 * after the reply. At construction load() rebuilds all of this from the records.
 */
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

#include <QCborMap>
#include <QCborValue>

#include <algorithm>
#include <utility>

namespace Korvane {

using namespace EngineProtocol;

namespace {


// The reply to \a request that carries \a error: of the type the schema says answers it.
std::unique_ptr<XmppBaseMessage> reply(const XmppBaseMessage &request, const EngineError &error = EngineError())
{
    // A default EngineError means success, so the same helper builds both plain confirmations and
    // refusals. Replies that carry data of their own are built by the request methods instead.
    std::unique_ptr<XmppBaseMessage> message = MessageCodec::createMessage(MessageSchema::replyType(request.type()));
    error.applyTo(message.get());
    return message;
}

} // namespace

// Without a store the service starts empty and lives in memory only. The result of load() is not
// looked at here: a record that does not read has been reported to the store through
// refuseRecord().
ChannelService::ChannelService(EngineContext *engine, EngineStore *store)
    : m_engine(engine)
    , m_store(store)
{
    if (m_store)
        load();
}

// Defined here rather than in the header, where XmppBaseMessage is only declared: destroying the
// queued notices needs the complete type.
ChannelService::~ChannelService() = default;

// The channels first, then their subscriptions: a subscription is keyed by its channel's path and
// the application's id, each a record of its own, so that a subscribe writes only its own.
bool ChannelService::load()
{
    // One snapshot serves both passes. Channel and subscription records share the table, and the
    // separator in the key tells them apart; the first pass has to finish before any subscription
    // can look up its channel.
    const auto records = m_store->load(EngineStore::Channels);
    for (const auto &record : records) {
        if (record.first.contains(SubscriptionSeparator))
            continue;
        Node node;
        // The path inside the record must equal its key, since save() and m_nodes both go by the
        // path; a mismatch is refused like a record that does not decode.
        if (!Node::decode(record.second, &node) || node.path != record.first)
            return m_store->refuseRecord(EngineStore::Channels, record.first);
        // Written by an earlier build, with the subscriptions inside: they become records.
        const QMap<QString, QString> inside = std::exchange(node.subscriptions, {});
        // The old map was moved out first because storeSubscription() inserts into
        // node.subscriptions, which must not be the map walked here. It also fills m_subscribed
        // and writes a separate record for each entry.
        for (auto it = inside.cbegin(); it != inside.cend(); ++it)
            storeSubscription(&node, it.key(), it.value());
        // Marks the channel so that the save() at the end of load() writes its configuration
        // again.
        if (!inside.isEmpty())
            m_changed.insert(node.path);
        // The map takes a copy, so this comes after the subscriptions have been put into the local
        // node.
        m_nodes.insert(node.path, node);
        index(node.path, 1);
    }
    for (const auto &record : records) {
        // For the key "/a", line feed, "chat", the separator is at 2: left(2) gives the path "/a"
        // and mid(3) the application id "chat".
        const int separator = record.first.indexOf(SubscriptionSeparator);
        if (separator < 0)
            continue;
        const QString path = record.first.left(separator);
        const QString applicationId = record.first.mid(separator + 1);
        QString subscription;
        if (!ApplicationRegistry::isValidApplicationId(applicationId)
            || !decodeSubscription(record.second, &subscription))
            return m_store->refuseRecord(EngineStore::Channels, record.first);
        const auto node = m_nodes.find(path);
        if (node == m_nodes.end()) {
            // Its channel went with a damaged record that --recover-state dropped: so does it.
            m_store->remove(EngineStore::Channels, record.first);
            continue;
        }
        // Memory only: the record was just read from the store and needs no writing.
        attach(&*node, applicationId, subscription);
    }
    // The counter is not stored. It resumes one above the highest id in use, so ids "3" and "7"
    // make the next one 8, and with no subscriptions it stays at 1. The conversion cannot fail for
    // ids that came through decodeSubscription().
    for (const Node &node : qAsConst(m_nodes)) {
        for (const QString &subscription : node.subscriptions)
            m_nextSubscriptionId = std::max(m_nextSubscriptionId, subscription.toULongLong() + 1);
    }
    save();
    return true;
}

// A request that is not for channels gives null and leaves m_changed as it was. Saving happens
// before the reply is handed back, so the caller holds a reply only after the changes behind it
// were passed to the store.
std::unique_ptr<XmppBaseMessage> ChannelService::handle(const QString &applicationId,
                                                        const XmppBaseMessage &request)
{
    std::unique_ptr<XmppBaseMessage> reply = dispatch(applicationId, request);
    save();
    return reply;
}

// Each request marks the paths whose configuration or affiliations it changed, so that one change
// among many channels writes only the channels it touched; subscriptions are written as they change.
void ChannelService::save()
{
    if (m_store) {
        for (const QString &path : qAsConst(m_changed)) {
            // The set holds paths, not operations: what to do is read from the final state. A path
            // still in m_nodes is written, one that is gone has its record removed, so marking a
            // path twice or in any order does no harm.
            const auto it = m_nodes.constFind(path);
            if (it != m_nodes.constEnd())
                m_store->put(EngineStore::Channels, path, it->encodeConfiguration());
            else
                m_store->remove(EngineStore::Channels, path);
        }
    }
    // Cleared without a store too, or the set would grow with every change.
    m_changed.clear();
}

QString ChannelService::subscriptionKey(const QString &path, const QString &applicationId)
{
    return path + SubscriptionSeparator + applicationId;
}

// Records the subscription on both sides, in the channel and in m_subscribed, which
// subscriptions() reads. An application already subscribed gets the new id in place of the old
// one.
void ChannelService::attach(Node *node, const QString &applicationId, const QString &subscription)
{
    node->subscriptions.insert(applicationId, subscription);
    m_subscribed[applicationId].insert(node->path);
}

void ChannelService::storeSubscription(Node *node, const QString &applicationId, const QString &subscription)
{
    attach(node, applicationId, subscription);
    if (m_store)
        m_store->put(EngineStore::Channels, subscriptionKey(node->path, applicationId), encodeSubscription(subscription));
}

// Undoes the m_subscribed half of attach() and the stored record, but not the entry in the
// channel. It takes a path rather than a node because remove() calls it for channels already taken
// out of m_nodes.
void ChannelService::dropSubscription(const QString &path, const QString &applicationId)
{
    const auto paths = m_subscribed.find(applicationId);
    if (paths != m_subscribed.end()) {
        paths->remove(path);
        // An application without subscriptions keeps no empty set behind.
        if (paths->isEmpty())
            m_subscribed.erase(paths);
    }
    if (m_store)
        m_store->remove(EngineStore::Channels, subscriptionKey(path, applicationId));
}

QByteArray ChannelService::encodeSubscription(const QString &subscription)
{
    QCborMap map;
    map.insert(QLatin1String("subscription"), subscription);
    return map.toCborValue().toCbor();
}

// The lookups need no checks between them: data that is not a map, or lacks the key, ends as an
// empty string, which is no number. The id must be text that reads as an unsigned 64-bit number,
// because load() computes the next id from it. The output is written only on success.
bool ChannelService::decodeSubscription(const QByteArray &data, QString *subscription)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(data, &error);
    const QCborValue id = value.toMap().value(QLatin1String("subscription"));
    bool number = false;
    id.toString().toULongLong(&number);
    if (error.error != QCborError::NoError || !id.isString() || !number)
        return false;
    *subscription = id.toString();
    return true;
}

// Every path from \a path up to the top counts \a path once more (or once less) among the
// children of its parent: discovery then reads a collection's children, implicit ones included,
// without walking what lies below them.
void ChannelService::index(const QString &path, int delta)
{
    // Creating "/a/b" and then "/a/c" leaves each counted 1 under "/a", and "/a" counted 2 under
    // the top, whose key is the empty string. Deleting "/a/b" drops its entry and brings "/a" to
    // 1, so "/a" stays listed as long as something lies at or below it.
    for (QString child = path; !child.isEmpty(); child = Node::parentOf(child)) {
        const QString parent = Node::parentOf(child);
        QMap<QString, int> &counts = m_children[parent];
        int &count = counts[child];
        count += delta;
        // Entries with nothing left are removed, since discover() takes the mere presence of a
        // path as proof that it exists. Both references point into the maps, so count is dead
        // after the first removal and counts after the second.
        if (count <= 0) {
            counts.remove(child);
            if (counts.isEmpty())
                m_children.remove(parent);
        }
    }
}

std::unique_ptr<XmppBaseMessage> ChannelService::dispatch(const QString &applicationId,
                                                          const XmppBaseMessage &request)
{
    // The type tested here is what entitles each method to its unchecked static_cast of the
    // request; a new case must lead to a method that casts to the matching class.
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

// The pointer handed out refers to the entry inside m_nodes, so changes through it are changes to
// the channel, and it holds only while the channel stays in the map. On an error it is left
// untouched.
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

// A missing channel is reported before ownership is looked at, so any application can get "not
// found" and only an existing channel gives "forbidden".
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

// The inverse of memberJid(). A JID of another account, or one whose last part is not a valid
// application id, gives an empty string, which modifyAffiliations() answers as malformed.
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
    // Tested before the limit, so creating an existing channel is answered as a conflict even when
    // the service is full.
    if (m_nodes.contains(path))
        return reply(request, Node::conflict());
    // With a maximum of 3, the third channel is accepted and a fourth refused. Only created
    // channels count, not the implicit collections above them.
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
        // The whole line of ancestors is walked, not just the parent, because those between may
        // never have been created: with a leaf "/a" and no "/a/b", creating "/a/b/c" is still
        // refused.
        const auto it = m_nodes.constFind(ancestor);
        if (it != m_nodes.constEnd() && it->nodeType == NodeLeaf)
            return reply(request, Node::belowLeaf());
    }

    Node node;
    node.path = path;
    node.configure(message, applicationId, [](const QString &id) { return id; });
    // From here nothing can refuse the request. The map, the child counts and the mark for save()
    // go together: leave one out and discovery or the store no longer agrees with m_nodes.
    m_nodes.insert(path, node);
    index(path, 1);
    m_changed.insert(path);

    auto answer = std::make_unique<XmppCreateChannelMessage>();
    // The normalised path is sent back, which may differ from the spelling in the request.
    answer->setChannelPath(path);
    return answer;
}

std::unique_ptr<XmppBaseMessage> ChannelService::remove(const QString &applicationId, const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppDeleteChannelMessage &>(request);
    Node *node = nullptr;
    // Ownership is required of the named channel only; the channels below it go with it, whoever
    // owns them.
    const EngineError error = findOwned(message.channel(), applicationId, &node);
    if (error.isError())
        return reply(request, error);

    // The node goes with everything below it, which follows it in path order; every subscriber
    // of each hears of it.
    const QString path = node->path;
    const QString below = path + QLatin1Char('/');
    // The path was copied before this, as take() ends the entry that node points to. The walk
    // starts at "/a/" rather than just after "/a", because a sibling such as "/a-x" sorts between
    // the two and must stay.
    QList<Node> removed{m_nodes.take(path)};
    for (auto it = m_nodes.lowerBound(below); it != m_nodes.end() && it.key().startsWith(below);) {
        removed.append(it.value());
        it = m_nodes.erase(it);
    }
    for (const Node &gone : qAsConst(removed)) {
        // The channel is no longer in m_nodes, so save() will remove its record.
        m_changed.insert(gone.path);
        index(gone.path, -1);
        for (auto it = gone.subscriptions.cbegin(); it != gone.subscriptions.cend(); ++it) {
            dropSubscription(gone.path, it.key());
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
    // Access is checked before the test for a repeat, so an application that is subscribed but no
    // longer admitted gets the error, not a confirmation.
    if (!error.isError())
        error = node->checkSubscribe(applicationId);
    if (error.isError())
        return reply(request, error);
    auto answer = std::make_unique<XmppSubscribeMessage>();
    answer->setSubscriptionChannel(node->path);
    // A repeat changes nothing: no notice, and nothing for the store to write.
    if (node->subscriptions.contains(applicationId))
        return answer;
    storeSubscription(node, applicationId, QString::number(m_nextSubscriptionId++));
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
    // Takes the entry out of the channel first; dropSubscription() then clears the index and the
    // record. m_changed is not marked, since the channel's own record does not change.
    if (!node->subscriptions.remove(applicationId)) {
        return reply(request, Node::notSubscribed());
    }
    dropSubscription(node->path, applicationId);
    auto answer = std::make_unique<XmppUnsubscribeMessage>();
    answer->setSubscriptionChannel(node->path);
    notifySubscription(applicationId, node->path, NotSubscribedText);
    return answer;
}

std::unique_ptr<XmppBaseMessage> ChannelService::subscriptions(const QString &applicationId,
                                                               const XmppBaseMessage &)
{
    // Read from the index, without a walk over the channels. An application with no subscriptions
    // gets an empty list, not an error.
    const QSet<QString> subscribed = m_subscribed.value(applicationId);
    QStringList paths(subscribed.cbegin(), subscribed.cend());
    // A QSet has no fixed order; sorting gives equal states equal replies.
    std::sort(paths.begin(), paths.end());
    QList<XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem> items;
    for (const QString &path : qAsConst(paths)) {
        XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem item;
        item.channelPath = path;
        item.subscription = SubscribedText;
        items.append(item);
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
    // An empty path and "/" both ask for the top, which is the empty string as a key of
    // m_children. The requester plays no part: every application sees the same list.
    if (!asked.isEmpty() && asked != QLatin1String("/")) {
        parent = Node::normalisedPath(asked);
        if (parent.isEmpty())
            return reply(request, Node::badPath());
    }
    const auto listed = m_children.constFind(parent);
    // The top is known even when there are no channels. Otherwise the path must have something
    // below it or have been created itself; a created channel without children gives an empty
    // list, not an error.
    const bool known = parent.isEmpty() || listed != m_children.constEnd() || m_nodes.contains(parent);
    QList<XmppDiscoverChannelsMessage::ChannelItem> children;
    if (listed != m_children.constEnd()) {
        // Cuts the parent and its slash off the child's path to make a name: under "/a" skip is 3
        // and "/a/b" becomes "b"; at the top skip is 1 and "/a" becomes "a". A title, where there
        // is one, goes before it.
        const int skip = parent.size() + 1;
        for (auto it = listed->cbegin(); it != listed->cend(); ++it) {
            const QString &child = it.key();
            // A path below which channels exist but that was never created is an implicit collection.
            const auto node = m_nodes.constFind(child);
            XmppDiscoverChannelsMessage::ChannelItem item;
            item.channelPath = child;
            item.name = node != m_nodes.constEnd() && !node->title.isEmpty() ? node->title : child.mid(skip);
            item.nodeType = node != m_nodes.constEnd() && node->nodeType == NodeLeaf ? QString(LeafText)
                                                                                : QString(CollectionText);
            children.append(item);
        }
    }
    if (!known)
        return reply(request, Node::notFound());
    auto answer = std::make_unique<XmppDiscoverChannelsMessage>();
    answer->setChannelPath(parent.isEmpty() ? QStringLiteral("/") : parent);
    answer->setChannelItemList(children);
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
    // Only outcasts are refused; others may read the configuration without being owner or
    // subscriber.
    if (node->affiliation(applicationId) == OutcastText)
        return reply(request, Node::forbidden());
    QStringList subscribing, publishing, banned;
    // Publishers and publish-only applications share one list, so the reply does not tell them
    // apart. An entry with any other affiliation appears in none of the three.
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
    // The length is checked before the walk, so an oversized request costs no work per entry.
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
    // May still refuse the set as a whole, which is why the channel is marked as changed only
    // after this. On success it names the applications whose subscriptions ended with the change.
    const EngineError refused = node->changeAffiliations(changes, &dropped);
    if (refused.isError())
        return reply(request, refused);
    m_changed.insert(node->path);
    for (const QString &id : qAsConst(dropped)) {
        // These applications did not ask to leave, so the notice is how they learn of it.
        dropSubscription(node->path, id);
        notifySubscription(id, node->path, NotSubscribedText);
    }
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

// Assigns the list only on success, replacing what it held. It is not filtered by sender: a
// publisher that is subscribed to the channel is in it too.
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

// Only queues the notice, addressed to the application whose subscription changed, even when that
// application made the request itself.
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
    // Notices raised while these are being sent land in the emptied member and wait for the next
    // call. The local list owns the messages until all have been sent, in the order they were
    // queued.
    notices.swap(m_notices);
    for (auto &notice : notices)
        m_engine->sendToApplication(notice.first, notice.second.get());
}

} // namespace Korvane
