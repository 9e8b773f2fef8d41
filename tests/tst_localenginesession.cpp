// Two applications, each with its own Session and certificate, against the engine core running
// in-process: what each side sees of the engine's work, end to end.

#include "applicationsession.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace Korvane;

namespace {

// The ids double as keys of m_certificates and return inside the literal JIDs and channel paths
// that the tests expect. Changing one means changing those texts too.
const QString Alice = QStringLiteral("com.example.alice");
const QString Bob = QStringLiteral("com.example.bob");
// Both applications belong to this one account. addressOf() uses it for every address and tells
// applications apart by their id alone, while channel affiliations show the id in place of
// "engine" after the slash.
const QString AccountJid = QStringLiteral("user@localhost.localdomain/engine");

// One application: its Session, its certificate and everything its signals brought.
class App : public QObject, public ApplicationSession
{
public:
    // The base class has already made the session when this body runs, so every slot is in place
    // before a test registers. The class needs no Q_OBJECT, because it declares no signals or
    // slots and connects lambdas, with itself as their context object.
    explicit App(const QString &certificate)
        : ApplicationSession(certificate)
    {
        Session *s = session.get();
        // received is overloaded for direct and channel messages. qOverload picks one by its
        // argument type; a plain &Session::received would be ambiguous.
        connect(s, qOverload<PointToPointMessage>(&Session::received), this, [this](const PointToPointMessage &message) {
            // The receipt goes out from inside the slot, so a test has to set the flag before the
            // message can arrive.
            if (confirmReceived)
                message.sendReceipt();
            direct.append(message);
        });
        connect(s, qOverload<ChannelMessage>(&Session::received), this,
                [this](const ChannelMessage &message) { published.append(message); });
        // Acknowledgements of direct and of channel messages share one list, in order of arrival.
        // One message can add two entries, as undeliverableMessageTimesOut() shows.
        connect(s, &Session::pointToPointMessageSent, this, [this](const Acknowledgement &ack) { sent.append(ack); });
        connect(s, &Session::channelMessageSent, this, [this](const Acknowledgement &ack) { sent.append(ack); });
        connect(s, &Session::receiptReceived, this, [this](const Receipt &receipt) { receipts.append(receipt); });
        connect(s, &Session::messageSendingCancelled, this,
                [this](const QList<RequestId> &ids) { cancelled.append(ids); });
        connect(s, &Session::accountInformationReceived, this,
                [this](const AccountInformation &information) { account.append(information); });
        // Each change becomes one text, so that a test can compare whole lists: the path, the
        // number of the Subscription value and, for a removed channel, a last word. Deleting a
        // channel a subscriber still had gives "<path> 0 deleted".
        connect(s, &Session::subscriptionChanged, this, [this](const QString &path, Subscription subscription, bool deleted) {
            subscriptions.append(QStringLiteral("%1 %2%3").arg(path).arg(int(subscription)).arg(deleted ? " deleted" : ""));
        });
        // Makes a slot for one kind of request. The name is captured by copy, since the slot
        // outlives this constructor, and each call adds one text to outcomes and one
        // acknowledgement to acks. A created channel "/a/b" is noted as "created /a/b".
        const auto outcome = [this](const QString &what) {
            return [this, what](const QString &path, const Acknowledgement &ack) {
                outcomes.append(QStringLiteral("%1 %2").arg(what, path));
                acks.append(ack);
            };
        };
        connect(s, &Session::channelCreated, this, outcome(QStringLiteral("created")));
        connect(s, &Session::channelDeleted, this, outcome(QStringLiteral("deleted")));
        connect(s, &Session::channelSubscribed, this, outcome(QStringLiteral("subscribed")));
        connect(s, &Session::channelUnsubscribed, this, outcome(QStringLiteral("unsubscribed")));
        // This signal carries no path, so the note is the bare word.
        connect(s, &Session::channelAffiliationsModified, this, [this](const Acknowledgement &ack) {
            outcomes.append(QStringLiteral("modified"));
            acks.append(ack);
        });
        // Adds to acks without adding to outcomes. After a configuration has been read, the same
        // index in the two lists no longer means the same request.
        connect(s, &Session::channelConfigurationReceived, this,
                [this](const ChannelConfiguration &configuration, const Acknowledgement &ack) {
                    configurations.append(configuration);
                    acks.append(ack);
                });
        connect(s, &Session::channelAffiliationsReceived, this,
                [this](const ChannelAffiliations &value, const Acknowledgement &) { affiliations.append(value); });
        connect(s, &Session::discoveredChannelsReceived, this,
                [this](const QList<Channel> &channels, const Acknowledgement &) { discovered.append(channels); });
        // The path and the acknowledgement are dropped here. A test that needs them puts its own
        // QSignalSpy on the signal, as requestsInFlightFailWhenTheLinkDrops() does.
        connect(s, &Session::channelSubscribersReceived, this,
                [this](const QString &, const QList<Subscriber> &list, const Acknowledgement &) {
                    subscribers.append(list);
                });
        connect(s, &Session::subscribedChannelsReceived, this,
                [this](const QStringList &paths, const Acknowledgement &) { subscribed.append(paths); });
    }

    // Off by default: received messages are then recorded without sending a receipt.
    bool confirmReceived = false;
    QList<PointToPointMessage> direct;
    QList<ChannelMessage> published;
    QList<Acknowledgement> sent;
    QList<Receipt> receipts;
    // One inner list for each signal, so a test can tell how many answers came and which ids each
    // of them named.
    QList<QList<RequestId>> cancelled;
    QList<AccountInformation> account;
    QStringList subscriptions;
    QStringList outcomes;
    QList<Acknowledgement> acks;
    QList<ChannelConfiguration> configurations;
    QList<ChannelAffiliations> affiliations;
    QList<QList<Channel>> discovered;
    QList<QList<Subscriber>> subscribers;
    QList<QStringList> subscribed;
};

Address addressOf(const QString &application)
{
    Address address;
    address.setJid(Jid(AccountJid));
    address.setApplicationId(application);
    return address;
}

// Leaves delay, title and receipt request at their defaults. Tests that need them set them on the
// returned message before sending it.
PointToPointMessage messageTo(const QString &application, const QString &text)
{
    PointToPointMessage message;
    message.setToAddress(addressOf(application));
    message.setPayload(text);
    message.setPayloadType(QStringLiteral("text/plain"));
    return message;
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function or data row, so every test
// starts with a running engine of its own and no registered application. The App objects are
// locals of the tests and are gone before cleanup() destroys the engine.
class TestLocalEngineSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void registerAndReadAccount();
    void refusedCertificate();
    void pointToPointWithReceipt();
    void messageToApplicationThatConnectsLater();
    void delayedMessageCancelled();
    void undeliverableMessageTimesOut();
    void channelFromCreationToDeletion();
    void nonOwnerIsRefused();
    void certificateDemandAnswered();
    void malformedClientDoesNotDisturbOthers();
    void engineStartsAfterTheSession_data();
    void engineStartsAfterTheSession();
    void requestsInFlightFailWhenTheLinkDrops();
    void sessionDeletedByAFailedRequest();

private:
    void startEngine(const LocalEngineOptions &options = LocalEngineOptions());
    // Gives null when the registration fails. Callers check the pointer with QVERIFY before they
    // use it, because a check in here could not end their test.
    std::unique_ptr<App> registeredApp(const QString &application);

    std::unique_ptr<LocalEngine> m_engine;
    // The certificates issued by the engine in m_engine, by application id. startEngine() replaces
    // them together with the engine.
    QHash<QString, QString> m_certificates;
};

void TestLocalEngineSession::init()
{
    startEngine();
}

void TestLocalEngineSession::cleanup()
{
    m_engine.reset();
}

void TestLocalEngineSession::startEngine(const LocalEngineOptions &options)
{
    // A test with its own options calls this while the engine from init() is still running.
    // Destroying that one first means the two never exist side by side.
    m_engine.reset();
    m_engine = std::make_unique<LocalEngine>(options);
    // insert() overwrites the entry of an earlier engine, so registeredApp() hands out
    // certificates that the current engine issued.
    m_certificates.insert(Alice, m_engine->addApplication(Alice));
    m_certificates.insert(Bob, m_engine->addApplication(Bob));
    // On failure the macro returns from this function alone. When init() made the call, Qt Test
    // then skips the test function.
    QVERIFY2(m_engine->start(), qPrintable(m_engine->errorString()));
}

std::unique_ptr<App> TestLocalEngineSession::registeredApp(const QString &application)
{
    auto app = std::make_unique<App>(m_certificates.value(application));
    // The move is spelled out because a local variable inside a conditional expression is not
    // moved implicitly, and a unique_ptr cannot be copied.
    return app->registerAndWait() ? std::move(app) : nullptr;
}

void TestLocalEngineSession::registerAndReadAccount()
{
    auto alice = registeredApp(Alice);
    QVERIFY(alice);
    QCOMPARE(alice->states.last().stateError(), Session::NoError);
    QCOMPARE(alice->session->state().state(), Session::Connected);

    // The answer comes through a signal. QTRY_COMPARE keeps the event loop turning until the value
    // fits or its time runs out, and the engine needs that loop as well, since it lives in the
    // same process.
    alice->session->getAccountInformation();
    QTRY_COMPARE(alice->account.size(), 1);
    QCOMPARE(alice->account.at(0).jid().fullJid(), AccountJid);
    // The path is built from the JID without its resource and the application id. It ends in a
    // slash, so other tests append a channel name directly.
    QCOMPARE(alice->account.at(0).channelPath(), QStringLiteral("/user@localhost.localdomain/apps/com.example.alice/"));
}

void TestLocalEngineSession::refusedCertificate()
{
    // This text was not issued by addApplication(), so the engine cannot match it to an
    // application. The refusal has to show on both sides: as a state with its error here, and as
    // no registration in the engine.
    App stranger(QStringLiteral("not a certificate of this engine"));
    QVERIFY(!stranger.registerAndWait());
    QCOMPARE(stranger.states.last().state(), Session::Disconnected);
    QCOMPARE(stranger.states.last().stateError(), Session::ConnectionError3);
    QCOMPARE(m_engine->registeredCount(), 0);
}

void TestLocalEngineSession::pointToPointWithReceipt()
{
    auto alice = registeredApp(Alice);
    auto bob = registeredApp(Bob);
    QVERIFY(alice && bob);
    // Has to be set before Alice sends, because the slot decides about the receipt at the moment
    // the message arrives.
    bob->confirmReceived = true;

    PointToPointMessage message = messageTo(Bob, QStringLiteral("Hello, Bob"));
    message.setRequestReceipt(true);
    message.setTitle(QStringLiteral("Greeting"));
    const RequestId id = alice->session->sendMessage(&message);
    // An empty id would mean that the session did not take the request, as
    // engineStartsAfterTheSession() shows for a session without an engine.
    QVERIFY(!id.id().isEmpty());

    QTRY_COMPARE(bob->direct.size(), 1);
    const PointToPointMessage received = bob->direct.at(0);
    QCOMPARE(received.payload(), QStringLiteral("Hello, Bob"));
    QCOMPARE(received.title(), QStringLiteral("Greeting"));
    // Alice did not set a sender or a timestamp, so both were filled in on the way to Bob.
    QCOMPARE(received.fromAddress().applicationId(), Alice);
    QVERIFY(received.isReceiptRequested());
    QVERIFY(received.timestamp().isValid());

    // Delivery, acknowledgement and receipt are waited for one by one, so the test does not depend
    // on which comes first. The request id ties the last two to the message.
    QTRY_COMPARE(alice->sent.size(), 1);
    QCOMPARE(alice->sent.at(0).id(), id.id());
    QCOMPARE(alice->sent.at(0).errorType(), Acknowledgement::NoError);
    QTRY_COMPARE(alice->receipts.size(), 1);
    QCOMPARE(alice->receipts.at(0).id(), id.id());
    QCOMPARE(alice->receipts.at(0).address().applicationId(), Bob);
}

void TestLocalEngineSession::messageToApplicationThatConnectsLater()
{
    auto alice = registeredApp(Alice);
    QVERIFY(alice);
    const PointToPointMessage message = messageTo(Bob, QStringLiteral("for later"));
    alice->session->sendMessage(&message);
    // The acknowledgement shows that the engine has taken the message while Bob is still absent.
    // Without this wait Bob could register first, and the test would no longer cover a held
    // message. NoError here means accepted, not delivered.
    QTRY_COMPARE(alice->sent.size(), 1);
    QCOMPARE(alice->sent.at(0).errorType(), Acknowledgement::NoError);

    auto bob = registeredApp(Bob);
    QVERIFY(bob);
    QTRY_COMPARE(bob->direct.size(), 1);
    QCOMPARE(bob->direct.at(0).payload(), QStringLiteral("for later"));
}

void TestLocalEngineSession::delayedMessageCancelled()
{
    auto alice = registeredApp(Alice);
    auto bob = registeredApp(Bob);
    QVERIFY(alice && bob);
    PointToPointMessage message = messageTo(Bob, QStringLiteral("never mind"));
    // The delay lets the engine hold the message although Bob is connected, which leaves something
    // to cancel.
    QVERIFY(message.setMaximumDelay(60));
    const RequestId id = alice->session->sendMessage(&message);
    // Waiting for the acknowledgement makes sure the message has reached the engine before the
    // cancellation does.
    QTRY_COMPARE(alice->sent.size(), 1);

    alice->session->cancelMessageSending({id});
    QTRY_COMPARE(alice->cancelled.size(), 1);
    // The answer names the messages that were really taken back, so the id in it proves that the
    // message was still waiting.
    QCOMPARE(alice->cancelled.at(0).size(), 1);
    QCOMPARE(alice->cancelled.at(0).at(0).id(), id.id());

    // A message without delay takes the waiting ones along; the cancelled one is no longer there.
    // A second one proves it: anything still held would have gone out before it.
    const PointToPointMessage now = messageTo(Bob, QStringLiteral("now"));
    alice->session->sendMessage(&now);
    const PointToPointMessage marker = messageTo(Bob, QStringLiteral("marker"));
    alice->session->sendMessage(&marker);
    QTRY_COMPARE(bob->direct.size(), 2);
    QCOMPARE(bob->direct.at(0).payload(), QStringLiteral("now"));
    QCOMPARE(bob->direct.at(1).payload(), QStringLiteral("marker"));
}

void TestLocalEngineSession::undeliverableMessageTimesOut()
{
    LocalEngineOptions options;
    // Has to be short enough to run out while QTRY_COMPARE below is still waiting. Bob has a
    // certificate but no session in this test, so the message stays held until then.
    options.heldMessageTimeToLive = 300;
    startEngine(options);
    auto alice = registeredApp(Alice);
    QVERIFY(alice);
    const PointToPointMessage message = messageTo(Bob, QStringLiteral("anyone?"));
    const RequestId id = alice->session->sendMessage(&message);

    // Accepted first, then reported as timed out once its time-to-live has passed.
    QTRY_COMPARE(alice->sent.size(), 2);
    QCOMPARE(alice->sent.at(0).errorType(), Acknowledgement::NoError);
    QCOMPARE(alice->sent.at(1).errorType(), Acknowledgement::Timeout);
    QCOMPARE(alice->sent.at(1).id(), id.id());
}

// One channel through its whole life. The steps build on each other, and the lists in App are
// never cleared, so the expected sizes and indexes count everything from the start of the test.
void TestLocalEngineSession::channelFromCreationToDeletion()
{
    auto alice = registeredApp(Alice);
    auto bob = registeredApp(Bob);
    QVERIFY(alice && bob);
    alice->session->getAccountInformation();
    QTRY_COMPARE(alice->account.size(), 1);
    // The root is taken from the engine's answer, which keeps the channel inside the area that
    // belongs to Alice.
    const QString root = alice->account.at(0).channelPath();
    const QString path = root + QStringLiteral("news");

    ChannelConfiguration configuration;
    configuration.setTitle(QStringLiteral("News"));
    configuration.setDescription(QStringLiteral("Alice's news"));
    configuration.setSubscribers({Bob});
    configuration.setSubscriberAccessModel(ChannelConfiguration::AccessModel1);
    alice->session->createChannel(path, &configuration);
    QTRY_COMPARE(alice->outcomes, QStringList{QStringLiteral("created ") + path});
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);

    alice->session->channelConfiguration(path);
    QTRY_COMPARE(alice->configurations.size(), 1);
    const ChannelConfiguration read = alice->configurations.at(0);
    QCOMPARE(read.channelPath(), path);
    QCOMPARE(read.title(), QStringLiteral("News"));
    QCOMPARE(read.subscribers(), QStringList{Bob});
    QCOMPARE(read.subscriberAccessModel(), ChannelConfiguration::AccessModel1);
    // The publisher model was not set above, so this is the value a channel gets without one.
    QCOMPARE(read.publisherAccessModel(), ChannelConfiguration::AccessModel0);

    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions, QStringList{path + QStringLiteral(" 1")});
    // Checked without a wait: the outcome must have arrived by the time the subscription change is
    // seen.
    QCOMPARE(bob->outcomes, QStringList{QStringLiteral("subscribed ") + path});

    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("Extra!"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 1);
    QCOMPARE(bob->published.at(0).channelPath(), path);
    QCOMPARE(bob->published.at(0).payload(), QStringLiteral("Extra!"));
    QCOMPARE(bob->published.at(0).fromAddress().applicationId(), Alice);
    QTRY_COMPARE(alice->sent.size(), 1);
    QCOMPARE(alice->sent.at(0).errorType(), Acknowledgement::NoError);

    alice->session->discoverChannels(root);
    QTRY_COMPARE(alice->discovered.size(), 1);
    QCOMPARE(alice->discovered.at(0).size(), 1);
    QCOMPARE(alice->discovered.at(0).at(0).channelPath(), path);
    QCOMPARE(alice->discovered.at(0).at(0).channelType(), Channel::Leaf);

    alice->session->channelAffiliations(path);
    QTRY_COMPARE(alice->affiliations.size(), 1);
    QCOMPARE(alice->affiliations.at(0).channelPath(), path);
    // Turned into texts so that one comparison covers members, values and order. Alice comes first
    // as the creator, and Bob is there because the configuration named him as a subscriber.
    QStringList members;
    for (const ChannelAffiliation &member : alice->affiliations.at(0).affiliations())
        members.append(QStringLiteral("%1 %2").arg(member.jid().fullJid()).arg(int(member.affiliation())));
    // The extra parentheses keep the preprocessor from splitting the braced list at its comma into
    // two macro arguments.
    QCOMPARE(members, (QStringList{QStringLiteral("user@localhost.localdomain/com.example.alice 0"),
                                   QStringLiteral("user@localhost.localdomain/com.example.bob 3")}));

    alice->session->channelSubscribers(path);
    QTRY_COMPARE(alice->subscribers.size(), 1);
    // Alice owns the channel but has not subscribed, so Bob is the one entry.
    QCOMPARE(alice->subscribers.at(0).size(), 1);
    Subscriber subscriber = alice->subscribers.at(0).at(0);
    QCOMPARE(subscriber.address().applicationId(), Bob);
    QCOMPARE(subscriber.subscription(), SubscriptionSubscribed);

    bob->session->subscribedChannels();
    QTRY_COMPARE(bob->subscribed.size(), 1);
    QCOMPARE(bob->subscribed.at(0), QStringList{path});

    bob->session->unsubscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions.size(), 2);
    QCOMPARE(bob->subscriptions.at(1), path + QStringLiteral(" 0"));
    QCOMPARE(bob->outcomes.last(), QStringLiteral("unsubscribed ") + path);

    // Bob subscribes again so that the deletion has a subscriber to tell. His changes then count
    // up to four: subscribed, unsubscribed, subscribed, and removed with the channel.
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions.size(), 3);
    alice->session->deleteChannel(path);
    QTRY_COMPARE(alice->outcomes.last(), QStringLiteral("deleted ") + path);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    QTRY_COMPARE(bob->subscriptions.size(), 4);
    QCOMPARE(bob->subscriptions.at(3), path + QStringLiteral(" 0 deleted"));
}

void TestLocalEngineSession::nonOwnerIsRefused()
{
    auto alice = registeredApp(Alice);
    auto bob = registeredApp(Bob);
    QVERIFY(alice && bob);
    const QString path = QStringLiteral("/alice/only");
    alice->session->createChannel(path);
    // The channel has to exist before Bob tries to change it; otherwise the errors below could
    // have another cause.
    QTRY_COMPARE(alice->outcomes.size(), 1);

    ChannelAffiliation takeover;
    takeover.setJid(Jid(QStringLiteral("user@localhost.localdomain/com.example.bob")));
    takeover.setAffiliation(ChannelAffiliation::Owner);
    ChannelAffiliations change;
    change.setChannel(path);
    change.setAffiliationList({takeover});
    // The order matters: had the engine let Bob make himself owner, the deletion that follows
    // would succeed too. Both requests go out without waiting for an answer.
    bob->session->modifyChannelAffiliations(&change);
    bob->session->deleteChannel(path);
    QTRY_COMPARE(bob->outcomes, (QStringList{QStringLiteral("modified"), QStringLiteral("deleted ") + path}));
    for (const Acknowledgement &ack : qAsConst(bob->acks)) {
        // The refusal has two layers: the acknowledgement says that the server answered with an
        // error, and the error inside says which one.
        QCOMPARE(ack.errorType(), Acknowledgement::ServerError);
        QCOMPARE(ack.serverError().type(), ErrorResponse::Auth);
        QCOMPARE(ack.serverError().condition(), ErrorResponse::Forbidden);
    }
}

void TestLocalEngineSession::certificateDemandAnswered()
{
    auto alice = registeredApp(Alice);
    QVERIFY(alice);
    QCOMPARE(alice->certificateQuestions, 1);

    // The certificate is renewed while Alice runs; she is asked again and answers with it.
    alice->certificate = m_engine->addApplication(Alice);
    // Adding an application that is already registered brings the second question, without any
    // call on the session.
    QTRY_COMPARE(alice->certificateQuestions, 2);
    // Still one: the renewed registration takes the place of the old one instead of standing
    // beside it.
    QCOMPARE(m_engine->registeredCount(), 1);

    // Shows that the session works after the renewal. The round trip also gives a needless state
    // report time to arrive before the states are counted below.
    alice->session->getAccountInformation();
    QTRY_COMPARE(alice->account.size(), 1);
    // Connected again is no change: it is not reported a second time.
    QCOMPARE(alice->states.size(), 1);
    QCOMPARE(alice->states.last().state(), Session::Connected);
}

void TestLocalEngineSession::malformedClientDoesNotDisturbOthers()
{
    auto alice = registeredApp(Alice);
    auto bob = registeredApp(Bob);
    QVERIFY(alice && bob);
    QLocalSocket rogue;
    // The socket name the engine listens on. The bare socket bypasses Session, which would send
    // well-formed frames.
    rogue.connectToServer(QStringLiteral("ZEL_IPC_APP"));
    QVERIFY(rogue.waitForConnected(2000));
    rogue.write(QByteArray(64, '\xff'));
    // The engine has to drop the connection itself, since nothing on this side closes it.
    QTRY_COMPARE(rogue.state(), QLocalSocket::UnconnectedState);

    const PointToPointMessage message = messageTo(Bob, QStringLiteral("still here"));
    alice->session->sendMessage(&message);
    QTRY_COMPARE(bob->direct.size(), 1);
    // The stranger never registered, so the count stays at Alice and Bob.
    QCOMPARE(m_engine->registeredCount(), 2);
}


void TestLocalEngineSession::engineStartsAfterTheSession_data()
{
    QTest::addColumn<bool>("registerWhileDown");

    QTest::addRow("registered while no engine ran") << true;
    QTest::addRow("registers once the engine runs") << false;
}

// No engine when the Session is made (and none started on demand): the link comes up when the
// engine starts, and the session works from then on as if the engine had been there first.
void TestLocalEngineSession::engineStartsAfterTheSession()
{
    QFETCH(bool, registerWhileDown);

    // Removes the running engine from init(). The new one is made but not started, because its
    // certificate is needed before the App is created while nothing may answer yet.
    m_engine.reset();
    auto engine = std::make_unique<LocalEngine>();
    App alice(engine->addApplication(Alice));
    if (registerWhileDown) {
        alice.session->registerApplication();
        // No wait here: the failure has to be reported during the call itself.
        QCOMPARE(alice.states.size(), 1);
        QCOMPARE(alice.states.at(0).stateError(), Session::EngineNotReachable);
        // Other requests are not taken while the link is down, which the empty id tells the
        // caller. The registration above is different: it is kept and sent later.
        QVERIFY(alice.session->subscribeChannel(QStringLiteral("/x")).id().isEmpty());
    }

    // Set up before start(), so that the connection cannot come in unseen.
    QSignalSpy clients(engine.get(), &LocalEngine::clientConnected);
    QVERIFY2(engine->start(), qPrintable(engine->errorString()));
    QVERIFY(clients.wait(5000));
    if (registerWhileDown) {
        // The registration the application made while down went out when the link came up.
        QTRY_COMPARE(alice.states.size(), 2);
    } else {
        // A link that comes up is not reported to an application that has not asked to register.
        QCOMPARE(alice.states.size(), 0);
        alice.session->registerApplication();
        QTRY_COMPARE(alice.states.size(), 1);
    }
    QCOMPARE(alice.states.last().state(), Session::Connected);
    // Even in the row that registers twice over, once in vain and once when the link comes up, the
    // certificate is asked for a single time.
    QCOMPARE(alice.certificateQuestions, 1);

    alice.session->getAccountInformation();
    QTRY_COMPARE(alice.account.size(), 1);
    QCOMPARE(alice.account.at(0).jid().fullJid(), AccountJid);
    QVERIFY(!alice.session->subscribeChannel(alice.account.at(0).channelPath() + QStringLiteral("x")).id().isEmpty());
    // Ends the session with a request still open, while the engine and the lists its slots append
    // to still exist.
    alice.session.reset();
}

// Requests whose reply had not come when the engine stopped are answered by the library, each
// once, through its own outcome signal; the next loss finds none of them left.
void TestLocalEngineSession::requestsInFlightFailWhenTheLinkDrops()
{
    auto alice = registeredApp(Alice);
    QVERIFY(alice);
    alice->session->getAccountInformation();
    QTRY_COMPARE(alice->account.size(), 1);
    const QString path = alice->account.at(0).channelPath() + QStringLiteral("news");
    // Needed beside the slot in App, which keeps the list of subscribers but neither the path nor
    // the acknowledgement.
    QSignalSpy subscribers(alice->session.get(), &Session::channelSubscribersReceived);

    // Made and the engine stopped in one turn of the event loop: no reply can come.
    ChannelConfiguration configuration;
    // A braced list is evaluated from left to right, so the requests are made in the order written
    // and ids holds them in that order.
    const QStringList ids = {
        alice->session->createChannel(path, &configuration).id(),
        alice->session->subscribeChannel(path).id(),
        alice->session->channelSubscribers(path).id(),
        alice->session->unsubscribeChannel(path).id(),
        alice->session->deleteChannel(path).id(),
    };
    m_engine->stop();
    // Five requests but four outcomes, because the request for subscribers answers through the
    // signal that the spy watches.
    QTRY_COMPARE(alice->outcomes.size(), 4);
    QCOMPARE(alice->outcomes, QStringList({QStringLiteral("created ") + path, QStringLiteral("subscribed ") + path,
                                           QStringLiteral("unsubscribed ") + path, QStringLiteral("deleted ") + path}));
    QCOMPARE(subscribers.size(), 1);
    QCOMPARE(subscribers.at(0).at(0).toString(), path);
    QVERIFY(subscribers.at(0).at(1).value<QList<Subscriber>>().isEmpty());
    QStringList acknowledged;
    for (const Acknowledgement &ack : qAsConst(alice->acks)) {
        QCOMPARE(ack.errorType(), Acknowledgement::Timeout);
        acknowledged.append(ack.id());
    }
    const auto subscribersAck = subscribers.at(0).at(2).value<Acknowledgement>();
    QCOMPARE(subscribersAck.errorType(), Acknowledgement::Timeout);
    // acks holds create, subscribe, unsubscribe and delete at 0 to 3. Putting the subscribers
    // request at index 2 restores the order in which the five were made, so one comparison proves
    // that every id came back once.
    acknowledged.insert(2, subscribersAck.id());
    QCOMPARE(acknowledged, ids);
    QCOMPARE(alice->states.last().state(), Session::Disconnected);
    QCOMPARE(alice->states.last().stateError(), Session::EngineNotReachable);

    // Back on a new link and lost again: nothing is reported a second time.
    QVERIFY2(m_engine->start(), qPrintable(m_engine->errorString()));
    // The test does not register again: the session does so by itself once it has a new link.
    QTRY_COMPARE(alice->states.last().state(), Session::Connected);
    const int states = alice->states.size();
    m_engine->stop();
    QTRY_COMPARE(alice->states.size(), states + 2); // the engine's goodbye, then the loss
    QCOMPARE(alice->outcomes.size(), 4);
    QCOMPARE(subscribers.size(), 1);
}

// A slot that destroys the session on the first failed request stops the reporting there.
void TestLocalEngineSession::sessionDeletedByAFailedRequest()
{
    auto alice = registeredApp(Alice);
    QVERIFY(alice);
    alice->session->getAccountInformation();
    QTRY_COMPARE(alice->account.size(), 1);
    const QString path = alice->account.at(0).channelPath() + QStringLiteral("news");
    // Qt calls slots in the order they were connected. The one from App's constructor therefore
    // notes the outcome first, and this one then destroys the session while it is still emitting.
    connect(alice->session.get(), &Session::channelSubscribed, this, [&alice] { alice->session.reset(); });

    alice->session->subscribeChannel(path);
    alice->session->channelSubscribers(path);
    alice->session->unsubscribeChannel(path);
    m_engine->stop();
    QTRY_VERIFY(!alice->session);
    // A report for the unsubscribe request would have added a second entry.
    QCOMPARE(alice->outcomes, QStringList{QStringLiteral("subscribed ") + path});
}

// Runs the tests under a QCoreApplication, whose event loop the sockets need, without any GUI.
QTEST_GUILESS_MAIN(TestLocalEngineSession)
#include "tst_localenginesession.moc"
