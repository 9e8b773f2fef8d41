/*
 * Reuses the storage of the configuration message under TypeCreateChannel and adds only the
 * owner's application id, which is empty until set.
 */
#include "xmppcreatechannelmessage.h"

XmppCreateChannelMessage::XmppCreateChannelMessage()
    : XmppChannelConfigurationResponseMessage(TypeCreateChannel)
{
}

XmppCreateChannelMessage::~XmppCreateChannelMessage() = default;

const QString &XmppCreateChannelMessage::ownerApplicationId() const { return m_ownerApplicationId; }
void XmppCreateChannelMessage::setOwnerApplicationId(const QString &value) { QString(value).swap(m_ownerApplicationId); }
