#ifndef XMPPSENDMESSAGE_H
#define XMPPSENDMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppSendMessage
    \brief A point-to-point message to send, and the reply to it.
*/
class XmppSendMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeSend. */
    XmppSendMessage();
    ~XmppSendMessage() override;

    /*! Returns the full JID of the destination. */
    QString receiverId() const;
    /*! Sets receiverId() to \a value. */
    void setReceiverId(const QString &value);
    /*! Returns the application id of the destination. */
    QString receiverApplication() const;
    /*! Sets receiverApplication() to \a value. */
    void setReceiverApplication(const QString &value);
    /*! Returns the payload text. */
    QString body() const;
    /*! Sets body() to \a value. */
    void setBody(const QString &value);
    /*! Returns the payload type. */
    QString contentType() const;
    /*! Sets contentType() to \a value. */
    void setContentType(const QString &value);
    /*! Returns the payload encoding. */
    QString encodingType() const;
    /*! Sets encodingType() to \a value. */
    void setEncodingType(const QString &value);
    /*! Returns the application id of the destination, as the engine routes it. */
    QString targetApplication() const;
    /*! Sets targetApplication() to \a value. */
    void setTargetApplication(const QString &value);
    /*! Returns the application id of the sender. */
    QString senderApplication() const;
    /*! Sets senderApplication() to \a value. */
    void setSenderApplication(const QString &value);
    /*! Returns the icon URL as text. */
    QString url() const;
    /*! Sets url() to \a value. */
    void setUrl(const QString &value);
    /*! Returns the notification title. */
    QString title() const;
    /*! Sets title() to \a value. */
    void setTitle(const QString &value);
    /*! Returns the notification subtitle. */
    QString subTitle() const;
    /*! Sets subTitle() to \a value. */
    void setSubTitle(const QString &value);
    /*! Returns the message category. */
    QString categoryType() const;
    /*! Sets categoryType() to \a value. */
    void setCategoryType(const QString &value);
    /*! Returns whether the notification plays a sound. */
    bool isAlert() const;
    /*! Sets isAlert() to \a value. */
    void setAlert(bool value);
    /*! Returns whether a delivery receipt is requested. */
    bool isReliable() const;
    /*! Sets isReliable() to \a value. */
    void setReliable(bool value);
    /*! Returns whether the destination is a service JID. */
    bool isService() const;
    /*! Sets isService() to \a value. */
    void setService(bool value);
    /*! Returns whether the message wakes the device. */
    bool isWakeUp() const;
    /*! Sets isWakeUp() to \a value. */
    void setWakeUp(bool value);

private:
    QString m_receiverId;
    QString m_receiverApplication;
    QString m_body;
    QString m_contentType;
    QString m_encodingType;
    QString m_targetApplication;
    QString m_senderApplication;
    QString m_url;
    QString m_title;
    QString m_subTitle;
    QString m_categoryType;
    bool m_isAlert = false;
    bool m_isReliable = false;
    bool m_isService = false;
    bool m_isWakeUp = false;
};

#endif // XMPPSENDMESSAGE_H
