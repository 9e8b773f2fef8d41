/*
 * Decides who may use a channel and turns its state into CBOR and back. A create request is meant
 * to pass checkCreate() before configure() copies its options and builds the affiliations; the
 * access checks and changeAffiliations() then work from those maps. Refusals are returned as
 * EngineError values, many of them made by the small factories at the end, and a
 * default-constructed one means success. Paths are handled apart from the node's state, by
 * normalisedPath() and parentOf().
 */
#include "channelnode.h"

#include "xmppcreatechannelmessage.h"

#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QSet>

#include <algorithm>

namespace Korvane {

using namespace EngineProtocol;

namespace {

// Lengths are in QString units (UTF-16), not in bytes, and a value equal to its limit still
// passes.
constexpr int MaximumPathLength = 1024;
constexpr int MaximumPathDepth = 32;
constexpr int MaximumTextLength = 4096;

} // namespace

QString ChannelNode::affiliation(const QString &applicationId) const
{
    // An application without an entry and one removed by a change to "none" look the same from
    // here.
    return affiliations.value(applicationId, NoAffiliationText);
}

bool ChannelNode::isOwner(const QString &applicationId) const
{
    return affiliation(applicationId) == OwnerText;
}

EngineError ChannelNode::checkSubscribe(const QString &applicationId) const
{
    // Outcasts are refused before the node type is looked at, so they get the same error from a
    // leaf and a collection.
    const QString affiliated = affiliation(applicationId);
    if (affiliated == OutcastText)
        return forbidden();
    if (nodeType == NodeCollection) {
        return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralFeatureNotImplemented,
                                 BaseMessage::ChannelUnsupported, BaseMessage::FeatureCollections);
    }
    // Open admits whoever is not an outcast, whitelist admits owner, publisher and member, and
    // closed admits the owner alone. A publish-only application can therefore subscribe under the
    // open model only.
    const bool allowed = subscriberAccessModel == AccessOpen
        || (subscriberAccessModel == AccessWhitelist
            && (affiliated == OwnerText || affiliated == PublisherText || affiliated == MemberText))
        || (subscriberAccessModel == AccessClosed && affiliated == OwnerText);
    if (!allowed) {
        return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralNotAllowed,
                                 BaseMessage::ChannelClosedNode);
    }
    return EngineError();
}

EngineError ChannelNode::checkPublish(const QString &applicationId) const
{
    // Unlike in checkSubscribe(), the collection test comes first, so an outcast publishing to a
    // collection is told that this is unsupported, not that it is forbidden.
    if (nodeType == NodeCollection) {
        return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralFeatureNotImplemented,
                                 BaseMessage::ChannelUnsupported, BaseMessage::FeaturePublish);
    }
    const QString affiliated = affiliation(applicationId);
    const bool publisher = affiliated == OwnerText || affiliated == PublisherText || affiliated == PublishOnlyText;
    // Owner, publisher and publish-only pass under any model. The open model adds everyone but
    // outcasts, and the closed one adds current subscribers. Under the whitelist model a member is
    // refused even when subscribed.
    const bool allowed = affiliated != OutcastText
        && (publisherAccessModel == AccessOpen || publisher
            || (publisherAccessModel == AccessClosed && subscriptions.contains(applicationId)));
    return allowed ? EngineError() : forbidden();
}

// Stores the texts as they come; isAffiliationText() tells which ones are known. Ids are appended
// to the dropped list, which is not cleared first.
EngineError ChannelNode::changeAffiliations(const QMap<QString, QString> &changes, QStringList *dropped)
{
    // Changes go to a copy, so a refusal leaves the node untouched.
    QMap<QString, QString> result = affiliations;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value() == NoAffiliationText)
            result.remove(it.key());
        else
            result.insert(it.key(), it.value());
    }
    // Tested after the whole batch, so ownership can be handed over in one call: with a as sole
    // owner, {a: member} is refused but {a: member, b: owner} passes.
    if (result.key(OwnerText).isEmpty())
        return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralNotAllowed);
    affiliations = result;
    // An application banned from the channel loses its subscription at once.
    for (auto it = subscriptions.begin(); it != subscriptions.end();) {
        if (result.value(it.key()) == OutcastText) {
            dropped->append(it.key());
            // erase() returns the next entry, so the iterator advances by hand only in the other
            // branch.
            it = subscriptions.erase(it);
        } else {
            ++it;
        }
    }
    return EngineError();
}

// Checks nothing itself and leaves the path and subscriptions alone. Affiliations are added to
// those already present.
void ChannelNode::configure(const XmppCreateChannelMessage &request, const QString &owner,
                            const std::function<QString(const QString &)> &member)
{
    title = request.title();
    description = request.description();
    subscriberAccessModel = request.subscriberAccessModel();
    publisherAccessModel = request.publisherAccessModel();
    nodeType = request.nodeType();
    // Later lists win: a banned application is an outcast whatever else it was listed as.
    for (const auto &[list, text] : {std::make_pair(request.subscribingApplicationList(), MemberText),
                                     std::make_pair(request.publishingApplicationList(), PublisherText),
                                     std::make_pair(request.bannedApplicationList(), OutcastText)}) {
        for (const QString &entry : list) {
            const QString id = member(entry);
            if (!id.isEmpty())
                affiliations.insert(id, text);
        }
    }
    // Comes last so that a creator who also appears in one of the lists, even the banned one,
    // stays owner.
    affiliations.insert(owner, OwnerText);
}

namespace {

// Written straight to the stream, in the order the fields are read: QCborMap looks each key up
// on insert, which made a channel of S subscribers cost S^2 to encode.
QByteArray encodeNode(const ChannelNode &node, bool withSubscriptions)
{
    QByteArray data;
    QCborStreamWriter writer(&data);
    // Writes a key and its map of texts. The size is announced up front, so exactly that many
    // pairs have to follow.
    const auto table = [&writer](const char *key, const QMap<QString, QString> &values) {
        writer.append(QLatin1String(key));
        writer.startMap(quint64(values.size()));
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            writer.append(it.key());
            writer.append(it.value());
        }
        writer.endMap();
    };
    // The count of key and value pairs written below: six plain fields and the affiliations make
    // 7, the subscriptions 8. A new field must raise both numbers, or the map is not well formed.
    writer.startMap(withSubscriptions ? 8 : 7);
    writer.append(QLatin1String("path"));
    writer.append(node.path);
    writer.append(QLatin1String("title"));
    writer.append(node.title);
    writer.append(QLatin1String("description"));
    writer.append(node.description);
    writer.append(QLatin1String("subscriberAccessModel"));
    writer.append(qint64(node.subscriberAccessModel));
    writer.append(QLatin1String("publisherAccessModel"));
    writer.append(qint64(node.publisherAccessModel));
    writer.append(QLatin1String("nodeType"));
    writer.append(qint64(node.nodeType));
    table("affiliations", node.affiliations);
    if (withSubscriptions)
        table("subscriptions", node.subscriptions);
    writer.endMap();
    return data;
}

// The texts of the map \a value into \a values; false when it is no map of texts.
bool decodeTable(const QCborValue &value, QMap<QString, QString> *values)
{
    // A missing key reads as undefined. Data from encodeConfiguration() has no subscriptions, so
    // this must not count as an error.
    if (value.isUndefined())
        return true; // left out: none
    if (!value.isMap())
        return false;
    const QCborMap entries = value.toMap();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        if (!it.key().isString() || !it.value().isString())
            return false;
        // Entries are added as they are read, so a bad one further on returns false with the
        // earlier ones already in the map.
        values->insert(it.key().toString(), it.value().toString());
    }
    return true;
}

} // namespace

QByteArray ChannelNode::encode() const
{
    return encodeNode(*this, true);
}

QByteArray ChannelNode::encodeConfiguration() const
{
    return encodeNode(*this, false);
}

// The path is the one required field; a missing title or description reads as empty and a missing
// number as 0. The maps are added to what the node holds, so pass a fresh node. On failure it may
// be partly filled.
bool ChannelNode::decode(const QByteArray &data, ChannelNode *node)
{
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(data, &error);
    if (error.error != QCborError::NoError || !value.isMap())
        return false;
    const QCborMap map = value.toMap();
    const QCborValue path = map.value(QLatin1String("path"));
    if (!path.isString())
        return false;
    node->path = path.toString();
    node->title = map.value(QLatin1String("title")).toString();
    node->description = map.value(QLatin1String("description")).toString();
    node->subscriberAccessModel = int(map.value(QLatin1String("subscriberAccessModel")).toInteger());
    node->publisherAccessModel = int(map.value(QLatin1String("publisherAccessModel")).toInteger());
    node->nodeType = int(map.value(QLatin1String("nodeType")).toInteger());
    return decodeTable(map.value(QLatin1String("affiliations")), &node->affiliations)
        && decodeTable(map.value(QLatin1String("subscriptions")), &node->subscriptions);
}

ChannelNode ChannelNode::decode(const QByteArray &data)
{
    ChannelNode node;
    // A new node is returned on failure, so that a partly read one does not get out.
    if (!decode(data, &node))
        return ChannelNode();
    return node;
}

// Checks the options alone; the path is left to normalisedPath().
EngineError ChannelNode::checkCreate(const XmppCreateChannelMessage &request,
                                     const std::function<bool(const QString &)> &validEntry)
{
    // The size is tested first, so an overlong list is refused without running the callback on its
    // entries.
    const auto validList = [&validEntry](const QStringList &list) {
        return list.size() <= MaximumListLength && std::all_of(list.cbegin(), list.cend(), validEntry);
    };
    const int subscriberModel = request.subscriberAccessModel();
    const int publisherModel = request.publisherAccessModel();
    // Takes AccessOpen and AccessClosed as the lowest and highest access model, and NodeLeaf and
    // NodeCollection likewise for the node type.
    if (subscriberModel < AccessOpen || subscriberModel > AccessClosed || publisherModel < AccessOpen
        || publisherModel > AccessClosed || request.nodeType() < NodeLeaf || request.nodeType() > NodeCollection
        || request.title().size() > MaximumTextLength || request.description().size() > MaximumTextLength
        || !validList(request.subscribingApplicationList()) || !validList(request.publishingApplicationList())
        || !validList(request.bannedApplicationList())) {
        return invalidOptions();
    }
    return EngineError();
}

bool ChannelNode::isAffiliationText(const QString &text)
{
    // "none" belongs to the set because a change uses it to remove an affiliation.
    static const QSet<QString> known{OwnerText, PublisherText, PublishOnlyText, MemberText, NoAffiliationText, OutcastText};
    return known.contains(text);
}

// A leading slash, no empty segment, no trailing slash.
QString ChannelNode::normalisedPath(const QString &path)
{
    // One pass over the path, which every channel request names: trailing slashes go, and the
    // path itself is returned (shared, not copied) when it had none.
    int size = path.size();
    // Stops at one character, so "/" and "//" both end with size 1 and are refused below, while
    // "/a/b//" shrinks from 6 to 4.
    while (size > 1 && path.at(size - 1) == QLatin1Char('/'))
        --size;
    // The size test comes first and keeps at(0) from reading an empty path. The length limit
    // applies after trimming, so trailing slashes do not count towards it.
    if (size <= 1 || path.at(0) != QLatin1Char('/') || size > MaximumPathLength)
        return QString();
    const QChar *chars = path.constData();
    int slashes = 0;
    for (int i = 0; i < size; ++i) {
        const char16_t c = chars[i].unicode();
        if (c == u'/') {
            if (i > 0 && chars[i - 1].unicode() == u'/')
                return QString(); // an empty level
            // Each level starts with one slash, so the slashes count the depth: "/a/b" has 2.
            ++slashes;
        } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
            return QString(); // the control characters, all of Unicode's Cc
        }
    }
    if (slashes > MaximumPathDepth)
        return QString();
    return size == path.size() ? path : path.left(size);
}

QString ChannelNode::parentOf(const QString &path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    // "/a/b" has its last slash at 2 and gives "/a". "/a" has it at 0, and a text without a slash
    // gives -1; both have no parent.
    return slash <= 0 ? QString() : path.left(slash);
}

EngineError ChannelNode::badPath()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralBadRequest,
                             BaseMessage::ChannelNodeidRequired);
}

EngineError ChannelNode::notFound()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralItemNotFound);
}

// Shared by checkSubscribe() for outcasts and by checkPublish() for whoever the access model keeps
// out.
EngineError ChannelNode::forbidden()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeAuth, BaseMessage::GeneralForbidden);
}

EngineError ChannelNode::invalidOptions()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralNotAcceptable,
                             BaseMessage::ChannelInvalidOptions);
}

EngineError ChannelNode::conflict()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralConflict);
}

// Has the same type and condition as the refusal in changeAffiliations() when no owner would be
// left, so a client cannot tell the two apart by them.
EngineError ChannelNode::belowLeaf()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralNotAllowed);
}

EngineError ChannelNode::notSubscribed()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralUnexpectedRequest,
                             BaseMessage::ChannelNotSubscribed);
}

EngineError ChannelNode::malformedJid()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralJidMalformed,
                             BaseMessage::ChannelInvalidJid);
}

// Differs from badPath() in carrying no channel-specific condition.
EngineError ChannelNode::badAffiliation()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralBadRequest);
}

} // namespace Korvane
