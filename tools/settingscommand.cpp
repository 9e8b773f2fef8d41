/*
 * Shows the application's settings, or changes some of them and shows the result. Both modes start
 * by requesting the current settings, and each answer comes to received(). For get, the first
 * answer is printed and ends the run; for set, it is the base for the changes, and the answer
 * after sending them is printed. m_sent tells these two answers apart, while m_flags and m_hasIcon
 * carry the parsed options to that step.
 */
#include "settingscommand.h"

#include "client.h"
#include "valueformatter.h"

#include <korvane/applicationsettings.h>
#include <korvane/session.h>

#include <QCommandLineParser>

using namespace Korvane;

namespace {
// The order must match the Flag enumerators, since readArguments() uses one index for both this
// table and m_flags: "audio" at 2 fills m_flags[Audio].
const char *const flagOptions[] = {"wake-up", "user-notification", "audio", "ui-update"};
}

SettingsCommand::SettingsCommand(bool set)
    : m_set(set)
{
}

void SettingsCommand::addArguments(QCommandLineParser &parser)
{
    // The get form defines no options, so the parser does not know --audio and the others there.
    if (!m_set)
        return;
    parser.addOptions({
        {QStringLiteral("wake-up"), QStringLiteral("Wake-up messages: on or off."), QStringLiteral("on|off")},
        {QStringLiteral("user-notification"), QStringLiteral("User notifications: on or off."), QStringLiteral("on|off")},
        {QStringLiteral("audio"), QStringLiteral("Audio notifications: on or off."), QStringLiteral("on|off")},
        {QStringLiteral("ui-update"), QStringLiteral("Notification UI updates: on or off."), QStringLiteral("on|off")},
        {QStringLiteral("icon"),
         QStringLiteral("The notification icon, an image file no larger than 128 pixels in one direction."),
         QStringLiteral("file")},
    });
}

bool SettingsCommand::readArguments(const QCommandLineParser &parser, QString *error)
{
    if (!parser.positionalArguments().isEmpty()) {
        *error = QStringLiteral("takes no arguments");
        return false;
    }
    if (!m_set)
        return true;
    bool any = false;
    // An option that is not given leaves its entry at -1; "on" stores 1 and "off" stores 0, so off
    // stays distinct from unchanged.
    for (int flag = 0; flag < FlagCount; ++flag) {
        const QString option = QString::fromLatin1(flagOptions[flag]);
        if (!parser.isSet(option))
            continue;
        const QString value = parser.value(option);
        if (value != QLatin1String("on") && value != QLatin1String("off")) {
            *error = QStringLiteral("--%1 is on or off").arg(option);
            return false;
        }
        m_flags[flag] = value == QLatin1String("on");
        any = true;
    }
    if (parser.isSet(QStringLiteral("icon"))) {
        const QString file = parser.value(QStringLiteral("icon"));
        if (!m_icon.load(file)) {
            *error = QStringLiteral("cannot read the image %1").arg(file);
            return false;
        }
        // Both sides must exceed 128 for a refusal: 200 x 128 passes, 129 x 129 does not.
        if (m_icon.width() > 128 && m_icon.height() > 128) {
            *error = QStringLiteral("the icon is %1 x %2 pixels; one side may be at most 128")
                         .arg(m_icon.width()).arg(m_icon.height());
            return false;
        }
        m_hasIcon = true;
        any = true;
    }
    // Without this, set would send the settings back unchanged.
    if (!any) {
        *error = QStringLiteral("give at least one setting to change");
        return false;
    }
    return true;
}

void SettingsCommand::start(Client &client)
{
    m_client = &client;
    // Connected before the request, so that its answer cannot be missed.
    connect(client.session(), &Session::applicationSettingsReceived, this, &SettingsCommand::received);
    client.await(QStringLiteral("the settings"));
    client.session()->getApplicationSettings();
}

void SettingsCommand::received(const ApplicationSettings &current)
{
    if (m_client->isFinished())
        return;
    // For set this is false on the first answer and true on the second, which is the read-back.
    if (!m_set || m_sent) {
        print(current);
        m_client->finish(ExitStatus::Success);
        return;
    }
    // The changes go into a copy of the engine's answer, so flags that were not given keep their
    // current values.
    ApplicationSettings settings = current;
    if (m_flags[WakeUp] >= 0)
        settings.setWakeUp(m_flags[WakeUp]);
    if (m_flags[Audio] >= 0)
        settings.setAudioNotification(m_flags[Audio]);
    if (m_flags[UiUpdate] >= 0)
        settings.setNotificationUiUpdate(m_flags[UiUpdate]);
    if (m_flags[UserNotification] >= 0 || m_hasIcon) {
        // The flag and the icon are set by one call. With only --icon given, the current flag is
        // passed along so that it does not change.
        const bool enabled = m_flags[UserNotification] >= 0 ? bool(m_flags[UserNotification])
                                                            : settings.isUserNotificationEnabled();
        // The flag is stored whatever becomes of the icon, and an icon over 128 pixels both ways
        // is refused, keeping the current one: the one way to change only the flag, since the
        // library does not hand the current icon out.
        settings.setUserNotification(enabled, m_hasIcon ? m_icon : QImage(129, 129, QImage::Format_Mono));
    }
    // Set before the new request, so that its answer is printed instead of being changed and sent
    // again.
    m_sent = true;
    m_client->session()->setApplicationSettings(&settings);
    // The settings request is not acknowledged; reading them back shows what the engine keeps.
    m_client->await(QStringLiteral("the changed settings"));
    m_client->session()->getApplicationSettings();
}

void SettingsCommand::print(const ApplicationSettings &settings)
{
    // The text form spans four lines in one print() call; with JSON output the same values come
    // from ValueFormatter.
    const auto onOff = [](bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); };
    m_client->output().print(
        QStringLiteral("settings"), ValueFormatter::toJson(settings),
        QStringLiteral("wake-up: %1\nuser notification: %2\naudio: %3\nui update: %4")
            .arg(onOff(settings.isWakeUpEnabled()), onOff(settings.isUserNotificationEnabled()),
                 onOff(settings.isAudioNotificationEnabled()), onOff(settings.isNotificationUiUpdate())));
}
