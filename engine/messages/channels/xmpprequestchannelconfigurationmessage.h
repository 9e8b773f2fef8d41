#ifndef XMPPREQUESTCHANNELCONFIGURATIONMESSAGE_H
#define XMPPREQUESTCHANNELCONFIGURATIONMESSAGE_H

#include "xmpprequestermessage.h"

#include <QString>

/*!
    \class XmppRequestChannelConfigurationMessage
    \brief A request for the configuration of a channel.
*/
class XmppRequestChannelConfigurationMessage : public XmppRequesterMessage
{
public:
    /*! Constructs an empty message of type TypeRequestChannelConfiguration. */
    XmppRequestChannelConfigurationMessage();
    ~XmppRequestChannelConfigurationMessage() override;

    /*! Returns the path of the channel. */
    const QString &channelPath() const;
    /*! Sets channelPath() to \a value. */
    void setChannelPath(const QString &value);

private:
    QString m_channelPath;
};

#endif // XMPPREQUESTCHANNELCONFIGURATIONMESSAGE_H
