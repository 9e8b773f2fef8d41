/*
 * Prints the session's incoming messages, receipts and subscription changes through the client's
 * output, each as a JSON object with a text form. Both kinds of message meet in received(), which
 * also answers receipt requests and marks messages consumed. The flags are read when an event
 * arrives, so a setter affects the events that follow it.
 */
#include "eventprinter.h"

#include "client.h"
#include "valueformatter.h"

#include <korvane/channelmessage.h>
#include <korvane/pointtopointmessage.h>
#include <korvane/receipt.h>
#include <korvane/session.h>

using namespace Korvane;

// Only a reference to the client is kept, so the client must outlive the printer and must already
// have its session here.
EventPrinter::EventPrinter(Client &client)
    : m_client(client)
{
    Session *session = client.session();
    connect(session, qOverload<PointToPointMessage>(&Session::received), this,
            [this](const PointToPointMessage &message) { received(message, QString()); });
    connect(session, qOverload<ChannelMessage>(&Session::received), this,
            [this](const ChannelMessage &message) { received(message, message.channelPath()); });
    connect(session, &Session::receiptReceived, this, [this](const Receipt &receipt) {
        // addOwnRequest() has to be called before the receipt arrives; otherwise it is dropped
        // here for good.
        if (m_client.isFinished() || (m_ownOnly && !m_ownRequests.contains(receipt.id())))
            return;
        m_client.output().print(
            QStringLiteral("receipt"),
            {{QStringLiteral("id"), receipt.id()}, {QStringLiteral("address"), ValueFormatter::toJson(receipt.address())}},
            QStringLiteral("receipt %1 from %2").arg(receipt.id(), ValueFormatter::toText(receipt.address())));
        Q_EMIT printed(false);
    });
    connect(session, &Session::subscriptionChanged, this,
            [this](const QString &path, Subscription subscription, bool channelDeleted) {
                // A subscription change carries no request id to compare, so own-only mode drops
                // them all.
                if (m_client.isFinished() || m_ownOnly)
                    return;
                const QString name = ValueFormatter::subscriptionName(subscription);
                m_client.output().print(QStringLiteral("subscription"),
                                        {{QStringLiteral("path"), path},
                                         {QStringLiteral("subscription"), name},
                                         {QStringLiteral("channelDeleted"), channelDeleted}},
                                        channelDeleted ? QStringLiteral("channel %1 deleted").arg(path)
                                                       : QStringLiteral("subscription %1: %2").arg(path, name));
                Q_EMIT printed(false);
            });
}

void EventPrinter::received(const Message &message, const QString &channel)
{
    if (m_client.isFinished() || m_ownOnly)
        return;
    QJsonObject json = ValueFormatter::toJson(message);
    QString text;
    const QString attributes = ValueFormatter::attributesText(message);
    const QString suffix = attributes.isEmpty() ? QString() : QStringLiteral(" [%1]").arg(attributes);
    // The null string passed for point-to-point messages is the mark tested here, not mere
    // emptiness.
    if (channel.isNull()) {
        // One arg() call with several strings fills all places in a single pass, so a "%1" inside
        // the payload stays as it is.
        text = QStringLiteral("message %1 from %2: %3%4")
                   .arg(message.id(), ValueFormatter::toText(message.fromAddress()), message.payload(), suffix);
    } else {
        json.insert(QStringLiteral("channel"), channel);
        text = QStringLiteral("channel message %1 on %2 from %3: %4%5")
                   .arg(message.id(), channel, ValueFormatter::toText(message.fromAddress()), message.payload(), suffix);
    }
    m_client.output().print(channel.isNull() ? QStringLiteral("message") : QStringLiteral("channel-message"), json, text);
    // Only inside this slot, on the copy the library handed out, does sendReceipt() reach it.
    if (m_sendReceipts && message.isReceiptRequested())
        message.sendReceipt();
    if (m_consume)
        m_client.session()->markConsumed({message.id()});
    // Emitted last because a connected slot may end the run, as ListenCommand does on reaching its
    // count; the receipt and the consumed mark are requested before that.
    Q_EMIT printed(true);
}
