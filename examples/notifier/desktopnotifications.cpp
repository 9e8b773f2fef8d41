/*
 * Shows notifications through the desktop's D-Bus notification service and reports clicks and
 * closings as Qt signals. The constructor subscribes to the service's signals and asks for its
 * capabilities; until the answer arrives, show() queues requests, because the body's escaping
 * depends on it. Afterwards send() issues each request at once and passes the returned id to the
 * request's callback, which is the id that later signals carry.
 */
#include "desktopnotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QUrl>
#include <QVariantMap>

#include <utility>

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notification itself invokes.
const QString DefaultAction = QStringLiteral("default");
} // namespace

DesktopNotifications::DesktopNotifications(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    // Connected by name at run time: the slot signatures must match the D-Bus argument types, here
    // uint32 and string, or the signal does not arrive.
    m_bus.connect(Service, Path, Interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(Service, Path, Interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("GetCapabilities"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QStringList> capabilities = *call;
        call->deleteLater();
        m_markup = !capabilities.isError() && capabilities.value().contains(QStringLiteral("body-markup"));
        m_capabilitiesKnown = true;
        // The queue is emptied and the flag set before sending, so a show() call made meanwhile
        // cannot change the list being walked.
        const QList<Request> waiting = std::exchange(m_waiting, {});
        for (const Request &request : waiting)
            send(request);
    });
}

DesktopNotifications::~DesktopNotifications() = default;

bool DesktopNotifications::isAvailable() const
{
    // Asks whether the name has an owner now; a service the bus would only start on demand counts
    // as absent.
    return m_bus.isConnected() && m_bus.interface() && m_bus.interface()->isServiceRegistered(Service);
}

void DesktopNotifications::show(const QString &title, const QString &body, const QString &iconFile, int expiry,
                                bool urgent, const std::function<void(uint)> &done)
{
    const Request request{title, body, iconFile, expiry, urgent, done};
    if (m_capabilitiesKnown)
        send(request);
    else
        m_waiting.append(request);
}

void DesktopNotifications::send(const Request &request)
{
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    QVariantMap hints;
    // The notification specification types urgency as a byte, hence the cast: a plain int would
    // travel as another D-Bus type. 2 is critical, 1 normal.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(request.urgent ? 2 : 1)));
    // A sender's text is never markup, whatever the service would make of it.
    call << QStringLiteral("Korvane notifier") << uint(0)
         << (request.iconFile.isEmpty() ? QString() : QUrl::fromLocalFile(request.iconFile).toString()) << request.title
         << (m_markup ? request.body.toHtmlEscaped() : request.body) << QStringList{DefaultAction, tr("Open")} << hints
         << int(request.urgent ? 0 : request.expiry);
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    // Copied because the reply comes after send() has returned, when the request reference may no
    // longer be valid.
    const std::function<void(uint)> done = request.done;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [done](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<uint> id = *call;
        call->deleteLater();
        done(id.isError() ? 0 : id.value());
    });
}

// The id is not compared with those handed out through done, so receivers must match it against
// their own.
void DesktopNotifications::onActionInvoked(uint id, const QString &action)
{
    if (action == DefaultAction)
        Q_EMIT clicked(id);
}

void DesktopNotifications::onNotificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason)
    Q_EMIT closed(id);
}
