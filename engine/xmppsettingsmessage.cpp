/*
 * Carries a set of settings in a TypeSettings message: wake-up, notification and alert flags, an
 * icon, two application lists and the requester's id. Values go in and come out unchanged, and no
 * setter reads or adjusts another field.
 */
#include "xmppsettingsmessage.h"

XmppSettingsMessage::XmppSettingsMessage()
    : XmppBaseMessage(TypeSettings)
{
}

XmppSettingsMessage::~XmppSettingsMessage() = default;

bool XmppSettingsMessage::wakeUp() const { return m_wakeUp; }
void XmppSettingsMessage::setWakeUp(bool value) { m_wakeUp = value; }

bool XmppSettingsMessage::isUsingNotificationUi() const { return m_isUsingNotificationUi; }
void XmppSettingsMessage::setUsingNotificationUi(bool value) { m_isUsingNotificationUi = value; }

QString XmppSettingsMessage::iconPath() const { return m_iconPath; }
void XmppSettingsMessage::setIconPath(const QString &value) { m_iconPath = value; }

// Separate from iconPath(): setting a path loads no data here, and setting data leaves the path
// alone.
QString XmppSettingsMessage::iconData() const { return m_iconData; }
void XmppSettingsMessage::setIconData(const QString &value) { m_iconData = value; }

// Setting replaces the whole list; to add one entry, read the list, append to the copy and set it
// again.
QStringList XmppSettingsMessage::applicationList() const { return m_applicationList; }
void XmppSettingsMessage::setApplicationList(const QStringList &value) { m_applicationList = value; }

// Not compared with applicationList(), so the same id can stand in both.
QStringList XmppSettingsMessage::blockedApplicationList() const { return m_blockedApplicationList; }
void XmppSettingsMessage::setBlockedApplicationList(const QStringList &value) { m_blockedApplicationList = value; }

bool XmppSettingsMessage::isAlert() const { return m_isAlert; }
void XmppSettingsMessage::setAlert(bool value) { m_isAlert = value; }

bool XmppSettingsMessage::isNuiUpdate() const { return m_isNuiUpdate; }
void XmppSettingsMessage::setNuiUpdate(bool value) { m_isNuiUpdate = value; }

QString XmppSettingsMessage::requesterApplicationId() const { return m_requesterApplicationId; }
void XmppSettingsMessage::setRequesterApplicationId(const QString &value) { m_requesterApplicationId = value; }
