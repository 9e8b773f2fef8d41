/*
 * Keeps a column of popup windows by laying it out afresh on each change. Adding a popup runs the
 * layout at once, while a closed or destroyed one queues it for the event loop. A pass drops
 * closed and deleted popups from the shared list, shows as many of the rest as fit and hides the
 * others. Which ones wait is not recorded: an open popup that is not visible counts as waiting.
 */
#include "notificationstack.h"

#include "notificationpopup.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace {
constexpr int Margin = 16;  // from the screen's edges
constexpr int Spacing = 8;  // between two notifications
} // namespace

NotificationStack::NotificationStack(QObject *parent)
    : QObject(parent)
{
}

NotificationStack::~NotificationStack()
{
    // The label has no parent to delete it; before the first layout it is null, which delete
    // accepts.
    delete m_more;
    for (const QPointer<NotificationPopup> &popup : qAsConst(m_popups))
        delete popup.data();
}

void NotificationStack::add(NotificationPopup *popup)
{
    m_popups.append(popup);
    // Closed (clicked or expired): the column closes up. destroyed() too, for one deleted directly.
    connect(popup, &NotificationPopup::closed, this, &NotificationStack::relayout, Qt::QueuedConnection);
    connect(popup, &QObject::destroyed, this, &NotificationStack::relayout, Qt::QueuedConnection);
    relayout();
}

QList<NotificationPopup *> NotificationStack::notifications() const
{
    QList<NotificationPopup *> open;
    for (const QPointer<NotificationPopup> &popup : m_popups) {
        if (popup && !popup->isClosed())
            open.append(popup);
    }
    return open;
}

int NotificationStack::waitingCount() const
{
    int waiting = 0;
    for (NotificationPopup *popup : notifications())
        waiting += popup->isVisible() ? 0 : 1;
    return waiting;
}

QRect NotificationStack::area() const
{
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 800, 600);
}

void NotificationStack::relayout()
{
    const QList<NotificationPopup *> open = notifications();
    m_popups.clear();
    for (NotificationPopup *popup : open)
        m_popups.append(popup);

    if (!m_more) {
        m_more = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        m_more->setObjectName(QStringLiteral("more"));
        m_more->setFrameStyle(QFrame::Box);
        m_more->setMargin(4);
        m_more->setText(tr("+%1 more").arg(1));
    }
    // QRect's right() and bottom() are the last pixels inside, hence the + 1 below: an area of 800
    // by 600 at the origin leaves x from 16 to 783 and y from 16 to 583.
    const QRect room = area().adjusted(Margin, Margin, -Margin, -Margin);
    const int moreHeight = m_more->sizeHint().height();
    int top = room.top();
    int shown = 0;
    for (NotificationPopup *popup : open) {
        // The frame's real size, once its layout has run: a fixed height would cut or overlap.
        popup->fitToContents();
        const QSize size = popup->frameGeometry().size();
        const bool last = shown + 1 == open.size();
        // Unless this is the last one, room is also kept for the line below it. With bottom() 583,
        // top 400, height 150 and a line of 30, the last one fits (550 <= 584) but an earlier one
        // does not (588).
        const int needed = size.height() + (last ? 0 : Spacing + moreHeight);
        // The first one is shown even when it alone is taller than the screen.
        if (shown > 0 && top + needed > room.bottom() + 1)
            break;
        popup->move(room.right() + 1 - size.width(), top);
        popup->showNotification();
        top += size.height() + Spacing;
        ++shown;
    }
    const int waiting = int(open.size()) - shown;
    for (int i = shown; i < open.size(); ++i)
        open.at(i)->hide();
    if (waiting == 0) {
        m_more->hide();
        return;
    }
    m_more->setText(tr("+%1 more").arg(waiting));
    m_more->adjustSize();
    m_more->move(room.right() + 1 - m_more->width(), top);
    m_more->show();
}
