#ifndef KORVANE_TESTS_XMPPAPP_H
#define KORVANE_TESTS_XMPPAPP_H

#include "applicationsession.h"

#include <korvane/korvane.h>

#include <QObject>
#include <QTest>

#include <algorithm>
#include <memory>

namespace XmppTesting {

using namespace Korvane;

// One application's Session and what its signals brought.
class App : public QObject, public ApplicationSession
{
public:
    // The connections are made before the constructor returns, so signals from a registration
    // started later are all recorded. With `this` as the context object, the lambdas are
    // disconnected when the App goes.
    explicit App(const QString &certificate)
        : ApplicationSession(certificate)
    {
        Session *s = session.get();
        connect(s, qOverload<PointToPointMessage>(&Session::received), this, [this](const PointToPointMessage &message) {
            // The receipt goes out before the message is recorded, so a test that waits for
            // `direct` to grow knows that sendReceipt() was already called.
            if (confirm)
                message.sendReceipt();
            direct.append(message);
        });
        connect(s, &Session::pointToPointMessageSent, this, [this](const Acknowledgement &ack) { sent.append(ack); });
        connect(s, &Session::receiptReceived, this, [this](const Receipt &receipt) { receipts.append(receipt); });
        // Each signal adds one inner list, which keeps apart the requests that were cancelled
        // together from those cancelled later.
        connect(s, &Session::messageSendingCancelled, this,
                [this](const QList<RequestId> &ids) { cancelled.append(ids); });
        connect(s, &Session::accountInformationReceived, this,
                [this](const AccountInformation &information) { account.append(information); });
        connect(s, qOverload<ChannelMessage>(&Session::received), this,
                [this](const ChannelMessage &message) { published.append(message); });
        connect(s, &Session::channelMessageSent, this, [this](const Acknowledgement &ack) { acks.append(ack); });
        connect(s, &Session::subscriptionChanged, this, [this](const QString &path, Subscription subscription, bool deleted) {
            // For path "/p", a subscription of value 1 and deleted set, the entry is "/p 1
            // deleted"; without deletion it is "/p 1".
            subscriptions.append(QStringLiteral("%1 %2%3").arg(path).arg(int(subscription)).arg(deleted ? " deleted" : ""));
        });
        // Makes the slot for the signals that carry a path and an acknowledgement. The inner
        // lambda copies `what`, because it outlives this call. An error type of value 0 for "/p"
        // gives "created /p 0".
        const auto outcome = [this](const QString &what) {
            return [this, what](const QString &path, const Acknowledgement &ack) {
                outcomes.append(QStringLiteral("%1 %2 %3").arg(what, path).arg(int(ack.errorType())));
                acks.append(ack);
            };
        };
        connect(s, &Session::channelCreated, this, outcome(QStringLiteral("created")));
        connect(s, &Session::channelDeleted, this, outcome(QStringLiteral("deleted")));
        connect(s, &Session::channelSubscribed, this, outcome(QStringLiteral("subscribed")));
        // This signal has no path, so it can't use `outcome`; its entry has two words, such as
        // "modified 0".
        connect(s, &Session::channelAffiliationsModified, this, [this](const Acknowledgement &ack) {
            outcomes.append(QStringLiteral("modified %1").arg(int(ack.errorType())));
            acks.append(ack);
        });
        connect(s, &Session::channelUnsubscribed, this, outcome(QStringLiteral("unsubscribed")));
        // The acknowledgement is dropped here, as it is for subscribers, affiliations and
        // discovered channels, so `acks` doesn't grow with these replies.
        connect(s, &Session::subscribedChannelsReceived, this,
                [this](const QStringList &paths, const Acknowledgement &) { subscribed.append(paths); });
        connect(s, &Session::channelConfigurationReceived, this,
                [this](const ChannelConfiguration &configuration, const Acknowledgement &ack) {
                    configurations.append(configuration);
                    acks.append(ack);
                });
        connect(s, &Session::channelSubscribersReceived, this,
                [this](const QString &, QList<Subscriber> list, const Acknowledgement &) {
                    // A reply without subscribers still appends an empty list, so a test can tell
                    // an empty answer from none at all.
                    QStringList found;
                    for (Subscriber &subscriber : list)
                        found << subscriber.address().jid().fullJid() + QLatin1Char(' ') + subscriber.address().applicationId();
                    subscribers.append(found);
                });
        connect(s, &Session::channelAffiliationsReceived, this,
                [this](const ChannelAffiliations &value, const Acknowledgement &) {
                    QStringList found;
                    for (const ChannelAffiliation &affiliation : value.affiliations())
                        found << QStringLiteral("%1 %2").arg(affiliation.jid().fullJid()).arg(int(affiliation.affiliation()));
                    affiliations.append(found);
                });
        connect(s, &Session::discoveredChannelsReceived, this, [this](const QList<Channel> &channels, const Acknowledgement &) {
            QStringList found;
            for (const Channel &channel : channels)
                found << QStringLiteral("%1 %2").arg(channel.channelPath()).arg(int(channel.channelType()));
            discovered.append(found);
        });
    }

    bool registered() const
    {
        return std::any_of(states.begin(), states.end(),
                           [](const SessionState &state) { return state.state() == Session::Connected; });
    }
    bool lastStateIs(Session::State state, Session::StateError error) const
    {
        return !states.isEmpty() && states.last().state() == state && states.last().stateError() == error;
    }
    RequestId send(const QString &jid, const QString &application, const QString &text, bool receipt = false,
                   int delaySeconds = 0)
    {
        Address address;
        address.setJid(Jid(jid));
        address.setApplicationId(application);
        PointToPointMessage message;
        message.setToAddress(address);
        message.setPayload(text);
        message.setPayloadType(QStringLiteral("text/plain"));
        message.setTitle(QStringLiteral("Title of ") + text);
        message.setRequestReceipt(receipt);
        message.setMaximumDelay(delaySeconds);
        return session->sendMessage(&message);
    }
    // Sends prefix + n for each n from \a first to \a last - 1 to \a application at \a jid;
    // returns the texts in the order sent.
    QStringList sendNumbered(const QString &jid, const QString &application, const QString &prefix, int first, int last)
    {
        QStringList texts;
        for (int i = first; i < last; ++i) {
            texts << prefix + QString::number(i);
            send(jid, application, texts.last());
        }
        return texts;
    }
    QStringList payloads() const
    {
        QStringList texts;
        for (const PointToPointMessage &message : direct)
            texts << message.payload();
        return texts;
    }

    // Read when a message arrives, so set it before the message that should be confirmed.
    bool confirm = false;
    QList<PointToPointMessage> direct;
    QList<Acknowledgement> sent;
    QList<Receipt> receipts;
    QList<QList<RequestId>> cancelled;
    QList<AccountInformation> account;
    QList<ChannelMessage> published;
    QStringList subscriptions;
    QStringList outcomes;
    // Shared by channel publishing, the path outcomes, affiliation changes and configuration
    // replies. Its indexes therefore needn't match those of `outcomes`; point-to-point
    // acknowledgements go to `sent` instead.
    QList<Acknowledgement> acks;
    QList<QStringList> subscribed;
    QList<QStringList> discovered;
    QList<ChannelConfiguration> configurations;
    QList<QStringList> subscribers;
    QList<QStringList> affiliations;
};

inline const QString AliceApp = QStringLiteral("com.example.alice");
inline const QString BobApp = QStringLiteral("com.example.bob");
inline const QString LaterApp = QStringLiteral("com.example.later");

// The link is up once the engine said so: Connected after the registration, without a later
// lost-link state.
inline bool online(App &app)
{
    // The wait runs the event loop, which lets the state signals in, and gives up after ten
    // seconds. Connected together with another error doesn't count.
    return QTest::qWaitFor([&] { return app.lastStateIs(Session::Connected, Session::NoError); }, 10000);
}

} // namespace XmppTesting

#endif // KORVANE_TESTS_XMPPAPP_H
