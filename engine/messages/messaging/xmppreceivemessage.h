#ifndef XMPPRECEIVEMESSAGE_H
#define XMPPRECEIVEMESSAGE_H

#include "xmppnotificationmessage.h"

#include <QString>

/*!
    \class XmppReceiveMessage
    \brief A point-to-point message the engine delivers to the application.

    The payload and the notification attributes are the record of XmppNotificationMessage.
*/
class XmppReceiveMessage : public XmppNotificationMessage
{
public:
    /*! Constructs an empty message of type TypeReceive. */
    XmppReceiveMessage();
    ~XmppReceiveMessage() override;

    /*! Returns the full JID of the sender. */
    const QString &senderId() const;
    /*! Sets senderId() to \a value. */
    void setSenderId(const QString &value);
    /*! Returns the application id of the sender. */
    const QString &senderApplication() const;
    /*! Sets senderApplication() to \a value. */
    void setSenderApplication(const QString &value);
    /*! Returns the send time, ISO 8601 text. */
    const QString &timestamp() const;
    /*! Sets timestamp() to \a value. */
    void setTimestamp(const QString &value);
    /*! Returns the identifier a delivery receipt must carry. */
    const QString &receiptId() const;
    /*! Sets receiptId() to \a value. */
    void setReceiptId(const QString &value);

private:
    QString m_senderId;
    QString m_senderApplication;
    QString m_timestamp;
    QString m_receiptId;
};

#endif // XMPPRECEIVEMESSAGE_H
