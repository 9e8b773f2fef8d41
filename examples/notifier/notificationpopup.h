#ifndef NOTIFICATIONPOPUP_H
#define NOTIFICATIONPOPUP_H

#include <QFrame>
#include <QTimer>

/*!
    \class NotificationPopup
    \brief One notification on the desktop: a small frameless window with the message's icon,
    title, subtitle and text. A click on it emits clicked() and closes it; unless it is urgent,
    it also closes by itself once its expiry time has passed since it was first shown.
    NotificationStack places it.
*/
class NotificationPopup : public QFrame
{
    Q_OBJECT

public:
    /*! Constructs a notification with \a title, \a subtitle, \a text and \a icon. */
    NotificationPopup(const QString &title, const QString &subtitle, const QString &text, const QPixmap &icon,
                      QWidget *parent = nullptr);

    /*!
        Closes the notification \a milliseconds after it is first shown; 0 keeps it until it is
        clicked. An \a urgent one always waits for its click.
    */
    void setExpiry(int milliseconds, bool urgent);
    /*! Returns whether it waits for its click whatever the expiry. */
    bool isUrgent() const;

    /*! Takes the height its text needs at its width. */
    void fitToContents();
    /*! Shows the notification where it was moved; the first time, its expiry starts. */
    void showNotification();
    /*! Returns whether it was clicked or expired. */
    bool isClosed() const;

Q_SIGNALS:
    /*! The user clicked the notification. */
    void clicked();
    /*! The notification closed, clicked or expired. */
    void closed();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QTimer m_expiry;
    bool m_urgent = false;
    bool m_shown = false;
    bool m_closed = false;
};

#endif // NOTIFICATIONPOPUP_H
