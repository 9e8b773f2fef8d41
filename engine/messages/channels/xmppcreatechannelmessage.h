#ifndef XMPPCREATECHANNELMESSAGE_H
#define XMPPCREATECHANNELMESSAGE_H

#include "xmppchannelconfigurationresponsemessage.h"

#include <QString>

/*!
    \class XmppCreateChannelMessage
    \brief A request to create a channel, and its reply: the channel's configuration, as a
    configuration reply carries it, and its owner.
*/
class XmppCreateChannelMessage : public XmppChannelConfigurationResponseMessage
{
public:
    /*! Constructs an empty message of type TypeCreateChannel. */
    XmppCreateChannelMessage();
    ~XmppCreateChannelMessage() override;

    /*! Returns the application id of the requester. */
    const QString &ownerApplicationId() const;
    /*! Sets ownerApplicationId() to \a value. */
    void setOwnerApplicationId(const QString &value);

private:
    QString m_ownerApplicationId;
};

#endif // XMPPCREATECHANNELMESSAGE_H
