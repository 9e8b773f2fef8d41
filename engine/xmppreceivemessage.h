#ifndef XMPPRECEIVEMESSAGE_H
#define XMPPRECEIVEMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppReceiveMessage
    \brief A point-to-point message the engine delivers to the application.
*/
class XmppReceiveMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeReceive. */
    XmppReceiveMessage();
    ~XmppReceiveMessage() override;

    /*! Returns the full JID of the sender. */
    QString senderId() const;
    /*! Sets senderId() to \a value. */
    void setSenderId(const QString &value);
    /*! Returns the application id of the sender. */
    QString senderApplication() const;
    /*! Sets senderApplication() to \a value. */
    void setSenderApplication(const QString &value);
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
    /*! Returns the send time, ISO 8601 text. */
    QString timestamp() const;
    /*! Sets timestamp() to \a value. */
    void setTimestamp(const QString &value);
    /*! Returns whether the sender asked for a delivery receipt. */
    bool isReliable() const;
    /*! Sets isReliable() to \a value. */
    void setReliable(bool value);
    /*! Returns whether the message wakes the device. */
    bool isWakeUp() const;
    /*! Sets isWakeUp() to \a value. */
    void setWakeUp(bool value);
    /*! Returns the identifier a delivery receipt must carry. */
    QString receiptId() const;
    /*! Sets receiptId() to \a value. */
    void setReceiptId(const QString &value);

private:
    QString m_senderId;
    QString m_senderApplication;
    QString m_body;
    QString m_contentType;
    QString m_encodingType;
    QString m_url;
    QString m_title;
    QString m_subTitle;
    QString m_categoryType;
    bool m_isAlert = false;
    QString m_timestamp;
    bool m_isReliable = false;
    bool m_isWakeUp = false;
    QString m_receiptId;
};

#endif // XMPPRECEIVEMESSAGE_H
