#ifndef NOTIFIER_H
#define NOTIFIER_H

#include <korvane/message.h>

#include <QHash>
#include <QList>
#include <QStringList>
#include <QWidget>

class DesktopNotifications;
class NotificationPopup;
class NotificationStack;
class QLabel;
class QListWidget;

namespace Korvane {
class Session;
}

/*!
    \class Notifier
    \brief A small notifier: it subscribes to channels, lists the channels it subscribes to, and
    shows every message it receives as a desktop notification with its title, subtitle and
    icon. When the user clicks a notification whose sender asked for a receipt, the receipt
    goes back.

    The receipt is sent with Session::sendReceipt() on the kept message, long after the received
    slot has returned: the way for an application that waits for its user.
*/
class Notifier : public QWidget
{
    Q_OBJECT

public:
    /*!
        Constructs a notifier on \a session that subscribes to \a channels once registered.
        The session is the caller's; it must outlive the notifier.
    */
    Notifier(Korvane::Session *session, const QStringList &channels, QWidget *parent = nullptr);
    ~Notifier() override;

    /*! Returns the notifications not yet closed, oldest first: those shown, then those waiting for room. */
    QList<NotificationPopup *> notifications() const;
    /*! Returns the column of notifications on the screen. */
    NotificationStack *stack() const;

    /*!
        Closes each notification \a milliseconds after it is shown (the default is 10 s); 0 keeps
        them until clicked. A message whose sender asked for a receipt is urgent: it waits for
        its click whatever the time, since its sender waits for the answer.
    */
    void setExpiry(int milliseconds);
    /*! Returns the expiry time of the notifications, in milliseconds. */
    int expiry() const;

    /*!
        Shows the notifications through the desktop's notification \a service instead of
        drawing them (nullptr: draw them again); a click on one is answered as on a popup. The
        service is the caller's; it must outlive the notifier.
    */
    void setDesktopNotifications(DesktopNotifications *service);

Q_SIGNALS:
    /*!
        The user clicked the notification of the message \a messageId; \a receiptSent tells
        whether a receipt went back for it.
    */
    void notificationClicked(const QString &messageId, bool receiptSent);

private:
    void notify(const Korvane::Message &message, const QString &channel);
    void refreshChannels();

    Korvane::Session *m_session;
    QStringList m_channels;
    QLabel *m_status;
    QListWidget *m_channelList;
    void showPopup(const Korvane::Message &message, const QString &channel);
    void clicked(const Korvane::Message &message);

    NotificationStack *m_stack;
    DesktopNotifications *m_desktop = nullptr;
    QHash<uint, Korvane::Message> m_onDesktop; // by the service's id, until clicked or closed
    int m_expiry = 10000;
};

#endif // NOTIFIER_H
