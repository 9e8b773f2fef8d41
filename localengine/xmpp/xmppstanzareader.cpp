#include "xmppstanzareader.h"

#include "xmppbackend.h"

#include <QDomElement>

namespace Korvane {

bool XmppStanzaReader::handleStanza(const QDomElement &stanza)
{
    if (stanza.tagName() != QLatin1String("message"))
        return false;
    // Refusals and group chat take QXmpp's way, as does anything without our element.
    const QString type = stanza.attribute(QStringLiteral("type"));
    if (type == QLatin1String("error") || type == QLatin1String("groupchat"))
        return false;
    RemoteMessage message;
    message.hasEnvelope = false;
    QString body;
    for (QDomElement child = stanza.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString tag = child.tagName();
        if (tag == QLatin1String("body")) {
            body = child.text();
        } else if (child.namespaceURI() == XmppBackend::receiptsNamespace()) {
            if (tag == QLatin1String("request")) {
                message.receiptRequested = true;
            } else if (tag == QLatin1String("received")) {
                const QString id = child.attribute(QStringLiteral("id"));
                if (id.isEmpty())
                    return false;
                Q_EMIT receiptRead(stanza.attribute(QStringLiteral("from")), id);
                return true;
            }
        } else if (!message.hasEnvelope && child.namespaceURI() == XmppBackend::elementNamespace()) {
            if (!XmppBackend::readEnvelope(child, &message))
                return false;
        } else if (tag == QLatin1String("event")) {
            return false; // a channel's event
        }
    }
    if (!message.hasEnvelope)
        return false;
    message.id = stanza.attribute(QStringLiteral("id"));
    message.peerJid = stanza.attribute(QStringLiteral("from"));
    // A body that does not follow its element's encoding is dropped here, not left to QXmpp.
    if (XmppBackend::readBody(body, &message))
        Q_EMIT messageRead(message);
    return true;
}

} // namespace Korvane
