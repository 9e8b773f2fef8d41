/*
 * Turns the messages a session delivers into notifications and answers a click with a receipt
 * where one was requested. The session's signals drive it: a connected state subscribes to the
 * channels, and both kinds of received message go to notify(). From there a message goes to the
 * desktop service if one is set, otherwise to a popup in the stack; an id of 0 from the service
 * sends it to a popup after all. Each path keeps a copy of the message, and both end in clicked().
 */
#include "notifier.h"

#include "desktopnotifications.h"
#include "notificationpopup.h"
#include "notificationstack.h"

#include <korvane/korvane.h>

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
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

    // Every change that reports Connected asks for all the channels again, so a reconnection
    // repeats the subscriptions.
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
        // The answer replaces the list, so repeated refreshes add no duplicates; after an error
        // the previous list stays.
        m_channelList->clear();
        m_channelList->addItems(paths);
    });
    connect(session, &Session::subscriptionChanged, this, &Notifier::refreshChannels);
    // received is overloaded by message type, so each overload is named. The empty channel makes
    // titleOf() fall back to the sender's application id.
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
    // A negative time becomes 0, which means no expiry. Notifications already handed out keep the
    // time they were given.
    m_expiry = qMax(0, milliseconds);
}

int Notifier::expiry() const
{
    return m_expiry;
}

void Notifier::setDesktopNotifications(DesktopNotifications *service)
{
    // Drops every connection from the old service to this object; otherwise setting the same
    // service twice would handle each click twice.
    if (m_desktop)
        disconnect(m_desktop, nullptr, this, nullptr);
    m_desktop = service;
    if (!service)
        return;
    connect(service, &DesktopNotifications::clicked, this, [this](uint id) {
        const auto it = m_onDesktop.find(id);
        if (it == m_onDesktop.end())
            return;
        // Copied first, since erase() destroys the stored message. Erased before clicked() runs,
        // so a repeated click signal for the same id finds nothing and sends no second receipt.
        const Message message = it.value();
        m_onDesktop.erase(it);
        clicked(message);
    });
    connect(service, &DesktopNotifications::closed, this, [this](uint id) { m_onDesktop.remove(id); });
}

void Notifier::clicked(const Message &message)
{
    // Without a request sendReceipt() is not called and sent is false; the signal below is emitted
    // either way.
    const bool sent = message.isReceiptRequested() && m_session->sendReceipt(&message);
    Q_EMIT notificationClicked(message.id(), sent);
}

namespace {

// Only a local file is read: fetching a sender's URL would tell the sender that, and when, the
// user looked.
QString iconFileOf(const Message &message)
{
    return message.iconUrl().isLocalFile() ? message.iconUrl().toLocalFile() : QString();
}

QString titleOf(const Message &message, const QString &channel)
{
    if (!message.title().isEmpty())
        return message.title();
    return channel.isEmpty() ? message.fromAddress().applicationId() : channel;
}

// A message whose sender waits for the receipt stays until it is clicked.
bool isUrgent(const Message &message)
{
    return message.isReceiptRequested();
}

} // namespace

void Notifier::notify(const Message &message, const QString &channel)
{
    if (!m_desktop) {
        showPopup(message, channel);
        return;
    }
    const QString body = message.subtitle().isEmpty() ? message.payload()
                                                      : message.subtitle() + QLatin1Char('\n') + message.payload();
    // The message is kept (a copy shares its data) until the user clicks.
    const Message kept = message;
    // The service may answer after the notifier is gone, so the callback holds a guarded pointer
    // and checks it instead of using this.
    const QPointer<Notifier> self(this);
    m_desktop->show(titleOf(message, channel), body, iconFileOf(message), m_expiry, isUrgent(message),
                    [self, kept, channel](uint id) {
                        if (!self)
                            return;
                        if (id != 0)
                            self->m_onDesktop.insert(id, kept);
                        else
                            self->showPopup(kept, channel); // refused by the service: drawn rather than lost
                    });
}

void Notifier::showPopup(const Message &message, const QString &channel)
{
    QPixmap icon;
    if (!iconFileOf(message).isEmpty())
        icon.load(iconFileOf(message));
    // Catches both a message without a local icon file and a file that could not be loaded.
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48);
    auto *popup = new NotificationPopup(titleOf(message, channel), message.subtitle(), message.payload(), icon);
    const Message kept = message;
    connect(popup, &NotificationPopup::clicked, this, [this, kept] { clicked(kept); });
    // Set before add(), which lays out the column and may show the popup at once, starting its
    // expiry.
    popup->setExpiry(m_expiry, isUrgent(message));
    m_stack->add(popup);
}

void Notifier::refreshChannels()
{
    m_session->subscribedChannels();
}
