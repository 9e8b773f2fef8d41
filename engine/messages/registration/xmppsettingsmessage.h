#ifndef XMPPSETTINGSMESSAGE_H
#define XMPPSETTINGSMESSAGE_H

#include "xmppgetsettingsmessage.h"

#include <QString>

/*!
    \class XmppSettingsMessage
    \brief A request to change the application settings: the settings as the get-settings reply
    carries them, plus the icon's data.
*/
class XmppSettingsMessage : public XmppGetSettingsMessage
{
public:
    /*! Constructs an empty message of type TypeSettings. */
    XmppSettingsMessage();
    ~XmppSettingsMessage() override;

    /*! Returns the notification icon file, Base64 text. */
    const QString &iconData() const;
    /*! Sets iconData() to \a value. */
    void setIconData(const QString &value);

private:
    QString m_iconData;
};

#endif // XMPPSETTINGSMESSAGE_H
