#ifndef KORVANE_XMPPSTANZAREADER_H
#define KORVANE_XMPPSTANZAREADER_H

#include "remotemessage.h"

#include <QXmppClientExtension.h>

#include <QString>

class QDomElement;

namespace Korvane {

/*!
    \class Korvane::XmppStanzaReader
    \internal
    \brief Takes the engine's own messages and the receipts for messages straight from the
    parsed stream, before QXmpp copies each into a QXmppMessage (and every element it does not
    know into a tree of its own). Everything else goes on to QXmpp.
*/
class XmppStanzaReader : public QXmppClientExtension
{
    Q_OBJECT

public:
    bool handleStanza(const QDomElement &stanza) override;

Q_SIGNALS:
    /*! A message with the engine's element arrived; \a message.peerJid is its sender. */
    void messageRead(const Korvane::RemoteMessage &message);
    /*! \a peerJid confirmed the message \a messageId. */
    void receiptRead(const QString &peerJid, const QString &messageId);
};

} // namespace Korvane

#endif // KORVANE_XMPPSTANZAREADER_H
