#include "channelnode.h"

#include "xmppcreatechannelmessage.h"

#include <QCborMap>
#include <QCborValue>
#include <QSet>

#include <algorithm>

namespace Korvane {

using namespace EngineProtocol;

namespace {

constexpr int MaximumPathLength = 1024;
constexpr int MaximumPathDepth = 32;
constexpr int MaximumTextLength = 4096;

} // namespace

QString ChannelNode::affiliation(const QString &applicationId) const
{
    return affiliations.value(applicationId, NoAffiliationText);
}

bool ChannelNode::isOwner(const QString &applicationId) const
{
    return affiliation(applicationId) == OwnerText;
}

EngineError ChannelNode::checkSubscribe(const QString &applicationId) const
{
    const QString affiliated = affiliation(applicationId);
    if (affiliated == OutcastText)
        return forbidden();
    if (nodeType == NodeCollection) {
        return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralFeatureNotImplemented,
                                 BaseMessage::ChannelUnsupported, BaseMessage::FeatureCollections);
    }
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
    if (nodeType == NodeCollection) {
        return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralFeatureNotImplemented,
                                 BaseMessage::ChannelUnsupported, BaseMessage::FeaturePublish);
    }
    const QString affiliated = affiliation(applicationId);
    const bool publisher = affiliated == OwnerText || affiliated == PublisherText || affiliated == PublishOnlyText;
    const bool allowed = affiliated != OutcastText
        && (publisherAccessModel == AccessOpen || publisher
            || (publisherAccessModel == AccessClosed && subscriptions.contains(applicationId)));
    return allowed ? EngineError() : forbidden();
}

EngineError ChannelNode::changeAffiliations(const QMap<QString, QString> &changes, QStringList *dropped)
{
    QMap<QString, QString> result = affiliations;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value() == NoAffiliationText)
            result.remove(it.key());
        else
            result.insert(it.key(), it.value());
    }
    if (result.key(OwnerText).isEmpty())
        return EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralNotAllowed);
    affiliations = result;
    // An application banned from the channel loses its subscription at once.
    for (auto it = subscriptions.begin(); it != subscriptions.end();) {
        if (result.value(it.key()) == OutcastText) {
            dropped->append(it.key());
            it = subscriptions.erase(it);
        } else {
            ++it;
        }
    }
    return EngineError();
}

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
    affiliations.insert(owner, OwnerText);
}

QByteArray ChannelNode::encode() const
{
    const auto table = [](const QMap<QString, QString> &values) {
        QCborMap map;
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            map.insert(it.key(), it.value());
        return map;
    };
    QCborMap map;
    map.insert(QLatin1String("path"), path);
    map.insert(QLatin1String("title"), title);
    map.insert(QLatin1String("description"), description);
    map.insert(QLatin1String("subscriberAccessModel"), subscriberAccessModel);
    map.insert(QLatin1String("publisherAccessModel"), publisherAccessModel);
    map.insert(QLatin1String("nodeType"), nodeType);
    map.insert(QLatin1String("affiliations"), table(affiliations));
    map.insert(QLatin1String("subscriptions"), table(subscriptions));
    return map.toCborValue().toCbor();
}

ChannelNode ChannelNode::decode(const QByteArray &data)
{
    const QCborMap map = QCborValue::fromCbor(data).toMap();
    const auto table = [&map](const char *key) {
        QMap<QString, QString> values;
        const QCborMap entries = map.value(QLatin1String(key)).toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            values.insert(it.key().toString(), it.value().toString());
        return values;
    };
    ChannelNode node;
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

EngineError ChannelNode::checkCreate(const XmppCreateChannelMessage &request,
                                     const std::function<bool(const QString &)> &validEntry)
{
    const auto validList = [&validEntry](const QStringList &list) {
        return list.size() <= MaximumListLength && std::all_of(list.cbegin(), list.cend(), validEntry);
    };
    const int subscriberModel = request.subscriberAccessModel();
    const int publisherModel = request.publisherAccessModel();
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
    static const QSet<QString> known{OwnerText, PublisherText, PublishOnlyText, MemberText, NoAffiliationText, OutcastText};
    return known.contains(text);
}

// A leading slash, no empty segment, no trailing slash.
QString ChannelNode::normalisedPath(const QString &path)
{
    // One pass over the path, which every channel request names: trailing slashes go, and the
    // path itself is returned (shared, not copied) when it had none.
    int size = path.size();
    while (size > 1 && path.at(size - 1) == QLatin1Char('/'))
        --size;
    if (size <= 1 || path.at(0) != QLatin1Char('/') || size > MaximumPathLength)
        return QString();
    const QChar *chars = path.constData();
    int slashes = 0;
    for (int i = 0; i < size; ++i) {
        const char16_t c = chars[i].unicode();
        if (c == u'/') {
            if (i > 0 && chars[i - 1].unicode() == u'/')
                return QString(); // an empty level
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

EngineError ChannelNode::badAffiliation()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralBadRequest);
}

} // namespace Korvane
