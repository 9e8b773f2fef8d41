/*
 * Turns the library's values into JSON objects and readable text, and words from the command line
 * back into enumerators. The name tables are the shared base: nameOf() goes from number to name
 * and indexOf() from name to position, so the order of a table is part of its meaning. The error
 * tables count from 1, because 0 marks a missing part, and the others count from 0. Larger values
 * are built from smaller ones, as a message's JSON contains its sender's address object. Nothing
 * is kept between calls.
 */
#include "valueformatter.h"

#include <korvane/errorresponse.h>
#include <korvane/jid.h>

#include <QJsonArray>
#include <QMetaEnum>
#include <QStringList>

using namespace Korvane;

namespace {

// The names of the four XMPP error catalogues, in the order of their enumerators from 1.
const char *const errorTypes[] = {"auth", "cancel", "continue", "modify", "wait"};
// Counted from 1: number 7 is at index 6, "item-not-found". A name added or removed in the middle
// shifts the meaning of those after it.
const char *const conditions[] = {
    "bad-request", "conflict", "feature-not-implemented", "forbidden", "gone",
    "internal-server-error", "item-not-found", "jid-malformed", "not-acceptable", "not-allowed",
    "not-authorized", "policy-violation", "recipient-unavailable", "redirect",
    "registration-required", "remote-server-not-found", "remote-server-timeout",
    "resource-constraint", "service-unavailable", "subscription-required", "undefined-condition",
    "unexpected-request"};
const char *const applicationConditions[] = {
    "closed-node", "configuration-required", "invalid-jid", "invalid-options", "invalid-payload",
    "invalid-subid", "item-forbidden", "item-required", "jid-required", "max-items-exceeded",
    "max-nodes-exceeded", "nodeid-required", "not-in-roster-group", "not-subscribed",
    "payload-too-big", "payload-required", "pending-subscription",
    "presence-subscription-required", "subid-required", "too-many-subscriptions", "unsupported"};
// Looked up with 1 as the first number, for the feature that a server error names as unsupported.
const char *const features[] = {
    "access-authorize", "access-open", "access-presence", "access-roster", "access-whitelist",
    "auto-create", "auto-subscribe", "collections", "config-node", "create-and-configure",
    "create-nodes", "delete-items", "delete-nodes", "filtered-notifications", "get-pending",
    "instant-nodes", "item-ids", "last-published", "leased-subscription", "manage-subscriptions",
    "member-affiliation", "meta-data", "modify-affiliations", "multi-collection",
    "multi-subscribe", "outcast-affiliation", "persistent-items", "presence-notifications",
    "presence-subscribe", "publish", "publish-options", "publish-only-affiliation",
    "publisher-affiliation", "purge-nodes", "retract-items", "retrieve-affiliations",
    "retrieve-default", "retrieve-items", "retrieve-subscriptions", "subscribe",
    "subscription-options", "subscription-notifications"};
// Counted from 0, so the position is the type's number. The Reserved entries hold their places:
// without them "OutputBufferFull" would no longer be at 14.
const char *const acknowledgementTypes[] = {
    "NoError", "EngineError1", "EngineError2", "EngineError3", "EngineError4", "EngineError5",
    "Timeout", "EngineError7", "ServerError", "Reserved9", "EngineError10", "Reserved11",
    "Reserved12", "EngineError13", "OutputBufferFull", "EngineNotReachable"};
// Read in both directions: nameOf() prints from it, and parseAffiliation() turns a position into
// an enumerator. A changed order would alter what is parsed as well as what is shown.
const char *const affiliations[] = {"owner", "publisher", "publish-only", "member", "none", "outcast"};
// What zelengined makes of the three access models that a create request sends.
const char *const accessModels[] = {"open", "whitelist", "closed"};

// The table's size N is deduced from the array, and first is the number of its first entry. A
// number outside the table is returned as digits instead of being lost: among the 22 conditions,
// counted from 1, 22 gives "unexpected-request" and 23 gives "23".
template <size_t N>
QString nameOf(const char *const (&names)[N], int value, int first)
{
    const int index = value - first;
    if (index >= 0 && index < int(N))
        return QString::fromLatin1(names[index]);
    return QString::number(value);
}

// The comparison is exact and case-sensitive, so "Owner" is not found. The result counts from 0
// whatever number the enumerators start at, which suits the tables it is used with here.
template <size_t N>
int indexOf(const char *const (&names)[N], const QString &name)
{
    for (size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return int(i);
    }
    return -1;
}

QJsonArray toArray(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace

// Gives the state's key alone, or with the error's key in parentheses when there is one.
// valueToKey() returns null for a number the enumeration does not have, and that part of the text
// is then empty.
QString ValueFormatter::stateText(const SessionState &state)
{
    const QString name = QString::fromLatin1(QMetaEnum::fromType<Session::State>().valueToKey(state.state()));
    if (state.stateError() == Session::NoError)
        return name;
    return name + QStringLiteral(" (")
        + QString::fromLatin1(QMetaEnum::fromType<Session::StateError>().valueToKey(state.stateError()))
        + QLatin1Char(')');
}

// "id" and "error" are written in every case, "errorType" only for an error, and "serverError"
// only when the server's error has a type. A reader must therefore expect the last two to be
// absent.
QJsonObject ValueFormatter::toJson(const Acknowledgement &ack)
{
    QJsonObject json{{QStringLiteral("id"), ack.id()}, {QStringLiteral("error"), ack.isError()}};
    if (ack.isError())
        json.insert(QStringLiteral("errorType"), acknowledgementTypeName(ack.errorType()));
    ErrorResponse server = ack.serverError();
    // The type decides whether there is a server error at all; with type 0 the other parts are not
    // looked at.
    if (server.type() != 0) {
        // A part the error does not have is left out rather than written as its number 0.
        QJsonObject error{{QStringLiteral("type"), nameOf(errorTypes, server.type(), 1)}};
        if (server.condition() != 0)
            error.insert(QStringLiteral("condition"), nameOf(conditions, server.condition(), 1));
        if (server.applicationCondition() != 0)
            error.insert(QStringLiteral("applicationCondition"),
                         nameOf(applicationConditions, server.applicationCondition(), 1));
        if (server.unsupportedFeature() != 0)
            error.insert(QStringLiteral("unsupportedFeature"), nameOf(features, server.unsupportedFeature(), 1));
        json.insert(QStringLiteral("serverError"), error);
    }
    return json;
}

// Joins type, condition and application condition with slashes, keeping the place of a missing
// part: type 2 with condition 7 gives "cancel/item-not-found/", and type 5 alone gives "wait//".
// Without a server error the result is a null string. The unsupported feature is not part of the
// key.
QString ValueFormatter::serverErrorKey(const Acknowledgement &ack)
{
    ErrorResponse server = ack.serverError();
    if (server.type() == 0)
        return QString();
    return nameOf(errorTypes, server.type(), 1) + QLatin1Char('/')
        + (server.condition() != 0 ? nameOf(conditions, server.condition(), 1) : QString()) + QLatin1Char('/')
        + (server.applicationCondition() != 0 ? nameOf(applicationConditions, server.applicationCondition(), 1)
                                              : QString());
}

// Starts with the acknowledgement's type and error string and adds the server's parts in
// parentheses, such as "(cancel, item-not-found)". Unlike in serverErrorKey(), missing parts leave
// no gap, so a part's position does not tell what it is.
QString ValueFormatter::failureText(const Acknowledgement &ack)
{
    QString text = acknowledgementTypeName(ack.errorType()) + QStringLiteral(": ") + ack.errorString();
    ErrorResponse server = ack.serverError();
    if (server.type() == 0)
        return text;
    QStringList parts{nameOf(errorTypes, server.type(), 1)};
    if (server.condition() != 0)
        parts << nameOf(conditions, server.condition(), 1);
    if (server.applicationCondition() != 0)
        parts << nameOf(applicationConditions, server.applicationCondition(), 1);
    // The word "feature" sets this name apart from the conditions, since the parts before it may
    // be missing.
    if (server.unsupportedFeature() != 0)
        parts << QStringLiteral("feature ") + nameOf(features, server.unsupportedFeature(), 1);
    return text + QStringLiteral(" (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// Both members are written even when empty, unlike toText(), which drops an empty JID.
QJsonObject ValueFormatter::toJson(const Address &address)
{
    return {{QStringLiteral("jid"), address.jid().fullJid()},
            {QStringLiteral("application"), address.applicationId()}};
}

// Gives "app <jid>", or the application id alone when the address has no JID.
QString ValueFormatter::toText(const Address &address)
{
    const QString jid = address.jid().fullJid();
    if (jid.isEmpty())
        return address.applicationId();
    return address.applicationId() + QStringLiteral(" <") + jid + QLatin1Char('>');
}

// Shows a JID with a resource as an address, taking the resource for the application id: "a@b/app"
// becomes "app <a@b>". A JID without a resource is returned as it is.
QString ValueFormatter::affiliateText(const Jid &jid)
{
    const QString bare = jid.bareJid();
    const QString text = jid.fullJid();
    // The 1 stands for the slash. In "a@b/app" the bare part has 3 characters and the whole 7,
    // more than 4, so the resource starts at index 4. "a@b" and "a@b/" have nothing after that and
    // stay unchanged.
    if (bare.isEmpty() || text.size() <= bare.size() + 1)
        return text;
    Address address;
    address.setJid(Jid(bare));
    address.setApplicationId(text.mid(bare.size() + 1));
    return toText(address);
}

// The members in the first list are written for every message, with false or an empty string where
// nothing is set. The optional texts and the timestamp are left out when missing.
QJsonObject ValueFormatter::toJson(const Message &message)
{
    QJsonObject json{{QStringLiteral("id"), message.id()},
                     {QStringLiteral("from"), toJson(message.fromAddress())},
                     {QStringLiteral("payload"), message.payload()},
                     {QStringLiteral("receiptRequested"), message.isReceiptRequested()},
                     {QStringLiteral("wakeUp"), message.isWakeUp()},
                     {QStringLiteral("audioNotification"), message.isAudioNotification()}};
    // Captures json by reference, so each call adds to the object being built.
    const auto insertIfSet = [&json](const char *key, const QString &value) {
        if (!value.isEmpty())
            json.insert(QLatin1String(key), value);
    };
    insertIfSet("payloadType", message.payloadType());
    insertIfSet("payloadEncoding", message.payloadEncoding());
    insertIfSet("title", message.title());
    insertIfSet("subtitle", message.subtitle());
    // The message's type() appears as "category", here and in attributesText(); the payload's own
    // type is the separate "payloadType".
    insertIfSet("category", message.type());
    insertIfSet("iconUrl", message.iconUrl().toString());
    // An invalid timestamp would turn into an empty string, so the member is omitted.
    if (message.timestamp().isValid())
        json.insert(QStringLiteral("timestamp"), message.timestamp().toString(Qt::ISODateWithMs));
    return json;
}

// Lists what is set, in a fixed order and separated by commas, for example: title "Hi", wake-up.
// The result is empty when nothing is set, which a caller must allow for before putting it in
// brackets or after a separator. The payload and the sender are not included.
QString ValueFormatter::attributesText(const Message &message)
{
    QStringList parts;
    if (!message.title().isEmpty())
        parts << QStringLiteral("title \"%1\"").arg(message.title());
    if (!message.subtitle().isEmpty())
        parts << QStringLiteral("subtitle \"%1\"").arg(message.subtitle());
    // "category" is the message's type() and "type" below is the payload's type; the labels keep
    // the two apart.
    if (!message.type().isEmpty())
        parts << QStringLiteral("category %1").arg(message.type());
    if (!message.payloadType().isEmpty())
        parts << QStringLiteral("type %1").arg(message.payloadType());
    if (!message.payloadEncoding().isEmpty())
        parts << QStringLiteral("encoding %1").arg(message.payloadEncoding());
    if (!message.iconUrl().isEmpty())
        parts << QStringLiteral("icon %1").arg(message.iconUrl().toString());
    if (message.isWakeUp())
        parts << QStringLiteral("wake-up");
    if (message.isAudioNotification())
        parts << QStringLiteral("audio");
    if (message.isReceiptRequested())
        parts << QStringLiteral("receipt requested");
    return parts.join(QStringLiteral(", "));
}

QJsonObject ValueFormatter::toJson(const Channel &channel)
{
    return {{QStringLiteral("path"), channel.channelPath()},
            {QStringLiteral("type"), channelTypeName(channel.channelType())}};
}

// Extends the channel's object, so "path" and "type" have the same form as for a plain channel.
// The three lists are written even when empty, as empty arrays.
QJsonObject ValueFormatter::toJson(const ChannelConfiguration &configuration)
{
    // The cast selects the Channel overload. Without it the call would resolve to this function
    // again and recurse without end.
    QJsonObject json = toJson(static_cast<const Channel &>(configuration));
    json.insert(QStringLiteral("title"), configuration.title());
    json.insert(QStringLiteral("description"), configuration.description());
    json.insert(QStringLiteral("subscribers"), toArray(configuration.subscribers()));
    json.insert(QStringLiteral("publishers"), toArray(configuration.publishers()));
    json.insert(QStringLiteral("banned"), toArray(configuration.banned()));
    json.insert(QStringLiteral("subscriberAccessModel"), accessModelName(configuration.subscriberAccessModel()));
    json.insert(QStringLiteral("publisherAccessModel"), accessModelName(configuration.publisherAccessModel()));
    return json;
}

// Here "jid" is the full JID as one string, with any resource left in it; affiliateText() is the
// form that splits it.
QJsonObject ValueFormatter::toJson(const ChannelAffiliation &affiliation)
{
    return {{QStringLiteral("jid"), affiliation.jid().fullJid()},
            {QStringLiteral("affiliation"), affiliationName(affiliation.affiliation())}};
}

// "address" is a nested object with the JID and the application id, in contrast to the plain "jid"
// of an affiliation.
QJsonObject ValueFormatter::toJson(Subscriber subscriber)
{
    return {{QStringLiteral("address"), toJson(subscriber.address())},
            {QStringLiteral("subscription"), subscriptionName(subscriber.subscription())}};
}

// The member names differ from the options of settings set: --audio changes what appears here as
// "audioNotification", and --ui-update what appears as "notificationUiUpdate".
QJsonObject ValueFormatter::toJson(const ApplicationSettings &settings)
{
    QJsonObject json{{QStringLiteral("wakeUp"), settings.isWakeUpEnabled()},
                     {QStringLiteral("userNotification"), settings.isUserNotificationEnabled()},
                     {QStringLiteral("audioNotification"), settings.isAudioNotificationEnabled()},
                     {QStringLiteral("notificationUiUpdate"), settings.isNotificationUiUpdate()}};
    return json;
}

QString ValueFormatter::subscriptionName(Subscription subscription)
{
    // There is no default label, so a compiler that checks switches over enumerations can point
    // out a new enumerator. A number outside the enumeration ends at "unknown" as well.
    switch (subscription) {
    case SubscriptionNone:
        return QStringLiteral("none");
    case SubscriptionSubscribed:
        return QStringLiteral("subscribed");
    case SubscriptionUnknown:
        break;
    }
    return QStringLiteral("unknown");
}

QString ValueFormatter::channelTypeName(Channel::ChannelType type)
{
    // Any type other than Collection is reported as "leaf", including a number the enumeration
    // does not have.
    return type == Channel::Collection ? QStringLiteral("collection") : QStringLiteral("leaf");
}

QString ValueFormatter::affiliationName(ChannelAffiliation::Affiliation affiliation)
{
    return nameOf(affiliations, affiliation, 0);
}

// A number outside the table comes back as digits, so the result is not in every case a word that
// parseAccessModel() accepts.
QString ValueFormatter::accessModelName(ChannelConfiguration::AccessModel model)
{
    return nameOf(accessModels, model, 0);
}

QString ValueFormatter::acknowledgementTypeName(Acknowledgement::Type type)
{
    return nameOf(acknowledgementTypes, type, 0);
}

// Accepts the six names of the table exactly as affiliationName() prints them. On failure it
// returns false and leaves the target untouched, and reporting the error is up to the caller.
bool ValueFormatter::parseAffiliation(const QString &name, ChannelAffiliation::Affiliation *affiliation)
{
    const int index = indexOf(affiliations, name);
    if (index < 0)
        return false;
    *affiliation = ChannelAffiliation::Affiliation(index);
    return true;
}

// Accepts a name or its number, so "whitelist" and "1" both give 1. The target is written only on
// success.
bool ValueFormatter::parseAccessModel(const QString &name, ChannelConfiguration::AccessModel *model)
{
    int index = indexOf(accessModels, name);
    if (index < 0) {
        bool ok = false;
        index = name.toInt(&ok);
        // toInt() returns 0 for text that is not a number, so without the test of ok any unknown
        // word would be taken as "open". The upper bound 2 is the last index of accessModels and
        // has to follow that table.
        if (!ok || index < 0 || index > 2)
            return false;
    }
    *model = ChannelConfiguration::AccessModel(index);
    return true;
}

// The reverse of channelTypeName() for its two words; any other text, including a different case,
// returns false and leaves the target as it was.
bool ValueFormatter::parseChannelType(const QString &name, Channel::ChannelType *type)
{
    if (name == QLatin1String("leaf"))
        *type = Channel::Leaf;
    else if (name == QLatin1String("collection"))
        *type = Channel::Collection;
    else
        return false;
    return true;
}
