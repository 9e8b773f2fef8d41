/*
 * Holds the settings of an application in independent fields, with the flags false and the texts
 * and lists empty at first. A request and its reply share this class, so a false or empty value
 * may simply mean that the field was never set.
 */
#include "xmppgetsettingsmessage.h"

XmppGetSettingsMessage::XmppGetSettingsMessage()
    : XmppRequesterMessage(TypeGetSettings)
{
}

// Lets a derived class reuse these fields under a type code of its own, where the public
// constructor fixes TypeGetSettings.
XmppGetSettingsMessage::XmppGetSettingsMessage(XmppMessageType type)
    : XmppRequesterMessage(type)
{
}

XmppGetSettingsMessage::~XmppGetSettingsMessage() = default;

bool XmppGetSettingsMessage::wakeUp() const { return m_wakeUp; }
void XmppGetSettingsMessage::setWakeUp(bool value) { m_wakeUp = value; }

bool XmppGetSettingsMessage::isUsingNotificationUi() const { return m_isUsingNotificationUi; }
void XmppGetSettingsMessage::setUsingNotificationUi(bool value) { m_isUsingNotificationUi = value; }

const QString &XmppGetSettingsMessage::iconPath() const { return m_iconPath; }
void XmppGetSettingsMessage::setIconPath(const QString &value) { QString(value).swap(m_iconPath); }

// Returns the list by value, unlike iconPath(), so a caller may keep or edit it without affecting
// the message.
QStringList XmppGetSettingsMessage::applicationList() const { return m_applicationList; }
void XmppGetSettingsMessage::setApplicationList(const QStringList &value) { m_applicationList = value; }

QStringList XmppGetSettingsMessage::blockedApplicationList() const { return m_blockedApplicationList; }
// Replaces the whole list and leaves applicationList() alone, even when an application appears in
// both.
void XmppGetSettingsMessage::setBlockedApplicationList(const QStringList &value) { m_blockedApplicationList = value; }

bool XmppGetSettingsMessage::isAlert() const { return m_isAlert; }
void XmppGetSettingsMessage::setAlert(bool value) { m_isAlert = value; }

bool XmppGetSettingsMessage::isNuiUpdate() const { return m_isNuiUpdate; }
void XmppGetSettingsMessage::setNuiUpdate(bool value) { m_isNuiUpdate = value; }
