#ifndef KORVANE_TOOLS_SETTINGSCOMMAND_H
#define KORVANE_TOOLS_SETTINGSCOMMAND_H

#include "command.h"

#include <QImage>
#include <QObject>

namespace Korvane {
class ApplicationSettings;
}

/*!
    \class SettingsCommand
    \brief korvane settings get|set: the application's notification settings.

    The settings request has no acknowledgement of its own, so set reads the current settings,
    changes only the flags given, sends them, and reads them back to show what the engine keeps.
*/
class SettingsCommand : public QObject, public Command
{
    Q_OBJECT

public:
    /*! Constructs settings get, or settings set when \a set is true. */
    explicit SettingsCommand(bool set);

    void addArguments(QCommandLineParser &parser) override;
    bool readArguments(const QCommandLineParser &parser, QString *error) override;
    void start(Client &client) override;

private:
    void received(const Korvane::ApplicationSettings &settings);
    void print(const Korvane::ApplicationSettings &settings);

    enum Flag { WakeUp, UserNotification, Audio, UiUpdate, FlagCount };

    bool m_set;
    Client *m_client = nullptr;
    int m_flags[FlagCount] = {-1, -1, -1, -1}; // -1 keeps the engine's value
    bool m_hasIcon = false;
    QImage m_icon;
    bool m_sent = false;
};

#endif // KORVANE_TOOLS_SETTINGSCOMMAND_H
