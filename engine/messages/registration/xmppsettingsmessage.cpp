#include "xmppsettingsmessage.h"

XmppSettingsMessage::XmppSettingsMessage()
    : XmppGetSettingsMessage(TypeSettings)
{
}

XmppSettingsMessage::~XmppSettingsMessage() = default;

const QString &XmppSettingsMessage::iconData() const { return m_iconData; }
void XmppSettingsMessage::setIconData(const QString &value) { QString(value).swap(m_iconData); }
