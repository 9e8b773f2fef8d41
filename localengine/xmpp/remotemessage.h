#ifndef KORVANE_REMOTEMESSAGE_H
#define KORVANE_REMOTEMESSAGE_H

#include <QMetaType>
#include <QRandomGenerator>
#include <QString>
#include <QUuid>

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
    //! How an arriving body's text is encoded, as its element says ("base64"); empty: as it is.
    QString bodyEncoding;
    //! False for an arriving element that names an attribute as base64 that is not.
    bool attributesIntact = true;
    //! For an outgoing message: an earlier run of the engine wrote it to the service, which may have it.
    bool written = false;
    //! When an outgoing message stops waiting for the link, in milliseconds since the epoch; 0: the backend's time-to-live from now.
    qint64 expiresAt = 0;
    //! The sending engine's number of the message among those to one destination (account and
    //! application), from 1; 0: none (an older engine, or an ordinary client).
    quint64 sequence = 0;

    /*!
        Returns a fresh random id (a version 4 UUID) for a stanza. Drawn from the seeded global
        generator: QUuid::createUuid() asks the kernel for every id, a system call per stanza.
    */
    static QString newId()
    {
        quint32 bits[4];
        QRandomGenerator::global()->fillRange(bits);
        const QUuid uuid(bits[0], quint16(bits[1] >> 16), quint16((bits[1] & 0x0fff) | 0x4000),
                         uchar(((bits[2] >> 24) & 0x3f) | 0x80), uchar(bits[2] >> 16), uchar(bits[2] >> 8),
                         uchar(bits[2]), uchar(bits[3] >> 24), uchar(bits[3] >> 16), uchar(bits[3] >> 8),
                         uchar(bits[3]));
        return uuid.toString(QUuid::WithoutBraces);
    }
};

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::RemoteMessage)

#endif // KORVANE_REMOTEMESSAGE_H
