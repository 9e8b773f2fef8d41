/*
 * Builds request trees from nested elements and picks single fields out of replies; it keeps no
 * state and sends nothing. The requests on a node end up inside pubsub(), whose namespace makes
 * them a user's or an owner's request. The readers lean on QDom's null elements: a missing parent
 * yields an empty or default result, never a failure, so a caller has to look for an error before
 * it trusts what they return.
 */
#include "pubsubpayloads.h"

#include "protocol.h"
#include "xmppvocabulary.h"

#include <QDomElement>
#include <QUuid>

namespace Korvane {

namespace {

namespace Disco = XmppVocabulary::Disco;
namespace PubSub = XmppVocabulary::PubSub;
namespace Stanza = XmppVocabulary::Stanza;
using XmppVocabulary::Xmlns;

// Calls \a f for each child \a tag of the child \a list of the pubsub element of \a answer.
template<typename F>
void forEachListed(const QDomElement &answer, const QString &list, const QString &tag, F f)
{
    // When the pubsub or the list element is missing, this is a null element and the loop runs
    // zero times.
    const QDomElement parent = answer.firstChildElement(PubSub::PubSub).firstChildElement(list);
    for (QDomElement e = parent.firstChildElement(tag); !e.isNull(); e = e.nextSiblingElement(tag))
        f(e);
}

} // namespace

QXmppElement PubSubPayloads::element(const QString &tag, Attributes attributes)
{
    QXmppElement e;
    e.setTagName(tag);
    for (const auto &attribute : attributes)
        e.setAttribute(attribute.first, attribute.second);
    return e;
}

QXmppElement PubSubPayloads::pubsub(const QString &xmlns)
{
    return element(PubSub::PubSub, {{Xmlns, xmlns}});
}

QXmppElement PubSubPayloads::nodeRequest(const QString &xmlns, const QString &verb, const QString &path,
                                         Attributes attributes)
{
    QXmppElement action = element(verb, {{PubSub::Node, path}});
    // Set after the node, so an entry with the node attribute's name would replace the path.
    for (const auto &attribute : attributes)
        action.setAttribute(attribute.first, attribute.second);
    QXmppElement request = pubsub(xmlns);
    request.appendChild(action);
    return request;
}

QXmppElement PubSubPayloads::subscription(bool subscribe, const QString &path, const QString &jid)
{
    return nodeRequest(PubSub::Namespace, subscribe ? PubSub::Subscribe : PubSub::Unsubscribe, path,
                       {{PubSub::Jid, jid}});
}

// An empty map leaves the list without entries, which in a get is how an owner asks for the
// current affiliations.
QXmppElement PubSubPayloads::affiliations(const QString &path, const QMap<QString, QString> &affiliations)
{
    QXmppElement list = element(PubSub::Affiliations, {{PubSub::Node, path}});
    for (auto it = affiliations.cbegin(); it != affiliations.cend(); ++it)
        list.appendChild(element(PubSub::Affiliation, {{PubSub::Jid, it.key()}, {PubSub::Affiliation, it.value()}}));
    QXmppElement request = pubsub(PubSub::OwnerNamespace);
    request.appendChild(list);
    return request;
}

QXmppElement PubSubPayloads::subscriptionStates(const QString &path, const QStringList &jids, const QString &state)
{
    QXmppElement list = element(PubSub::Subscriptions, {{PubSub::Node, path}});
    // One constant names both the entry and its attribute: for jids A and B, two subscription
    // elements follow, each with its own jid and the same state.
    for (const QString &jid : jids)
        list.appendChild(element(PubSub::Subscription, {{PubSub::Jid, jid}, {PubSub::Subscription, state}}));
    QXmppElement request = pubsub(PubSub::OwnerNamespace);
    request.appendChild(list);
    return request;
}

QXmppElement PubSubPayloads::publish(const QString &path, const QXmppElement &payload)
{
    // A published item replaces an earlier one with the same id, so a new id per call keeps two
    // publications of one payload apart.
    QXmppElement item = element(PubSub::Item, {{PubSub::ItemId, QUuid::createUuid().toString(QUuid::WithoutBraces)}});
    item.appendChild(payload);
    QXmppElement publication = element(PubSub::Publish, {{PubSub::Node, path}});
    publication.appendChild(item);
    QXmppElement request = pubsub(PubSub::Namespace);
    request.appendChild(publication);
    return request;
}

QXmppElement PubSubPayloads::discoQuery(const QString &xmlns, const QString &node)
{
    QXmppElement query = element(Disco::Query, {{Xmlns, xmlns}});
    // Without the attribute the query is about the service itself, not about a node with an empty
    // name.
    if (!node.isEmpty())
        query.setAttribute(Disco::Node, node);
    return query;
}

QList<PubSubPayloads::DiscoItem> PubSubPayloads::discoItems(const QDomElement &answer)
{
    QList<DiscoItem> items;
    const QDomElement query = answer.firstChildElement(Disco::Query);
    for (QDomElement item = query.firstChildElement(Disco::Item); !item.isNull(); item = item.nextSiblingElement(Disco::Item))
        items.append({item.attribute(Disco::Node), item.attribute(Disco::Name)});
    return items;
}

QString PubSubPayloads::subscriptionId(const QDomElement &answer)
{
    return answer.firstChildElement(PubSub::PubSub).firstChildElement(PubSub::Subscription).attribute(PubSub::SubscriptionId);
}

QString PubSubPayloads::subscriptionState(const QDomElement &answer)
{
    // The default also applies when the whole subscription element is missing, as in a bare
    // result. An error reply without that element reads as subscribed too, so the error has to be
    // checked first.
    return answer.firstChildElement(PubSub::PubSub)
        .firstChildElement(PubSub::Subscription)
        .attribute(PubSub::Subscription, EngineProtocol::SubscribedText);
}

QList<std::pair<QString, QString>> PubSubPayloads::affiliationsOf(const QDomElement &answer)
{
    QList<std::pair<QString, QString>> affiliations;
    forEachListed(answer, PubSub::Affiliations, PubSub::Affiliation, [&affiliations](const QDomElement &a) {
        affiliations.append({a.attribute(PubSub::Jid), a.attribute(PubSub::Affiliation)});
    });
    return affiliations;
}

QList<PubSubPayloads::Subscription> PubSubPayloads::subscriptionsOf(const QDomElement &answer)
{
    QList<Subscription> subscriptions;
    // One account may hold several subscriptions to a node, told apart by their ids, so entries
    // are not merged by JID.
    forEachListed(answer, PubSub::Subscriptions, PubSub::Subscription, [&subscriptions](const QDomElement &s) {
        subscriptions.append({s.attribute(PubSub::Jid), s.attribute(PubSub::SubscriptionId),
                              s.attribute(PubSub::Subscription, EngineProtocol::SubscribedText)});
    });
    return subscriptions;
}

bool PubSubPayloads::hasCondition(const QDomElement &reply, const QString &condition)
{
    // Compares the tag name alone, not the namespace, so general and publish-subscribe conditions
    // are both found; false when the reply has no error element.
    return !reply.firstChildElement(Stanza::Error).firstChildElement(condition).isNull();
}

} // namespace Korvane
