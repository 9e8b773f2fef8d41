#ifndef XMPPPUBLISHMESSAGE_H
#define XMPPPUBLISHMESSAGE_H

#include "xmppnotificationmessage.h"

#include <QString>

/*!
    \class XmppPublishMessage
    \brief A message to publish to a channel, and the reply to it.

    The payload and the notification attributes are the record of XmppNotificationMessage.
*/
class XmppPublishMessage : public XmppNotificationMessage
{
public:
    /*! Constructs an empty message of type TypePublish. */
    XmppPublishMessage();
    ~XmppPublishMessage() override;

    /*! Returns the application id of the sender. */
    const QString &senderApplication() const;
    /*! Sets senderApplication() to \a value. */
    void setSenderApplication(const QString &value);
    /*! Returns the path of the channel. */
    const QString &channelPath() const;
    /*! Sets channelPath() to \a value. */
    void setChannelPath(const QString &value);

private:
    QString m_senderApplication;
    QString m_channelPath;
};

#endif // XMPPPUBLISHMESSAGE_H
