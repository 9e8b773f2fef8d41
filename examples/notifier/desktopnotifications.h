#ifndef DESKTOPNOTIFICATIONS_H
#define DESKTOPNOTIFICATIONS_H

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

/*!
    \class DesktopNotifications
    \brief The desktop's own notification service (org.freedesktop.Notifications on the session
    bus), for a desktop that shows notifications itself: the notifier hands each message to it
    instead of drawing a popup, and hears of the click through the service's ActionInvoked
    signal.

    Every call is asynchronous, so that a slow service never stalls the notifier's window.
*/
class DesktopNotifications : public QObject
{
    Q_OBJECT

public:
    /*! Uses the service on \a bus, the session bus unless told otherwise. */
    explicit DesktopNotifications(const QDBusConnection &bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~DesktopNotifications() override;

    /*! Returns whether the service is on the bus. */
    bool isAvailable() const;

    /*!
        Asks the service to show a notification with \a title, \a body and the icon file
        \a iconFile (empty: none); it closes after \a expiry milliseconds (0: never), an
        \a urgent one never. \a done gets the service's id of it, or 0 when it was refused.
    */
    void show(const QString &title, const QString &body, const QString &iconFile, int expiry, bool urgent,
              const std::function<void(uint)> &done);

Q_SIGNALS:
    /*! The user clicked the notification \a id. */
    void clicked(uint id);
    /*! The notification \a id closed, clicked, expired or dismissed. */
    void closed(uint id);

private Q_SLOTS:
    void onActionInvoked(uint id, const QString &action);
    void onNotificationClosed(uint id, uint reason);

private:
    struct Request {
        QString title;
        QString body;
        QString iconFile;
        int expiry;
        bool urgent;
        std::function<void(uint)> done;
    };
    void send(const Request &request);

    QDBusConnection m_bus;
    bool m_capabilitiesKnown = false;
    bool m_markup = false; // whether the service reads the body as markup
    QList<Request> m_waiting; // asked for before the service told its capabilities
};

#endif // DESKTOPNOTIFICATIONS_H
