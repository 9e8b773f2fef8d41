#include "notifier.h"

#include "notificationpopup.h"
#include "notificationstack.h"

#include <korvane/korvane.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QStyle>
#include <QVBoxLayout>

using namespace Korvane;

Notifier::Notifier(Session *session, const QStringList &channels, QWidget *parent)
    : QWidget(parent)
    , m_session(session)
    , m_channels(channels)
    , m_status(new QLabel(tr("Connecting to the engine..."), this))
    , m_channelList(new QListWidget(this))
    , m_stack(new NotificationStack(this))
{
    setWindowTitle(tr("Korvane notifier"));
    m_status->setObjectName(QStringLiteral("status"));
    m_channelList->setObjectName(QStringLiteral("channels"));
    // An engine's error is long: wrapped, it makes the window taller, never wider.
    m_status->setWordWrap(true);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(new QLabel(tr("Subscribed channels:"), this));
    layout->addWidget(m_channelList);

    connect(session, &Session::stateChanged, this, [this](const SessionState &state) {
        if (state.state() != Session::Connected) {
            m_status->setText(tr("Not connected: %1").arg(state.errorString()));
            return;
        }
        m_status->setText(tr("Connected"));
        for (const QString &channel : qAsConst(m_channels))
            m_session->subscribeChannel(channel);
        refreshChannels();
    });
    connect(session, &Session::channelSubscribed, this, [this](const QString &path, const Acknowledgement &ack) {
        if (ack.isError())
            m_status->setText(tr("Cannot subscribe to %1: %2").arg(path, ack.errorString()));
        refreshChannels();
    });
    connect(session, &Session::subscribedChannelsReceived, this, [this](const QStringList &paths, const Acknowledgement &ack) {
        if (ack.isError())
            return;
        m_channelList->clear();
        m_channelList->addItems(paths);
    });
    connect(session, &Session::subscriptionChanged, this, &Notifier::refreshChannels);
    connect(session, qOverload<PointToPointMessage>(&Session::received), this,
            [this](const PointToPointMessage &message) { notify(message, QString()); });
    connect(session, qOverload<ChannelMessage>(&Session::received), this,
            [this](const ChannelMessage &message) { notify(message, message.channelPath()); });
}

Notifier::~Notifier() = default;

QList<NotificationPopup *> Notifier::notifications() const
{
    return m_stack->notifications();
}

NotificationStack *Notifier::stack() const
{
    return m_stack;
}

void Notifier::setExpiry(int milliseconds)
{
    m_expiry = qMax(0, milliseconds);
}

int Notifier::expiry() const
{
    return m_expiry;
}

void Notifier::notify(const Message &message, const QString &channel)
{
    // Only a local file is read: fetching a sender's URL would tell the sender that, and when,
    // the user looked.
    QPixmap icon;
    if (message.iconUrl().isLocalFile())
        icon.load(message.iconUrl().toLocalFile());
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48);
    QString title = message.title();
    if (title.isEmpty())
        title = channel.isEmpty() ? message.fromAddress().applicationId() : channel;

    auto *popup = new NotificationPopup(title, message.subtitle(), message.payload(), icon);
    // The message is kept (a copy shares its data) until the user clicks.
    const Message kept = message;
    connect(popup, &NotificationPopup::clicked, this, [this, kept] {
        const bool sent = kept.isReceiptRequested() && m_session->sendReceipt(&kept);
        Q_EMIT notificationClicked(kept.id(), sent);
    });
    popup->setExpiry(m_expiry, message.isReceiptRequested());
    m_stack->add(popup);
}

void Notifier::refreshChannels()
{
    m_session->subscribedChannels();
}
