#ifndef XMPPEVENTNOTIFICATIONMESSAGE_H
#define XMPPEVENTNOTIFICATIONMESSAGE_H

#include "xmppreceivemessage.h"

#include <QString>

/*!
    \class XmppEventNotificationMessage
    \brief A channel message the engine delivers to the application.
*/
class XmppEventNotificationMessage : public XmppReceiveMessage
{
public:
    /*! Constructs an empty message of type TypeEventNotification. */
    XmppEventNotificationMessage();
    ~XmppEventNotificationMessage() override;

    /*! Returns the path of the channel the message was published to. */
    const QString &senderChannel() const;
    /*! Sets senderChannel() to \a value. */
    void setSenderChannel(const QString &value);

private:
    QString m_senderChannel;
};

#endif // XMPPEVENTNOTIFICATIONMESSAGE_H
