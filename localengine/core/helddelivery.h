#ifndef KORVANE_HELDDELIVERY_H
#define KORVANE_HELDDELIVERY_H

#include "xmppnotificationmessage.h"

#include <QByteArray>
#include <QString>

namespace Korvane {

/*!
    \struct Korvane::HeldDelivery
    \internal
    \brief One item in an application's held queue: a message, a channel message or a notice,
    with its delivery state and its record in the store.

    The record is a CBOR map of the item's fields (the in-flight state aside, which does not
    outlive a connection); encode() writes it item by item, decode() reads it back.
*/
struct HeldDelivery {
    enum class Kind { Message, ChannelMessage, Notice };

    /*!
        A record's bytes beside its texts (keys, numbers and heads), with room to spare, so that a
        record of ASCII texts is written without growing its buffer.
    */
    static constexpr qint64 RecordOverhead = 640;

    quint64 serial = 0;
    QString target;
    Kind kind = Kind::Message;
    QString channelPath;
    QString senderApplication;
    XmppNotificationMessage::Notification notification;
    QString messageId;
    quint64 counter = 0; // in the message id, when this process made it
    QString receiptId;
    QString timestamp;
    QString originApplication;
    QString originRequestId;
    QString originIpcId; //!< the sending session, which alone may cancel the message or hear of it
    //! For a notice that answers a request: the session that made it, the only one it may reach;
    //! empty for a notice to any session of the application.
    QString targetIpcId;
    QString senderJid;       //!< another account's engine; empty for this account
    QString remoteReceiptId; //!< what a receipt confirms to that engine
    QString remoteMessageId; //!< what a refusal names to that engine; empty when it takes none
    QByteArray notice; // the encoded notice of Kind::Notice
    qint64 dueAt = 0;     // milliseconds since the epoch
    qint64 expiresAt = 0; // milliseconds since the epoch
    qint64 bytes = 0;
    bool waitsForWakeUpRequest = false;
    bool delivered = false; // acknowledged once; only kept wake-up messages stay after it
    // In flight: written on the connection with this serial as the frame with this number.
    quint64 connection = 0;
    qint64 frame = 0;

    /*! Returns the record of this item. */
    QByteArray encode() const;
    /*! Reads the record \a data into \a delivery; false when it is none. */
    static bool decode(const QByteArray &data, HeldDelivery *delivery);
};

} // namespace Korvane

#endif // KORVANE_HELDDELIVERY_H
