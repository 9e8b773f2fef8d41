/*
 * Collects how an application wants to be told of messages: whether it is woken, whether the user
 * sees or hears a notification, and the icon to show. All switches start off and the icon starts
 * null. Of the setters only setUserNotification() can refuse something, and then only the icon,
 * never the flag. There is no public getter here for the application id; the debug operator reads
 * it straight from the data.
 */
#include <korvane/applicationsettings.h>

#include <QDebug>

namespace Korvane {

class ApplicationSettingsData : public QSharedData
{
public:
    virtual ~ApplicationSettingsData() = default;

    bool wakeUp = false;
    bool userNotification = false;
    bool audioNotification = false;
    bool notificationUiUpdate = false;
    QImage icon;
    QString applicationId;
};

namespace {
// In pixels, compared with the width and the height of the icon in setUserNotification().
const int iconLimit = 128;
}

ApplicationSettings::ApplicationSettings()
    : d(new ApplicationSettingsData)
{
}

ApplicationSettings::ApplicationSettings(const ApplicationSettings &other) = default;
ApplicationSettings &ApplicationSettings::operator=(const ApplicationSettings &other) = default;
ApplicationSettings::~ApplicationSettings() = default;

bool ApplicationSettings::isWakeUpEnabled() const
{
    return d->wakeUp;
}

void ApplicationSettings::setWakeUp(bool on)
{
    d->wakeUp = on;
}

bool ApplicationSettings::isUserNotificationEnabled() const
{
    return d->userNotification;
}

// Returns whether the icon was taken, not whether notifications are on. After a refusal the
// earlier icon stays in place, so a caller that gets false may have a new flag with an old icon.
bool ApplicationSettings::setUserNotification(bool enabled, const QImage &icon)
{
    // The flag holds whatever becomes of the icon.
    d->userNotification = enabled;
    // A refusal needs both sides over the limit: 129x129 is refused, while 128x128 and 300x100 are
    // taken. A null image has the size 0x0, so it passes and clears the icon set before.
    if (icon.width() > iconLimit && icon.height() > iconLimit)
        return false;
    d->icon = icon;
    return true;
}

bool ApplicationSettings::isAudioNotificationEnabled() const
{
    return d->audioNotification;
}

void ApplicationSettings::setAudioNotification(bool on)
{
    d->audioNotification = on;
}

bool ApplicationSettings::isNotificationUiUpdate() const
{
    return d->notificationUiUpdate;
}

void ApplicationSettings::setNotificationUiUpdate(bool on)
{
    d->notificationUiUpdate = on;
}

QImage ApplicationSettings::icon() const
{
    return d->icon;
}

void ApplicationSettings::setApplicationId(const QString &applicationId)
{
    d->applicationId = applicationId;
}

QDebug operator<<(QDebug debug, const ApplicationSettings &settings)
{
    QDebugStateSaver saver(debug);
    // A reference to the stored image is enough for its size, and spares a copy through icon().
    const QImage &icon = settings.d->icon;
    debug.nospace() << "ApplicationSettings(applicationId=" << settings.d->applicationId
                    << ", wakeUp=" << settings.isWakeUpEnabled()
                    << ", userNotification=" << settings.isUserNotificationEnabled()
                    << ", audioNotification=" << settings.isAudioNotificationEnabled()
                    << ", notificationUiUpdate=" << settings.isNotificationUiUpdate() << ", icon=";
    // A null image is named as such, so that it is not mistaken for an icon of size 0x0.
    if (icon.isNull())
        debug << "none";
    else
        debug << icon.width() << 'x' << icon.height();
    debug << ')';
    return debug;
}

} // namespace Korvane
