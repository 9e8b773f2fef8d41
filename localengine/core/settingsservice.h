#ifndef KORVANE_SETTINGSSERVICE_H
#define KORVANE_SETTINGSSERVICE_H

#include <QHash>
#include <QString>

class XmppGetSettingsMessage;
class XmppSettingsMessage;

namespace Korvane {

class EngineStore;

/*!
    \class Korvane::SettingsService
    \internal
    \brief The applications' notification settings, and their icons as files of the state
    directory.

    An icon arrives as Base64 text, is decoded strictly and bounded, and is written with
    owner-only permissions under a name derived from the application id; an empty or bad icon
    removes the file. With a store, the settings are kept in it and read back when the service
    is made, so they survive a restart of the engine.
*/
class SettingsService
{
public:
    /*!
        Constructs the settings kept in \a stateDirectory and \a store (may be null), with icons
        of at most \a maximumIconBytes.
    */
    SettingsService(const QString &stateDirectory, int maximumIconBytes, EngineStore *store = nullptr);
    ~SettingsService();

    /*! Stores the settings of \a request for \a applicationId, its icon included. */
    void store(const QString &applicationId, const XmppSettingsMessage &request);
    /*! Fills \a reply with the settings of \a applicationId and the path of its icon file. */
    void fill(const QString &applicationId, XmppGetSettingsMessage *reply) const;

private:
    struct Settings {
        bool wakeUp = false;
        bool usingNotificationUi = false;
        bool alert = false;
        bool nuiUpdate = false;
        QString iconPath;
    };

    QString storeIcon(const QString &applicationId, const QString &iconData) const;

    QString m_stateDirectory;
    EngineStore *m_store;
    int m_maximumIconBytes;
    QHash<QString, Settings> m_settings;
};

} // namespace Korvane

#endif // KORVANE_SETTINGSSERVICE_H
