#ifndef XMPPGETSETTINGSMESSAGE_H
#define XMPPGETSETTINGSMESSAGE_H

#include "xmpprequestermessage.h"

#include <QString>
#include <QStringList>

/*!
    \class XmppGetSettingsMessage
    \brief A request for the application settings, and the reply carrying them.
*/
class XmppGetSettingsMessage : public XmppRequesterMessage
{
public:
    /*! Constructs an empty message of type TypeGetSettings. */
    XmppGetSettingsMessage();
    ~XmppGetSettingsMessage() override;

    /*! Returns whether wake-up is enabled. */
    bool wakeUp() const;
    /*! Sets wakeUp() to \a value. */
    void setWakeUp(bool value);
    /*! Returns whether user notification is enabled. */
    bool isUsingNotificationUi() const;
    /*! Sets isUsingNotificationUi() to \a value. */
    void setUsingNotificationUi(bool value);
    /*! Returns the file name of the notification icon. */
    const QString &iconPath() const;
    /*! Sets iconPath() to \a value. */
    void setIconPath(const QString &value);
    /*! Returns a list of applications, passed on as given. */
    QStringList applicationList() const;
    /*! Sets applicationList() to \a value. */
    void setApplicationList(const QStringList &value);
    /*! Returns a second list of applications, passed on as given. */
    QStringList blockedApplicationList() const;
    /*! Sets blockedApplicationList() to \a value. */
    void setBlockedApplicationList(const QStringList &value);
    /*! Returns whether audio notification is enabled. */
    bool isAlert() const;
    /*! Sets isAlert() to \a value. */
    void setAlert(bool value);
    /*! Returns whether the notification UI is updated. */
    bool isNuiUpdate() const;
    /*! Sets isNuiUpdate() to \a value. */
    void setNuiUpdate(bool value);

protected:
    /*! Constructs an empty message of type \a type, for the settings request. */
    explicit XmppGetSettingsMessage(XmppMessageType type);

private:
    bool m_wakeUp = false;
    bool m_isUsingNotificationUi = false;
    QString m_iconPath;
    QStringList m_applicationList;
    QStringList m_blockedApplicationList;
    bool m_isAlert = false;
    bool m_isNuiUpdate = false;
};

#endif // XMPPGETSETTINGSMESSAGE_H
