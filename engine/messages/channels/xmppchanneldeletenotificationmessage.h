#ifndef XMPPCHANNELDELETENOTIFICATIONMESSAGE_H
#define XMPPCHANNELDELETENOTIFICATIONMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppChannelDeleteNotificationMessage
    \brief The engine reports that a subscribed channel was deleted.
*/
class XmppChannelDeleteNotificationMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeChannelDeleteNotification. */
    XmppChannelDeleteNotificationMessage();
    ~XmppChannelDeleteNotificationMessage() override;

    /*! Returns the path of the channel. */
    const QString &channel() const;
    /*! Sets channel() to \a value. */
    void setChannel(const QString &value);

private:
    QString m_channel;
};

#endif // XMPPCHANNELDELETENOTIFICATIONMESSAGE_H
