#ifndef KORVANE_XMPPVOCABULARY_H
#define KORVANE_XMPPVOCABULARY_H

#include <QString>

#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

/*!
    \namespace Korvane::XmppVocabulary
    \internal
    \brief Every name the engine writes or looks for on the XMPP wire, grouped by the protocol
    extension it comes from, so that a name is spelt in one place only.

    The names are QStrings made from literals: handing one to QXmpp or comparing with it costs no
    allocation. Nothing may use them while statics are being initialised.
*/
namespace Korvane::XmppVocabulary {

//! The position of \a name in the list \a names, or -1 when it is not there.
template<std::size_t N>
int indexIn(const char *const (&names)[N], const QString &name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return int(i);
    }
    return -1;
}

//! The attribute that declares an element's namespace, as QXmppElement keeps it.
inline const QString Xmlns = QStringLiteral("xmlns");

/*! Stanzas and their errors (RFC 6120). */
namespace Stanza {
inline const QString Message = QStringLiteral("message");
inline const QString Iq = QStringLiteral("iq");
inline const QString Body = QStringLiteral("body");
inline const QString Id = QStringLiteral("id");
inline const QString To = QStringLiteral("to");
inline const QString From = QStringLiteral("from");
inline const QString Type = QStringLiteral("type");
// Values of the type attribute.
inline const QString Chat = QStringLiteral("chat");
inline const QString Normal = QStringLiteral("normal");
inline const QString GroupChat = QStringLiteral("groupchat");
inline const QString Headline = QStringLiteral("headline");
inline const QString Get = QStringLiteral("get");
inline const QString Result = QStringLiteral("result");
inline const QString ErrorType = QStringLiteral("error");

//! The error element of a stanza, and the namespace of its condition and text.
inline const QString Error = QStringLiteral("error");
inline const QString ErrorsNamespace = QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas");
inline const QString ErrorText = QStringLiteral("text");
inline const QString ItemNotFound = QStringLiteral("item-not-found");
inline const QString NotAcceptable = QStringLiteral("not-acceptable");
inline const QString UndefinedCondition = QStringLiteral("undefined-condition");
//! The error types, in the order of the engine's XmppErrorType codes (from 1).
inline constexpr const char *ErrorTypes[] = {"auth", "cancel", "continue", "modify", "wait"};
//! The error conditions, in the order of the engine's XmppGeneralError codes (from 1).
inline constexpr const char *ErrorConditions[] = {
    "bad-request", "conflict", "feature-not-implemented", "forbidden", "gone", "internal-server-error",
    "item-not-found", "jid-malformed", "not-acceptable", "not-allowed", "not-authorized", "policy-violation",
    "recipient-unavailable", "redirect", "registration-required", "remote-server-not-found",
    "remote-server-timeout", "resource-constraint", "service-unavailable", "subscription-required",
    "undefined-condition", "unexpected-request"};
//! The error conditions in the order of QXmppStanza::Error::Condition: the engine's order, but
//! with the older payment-required where the engine has policy-violation, which QXmpp added last.
inline constexpr auto QXmppErrorConditions = [] {
    constexpr std::size_t PolicyViolation = 11; // its index in ErrorConditions
    static_assert(std::string_view(ErrorConditions[PolicyViolation]) == "policy-violation");
    std::array<const char *, std::size(ErrorConditions) + 1> names{};
    for (std::size_t i = 0; i < std::size(ErrorConditions); ++i)
        names[i] = ErrorConditions[i];
    names[PolicyViolation] = "payment-required";
    names.back() = ErrorConditions[PolicyViolation];
    return names;
}();
} // namespace Stanza

/*!
    The engine's own element, "notification", beside the body of a chat message and as the
    payload of a channel item: the application ids and the notification attributes.
*/
namespace Notification {
inline const QString Namespace = QStringLiteral("urn:korvane:notification:0");
inline const QString Element = QStringLiteral("notification");
// Its attributes, in the order they are written.
inline const QString SenderApplication = QStringLiteral("from-application");
inline const QString ReceiverApplication = QStringLiteral("to-application");
inline const QString ContentType = QStringLiteral("content-type");
inline const QString Encoding = QStringLiteral("encoding");
inline const QString Title = QStringLiteral("title");
inline const QString Subtitle = QStringLiteral("subtitle");
inline const QString Category = QStringLiteral("category");
inline const QString Icon = QStringLiteral("icon-url");
inline const QString Audio = QStringLiteral("audio");
inline const QString WakeUp = QStringLiteral("wake-up");
//! The sender's number of the message to its destination; left out by older engines.
inline const QString Sequence = QStringLiteral("sequence");
//! Only with a body that XML cannot carry as it is; its one value is Base64.
inline const QString BodyEncoding = QStringLiteral("body-encoding");
//! Only with attributes that XML cannot carry as they are: their names, each value in base64.
inline const QString Base64Attributes = QStringLiteral("base64-attributes");
//! Only in published items: the publishing engine's JID, as it claims it.
inline const QString Publisher = QStringLiteral("publisher");
inline const QString Base64 = QStringLiteral("base64");
//! The value of a flag that is set; a flag that is not set is left out.
inline const QString True = QStringLiteral("true");
} // namespace Notification

/*! Message delivery receipts (XEP-0184). */
namespace Receipts {
inline const QString Namespace = QStringLiteral("urn:xmpp:receipts");
inline const QString Request = QStringLiteral("request");
inline const QString Received = QStringLiteral("received");
inline const QString Id = QStringLiteral("id");
} // namespace Receipts

/*! Publish-subscribe (XEP-0060): the requests, their answers and the events. */
namespace PubSub {
inline const QString Namespace = QStringLiteral("http://jabber.org/protocol/pubsub");
inline const QString OwnerNamespace = QStringLiteral("http://jabber.org/protocol/pubsub#owner");
inline const QString ErrorsNamespace = QStringLiteral("http://jabber.org/protocol/pubsub#errors");
inline const QString EventNamespace = QStringLiteral("http://jabber.org/protocol/pubsub#event");
inline const QString PubSub = QStringLiteral("pubsub");
inline const QString Event = QStringLiteral("event");
inline const QString Create = QStringLiteral("create");
inline const QString Configure = QStringLiteral("configure");
inline const QString Delete = QStringLiteral("delete");
inline const QString Publish = QStringLiteral("publish");
inline const QString Items = QStringLiteral("items");
inline const QString Item = QStringLiteral("item");
inline const QString Subscribe = QStringLiteral("subscribe");
inline const QString Unsubscribe = QStringLiteral("unsubscribe");
inline const QString Subscriptions = QStringLiteral("subscriptions");
inline const QString Subscription = QStringLiteral("subscription");
inline const QString Affiliations = QStringLiteral("affiliations");
inline const QString Affiliation = QStringLiteral("affiliation");
// Attributes (besides Subscription and Affiliation, which are also attributes).
inline const QString Node = QStringLiteral("node");
inline const QString Jid = QStringLiteral("jid");
inline const QString SubscriptionId = QStringLiteral("subid");
inline const QString ItemId = QStringLiteral("id");
//! The service's stamp on an item: who published it.
inline const QString Publisher = QStringLiteral("publisher");
//! The channel errors, in the order of the engine's XmppChannelError codes (from 1).
inline constexpr const char *Errors[] = {
    "closed-node", "configuration-required", "invalid-jid", "invalid-options", "invalid-payload",
    "invalid-subid", "item-forbidden", "item-required", "jid-required", "max-items-exceeded",
    "max-nodes-exceeded", "nodeid-required", "not-in-roster-group", "not-subscribed", "payload-too-big",
    "payload-required", "pending-subscription", "presence-subscription-required", "subid-required",
    "too-many-subscriptions", "unsupported"};
} // namespace PubSub

/*! The fields of a node's configuration form (XEP-0060) and their values. */
namespace NodeConfig {
inline const QString FormType = QStringLiteral("http://jabber.org/protocol/pubsub#node_config");
inline const QString AccessModel = QStringLiteral("pubsub#access_model");
inline const QString PublishModel = QStringLiteral("pubsub#publish_model");
inline const QString PersistItems = QStringLiteral("pubsub#persist_items");
inline const QString NotificationType = QStringLiteral("pubsub#notification_type");
inline const QString NotifyDelete = QStringLiteral("pubsub#notify_delete");
inline const QString SendLastPublishedItem = QStringLiteral("pubsub#send_last_published_item");
inline const QString PayloadType = QStringLiteral("pubsub#type");
inline const QString Title = QStringLiteral("pubsub#title");
inline const QString Description = QStringLiteral("pubsub#description");
//! The access models, in the order of the engine's Access codes (open, whitelist, closed). A
//! server without the authorize model offers the whitelist for a closed node instead.
inline constexpr const char *AccessModels[] = {"open", "whitelist", "authorize"};
//! The publish models, in the order of the engine's Access codes (open, whitelist, closed).
inline constexpr const char *PublishModels[] = {"open", "publishers", "subscribers"};
//! The payload type that marks a node as a collection: the server has leaves only. A leaf's
//! payload type is Notification::Namespace.
inline const QString CollectionType = QStringLiteral("urn:korvane:collection:0");
} // namespace NodeConfig

/*! Data forms (XEP-0004), which carry a node's configuration. */
namespace DataForm {
inline const QString Namespace = QStringLiteral("jabber:x:data");
inline const QString Form = QStringLiteral("x");
inline const QString Field = QStringLiteral("field");
inline const QString Value = QStringLiteral("value");
inline const QString Var = QStringLiteral("var");
inline const QString Type = QStringLiteral("type");
inline const QString Submit = QStringLiteral("submit");
inline const QString Hidden = QStringLiteral("hidden");
inline const QString FormTypeField = QStringLiteral("FORM_TYPE");
} // namespace DataForm

/*! Service discovery (XEP-0030): the nodes of the service and their meta-data. */
namespace Disco {
inline const QString InfoNamespace = QStringLiteral("http://jabber.org/protocol/disco#info");
inline const QString ItemsNamespace = QStringLiteral("http://jabber.org/protocol/disco#items");
inline const QString Query = QStringLiteral("query");
inline const QString Item = QStringLiteral("item");
inline const QString Node = QStringLiteral("node");
inline const QString Name = QStringLiteral("name");
inline const QString Identity = QStringLiteral("identity");
inline const QString Feature = QStringLiteral("feature");
inline const QString Var = QStringLiteral("var");
inline const QString Category = QStringLiteral("category");
//! The other features the engine's link answers: QXmpp's answers to ping, version and time.
inline const QString PingNamespace = QStringLiteral("urn:xmpp:ping");
inline const QString VersionNamespace = QStringLiteral("jabber:iq:version");
inline const QString TimeNamespace = QStringLiteral("urn:xmpp:time");
} // namespace Disco

} // namespace Korvane::XmppVocabulary

#endif // KORVANE_XMPPVOCABULARY_H
