#ifndef XMPPREQUESTCHANNELCONFIGURATIONMESSAGE_H
#define XMPPREQUESTCHANNELCONFIGURATIONMESSAGE_H

#include "xmppbasemessage.h"

#include <QString>

/*!
    \class XmppRequestChannelConfigurationMessage
    \brief A request for the configuration of a channel.
*/
class XmppRequestChannelConfigurationMessage : public XmppBaseMessage
{
public:
    /*! Constructs an empty message of type TypeRequestChannelConfiguration. */
    XmppRequestChannelConfigurationMessage();
    ~XmppRequestChannelConfigurationMessage() override;

    /*! Returns the application id of the requester. */
    const QString &requesterApplicationId() const;
    /*! Sets requesterApplicationId() to \a value. */
    void setRequesterApplicationId(const QString &value);
    /*! Returns the path of the channel. */
    const QString &channelPath() const;
    /*! Sets channelPath() to \a value. */
    void setChannelPath(const QString &value);

private:
    QString m_requesterApplicationId;
    QString m_channelPath;
};

#endif // XMPPREQUESTCHANNELCONFIGURATIONMESSAGE_H
