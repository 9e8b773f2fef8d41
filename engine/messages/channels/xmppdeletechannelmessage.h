#ifndef XMPPDELETECHANNELMESSAGE_H
#define XMPPDELETECHANNELMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppDeleteChannelMessage
    \brief A request to delete a channel, and its reply.
*/
class XmppDeleteChannelMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeDeleteChannel. */
    XmppDeleteChannelMessage();
    ~XmppDeleteChannelMessage() override;

    /*! Returns the application id of the requester. */
    const QString &ownerApplicationId() const;
    /*! Sets ownerApplicationId() to \a value. */
    void setOwnerApplicationId(const QString &value);
    /*! Returns the path of the channel. */
    const QString &channel() const;
    /*! Sets channel() to \a value. */
    void setChannel(const QString &value);

private:
    QString m_ownerApplicationId;
    QString m_channel;
};

#endif // XMPPDELETECHANNELMESSAGE_H
