#ifndef NOTIFICATIONPOPUP_H
#define NOTIFICATIONPOPUP_H

#include <QFrame>

class QLabel;

/*!
    \class NotificationPopup
    \brief One notification on the desktop: a small frameless window in the screen's top right
    corner with the message's icon, title, subtitle and text. A click on it emits clicked() and
    closes it.
*/
class NotificationPopup : public QFrame
{
    Q_OBJECT

public:
    /*! Constructs a notification with \a title, \a subtitle, \a text and \a icon. */
    NotificationPopup(const QString &title, const QString &subtitle, const QString &text, const QPixmap &icon,
                      QWidget *parent = nullptr);

    /*! Shows the notification below the \a index notifications already shown. */
    void showAt(int index);

Q_SIGNALS:
    /*! The user clicked the notification. */
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
};

#endif // NOTIFICATIONPOPUP_H
