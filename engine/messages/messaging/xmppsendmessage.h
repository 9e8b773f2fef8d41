#ifndef XMPPSENDMESSAGE_H
#define XMPPSENDMESSAGE_H

#include "xmppnotificationmessage.h"

#include <QString>

/*!
    \class XmppSendMessage
    \brief A point-to-point message to send, and the reply to it.

    The payload and the notification attributes are the record of XmppNotificationMessage.
*/
class XmppSendMessage : public XmppNotificationMessage
{
public:
    /*! Constructs an empty message of type TypeSend. */
    XmppSendMessage();
    ~XmppSendMessage() override;

    /*! Returns the full JID of the destination. */
    const QString &receiverId() const;
    /*! Sets receiverId() to \a value. */
    void setReceiverId(const QString &value);
    /*! Returns the application id of the destination. */
    const QString &receiverApplication() const;
    /*! Sets receiverApplication() to \a value. */
    void setReceiverApplication(const QString &value);
    /*! Returns the application id of the destination, as the engine routes it. */
    const QString &targetApplication() const;
    /*! Sets targetApplication() to \a value. */
    void setTargetApplication(const QString &value);
    /*! Returns the application id of the sender. */
    const QString &senderApplication() const;
    /*! Sets senderApplication() to \a value. */
    void setSenderApplication(const QString &value);
    /*! Returns whether the destination is a service JID. */
    bool isService() const;
    /*! Sets isService() to \a value. */
    void setService(bool value);

private:
    QString m_receiverId;
    QString m_receiverApplication;
    QString m_targetApplication;
    QString m_senderApplication;
    bool m_isService = false;
};

#endif // XMPPSENDMESSAGE_H
