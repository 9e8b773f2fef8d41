#ifndef XMPPNOTIFICATIONMESSAGE_H
#define XMPPNOTIFICATIONMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppNotificationMessage
    \brief The part that messages to send, to publish and received messages share: the payload
    and the notification attributes.

    The fields travel together from the sender's request to the receiver's message, so they are
    one record, notification(), which the engine copies as one value.
*/
class XmppNotificationMessage : public XmppBaseMessage
{
public:
    /*! The payload and the notification attributes of a message. */
    struct Notification {
        QString body;         //!< the payload text
        QString contentType;  //!< the payload type
        QString encodingType; //!< the payload encoding
        QString url;          //!< the icon URL as text
        QString title;        //!< the notification title
        QString subTitle;     //!< the notification subtitle
        QString categoryType; //!< the message category
        bool isAlert = false;    //!< the notification plays a sound
        bool isReliable = false; //!< a delivery receipt is asked for
        bool isWakeUp = false;   //!< the message wakes the device
    };

    ~XmppNotificationMessage() override;

    /*! Returns the payload and the notification attributes. */
    Notification notification() const;
    /*! Sets notification() to \a value. */
    void setNotification(const Notification &value);

    /*! Returns the payload text. */
    const QString &body() const;
    /*! Sets body() to \a value. */
    void setBody(const QString &value);
    /*! Returns the payload type. */
    const QString &contentType() const;
    /*! Sets contentType() to \a value. */
    void setContentType(const QString &value);
    /*! Returns the payload encoding. */
    const QString &encodingType() const;
    /*! Sets encodingType() to \a value. */
    void setEncodingType(const QString &value);
    /*! Returns the icon URL as text. */
    const QString &url() const;
    /*! Sets url() to \a value. */
    void setUrl(const QString &value);
    /*! Returns the notification title. */
    const QString &title() const;
    /*! Sets title() to \a value. */
    void setTitle(const QString &value);
    /*! Returns the notification subtitle. */
    const QString &subTitle() const;
    /*! Sets subTitle() to \a value. */
    void setSubTitle(const QString &value);
    /*! Returns the message category. */
    const QString &categoryType() const;
    /*! Sets categoryType() to \a value. */
    void setCategoryType(const QString &value);
    /*! Returns whether the notification plays a sound. */
    bool isAlert() const;
    /*! Sets isAlert() to \a value. */
    void setAlert(bool value);
    /*! Returns whether a delivery receipt is requested (for a received message: was requested). */
    bool isReliable() const;
    /*! Sets isReliable() to \a value. */
    void setReliable(bool value);
    /*! Returns whether the message wakes the device. */
    bool isWakeUp() const;
    /*! Sets isWakeUp() to \a value. */
    void setWakeUp(bool value);

protected:
    /*! Constructs an empty message of type \a type. */
    explicit XmppNotificationMessage(XmppMessageType type);

private:
    Notification m_notification;
};

#endif // XMPPNOTIFICATIONMESSAGE_H
