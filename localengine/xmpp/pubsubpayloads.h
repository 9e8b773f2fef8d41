#ifndef KORVANE_PUBSUBPAYLOADS_H
#define KORVANE_PUBSUBPAYLOADS_H

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QXmppElement.h>

#include <initializer_list>
#include <utility>

class QDomElement;

namespace Korvane {

/*!
    \class Korvane::PubSubPayloads
    \internal
    \brief Builds the child element of every IQ the channels send to the publish-subscribe
    service, and reads the parts of its answers they need, so that the channels themselves hold
    no XML.

    The requests are the use cases of XEP-0060 (a user's and an owner's request on one node, the
    publication of an item) and the service discovery queries of XEP-0030 that list the nodes
    and tell a node's meta-data. A node's configuration form is NodeConfigurationForm's.
*/
class PubSubPayloads
{
public:
    //! Attributes of an element, name and value, in any order (QXmpp writes them sorted).
    using Attributes = std::initializer_list<std::pair<QString, QString>>;

    /*! Returns the element \a tag with \a attributes. */
    static QXmppElement element(const QString &tag, Attributes attributes = {});
    /*! Returns the pubsub element of the namespace \a xmlns, the user's or the owner's. */
    static QXmppElement pubsub(const QString &xmlns);
    /*! Returns a request \a verb on the node \a path, with \a attributes beside the node's. */
    static QXmppElement nodeRequest(const QString &xmlns, const QString &verb, const QString &path,
                                    Attributes attributes = {});
    /*! Returns the account \a jid's subscription to \a path (\a subscribe) or its end. */
    static QXmppElement subscription(bool subscribe, const QString &path, const QString &jid);
    /*! Returns the owner's change of the subscriptions of \a path: each of \a jids to \a state. */
    static QXmppElement subscriptionStates(const QString &path, const QStringList &jids, const QString &state);
    /*! Returns the owner's change of the affiliations of \a path: account JID -> affiliation. */
    static QXmppElement affiliations(const QString &path, const QMap<QString, QString> &affiliations);
    /*! Returns the publication of \a payload on \a path, as an item with a fresh id. */
    static QXmppElement publish(const QString &path, const QXmppElement &payload);
    /*! Returns the query for the service's nodes (items) or for the meta-data of \a node (info). */
    static QXmppElement discoQuery(const QString &xmlns, const QString &node = QString());

    /*! One node of a disco#items answer: its path and its name, as the service gave them. */
    struct DiscoItem {
        QString node;
        QString name;
    };
    /*! Returns the nodes listed in the disco#items \a answer. */
    static QList<DiscoItem> discoItems(const QDomElement &answer);
    /*! Returns the subscription id in the \a answer to a subscribe request. */
    static QString subscriptionId(const QDomElement &answer);
    /*! Returns the state in the \a answer to a subscribe request: "subscribed" when not given. */
    static QString subscriptionState(const QDomElement &answer);
    /*! Returns the affiliations in the owner's \a answer, JID and affiliation, in its order. */
    static QList<std::pair<QString, QString>> affiliationsOf(const QDomElement &answer);
    /*! One subscription in the owner's answer; \a subscription "subscribed" when not given. */
    struct Subscription {
        QString jid;
        QString id;
        QString subscription;
    };
    /*! Returns the subscriptions in the owner's \a answer. */
    static QList<Subscription> subscriptionsOf(const QDomElement &answer);
    /*! Returns whether the error \a reply carries the stanza error \a condition. */
    static bool hasCondition(const QDomElement &reply, const QString &condition);
};

} // namespace Korvane

#endif // KORVANE_PUBSUBPAYLOADS_H
