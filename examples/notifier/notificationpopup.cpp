/*
 * Builds a fixed-width window with an icon beside up to three rows of text, and places it by its
 * index in a column. A left click emits clicked() before closing, so slots run while the popup is
 * still whole.
 */
#include "notificationpopup.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

NotificationPopup::NotificationPopup(const QString &title, const QString &subtitle, const QString &text,
                                     const QPixmap &icon, QWidget *parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    // Closing also deletes the object, so whoever keeps a pointer needs a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameStyle(QFrame::Box);
    auto *layout = new QGridLayout(this);
    auto *iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("icon"));
    iconLabel->setPixmap(icon.scaled(48, 48, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(iconLabel, 0, 0, 3, 1, Qt::AlignTop);
    const auto addLabel = [&](const char *name, const QString &content, int row) {
        auto *label = new QLabel(content, this);
        label->setObjectName(QLatin1String(name));
        label->setTextFormat(Qt::PlainText); // a sender's text is never markup
        label->setWordWrap(true);
        // A hidden label takes no room in the layout.
        label->setVisible(!content.isEmpty());
        layout->addWidget(label, row, 1);
        return label;
    };
    QLabel *titleLabel = addLabel("title", title, 0);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    addLabel("subtitle", subtitle, 1);
    addLabel("text", text, 2);
    setFixedWidth(320);
}

void NotificationPopup::showAt(int index)
{
    // The height used below is final only after this.
    adjustSize();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // At a height of 80, index 0 sits 16 pixels below the top and index 1 at 16 + 88 = 104.
    move(screen.right() - width() - 16, screen.top() + 16 + index * (height() + 8));
    show();
}

void NotificationPopup::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        Q_EMIT clicked();
        close();
    }
}
