#ifndef XMPPPUBLISHMESSAGE_H
#define XMPPPUBLISHMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppPublishMessage
    \brief A message to publish to a channel, and the reply to it.
*/
class XmppPublishMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypePublish. */
    XmppPublishMessage();
    ~XmppPublishMessage() override;

    /*! Returns the application id of the sender. */
    QString senderApplication() const;
    /*! Sets senderApplication() to \a value. */
    void setSenderApplication(const QString &value);
    /*! Returns the payload type. */
    QString contentType() const;
    /*! Sets contentType() to \a value. */
    void setContentType(const QString &value);
    /*! Returns the payload encoding. */
    QString encodingType() const;
    /*! Sets encodingType() to \a value. */
    void setEncodingType(const QString &value);
    /*! Returns the path of the channel. */
    QString channelPath() const;
    /*! Sets channelPath() to \a value. */
    void setChannelPath(const QString &value);
    /*! Returns the payload text. */
    QString body() const;
    /*! Sets body() to \a value. */
    void setBody(const QString &value);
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
    /*! Returns whether the message wakes the device. */
    bool isWakeUp() const;
    /*! Sets isWakeUp() to \a value. */
    void setWakeUp(bool value);

private:
    QString m_senderApplication;
    QString m_contentType;
    QString m_encodingType;
    QString m_channelPath;
    QString m_body;
    QString m_url;
    QString m_title;
    QString m_subTitle;
    QString m_categoryType;
    bool m_isAlert = false;
    bool m_isReliable = false;
    bool m_isWakeUp = false;
};

#endif // XMPPPUBLISHMESSAGE_H
