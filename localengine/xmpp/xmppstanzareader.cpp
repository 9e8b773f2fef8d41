/*
 * Sorts incoming message stanzas in one pass over their children: a delivery receipt goes out as
 * receiptRead, a message with the engine's element as messageRead. Returning true ends the
 * stanza's handling here; false passes it on to QXmpp, with nothing emitted.
 */
#include "xmppstanzareader.h"

#include "xmppstanzas.h"
#include "xmppvocabulary.h"

#include <QDomElement>

namespace Korvane {

bool XmppStanzaReader::handleStanza(const QDomElement &stanza)
{
    namespace Stanza = XmppVocabulary::Stanza;
    namespace Receipts = XmppVocabulary::Receipts;
    if (stanza.tagName() != Stanza::Message)
        return false;
    // Refusals and group chat take QXmpp's way, as does anything without our element.
    const QString type = stanza.attribute(Stanza::Type);
    if (type == Stanza::ErrorType || type == Stanza::GroupChat)
        return false;
    RemoteMessage message;
    message.hasEnvelope = false;
    // Kept as raw text until the loop ends, since the element naming its encoding may follow it.
    QString body;
    for (QDomElement child = stanza.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == Stanza::Body) {
            body = child.text();
        } else if (child.namespaceURI() == Receipts::Namespace) {
            if (tag == Receipts::Request) {
                message.receiptRequested = true;
            } else if (tag == Receipts::Received) {
                const QString id = child.attribute(Receipts::Id);
                if (id.isEmpty())
                    return false;
                // A receipt ends the scan, so an engine element in the same stanza is not
                // delivered.
                Q_EMIT receiptRead(stanza.attribute(Stanza::From), id);
                return true;
            }
        } else if (!message.hasEnvelope && child.namespaceURI() == XmppVocabulary::Notification::Namespace) {
            // Once one element is read, later ones are skipped; a different tag in this namespace
            // leaves the whole stanza to QXmpp.
            if (!XmppStanzas::readEnvelope(child, &message))
                return false;
        } else if (tag == XmppVocabulary::PubSub::Event) {
            return false; // a channel's event
        }
    }
    if (!message.hasEnvelope)
        return false;
    // Set before readBody(), whose warnings name the id and sender.
    message.id = stanza.attribute(Stanza::Id);
    message.peerJid = stanza.attribute(Stanza::From);
    // A body that does not follow its element's encoding is dropped here, not left to QXmpp.
    if (XmppStanzas::readBody(body, &message))
        Q_EMIT messageRead(message);
    return true;
}

} // namespace Korvane
