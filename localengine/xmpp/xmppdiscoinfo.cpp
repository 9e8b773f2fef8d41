/*
 * Answers disco info and items queries with one reply each, built from the request's id, sender
 * and node. handleStanza() chooses between an error, an empty item list and the identity with
 * features(), sends the reply through the client and returns true to claim the stanza. Other
 * stanzas get false and no reply.
 */
#include "xmppdiscoinfo.h"

#include "xmppvocabulary.h"

#include <QXmppClient.h>
#include <QXmppDiscoveryIq.h>

#include <QDomElement>

namespace Korvane {

QStringList XmppDiscoInfo::features()
{
    namespace Disco = XmppVocabulary::Disco;
    // Ping, version and time are QXmpp's own answers, which the client keeps.
    return {Disco::InfoNamespace, XmppVocabulary::Receipts::Namespace, Disco::PingNamespace,
            Disco::VersionNamespace, Disco::TimeNamespace};
}

bool XmppDiscoInfo::handleStanza(const QDomElement &stanza)
{
    namespace Stanza = XmppVocabulary::Stanza;
    namespace Disco = XmppVocabulary::Disco;
    // Results and errors must pass by: answering them could set two peers replying to each other
    // without end.
    if (stanza.tagName() != Stanza::Iq || stanza.attribute(Stanza::Type) != Stanza::Get)
        return false;
    const QDomElement query = stanza.firstChildElement(Disco::Query);
    const QString xmlns = query.namespaceURI();
    if (xmlns != Disco::InfoNamespace && xmlns != Disco::ItemsNamespace)
        return false;

    QXmppDiscoveryIq answer;
    // The requester matches the answer by this id, so it is copied rather than left at the fresh
    // one.
    answer.setId(stanza.attribute(Stanza::Id));
    answer.setTo(stanza.attribute(Stanza::From));
    answer.setQueryNode(query.attribute(Disco::Node));
    if (!answer.queryNode().isEmpty()) {
        // The engine publishes no nodes of its own (and no capabilities hash that would name one).
        answer.setType(QXmppIq::Error);
        answer.setError(QXmppStanza::Error(QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound));
    } else if (xmlns == Disco::ItemsNamespace) {
        answer.setType(QXmppIq::Result);
        // No items are set, so the asker gets a successful but empty list, not an error.
        answer.setQueryType(QXmppDiscoveryIq::ItemsQuery);
    } else {
        answer.setType(QXmppIq::Result);
        answer.setQueryType(QXmppDiscoveryIq::InfoQuery);
        QXmppDiscoveryIq::Identity identity;
        identity.setCategory(QStringLiteral("client"));
        identity.setType(QStringLiteral("bot"));
        identity.setName(QStringLiteral("Korvane engine"));
        answer.setIdentities({identity});
        answer.setFeatures(features());
    }
    client()->sendPacket(answer);
    return true;
}

} // namespace Korvane
