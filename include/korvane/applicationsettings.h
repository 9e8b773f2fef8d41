#ifndef KORVANE_APPLICATIONSETTINGS_H
#define KORVANE_APPLICATIONSETTINGS_H

#include <korvane/korvane_export.h>

#include <QImage>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

QT_BEGIN_NAMESPACE
class QDebug;
QT_END_NAMESPACE

namespace Korvane {

class ApplicationSettingsData;
class MessageBuilder;
class ResponseHandler;
class Session;
class SessionPrivate;

/*!
    \class Korvane::ApplicationSettings
    \brief The application's notification settings.

    Session::setApplicationSettings() sends a filled-in value to the engine; what the engine has
    stored comes back through Session::applicationSettingsReceived() after
    Session::getApplicationSettings(). Every flag is false for a new value.
*/
class KORVANE_EXPORT ApplicationSettings
{
public:
    /*! Constructs settings with every flag off and a null icon. */
    ApplicationSettings();
    /*! Constructs a copy of \a other that shares its data. */
    ApplicationSettings(const ApplicationSettings &other);
    /*! Makes this value share the data of \a other and returns it. */
    ApplicationSettings &operator=(const ApplicationSettings &other);
    /*! Destroys the value. */
    virtual ~ApplicationSettings();

    /*! Returns true when the application is to be woken for its messages. */
    bool isWakeUpEnabled() const;
    /*! Sets whether the application is woken for its messages to \a on. */
    void setWakeUp(bool on);
    /*! Returns true when the user is notified of the application's messages. */
    bool isUserNotificationEnabled() const;
    /*!
        Sets whether the user is notified to \a enabled, always, and the notification icon to
        \a icon unless it is larger than 128 pixels both in width and in height; returns false
        when the icon was refused and the previous one kept.
    */
    bool setUserNotification(bool enabled, const QImage &icon);
    /*! Returns true when an alert sound accompanies the notification. */
    bool isAudioNotificationEnabled() const;
    /*! Sets whether an alert sound accompanies the notification to \a on. */
    void setAudioNotification(bool on);
    /*! Returns true when the notification user interface is updated. */
    bool isNotificationUiUpdate() const;
    /*! Sets whether the notification user interface is updated to \a on. */
    void setNotificationUiUpdate(bool on);

protected:
    /*! Returns the notification icon. */
    QImage icon() const;
    /*! Sets the application id to \a applicationId. */
    void setApplicationId(const QString &applicationId);

private:
    friend class Session;
    friend class SessionPrivate;
    friend class MessageBuilder;
    friend class ResponseHandler;
    friend KORVANE_EXPORT QDebug operator<<(QDebug debug, const ApplicationSettings &settings);

    QSharedDataPointer<ApplicationSettingsData> d;
};

/*! Writes \a settings to \a debug in one line; the icon appears as its size. */
KORVANE_EXPORT QDebug operator<<(QDebug debug, const ApplicationSettings &settings);

} // namespace Korvane

Q_DECLARE_METATYPE(Korvane::ApplicationSettings)

#endif // KORVANE_APPLICATIONSETTINGS_H
