/*
 * Turns the channel requests of local client connections into publish-subscribe iqs for one XMPP
 * service, and the service's events back into messages for applications. handle() picks a handler
 * by message type; a handler checks the channel path, builds a payload and gives it to ask(),
 * which sends it through request() and replies through answer() once the server has spoken. The
 * shared state is m_subscribers, from node path to the ids of the subscribed applications: the
 * account subscribes once per node, and events are fanned out from that map. Server replies come
 * later, so callbacks hold guarded pointers and copies instead of references to the request.
 */
#include "pubsubchannels.h"

#include "clientconnection.h"
#include "enginecontext.h"
#include "messagerouter.h"
#include "protocol.h"
#include "remoterouter.h"
#include "xmppbackend.h"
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
#include <QUuid>

namespace Korvane {

namespace {

// These go out as xmlns values, and Stanzas and PubSubErrors are also compared exactly in
// errorOf(). With a differing string there, an error child would be skipped and the client would
// get the fallback condition.
const QString PubSub = QStringLiteral("http://jabber.org/protocol/pubsub");
const QString PubSubOwner = QStringLiteral("http://jabber.org/protocol/pubsub#owner");
const QString PubSubErrors = QStringLiteral("http://jabber.org/protocol/pubsub#errors");
const QString Stanzas = QStringLiteral("urn:ietf:params:xml:ns:xmpp-stanzas");
constexpr int RequestTimeout = 30 * 1000;

// A namespace is passed like any other attribute, under the name xmlns; callers set it on the
// outermost element of a payload and on the data form.
QXmppElement element(const QString &tag, std::initializer_list<std::pair<QString, QString>> attributes = {})
{
    QXmppElement e;
    e.setTagName(tag);
    for (const auto &attribute : attributes)
        e.setAttribute(attribute.first, attribute.second);
    return e;
}

// Builds one entry of a data form: the name goes into the var attribute and the value into a child
// element of its own, the shape configuration() reads back.
QXmppElement field(const QString &name, const QString &value)
{
    QXmppElement f = element(QStringLiteral("field"), {{QStringLiteral("var"), name}});
    QXmppElement v = element(QStringLiteral("value"));
    v.setValue(value);
    f.appendChild(v);
    return f;
}

// "/a/b/" -> "/a/b"; empty for a path that is not one.
QString normalisedPath(QString path)
{
    // Trailing slashes go first, so "/a/b//" becomes "/a/b" and passes, while "/a//b" is refused
    // below. The size check leaves one character, so "///" ends as "/" and is refused as well. An
    // empty result is what the handlers test for to report a bad path.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    if (!path.startsWith(QLatin1Char('/')) || path.contains(QStringLiteral("//")) || path == QLatin1String("/"))
        return QString();
    return path;
}

// Position + 1 in the alphabetical enum of the condition or channel error; 0 for an unknown name.
int indexOf(const char *const names[], int count, const QString &name)
{
    // The shift by one keeps 0 free for "not found": "cancel" is at index 1 of the types and gives
    // 2. Callers cast the result straight to an enum.
    for (int i = 0; i < count; ++i) {
        if (name == QLatin1String(names[i]))
            return i + 1;
    }
    return 0;
}

// The XMPP error of an iq of type error, as the engine messages carry it.
EngineError errorOf(const QDomElement &reply)
{
    // The order of these three tables is part of their meaning, since a position is cast to an
    // enum value without a further check. An entry that is added or moved must match the enum in
    // BaseMessage, or every later name is reported as a different error.
    static const char *const types[] = {"auth", "cancel", "continue", "modify", "wait"};
    static const char *const conditions[] = {
        "bad-request", "conflict", "feature-not-implemented", "forbidden", "gone", "internal-server-error",
        "item-not-found", "jid-malformed", "not-acceptable", "not-allowed", "not-authorized", "policy-violation",
        "recipient-unavailable", "redirect", "registration-required", "remote-server-not-found",
        "remote-server-timeout", "resource-constraint", "service-unavailable", "subscription-required",
        "undefined-condition", "unexpected-request"};
    static const char *const channelErrors[] = {
        "closed-node", "configuration-required", "invalid-jid", "invalid-options", "invalid-payload",
        "invalid-subid", "item-forbidden", "item-required", "jid-required", "max-items-exceeded",
        "max-nodes-exceeded", "nodeid-required", "not-in-roster-group", "not-subscribed", "payload-too-big",
        "payload-required", "pending-subscription", "presence-subscription-required", "subid-required",
        "too-many-subscriptions", "unsupported"};
    const QDomElement error = reply.firstChildElement(QStringLiteral("error"));
    int condition = 0;
    int channel = 0;
    // An error can hold a general condition and a channel error side by side, told apart by
    // namespace. The "text" element shares the namespace of the conditions but is prose; without
    // the exclusion it would look like an unknown condition and reset one already found to 0.
    for (QDomElement child = error.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (child.namespaceURI() == Stanzas && child.tagName() != QLatin1String("text"))
            condition = indexOf(conditions, int(std::size(conditions)), child.tagName());
        else if (child.namespaceURI() == PubSubErrors)
            channel = indexOf(channelErrors, int(std::size(channelErrors)), child.tagName());
    }
    // Without a usable type or condition, for example when the error element is missing and the
    // loop finds no children, the client gets "cancel" with "undefined condition". A channel error
    // of 0 is passed on as it is, since a server need not name one.
    const int type = indexOf(types, int(std::size(types)), error.attribute(QStringLiteral("type")));
    return EngineError::xmpp(BaseMessage::XmppErrorType(type ? type : BaseMessage::ErrorTypeCancel),
                             BaseMessage::XmppGeneralError(condition ? condition : BaseMessage::GeneralUndefinedCondition),
                             BaseMessage::XmppChannelError(channel));
}

// The one error for a path that normalisedPath() refuses, so that the handlers report it alike and
// before anything is sent to the server.
EngineError badPath()
{
    return EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralBadRequest,
                             BaseMessage::ChannelNodeidRequired);
}

} // namespace

// The backend's signals carry the service they come from; the two slots compare it with m_service
// and drop the rest. Using this object as the receiver ends the connections with it.
PubSubChannels::PubSubChannels(EngineContext *engine, MessageRouter *router, XmppBackend *backend,
                               const QString &service)
    : m_engine(engine)
    , m_router(router)
    , m_backend(backend)
    , m_service(service)
{
    connect(m_backend, &XmppBackend::channelEventReceived, this, &PubSubChannels::onEvent);
    connect(m_backend, &XmppBackend::channelDeleted, this, &PubSubChannels::onDeleted);
}

PubSubChannels::~PubSubChannels() = default;

// True means that the request was taken over, not that it succeeded or was answered yet; false
// leaves the message to the caller. The handlers cast the request to its concrete class without a
// check, so a case must lead to the handler written for that very type.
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

// Builds and sends the reply to one request. It reads no more of the request than its type and
// message id, which is why the stripped copies made in ask() and create() are enough.
void PubSubChannels::answer(ClientConnection *connection, const XmppBaseMessage &request, const EngineError &error,
                            const Reply &fill, const QDomElement &serverAnswer)
{
    // The affiliations request alone has a reply of its own for success.
    const int type = !error.isError() && request.type() == XmppBaseMessage::TypeRetrieveAffiliation
        ? int(XmppBaseMessage::TypeRetrieveAffiliationResponse)
        : int(MessageSchema::replyType(request.type()));
    // A type for which the codec makes no message is dropped without a reply.
    std::unique_ptr<XmppBaseMessage> reply = MessageCodec::createMessage(type);
    if (!reply)
        return;
    // The id of the request goes into the reply, so that the client can tell which of its pending
    // requests this answers.
    reply->setMessageId(request.messageId());
    // Either the error or the fill is applied, not both. Fill functions can therefore take the
    // server's answer for a successful one and need no error handling; a null fill leaves a reply
    // with just the message id.
    if (error.isError())
        error.applyTo(reply.get());
    else if (fill)
        fill(reply.get(), serverAnswer);
    m_engine->send(connection, reply.get());
}

// Sends one iq to the service and reports the outcome through done, with an error that is unset on
// success. When nothing could be sent, done runs before this method returns, so a caller must have
// its own state in order before the call.
void PubSubChannels::request(bool set, const QXmppElement &payload, const Done &done)
{
    XmppRequestTracker *requests = m_backend->requests();
    const XmppPayloadIq iq(set ? QXmppIq::Set : QXmppIq::Get, m_service, payload);
    // The request ends with the link too, which may be while the engine stops.
    QPointer<PubSubChannels> self(this);
    // The tracker may be null and the link may be down; the order of the tests keeps send() from
    // being called in either case.
    const bool sent = requests && m_backend->linkState() == MessageBackend::LinkState::Online
        && requests->send(iq, RequestTimeout, [self, done](const QDomElement &reply) {
               // The callers' done functions capture a bare this. They may do so because this
               // guard skips them once the object is gone.
               if (!self)
                   return;
               // Three outcomes are told apart: a null element means that no reply came and is
               // reported as a timeout, type "error" is translated by errorOf(), and anything else
               // counts as success.
               EngineError error;
               if (reply.isNull())
                   error = EngineError::xmpp(BaseMessage::ErrorTypeWait, BaseMessage::GeneralRemoteServerTimeout);
               else if (reply.attribute(QStringLiteral("type")) == QLatin1String("error"))
                   error = errorOf(reply);
               done(error, reply);
           });
    // Reported as "wait", like the timeout, because the same request may work once the link is
    // online again.
    if (!sent)
        done(EngineError::xmpp(BaseMessage::ErrorTypeWait, BaseMessage::GeneralServiceUnavailable), QDomElement());
}

// The usual way from a handler to the server and back: sends the payload, then answers the client
// with the result. The afterReply function runs on success alone.
void PubSubChannels::ask(ClientConnection *connection, const XmppBaseMessage &request, bool set,
                         const QXmppElement &payload, const Reply &fill, const std::function<void()> &afterReply)
{
    // The client may disconnect while the server is still working. The guarded pointer then turns
    // null, and the reply is dropped instead of being sent through a dangling pointer.
    QPointer<ClientConnection> origin(connection);
    // The request reference need not be valid any more when the server replies, so a fresh message
    // of the same type with the same id stands in for it. Its other fields stay unset; a fill
    // function must capture what it needs by value.
    std::shared_ptr<XmppBaseMessage> copy = MessageCodec::createMessage(request.type());
    copy->setMessageId(request.messageId());
    // Written with this-> because the parameter called request hides the method of that name.
    this->request(set, payload, [this, origin, copy, fill, afterReply](const EngineError &error, const QDomElement &reply) {
        if (origin)
            answer(origin, *copy, error, fill, reply);
        // Comes after answer(), so that what it sends follows the reply. It does not depend on the
        // client still being connected: the server has carried out the request either way, and
        // m_subscribers has to record that.
        if (!error.isError() && afterReply)
            afterReply();
    });
}

// Creates a leaf node in one or two steps: the node with its configuration, then, if the lists
// name accounts, their affiliations. Invalid input is answered locally and sends nothing.
void PubSubChannels::create(ClientConnection *connection, const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppCreateChannelMessage &>(request);
    const QString path = normalisedPath(message.channelPath());
    if (path.isEmpty())
        return answer(connection, request, badPath());
    // Both numbers come from the client and are used as indexes into the tables below, so their
    // range has to be checked before that. Node types other than a leaf get the same error, since
    // the engine creates no others.
    const int subscriberModel = message.subscriberAccessModel();
    const int publisherModel = message.publisherAccessModel();
    if (subscriberModel < EngineProtocol::AccessOpen || subscriberModel > EngineProtocol::AccessClosed
        || publisherModel < EngineProtocol::AccessOpen || publisherModel > EngineProtocol::AccessClosed
        || message.nodeType() != EngineProtocol::NodeLeaf) {
        return answer(connection, request,
                      EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralNotAcceptable,
                                        BaseMessage::ChannelInvalidOptions));
    }
    // Indexed by the access constants, so the order must follow theirs. The same constant has a
    // different word on each side: the whitelist one is "whitelist" for subscribers but
    // "publishers" for publishing. configuration() does the reverse mapping and has to change
    // along with these.
    static const char *const accessModels[] = {"open", "whitelist", "authorize"};
    static const char *const publishModels[] = {"open", "publishers", "subscribers"};

    QXmppElement form = element(QStringLiteral("x"), {{QStringLiteral("xmlns"), QStringLiteral("jabber:x:data")},
                                                      {QStringLiteral("type"), QStringLiteral("submit")}});
    // The hidden FORM_TYPE field tells the service which kind of form this is; its value is the
    // publish-subscribe namespace with "#node_config" appended.
    QXmppElement formType = field(QStringLiteral("FORM_TYPE"), PubSub + QStringLiteral("#node_config"));
    formType.setAttribute(QStringLiteral("type"), QStringLiteral("hidden"));
    form.appendChild(formType);
    form.appendChild(field(QStringLiteral("pubsub#access_model"), QLatin1String(accessModels[subscriberModel])));
    form.appendChild(field(QStringLiteral("pubsub#publish_model"), QLatin1String(publishModels[publisherModel])));
    // Items are not to be stored, and together with "never" for the last published item below this
    // means that a new subscriber sees what is published from then on.
    form.appendChild(field(QStringLiteral("pubsub#persist_items"), QStringLiteral("0")));
    form.appendChild(field(QStringLiteral("pubsub#notification_type"), QStringLiteral("normal")));
    // onDeleted() depends on this: it asks the service to tell subscribers about a deletion, which
    // is how the engine learns that its own entries for the node are void.
    form.appendChild(field(QStringLiteral("pubsub#notify_delete"), QStringLiteral("1")));
    form.appendChild(field(QStringLiteral("pubsub#send_last_published_item"), QStringLiteral("never")));
    // Title and description are left out when empty, so that the service applies its own default
    // instead of being told to store an empty text.
    if (!message.title().isEmpty())
        form.appendChild(field(QStringLiteral("pubsub#title"), message.title()));
    if (!message.description().isEmpty())
        form.appendChild(field(QStringLiteral("pubsub#description"), message.description()));
    QXmppElement configure = element(QStringLiteral("configure"));
    configure.appendChild(form);
    QXmppElement pubsub = element(QStringLiteral("pubsub"), {{QStringLiteral("xmlns"), PubSub}});
    pubsub.appendChild(element(QStringLiteral("create"), {{QStringLiteral("node"), path}}));
    pubsub.appendChild(configure);
    // Captures the normalised path by value, as it runs after this method has returned. The client
    // thus learns the path really used: for "/a/b/" the reply says "/a/b".
    const auto fill = [path](XmppBaseMessage *reply, const QDomElement &) {
        static_cast<XmppCreateChannelMessage *>(reply)->setChannelPath(path);
    };
    // Other accounts named in the lists become the node's affiliations on the server (members,
    // publishers, outcasts: banned wins); the reply waits for both.
    QMap<QString, QString> affiliations;
    // The order of the rows sets the priority, because insert() replaces an earlier value. An
    // account in both the member and the banned list is first entered as a member and then
    // overwritten as an outcast.
    for (const auto &[list, text] : {std::make_pair(message.subscribingApplicationList(), EngineProtocol::MemberText),
                                     std::make_pair(message.publishingApplicationList(), EngineProtocol::PublisherText),
                                     std::make_pair(message.bannedApplicationList(), EngineProtocol::OutcastText)}) {
        for (const QString &entry : list) {
            // Entries without an "@" name no account and are passed over. For the others the
            // resource is cut off, so "user@host/app" and "user@host" end up as one key.
            if (entry.contains(QLatin1Char('@')))
                affiliations.insert(entry.section(QLatin1Char('/'), 0, 0), text);
        }
    }
    if (affiliations.isEmpty())
        return ask(connection, request, true, pubsub, fill);
    // The affiliations need a node to belong to, so they are sent from the callback of the first
    // request and not alongside it.
    const QXmppElement second = affiliationsPayload(path, affiliations);
    QPointer<ClientConnection> origin(connection);
    std::shared_ptr<XmppBaseMessage> copy = MessageCodec::createMessage(request.type());
    copy->setMessageId(request.messageId());
    this->request(true, pubsub, [this, origin, copy, second, fill](const EngineError &error, const QDomElement &) {
        if (!origin)
            return;
        // If the node could not be created, the client gets that error and the second step is left
        // out. Otherwise ask() sends the affiliations and its result becomes the one reply to the
        // client.
        if (error.isError())
            return answer(origin, *copy, error);
        ask(origin, *copy, true, second, fill);
    });
}

// Shared by create() and modifyAffiliations(). The keys must already be bare account addresses.
// The payload uses the owner namespace, as changing affiliations is an owner's operation.
QXmppElement PubSubChannels::affiliationsPayload(const QString &path, const QMap<QString, QString> &affiliations) const
{
    QXmppElement list = element(QStringLiteral("affiliations"), {{QStringLiteral("node"), path}});
    for (auto it = affiliations.cbegin(); it != affiliations.cend(); ++it) {
        list.appendChild(element(QStringLiteral("affiliation"),
                                 {{QStringLiteral("jid"), it.key()}, {QStringLiteral("affiliation"), it.value()}}));
    }
    QXmppElement pubsub = element(QStringLiteral("pubsub"), {{QStringLiteral("xmlns"), PubSubOwner}});
    pubsub.appendChild(list);
    return pubsub;
}

// Checks the whole map before sending, so one bad entry refuses the request and no part of it
// reaches the server.
void PubSubChannels::modifyAffiliations(ClientConnection *connection, const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppModifyAffiliationMessage &>(request);
    const QString path = normalisedPath(message.affiliationChannel());
    if (path.isEmpty())
        return answer(connection, request, badPath());
    static const QStringList texts{EngineProtocol::OwnerText, EngineProtocol::PublisherText,
                                   EngineProtocol::PublishOnlyText, EngineProtocol::MemberText,
                                   EngineProtocol::NoAffiliationText, EngineProtocol::OutcastText};
    // Keyed by bare account, so entries for two resources of one account merge. The source map is
    // walked in key order and the later entry wins: with "u@h/a" as publisher and "u@h/b" as
    // member, "u@h" is sent as member.
    QMap<QString, QString> affiliations;
    const QMap<QString, QString> requested = message.jidAffiliationMap();
    for (auto it = requested.cbegin(); it != requested.cend(); ++it) {
        // Checked here, so that errors stay the ones of local mode.
        if (!it.key().contains(QLatin1Char('@')))
            return answer(connection, request, EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralJidMalformed,
                                                                  BaseMessage::ChannelInvalidJid));
        // The text is compared exactly and goes to the server unchanged, so other spellings or
        // letter case are refused here.
        if (!texts.contains(it.value()))
            return answer(connection, request, EngineError::xmpp(BaseMessage::ErrorTypeModify, BaseMessage::GeneralBadRequest));
        // The server keeps affiliations per account.
        affiliations.insert(it.key().section(QLatin1Char('/'), 0, 0), it.value());
    }
    ask(connection, request, true, affiliationsPayload(path, affiliations), {});
}

// Leaves m_subscribers alone. The entries go, and the applications are told, when the service
// reports the deletion and onDeleted() runs.
void PubSubChannels::remove(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = normalisedPath(static_cast<const XmppDeleteChannelMessage &>(request).channel());
    if (path.isEmpty())
        return answer(connection, request, badPath());
    QXmppElement pubsub = element(QStringLiteral("pubsub"), {{QStringLiteral("xmlns"), PubSubOwner}});
    pubsub.appendChild(element(QStringLiteral("delete"), {{QStringLiteral("node"), path}}));
    ask(connection, request, true, pubsub, {});
}

// The first application on a node causes a subscription at the server; later ones are added in the
// engine alone and answered at once.
void PubSubChannels::subscribe(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = normalisedPath(static_cast<const XmppSubscribeMessage &>(request).subscriptionChannel());
    if (path.isEmpty())
        return answer(connection, request, badPath());
    // Taken now and captured by value, because the connection may be gone by the time the server
    // confirms.
    const QString applicationId = connection->applicationId();
    const auto fill = [path](XmppBaseMessage *reply, const QDomElement &) {
        static_cast<XmppSubscribeMessage *>(reply)->setSubscriptionChannel(path);
    };
    // The notice follows the reply, as in local mode.
    const auto subscribed = [this, path, applicationId] {
        // For the first application this runs after the server has confirmed, so a refused
        // subscription leaves no entry behind. The ids form a set: subscribing twice keeps one
        // entry, though the notice is sent again.
        m_subscribers[path].insert(applicationId);
        notifySubscription(applicationId, path, EngineProtocol::SubscribedText);
    };
    // One server subscription per account and node; the engine knows which applications it is for.
    if (m_subscribers.value(path).isEmpty()) {
        // Reached while no application has a confirmed subscription to the node. If A subscribes
        // and is confirmed, B finds a non-empty set and skips this; if B asks while A is still
        // waiting, a second subscribe iq goes out for the same account.
        QXmppElement pubsub = element(QStringLiteral("pubsub"), {{QStringLiteral("xmlns"), PubSub}});
        pubsub.appendChild(element(QStringLiteral("subscribe"),
                                   {{QStringLiteral("node"), path}, {QStringLiteral("jid"), m_backend->bareJid()}}));
        ask(connection, request, true, pubsub, fill, subscribed);
        return;
    }
    // The two calls keep the order of the server path above: first the reply, then the entry and
    // the notice.
    answer(connection, request, EngineError(), fill);
    subscribed();
}

// Reverses subscribe(): the application is taken out of the node's set, and the server is involved
// when that set becomes empty.
void PubSubChannels::unsubscribe(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = normalisedPath(static_cast<const XmppUnsubscribeMessage &>(request).subscriptionChannel());
    if (path.isEmpty())
        return answer(connection, request, badPath());
    const QString applicationId = connection->applicationId();
    // Uses find() because operator[] would create an empty set for an unknown path. An application
    // that is not in the set gets "not subscribed", and nothing changes for the others.
    auto it = m_subscribers.find(path);
    if (it == m_subscribers.end() || !it->remove(applicationId)) {
        return answer(connection, request,
                      EngineError::xmpp(BaseMessage::ErrorTypeCancel, BaseMessage::GeneralUnexpectedRequest,
                                        BaseMessage::ChannelNotSubscribed));
    }
    const auto fill = [path](XmppBaseMessage *reply, const QDomElement &) {
        static_cast<XmppUnsubscribeMessage *>(reply)->setSubscriptionChannel(path);
    };
    // With A and B subscribed, A leaving is answered locally, since B still needs the account's
    // subscription; B leaving then empties the set and cancels it at the server. The erase makes
    // the iterator invalid, so it must not be used after that.
    if (it->isEmpty()) {
        m_subscribers.erase(it);
        QXmppElement pubsub = element(QStringLiteral("pubsub"), {{QStringLiteral("xmlns"), PubSub}});
        pubsub.appendChild(element(QStringLiteral("unsubscribe"),
                                   {{QStringLiteral("node"), path}, {QStringLiteral("jid"), m_backend->bareJid()}}));
        // The application is unsubscribed here whatever the server says.
        ask(connection, request, true, pubsub, fill);
    } else {
        answer(connection, request, EngineError(), fill);
    }
    notifySubscription(applicationId, path, EngineProtocol::NotSubscribedText);
}

// Wraps the notification in the same envelope as remote messages, which lets onEvent() at the
// receiving side turn it back with RemoteRouter::notificationOf().
void PubSubChannels::publish(ClientConnection *connection, const XmppBaseMessage &request)
{
    const auto &message = static_cast<const XmppPublishMessage &>(request);
    const QString path = normalisedPath(message.channelPath());
    if (path.isEmpty())
        return answer(connection, request, badPath());
    RemoteMessage item;
    RemoteRouter::setNotification(message.notification(), &item);
    // Has to be set before the envelope is made from the item. On the receiving side it is handed
    // to the router as the sending application.
    item.senderApplication = connection->applicationId();
    QXmppElement payload = XmppBackend::envelope(item);
    payload.setAttribute(QStringLiteral("publisher"), m_engine->accountJid());
    payload.setValue(item.body);
    // A fresh random id per item keeps publications apart; in publish-subscribe, an item with an
    // id already in use replaces the earlier one.
    QXmppElement entry = element(QStringLiteral("item"),
                                 {{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}});
    entry.appendChild(payload);
    QXmppElement publish = element(QStringLiteral("publish"), {{QStringLiteral("node"), path}});
    publish.appendChild(entry);
    QXmppElement pubsub = element(QStringLiteral("pubsub"), {{QStringLiteral("xmlns"), PubSub}});
    pubsub.appendChild(publish);
    ask(connection, request, true, pubsub, {});
}

// Answered from m_subscribers without asking the server, which knows the account's subscriptions
// but not which application they belong to.
void PubSubChannels::subscriptions(ClientConnection *connection, const XmppBaseMessage &request)
{
    QList<XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem> items;
    for (auto it = m_subscribers.cbegin(); it != m_subscribers.cend(); ++it) {
        if (it->contains(connection->applicationId())) {
            XmppDiscoverSubscribedChannelsMessage::ChannelSubscriptionItem item;
            item.channelPath = it.key();
            item.subscription = EngineProtocol::SubscribedText;
            items.append(item);
        }
    }
    // Capturing the list by reference works here because answer() calls the function before it
    // returns. It would not in a function given to ask(), which can run much later.
    answer(connection, request, EngineError(), [&items](XmppBaseMessage *reply, const QDomElement &) {
        static_cast<XmppDiscoverSubscribedChannelsMessage *>(reply)->setChannelSubscribedItemList(items);
    });
}

// Lists one level of the channel tree below the given path.
void PubSubChannels::discover(ClientConnection *connection, const XmppBaseMessage &request)
{
    QString parent = static_cast<const XmppDiscoverChannelsMessage &>(request).channelPath();
    if (!parent.isEmpty() && parent != QLatin1String("/")) {
        parent = normalisedPath(parent);
        if (parent.isEmpty())
            return answer(connection, request, badPath());
    } else {
        // The root is held as an empty string, so that parent plus "/" is the right prefix in both
        // cases: "/" for the root and "/a/" for "/a".
        parent.clear();
    }
    const QXmppElement query = element(QStringLiteral("query"),
                                       {{QStringLiteral("xmlns"), QStringLiteral("http://jabber.org/protocol/disco#items")}});
    // The server's nodes are flat; the paths make the tree: the children of the parent are the
    // nodes right below it, and the first segments of deeper ones (implicit collections).
    ask(connection, request, false, query, [parent](XmppBaseMessage *reply, const QDomElement &answer) {
        // Keyed by child path, so that several deep nodes under the same first segment give one
        // entry; the map also returns the children sorted by path.
        QMap<QString, XmppDiscoverChannelsMessage::ChannelItem> children;
        const QDomElement items = answer.firstChildElement(QStringLiteral("query"));
        for (QDomElement item = items.firstChildElement(QStringLiteral("item")); !item.isNull();
             item = item.nextSiblingElement(QStringLiteral("item"))) {
            const QString node = item.attribute(QStringLiteral("node"));
            // The slash in the prefix keeps "/ab" out of the children of "/a". The second test
            // skips node names that are not normalised paths, which a service may hold for other
            // uses.
            if (!node.startsWith(parent + QLatin1Char('/')) || normalisedPath(node) != node)
                continue;
            // With parent "/a" and node "/a/b/c", mid(3) gives "b/c" and the first section "b", so
            // the child is "/a/b". That differs from the node, which makes it a collection. The
            // node "/a/b" itself gives the same child and is a leaf.
            const QString segment = node.mid(parent.size() + 1).section(QLatin1Char('/'), 0, 0);
            const QString child = parent + QLatin1Char('/') + segment;
            XmppDiscoverChannelsMessage::ChannelItem entry;
            entry.channelPath = child;
            const bool leaf = child == node;
            entry.name = leaf && !item.attribute(QStringLiteral("name")).isEmpty() ? item.attribute(QStringLiteral("name"))
                                                                                   : segment;
            entry.nodeType = leaf ? QString(EngineProtocol::LeafText) : QString(EngineProtocol::CollectionText);
            // A real node wins over an implied collection whichever the server lists first: a leaf
            // overwrites the entry, while a collection is entered just when the path is still
            // free.
            if (leaf || !children.contains(child))
                children.insert(child, entry);
        }
        auto *discovered = static_cast<XmppDiscoverChannelsMessage *>(reply);
        // Turns the internal empty form of the root back into "/" for the client.
        discovered->setChannelPath(parent.isEmpty() ? QStringLiteral("/") : parent);
        discovered->setChannelItemList(children.values());
    });
}

void PubSubChannels::configuration(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = normalisedPath(static_cast<const XmppRequestChannelConfigurationMessage &>(request).channelPath());
    if (path.isEmpty())
        return answer(connection, request, badPath());
    QXmppElement pubsub = element(QStringLiteral("pubsub"), {{QStringLiteral("xmlns"), PubSubOwner}});
    pubsub.appendChild(element(QStringLiteral("configure"), {{QStringLiteral("node"), path}}));
    // The owner use case: the server answers the owner only.
    ask(connection, request, false, pubsub, [path](XmppBaseMessage *reply, const QDomElement &answer) {
        // Maps each form field to its first value. A field or form that is absent yields an empty
        // string, which the choices below cover with their last branch.
        QHash<QString, QString> values;
        const QDomElement form = answer.firstChildElement(QStringLiteral("pubsub"))
                                     .firstChildElement(QStringLiteral("configure"))
                                     .firstChildElement(QStringLiteral("x"));
        for (QDomElement f = form.firstChildElement(QStringLiteral("field")); !f.isNull();
             f = f.nextSiblingElement(QStringLiteral("field")))
            values.insert(f.attribute(QStringLiteral("var")), f.firstChildElement(QStringLiteral("value")).text());
        const QString access = values.value(QStringLiteral("pubsub#access_model"));
        const QString publish = values.value(QStringLiteral("pubsub#publish_model"));
        // Besides "authorize", other models that a node may have been given elsewhere, such as
        // "presence" or "roster", are reported as closed. For publishing, below, the last branch
        // is open instead.
        const int accessModel = access == QLatin1String("whitelist") ? EngineProtocol::AccessWhitelist
            : access == QLatin1String("open")                        ? EngineProtocol::AccessOpen
                                                                     : EngineProtocol::AccessClosed;
        const int publishModel = publish == QLatin1String("publishers") ? EngineProtocol::AccessWhitelist
            : publish == QLatin1String("subscribers")                   ? EngineProtocol::AccessClosed
                                                                        : EngineProtocol::AccessOpen;
        // The cast relies on MessageSchema::replyType() naming this class as the reply to a
        // configuration request, as the request's own class differs from it.
        auto *configuration = static_cast<XmppChannelConfigurationResponseMessage *>(reply);
        configuration->setChannelPath(path);
        configuration->setTitle(values.value(QStringLiteral("pubsub#title")));
        configuration->setDescription(values.value(QStringLiteral("pubsub#description")));
        configuration->setSubscriberAccessModel(EngineProtocol::accessModelReplyCode(accessModel));
        configuration->setPublisherAccessModel(EngineProtocol::accessModelReplyCode(publishModel));
        // Fixed, because create() makes nothing but leaves; collections exist just as path
        // prefixes worked out in discover().
        configuration->setNodeType(EngineProtocol::NodeLeaf);
    });
}

void PubSubChannels::affiliations(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = normalisedPath(static_cast<const XmppRetrieveAffiliationRequestMessage &>(request).affiliationChannel());
    if (path.isEmpty())
        return answer(connection, request, badPath());
    QXmppElement pubsub = element(QStringLiteral("pubsub"), {{QStringLiteral("xmlns"), PubSubOwner}});
    pubsub.appendChild(element(QStringLiteral("affiliations"), {{QStringLiteral("node"), path}}));
    // The server keeps affiliations per bare JID: the map names accounts.
    ask(connection, request, false, pubsub, [path](XmppBaseMessage *reply, const QDomElement &answer) {
        // A list that is missing from the answer leaves the map empty, and the client gets a
        // successful reply without entries.
        QMap<QString, QString> map;
        const QDomElement list = answer.firstChildElement(QStringLiteral("pubsub")).firstChildElement(QStringLiteral("affiliations"));
        for (QDomElement a = list.firstChildElement(QStringLiteral("affiliation")); !a.isNull();
             a = a.nextSiblingElement(QStringLiteral("affiliation")))
            map.insert(a.attribute(QStringLiteral("jid")), a.attribute(QStringLiteral("affiliation")));
        // The class matches because answer() picks the response type on success, and this function
        // does not run on an error.
        auto *affiliations = static_cast<XmppRetrieveAffiliationResponseMessage *>(reply);
        affiliations->setAffiliationChannel(path);
        affiliations->setJidAffiliationMap(map);
    });
}

// Lists who is subscribed to a channel, joining the server's list of accounts with the engine's
// knowledge of its own applications.
void PubSubChannels::subscribers(ClientConnection *connection, const XmppBaseMessage &request)
{
    const QString path = normalisedPath(static_cast<const XmppChannelSubscriptionRequestMessage &>(request).channelSubscriptionPath());
    if (path.isEmpty())
        return answer(connection, request, badPath());
    QXmppElement pubsub = element(QStringLiteral("pubsub"), {{QStringLiteral("xmlns"), PubSubOwner}});
    pubsub.appendChild(element(QStringLiteral("subscriptions"), {{QStringLiteral("node"), path}}));
    ask(connection, request, false, pubsub, [this, path](XmppBaseMessage *reply, const QDomElement &answer) {
        QList<XmppChannelSubscriptionResponseMessage::JidSubscriptionItem> items;
        const QDomElement list = answer.firstChildElement(QStringLiteral("pubsub")).firstChildElement(QStringLiteral("subscriptions"));
        for (QDomElement s = list.firstChildElement(QStringLiteral("subscription")); !s.isNull();
             s = s.nextSiblingElement(QStringLiteral("subscription"))) {
            XmppChannelSubscriptionResponseMessage::JidSubscriptionItem item;
            item.jid = s.attribute(QStringLiteral("jid"));
            item.subscriptionId = s.attribute(QStringLiteral("subid"));
            // An entry without a state is taken as subscribed.
            item.subscription = s.attribute(QStringLiteral("subscription"), EngineProtocol::SubscribedText);
            item.channelPath = path;
            // This account's subscription stands for its subscribed applications, which the
            // engine knows; another account's is one item for the whole account.
            if (item.jid == m_backend->bareJid()) {
                // If the server lists "u@h" and the engine has A and B for this node, the client
                // sees "u@h/A" and "u@h/B". The set is read when the answer arrives, so changes
                // made while waiting are included; if it is empty, the account does not appear.
                for (const QString &applicationId : m_subscribers.value(path)) {
                    // Copied from the item, so each application keeps the subscription id and
                    // state that the server gave for the account.
                    XmppChannelSubscriptionResponseMessage::JidSubscriptionItem own = item;
                    own.jid = item.jid + QLatin1Char('/') + applicationId;
                    own.applicationId = applicationId;
                    items.append(own);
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

// Takes the application id and not a connection, as it can run from a server reply that outlives
// the connection of the request.
void PubSubChannels::notifySubscription(const QString &applicationId, const QString &path, const QString &subscription)
{
    XmppSubscriptionNotificationMessage notice;
    notice.setSubscriptionChannel(path);
    notice.setSubscriptionType(subscription);
    m_engine->sendToApplication(applicationId, &notice);
}

// Hands one event of the account's subscription to each application subscribed to the node. A node
// without an entry gives an empty set, and the event ends here.
void PubSubChannels::onEvent(const QString &service, const QString &node, const RemoteMessage &message)
{
    if (service != m_service)
        return;
    const XmppNotificationMessage::Notification notification = RemoteRouter::notificationOf(message);
    for (const QString &applicationId : m_subscribers.value(node))
        m_router->acceptRemote(message.peerJid, message.senderApplication, applicationId, notification, QString(), node);
}

void PubSubChannels::onDeleted(const QString &service, const QString &node)
{
    if (service != m_service)
        return;
    // Taking the entry out before the notices leaves no stale subscribers: if the node is created
    // again, the next subscribe() finds an empty set and asks the server for a new subscription.
    const QSet<QString> subscribers = m_subscribers.take(node);
    for (const QString &applicationId : subscribers) {
        XmppChannelDeleteNotificationMessage notice;
        notice.setChannel(node);
        m_engine->sendToApplication(applicationId, &notice);
    }
}

} // namespace Korvane
