#ifndef NOTIFICATIONSTACK_H
#define NOTIFICATIONSTACK_H

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

class NotificationPopup;
class QLabel;

/*!
    \class NotificationStack
    \brief Places the notifications in a column at the top right of the screen's available area,
    oldest first, each below the real frame of the one before, so that none covers another.

    When the next one does not fit, it and the newer ones wait, and a "+N more" line below the
    last one shown says how many; as shown ones close, the column closes up and the waiting ones
    come in. A notification's expiry starts when it is first shown, never while it waits.
*/
class NotificationStack : public QObject
{
    Q_OBJECT

public:
    explicit NotificationStack(QObject *parent = nullptr);
    ~NotificationStack() override;

    /*! Adds \a popup below the others, or to the ones waiting; the stack deletes it when it closes. */
    void add(NotificationPopup *popup);
    /*! Returns the notifications not yet closed, oldest first: those shown, then those waiting. */
    QList<NotificationPopup *> notifications() const;
    /*! Returns how many notifications wait for room. */
    int waitingCount() const;

private:
    void relayout();
    QRect area() const;

    QList<QPointer<NotificationPopup>> m_popups;
    QLabel *m_more = nullptr;
};

#endif // NOTIFICATIONSTACK_H
