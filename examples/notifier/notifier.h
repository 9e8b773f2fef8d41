#ifndef NOTIFIER_H
#define NOTIFIER_H

#include <korvane/message.h>

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class NotificationPopup;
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

    /*! Returns the notifications on the screen, oldest first. */
    QList<NotificationPopup *> notifications() const;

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
    QList<QPointer<NotificationPopup>> m_notifications;
};

#endif // NOTIFIER_H
