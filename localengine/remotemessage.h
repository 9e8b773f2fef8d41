#ifndef KORVANE_REMOTEMESSAGE_H
#define KORVANE_REMOTEMESSAGE_H

#include <QMetaType>
#include <QString>

namespace Korvane {

/*!
    \class Korvane::RemoteMessage
    \internal
    \brief One point-to-point message between applications of two accounts, as a backend carries it.

    The id names the message on the wire: it stays the same when the message is sent again after a
    reconnection, so that the receiving engine can drop the second copy, and a receipt names it.
*/
class RemoteMessage
{
public:
    QString id;
    //! The other account's JID: the destination of an outgoing message, the sender of an arriving one.
    QString peerJid;
    QString senderApplication;
    QString receiverApplication;
    QString body;
    QString contentType;
    QString encodingType;
    QString title;
    QString subTitle;
    QString categoryType;
    QString url;
    bool alert = false;
    bool wakeUp = false;
    bool receiptRequested = false;
    //! False for an arriving message without the engine's element (from an ordinary XMPP client).
    bool hasEnvelope = true;
    //! When an outgoing message stops waiting for the link, in milliseconds since the epoch; 0: the backend's time-to-live from now.
    qint64 expiresAt = 0;
};

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::RemoteMessage)

#endif // KORVANE_REMOTEMESSAGE_H
