#include "notificationpopup.h"

#include <QGridLayout>
#include <QLayout>
#include <QLabel>
#include <QMouseEvent>

namespace {
constexpr int IconSize = 48;
// A longer text is cut with an ellipsis: the whole of a 5 KiB payload would be taller than a
// screen, and a notification is a glance.
constexpr int LongestText = 400;

QString shortened(const QString &text)
{
    return text.size() <= LongestText ? text : text.left(LongestText - 1) + QChar(0x2026);
}
} // namespace

NotificationPopup::NotificationPopup(const QString &title, const QString &subtitle, const QString &text,
                                     const QPixmap &icon, QWidget *parent)
    : QFrame(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameStyle(QFrame::Box);
    auto *layout = new QGridLayout(this);
    auto *iconLabel = new QLabel(this);
    iconLabel->setObjectName(QStringLiteral("icon"));
    if (!icon.isNull())
        iconLabel->setPixmap(icon.scaled(IconSize, IconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // The icon's column keeps the icon's width; the text takes the rest, with no gap between.
    iconLabel->setFixedSize(IconSize, IconSize);
    iconLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(iconLabel, 0, 0, 3, 1, Qt::AlignTop);
    layout->setColumnStretch(1, 1);
    const auto addLabel = [&](const char *name, const QString &content, int row) {
        auto *label = new QLabel(content, this);
        label->setObjectName(QLatin1String(name));
        label->setTextFormat(Qt::PlainText); // a sender's text is never markup
        label->setWordWrap(true);
        label->setVisible(!content.isEmpty());
        layout->addWidget(label, row, 1, Qt::AlignTop);
        return label;
    };
    QLabel *titleLabel = addLabel("title", title, 0);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    addLabel("subtitle", subtitle, 1);
    addLabel("text", shortened(text), 2);
    layout->setRowStretch(3, 1);
    setFixedWidth(320);

    m_expiry.setSingleShot(true);
    connect(&m_expiry, &QTimer::timeout, this, &QWidget::close);
}

void NotificationPopup::setExpiry(int milliseconds, bool urgent)
{
    m_urgent = urgent;
    m_expiry.setInterval(milliseconds);
}

bool NotificationPopup::isUrgent() const
{
    return m_urgent;
}

void NotificationPopup::fitToContents()
{
    // adjustSize() would take the height the layout wants at its preferred width, not at the
    // frame's fixed one, and cut the wrapped lines.
    layout()->activate();
    resize(width(), qMax(minimumSizeHint().height(), layout()->totalHeightForWidth(width())));
}

void NotificationPopup::showNotification()
{
    if (!m_shown && !m_urgent && m_expiry.interval() > 0)
        m_expiry.start();
    m_shown = true;
    show();
}

bool NotificationPopup::isClosed() const
{
    return m_closed;
}

void NotificationPopup::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        Q_EMIT clicked();
        close();
    }
}

void NotificationPopup::closeEvent(QCloseEvent *event)
{
    QFrame::closeEvent(event);
    if (m_closed)
        return;
    m_closed = true;
    m_expiry.stop();
    Q_EMIT closed();
}
