// Two engine cores in XMPP mode on two accounts of a throw-away prosody, with a Session on each:
// what applications of different accounts see of each other, end to end.
#include "xmpptestserver.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppElement.h>
#include <QXmppMessage.h>
#include <QXmppPubSubIq.h>
#include <QXmppPubSubItem.h>

#include <QDomDocument>

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <signal.h>

using namespace Korvane;

namespace {

const QString Password = QStringLiteral("secret");
const QString AliceApp = QStringLiteral("com.example.alice");
const QString BobApp = QStringLiteral("com.example.bob");
const QString LaterApp = QStringLiteral("com.example.later");

// One application's Session and what its signals brought.
class App : public QObject
{
public:
    explicit App(const QString &certificate)
        : session(std::make_unique<Session>())
    {
        Session *s = session.get();
        connect(s, &Session::authenticationRequired, this,
                [certificate](Authenticator &authenticator) { authenticator.setCertificate(certificate); });
        connect(s, &Session::stateChanged, this, [this](const SessionState &state) { states.append(state); });
        connect(s, qOverload<PointToPointMessage>(&Session::received), this, [this](const PointToPointMessage &message) {
            if (confirm)
                message.sendReceipt();
            direct.append(message);
        });
        connect(s, &Session::pointToPointMessageSent, this, [this](const Acknowledgement &ack) { sent.append(ack); });
        connect(s, &Session::receiptReceived, this, [this](const Receipt &receipt) { receipts.append(receipt); });
        connect(s, &Session::accountInformationReceived, this,
                [this](const AccountInformation &information) { account.append(information); });
        connect(s, qOverload<ChannelMessage>(&Session::received), this,
                [this](const ChannelMessage &message) { published.append(message); });
        connect(s, &Session::channelMessageSent, this, [this](const Acknowledgement &ack) { acks.append(ack); });
        connect(s, &Session::subscriptionChanged, this, [this](const QString &path, Subscription subscription, bool deleted) {
            subscriptions.append(QStringLiteral("%1 %2%3").arg(path).arg(int(subscription)).arg(deleted ? " deleted" : ""));
        });
        const auto outcome = [this](const QString &what) {
            return [this, what](const QString &path, const Acknowledgement &ack) {
                outcomes.append(QStringLiteral("%1 %2 %3").arg(what, path).arg(int(ack.errorType())));
                acks.append(ack);
            };
        };
        connect(s, &Session::channelCreated, this, outcome(QStringLiteral("created")));
        connect(s, &Session::channelDeleted, this, outcome(QStringLiteral("deleted")));
        connect(s, &Session::channelSubscribed, this, outcome(QStringLiteral("subscribed")));
        connect(s, &Session::channelAffiliationsModified, this, [this](const Acknowledgement &ack) {
            outcomes.append(QStringLiteral("modified %1").arg(int(ack.errorType())));
            acks.append(ack);
        });
        connect(s, &Session::channelUnsubscribed, this, outcome(QStringLiteral("unsubscribed")));
        connect(s, &Session::subscribedChannelsReceived, this,
                [this](const QStringList &paths, const Acknowledgement &) { subscribed.append(paths); });
        connect(s, &Session::channelConfigurationReceived, this,
                [this](const ChannelConfiguration &configuration, const Acknowledgement &ack) {
                    configurations.append(configuration);
                    acks.append(ack);
                });
        connect(s, &Session::channelSubscribersReceived, this,
                [this](const QString &, QList<Subscriber> list, const Acknowledgement &) {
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
    RequestId send(const QString &jid, const QString &application, const QString &text, bool receipt = false)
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
        return session->sendMessage(&message);
    }
    QStringList payloads() const
    {
        QStringList texts;
        for (const PointToPointMessage &message : direct)
            texts << message.payload();
        return texts;
    }

    std::unique_ptr<Session> session;
    bool confirm = false;
    QList<SessionState> states;
    QList<PointToPointMessage> direct;
    QList<Acknowledgement> sent;
    QList<Receipt> receipts;
    QList<AccountInformation> account;
    QList<ChannelMessage> published;
    QStringList subscriptions;
    QStringList outcomes;
    QList<Acknowledgement> acks;
    QList<QStringList> subscribed;
    QList<QStringList> discovered;
    QList<ChannelConfiguration> configurations;
    QList<QStringList> subscribers;
    QList<QStringList> affiliations;
};

// One account's engine with its own temporary directory, so that its local socket (and the
// Sessions that connect to it) are its own. Sessions find the engine through TMPDIR when they
// are made, so every Session of a side is made inside in().
class Side
{
public:
    Side(XmppTestServer &server, const QString &user, const QString &password = Password)
    {
        options.setXmppJid(server.jid(user));
        options.setXmppPassword(password);
        options.setXmppServer(QStringLiteral("127.0.0.1"));
        options.setXmppPort(server.port());
        options.setXmppCaFile(server.caFile());
    }

    template<typename F>
    auto in(F f)
    {
        const QByteArray previous = qgetenv("TMPDIR");
        const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", directory.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", directory.path().toLocal8Bit()); // where the socket goes
        auto result = f();
        qputenv("TMPDIR", previous);
        qputenv("XDG_RUNTIME_DIR", previousRuntime);
        return result;
    }

    bool start()
    {
        engine.setOptions(options);
        return in([this] { return engine.start(); });
    }
    std::unique_ptr<App> app(const QString &id)
    {
        const QString certificate = engine.addApplication(id);
        auto app = in([&] { return std::make_unique<App>(certificate); });
        app->session->registerApplication();
        if (!QTest::qWaitFor([&] { return app->registered(); }, 5000))
            qWarning() << id << "did not register";
        return app;
    }

    QTemporaryDir directory;
    LocalEngineOptions options;
    LocalEngine engine;
};

} // namespace

class tst_XmppEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void messagesWithReceiptsBothWays();
    void heldUntilTheApplicationRegisters();
    void serverRestartMidStream();
    void acceptedMessagesOutliveAnEngineRestart();
    void acceptedMessagesOutliveSigkill();
    void wrongPassword();
    void receiptOnlyFromTheDestination();
    void receiptWaitsForTheSender();
    void ordinaryClient_data();
    void ordinaryClient();
    void unknownDestination_data();
    void unknownDestination();
    void channelAcrossAccounts();
    void whitelistChannel();
    void channelOutlivesAbsences();
    void forgedPublisher();
    void zelenginedOptions_data();
    void zelenginedOptions();

private:
    bool online(Side &side, App &app);
    bool startWithChannels();

    std::unique_ptr<XmppTestServer> m_server;
    std::unique_ptr<Side> m_a;
    std::unique_ptr<Side> m_b;
};

void tst_XmppEngine::initTestCase()
{
    m_server.reset(new XmppTestServer({QStringLiteral("alice:secret"), QStringLiteral("bob:secret"),
                                       QStringLiteral("carol:secret"), QStringLiteral("mallory:secret")}));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void tst_XmppEngine::init()
{
    m_a.reset(new Side(*m_server, QStringLiteral("alice")));
    m_b.reset(new Side(*m_server, QStringLiteral("bob")));
}

void tst_XmppEngine::cleanup()
{
    m_a.reset();
    m_b.reset();
}

// The link is up once the engine said so: Connected after the registration, without a later
// lost-link state.
bool tst_XmppEngine::online(Side &, App &app)
{
    return QTest::qWaitFor([&] { return app.lastStateIs(Session::Connected, Session::NoError); }, 10000);
}

// Both engines with their channels on the server's publish-subscribe service.
bool tst_XmppEngine::startWithChannels()
{
    m_a->options.setXmppPubSubService(QStringLiteral("pubsub.localhost"));
    m_b->options.setXmppPubSubService(QStringLiteral("pubsub.localhost"));
    return m_a->start() && m_b->start();
}

void tst_XmppEngine::messagesWithReceiptsBothWays()
{
    QVERIFY(m_a->start());
    QVERIFY(m_b->start());
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob));
    alice->confirm = bob->confirm = true;

    // The account the applications see is the full JID the server bound.
    alice->session->getAccountInformation();
    QTRY_COMPARE(alice->account.size(), 1);
    QCOMPARE(alice->account.at(0).jid().fullJid(), QStringLiteral("alice@localhost/engine"));

    const RequestId toBob = alice->send(QStringLiteral("bob@localhost/engine"), BobApp, QStringLiteral("hello bob"), true);
    QTRY_COMPARE(bob->direct.size(), 1);
    const PointToPointMessage got = bob->direct.at(0);
    QCOMPARE(got.payload(), QStringLiteral("hello bob"));
    QCOMPARE(got.title(), QStringLiteral("Title of hello bob"));
    QCOMPARE(got.fromAddress().jid().fullJid(), QStringLiteral("alice@localhost/engine"));
    QCOMPARE(got.fromAddress().applicationId(), AliceApp);
    QVERIFY(got.isReceiptRequested());
    QTRY_COMPARE(alice->receipts.size(), 1);
    QCOMPARE(alice->receipts.at(0).id(), toBob.id());
    QCOMPARE(alice->receipts.at(0).address().applicationId(), BobApp);
    QCOMPARE(alice->sent.size(), 1);
    QCOMPARE(alice->sent.at(0).errorType(), Acknowledgement::NoError);

    // Back to the sender's address as it arrived.
    const RequestId toAlice = bob->send(got.fromAddress().jid().fullJid(), AliceApp, QStringLiteral("hello alice"), true);
    QTRY_COMPARE(alice->direct.size(), 1);
    QCOMPARE(alice->direct.at(0).fromAddress().applicationId(), BobApp);
    QTRY_COMPARE(bob->receipts.size(), 1);
    QCOMPARE(bob->receipts.at(0).id(), toAlice.id());

    // Without a receipt request, no receipt comes back even though the receiver confirms.
    alice->send(QStringLiteral("bob@localhost"), BobApp, QStringLiteral("no receipt"));
    QTRY_COMPARE(bob->direct.size(), 2);
    QTest::qWait(200);
    QCOMPARE(alice->receipts.size(), 1);
}

void tst_XmppEngine::heldUntilTheApplicationRegisters()
{
    QVERIFY(m_a->start());
    QVERIFY(m_b->start());
    m_b->engine.addApplication(LaterApp);
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp); // B's link is up once its first application says so
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob));

    alice->send(QStringLiteral("bob@localhost/engine"), LaterApp, QStringLiteral("for later"));
    QTRY_COMPARE(alice->sent.size(), 1);
    QCOMPARE(alice->sent.at(0).errorType(), Acknowledgement::NoError);
    QTest::qWait(200);

    auto later = m_b->app(LaterApp);
    QTRY_COMPARE(later->payloads(), QStringList{QStringLiteral("for later")});
}

void tst_XmppEngine::serverRestartMidStream()
{
    QVERIFY(m_a->start());
    QVERIFY(m_b->start());
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob));

    QStringList expected;
    for (int i = 0; i < 5; ++i) {
        expected << QStringLiteral("m%1").arg(i);
        alice->send(QStringLiteral("bob@localhost/engine"), BobApp, expected.last());
    }
    m_server->stop();
    // Both sides learn that the service link is down, and stay registered.
    QTRY_VERIFY_WITH_TIMEOUT(alice->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(bob->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    for (int i = 5; i < 10; ++i) {
        expected << QStringLiteral("m%1").arg(i);
        alice->send(QStringLiteral("bob@localhost/engine"), BobApp, expected.last());
    }
    QTRY_COMPARE(alice->sent.size(), 10);
    for (const Acknowledgement &ack : qAsConst(alice->sent))
        QCOMPARE(ack.errorType(), Acknowledgement::NoError);

    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob));
    // Every message arrives, each once, in order.
    QTRY_COMPARE_WITH_TIMEOUT(bob->direct.size(), 10, 15000);
    QTest::qWait(300);
    QCOMPARE(bob->payloads(), expected);
}

// What the engine accepted for another account while the server was down is on disk: a restart
// of the engine before the server is back loses none, and what the server took is not sent again.
void tst_XmppEngine::acceptedMessagesOutliveAnEngineRestart()
{
    for (Side *side : {m_a.get(), m_b.get()})
        side->options.stateDirectory = side->directory.filePath(QStringLiteral("state"));
    QVERIFY(m_a->start());
    QVERIFY(m_b->start());
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob));

    QStringList expected{QStringLiteral("before")};
    alice->send(QStringLiteral("bob@localhost/engine"), BobApp, expected.last(), true);
    QTRY_COMPARE(bob->direct.size(), 1);
    m_server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(alice->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    for (int i = 0; i < 5; ++i) {
        expected << QStringLiteral("m%1").arg(i);
        alice->send(QStringLiteral("bob@localhost/engine"), BobApp, expected.last(), i % 2 == 0);
    }
    QTRY_COMPARE(alice->sent.size(), 6);
    for (const Acknowledgement &ack : qAsConst(alice->sent))
        QCOMPARE(ack.errorType(), Acknowledgement::NoError);

    alice.reset();
    m_a->engine.stop();
    QVERIFY(m_a->start());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(bob->direct.size(), 6, 15000);
    QTest::qWait(300);
    QCOMPARE(bob->payloads(), expected);
    // A receipt asked for before the restart still reaches the sending application.
    const PointToPointMessage confirmed = bob->direct.at(1);
    QVERIFY(bob->session->sendReceipt(&confirmed));
    alice = m_a->app(AliceApp);
    QTRY_COMPARE(alice->receipts.size(), 1);

    // Both engines start again, so neither the sender's store nor the receiver's memory of ids
    // could hide a message that was sent a second time.
    alice.reset();
    bob.reset();
    m_a->engine.stop();
    m_b->engine.stop();
    QVERIFY(m_b->start());
    QVERIFY(m_a->start());
    bob = m_b->app(BobApp);
    alice = m_a->app(AliceApp);
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob));
    alice->send(QStringLiteral("bob@localhost/engine"), BobApp, QStringLiteral("after"));
    QTRY_COMPARE(bob->payloads(), QStringList{QStringLiteral("after")});
    QTest::qWait(300);
    QCOMPARE(bob->payloads(), QStringList{QStringLiteral("after")});
}

// The same promise through the zelengined process, killed without a chance to write anything
// after the acknowledgements.
void tst_XmppEngine::acceptedMessagesOutliveSigkill()
{
    QVERIFY(m_b->start());
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*m_b, *bob));

    Side &a = *m_a; // its directory and environment only: the engine is the process
    const QString registry = a.directory.filePath(QStringLiteral("registry.json"));
    QProcess add;
    add.start(QStringLiteral(ZELENGINED_PATH),
              {QStringLiteral("--registry"), registry, QStringLiteral("--add-application"), AliceApp});
    QVERIFY(add.waitForFinished(10000));
    QCOMPARE(add.exitCode(), 0);
    const QString certificate = QString::fromLatin1(add.readAllStandardOutput()).trimmed();
    const auto startEngine = [&](QProcess &engine) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("TMPDIR"), a.directory.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), a.directory.path());
        engine.setProcessEnvironment(environment);
        engine.setReadChannel(QProcess::StandardError);
        engine.start(QStringLiteral(ZELENGINED_PATH),
                     {QStringLiteral("--registry"), registry, QStringLiteral("--state-dir"),
                      a.directory.filePath(QStringLiteral("state")), QStringLiteral("--xmpp-jid"),
                      QStringLiteral("alice@localhost"), QStringLiteral("--xmpp-password-file"), QStringLiteral("-"),
                      QStringLiteral("--xmpp-server"), QStringLiteral("127.0.0.1:%1").arg(m_server->port()),
                      QStringLiteral("--xmpp-ca"), m_server->caFile()});
        if (!engine.waitForStarted())
            return false;
        engine.write("secret\n");
        engine.closeWriteChannel();
        QByteArray errors;
        return QTest::qWaitFor([&] {
            errors += engine.readAllStandardError();
            return errors.contains("serving");
        }, 10000);
    };

    m_server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(bob->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    QProcess first;
    QVERIFY(startEngine(first));
    auto alice = a.in([&] { return std::make_unique<App>(certificate); });
    alice->session->registerApplication();
    QVERIFY(QTest::qWaitFor([&] { return alice->registered(); }, 10000));
    QStringList expected;
    for (int i = 0; i < 5; ++i) {
        expected << QStringLiteral("k%1").arg(i);
        alice->send(QStringLiteral("bob@localhost/engine"), BobApp, expected.last());
    }
    QTRY_COMPARE(alice->sent.size(), 5);
    for (const Acknowledgement &ack : qAsConst(alice->sent))
        QCOMPARE(ack.errorType(), Acknowledgement::NoError);
    ::kill(pid_t(first.processId()), SIGKILL);
    QVERIFY(first.waitForFinished(10000));
    alice.reset();

    QProcess second;
    QVERIFY(startEngine(second));
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(bob->direct.size(), 5, 20000);
    QTest::qWait(300);
    QCOMPARE(bob->payloads(), expected);
    second.terminate();
    QVERIFY(second.waitForFinished(5000));
}

void tst_XmppEngine::wrongPassword()
{
    Side wrong(*m_server, QStringLiteral("alice"), QStringLiteral("not the password"));
    QVERIFY(wrong.start());
    auto app = wrong.app(AliceApp);
    QTRY_VERIFY_WITH_TIMEOUT(app->lastStateIs(Session::ConnectionState3, Session::ConnectionError9), 10000);
    const int states = app->states.size();
    QTest::qWait(500);
    QCOMPARE(app->states.size(), states);
}

// A receipt names the message it confirms by the id the destination saw; a third account that
// learnt the id cannot confirm the delivery in its place.
void tst_XmppEngine::receiptOnlyFromTheDestination()
{
    m_a->options.setXmppDefaultApplication(AliceApp); // takes the marker below
    QVERIFY(m_a->start());
    auto alice = m_a->app(AliceApp);
    QVERIFY(online(*m_a, *alice));
    auto client = [this](const QString &user, const QString &resource) {
        auto person = std::make_unique<QXmppClient>();
        QSignalSpy connected(person.get(), &QXmppClient::connected);
        person->connectToServer(m_server->clientConfiguration(user, Password, resource));
        return connected.wait(10000) ? std::move(person) : nullptr;
    };
    const auto carol = client(QStringLiteral("carol"), QStringLiteral("phone"));
    const auto mallory = client(QStringLiteral("mallory"), QStringLiteral("laptop"));
    QVERIFY(carol && mallory);
    QStringList arrivedIds;
    connect(carol.get(), &QXmppClient::messageReceived, this, [&](const QXmppMessage &message) {
        if (message.isReceiptRequested())
            arrivedIds << message.id();
    });

    const RequestId id = alice->send(QStringLiteral("carol@localhost/phone"), QStringLiteral("com.example.phone"),
                                     QStringLiteral("for carol"), true);
    QTRY_COMPARE(arrivedIds.size(), 1);
    const auto receipt = [&](const QString &from) {
        QXmppMessage message(from, QStringLiteral("alice@localhost/engine"));
        message.setReceiptId(arrivedIds.first());
        return message;
    };
    QVERIFY(mallory->sendPacket(receipt(QStringLiteral("mallory@localhost/laptop"))));
    // A plain message behind it on the same stream proves that the engine handled it.
    QXmppMessage marker(QStringLiteral("mallory@localhost/laptop"), QStringLiteral("alice@localhost/engine"),
                        QStringLiteral("marker"));
    marker.setType(QXmppMessage::Chat);
    QVERIFY(mallory->sendPacket(marker));
    QTRY_COMPARE(alice->payloads(), QStringList{QStringLiteral("marker")});
    QCOMPARE(alice->receipts.size(), 0);
    QVERIFY(carol->sendPacket(receipt(QStringLiteral("carol@localhost/phone"))));
    QTRY_COMPARE(alice->receipts.size(), 1);
    QCOMPARE(alice->receipts.at(0).id(), id.id());
    QCOMPARE(alice->receipts.at(0).address().jid().fullJid(), QStringLiteral("carol@localhost/phone"));
}

// A receipt that comes back while the sending application is away waits for its next session.
void tst_XmppEngine::receiptWaitsForTheSender()
{
    QVERIFY(m_a->start());
    QVERIFY(m_b->start());
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob));
    const RequestId id = alice->send(QStringLiteral("bob@localhost/engine"), BobApp, QStringLiteral("later"), true);
    QTRY_COMPARE(bob->direct.size(), 1);
    alice.reset();
    QTRY_COMPARE(m_a->engine.registeredCount(), 0);

    const PointToPointMessage kept = bob->direct.at(0);
    QVERIFY(bob->session->sendReceipt(&kept));
    alice = m_a->app(AliceApp);
    QTRY_COMPARE(alice->receipts.size(), 1);
    QCOMPARE(alice->receipts.at(0).id(), id.id());
    QCOMPARE(alice->receipts.at(0).address().applicationId(), BobApp);
}

void tst_XmppEngine::ordinaryClient_data()
{
    QTest::addColumn<bool>("withDefaultApplication");
    QTest::addRow("to the default application") << true;
    QTest::addRow("dropped without one") << false;
}

void tst_XmppEngine::ordinaryClient()
{
    QFETCH(bool, withDefaultApplication);
    if (withDefaultApplication)
        m_b->options.setXmppDefaultApplication(BobApp);
    QVERIFY(m_b->start());
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*m_b, *bob));

    QXmppClient person;
    const QXmppConfiguration config = m_server->clientConfiguration(QStringLiteral("carol"), Password,
                                                                    QStringLiteral("phone"));
    QSignalSpy connected(&person, &QXmppClient::connected);
    person.connectToServer(config);
    QVERIFY(connected.wait(10000));
    QXmppMessage message(QString(), QStringLiteral("bob@localhost/engine"), QStringLiteral("hi, it's carol"));
    message.setType(QXmppMessage::Chat);
    QVERIFY(person.sendPacket(message));

    if (withDefaultApplication) {
        QTRY_COMPARE(bob->direct.size(), 1);
        QCOMPARE(bob->direct.at(0).payload(), QStringLiteral("hi, it's carol"));
        QCOMPARE(bob->direct.at(0).fromAddress().jid().fullJid(), QStringLiteral("carol@localhost/phone"));
        QCOMPARE(bob->direct.at(0).fromAddress().applicationId(), QString());
    } else {
        QTest::qWait(500);
        QCOMPARE(bob->direct.size(), 0);
    }
}

void tst_XmppEngine::unknownDestination_data()
{
    QTest::addColumn<QString>("jid");
    QTest::addColumn<QString>("application");
    QTest::addRow("account the server does not know") << QStringLiteral("nobody@localhost/engine") << BobApp;
    QTest::addRow("application the other engine does not know")
        << QStringLiteral("bob@localhost/engine") << QStringLiteral("com.example.nobody");
}

void tst_XmppEngine::unknownDestination()
{
    QFETCH(QString, jid);
    QFETCH(QString, application);
    QVERIFY(m_a->start());
    QVERIFY(m_b->start());
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob));
    const RequestId id = alice->send(jid, application, QStringLiteral("anyone?"));
    // Accepted first; the refusal of the server or of the other engine arrives as the time-out
    // of that request.
    QTRY_COMPARE(alice->sent.size(), 2);
    QCOMPARE(alice->sent.at(0).errorType(), Acknowledgement::NoError);
    QCOMPARE(alice->sent.at(1).id(), id.id());
    QCOMPARE(alice->sent.at(1).errorType(), Acknowledgement::Timeout);
    QCOMPARE(bob->direct.size(), 0);
}

void tst_XmppEngine::channelAcrossAccounts()
{
    QVERIFY(startWithChannels());
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    auto bob2 = m_b->app(LaterApp);
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob) && online(*m_b, *bob2));
    const QString path = QStringLiteral("/demo/news");

    ChannelConfiguration configuration;
    configuration.setTitle(QStringLiteral("News"));
    configuration.setDescription(QStringLiteral("Alice's news"));
    configuration.setPublisherAccessModel(ChannelConfiguration::AccessModel2);
    alice->session->createChannel(path, &configuration);
    QTRY_COMPARE(alice->outcomes, QStringList{QStringLiteral("created /demo/news 0")});
    // The configuration reads back from the server, for the owner.
    alice->session->channelConfiguration(path);
    QTRY_COMPARE(alice->configurations.size(), 1);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    QCOMPARE(alice->configurations.at(0).title(), QStringLiteral("News"));
    QCOMPARE(alice->configurations.at(0).description(), QStringLiteral("Alice's news"));
    QCOMPARE(alice->configurations.at(0).subscriberAccessModel(), ChannelConfiguration::AccessModel0);
    QCOMPARE(alice->configurations.at(0).publisherAccessModel(), ChannelConfiguration::AccessModel2);
    // The node is the server's: creating it again on the other account conflicts.
    bob->session->createChannel(path);
    QTRY_COMPARE(bob->outcomes.size(), 1);
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::ServerError);

    // Two applications of one account: one server subscription, both get every event.
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions, QStringList{path + QStringLiteral(" 1")});
    bob2->session->subscribeChannel(path);
    QTRY_COMPARE(bob2->subscriptions, QStringList{path + QStringLiteral(" 1")});
    QCOMPARE(bob->outcomes.last(), QStringLiteral("subscribed /demo/news 0"));
    bob->session->subscribedChannels();
    QTRY_COMPARE(bob->subscribed, QList<QStringList>{QStringList{path}});
    // The owner's lists come from the server, which keeps them per account.
    alice->session->channelSubscribers(path);
    QTRY_COMPARE(alice->subscribers, QList<QStringList>{QStringList{QStringLiteral("bob@localhost ")}});
    alice->session->channelAffiliations(path);
    QTRY_COMPARE(alice->affiliations,
                 QList<QStringList>{QStringList{QStringLiteral("alice@localhost %1").arg(int(ChannelAffiliation::Owner))}});

    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("Extra!"));
    news.setTitle(QStringLiteral("Headline"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 1);
    QTRY_COMPARE(bob2->published.size(), 1);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    const ChannelMessage got = bob->published.at(0);
    QCOMPARE(got.channelPath(), path);
    QCOMPARE(got.payload(), QStringLiteral("Extra!"));
    QCOMPARE(got.title(), QStringLiteral("Headline"));
    QCOMPARE(got.fromAddress().applicationId(), AliceApp);
    QCOMPARE(got.fromAddress().jid().fullJid(), QStringLiteral("alice@localhost/engine"));
    QCOMPARE(alice->published.size(), 0); // alice's account did not subscribe

    // The tree is made of the paths of the server's flat nodes.
    bob->session->discoverChannels(QStringLiteral("/"));
    bob->session->discoverChannels(QStringLiteral("/demo"));
    QTRY_COMPARE(bob->discovered.size(), 2);
    QCOMPARE(bob->discovered.at(0), QStringList{QStringLiteral("/demo %1").arg(int(Channel::Collection))});
    QCOMPARE(bob->discovered.at(1), QStringList{QStringLiteral("/demo/news %1").arg(int(Channel::Leaf))});

    // One application leaves; the account stays subscribed for the other.
    bob2->session->unsubscribeChannel(path);
    QTRY_COMPARE(bob2->subscriptions.size(), 2);
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 2);
    QCOMPARE(bob2->published.size(), 1);

    // A channel the server does not have: its error passes through.
    bob->session->subscribeChannel(QStringLiteral("/no/such"));
    QTRY_COMPARE(bob->outcomes.size(), 3);
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::ServerError);

    alice->session->deleteChannel(path);
    QTRY_COMPARE(alice->outcomes.size(), 2);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    QTRY_COMPARE(bob->subscriptions.last(), path + QStringLiteral(" 0 deleted"));
}

void tst_XmppEngine::whitelistChannel()
{
    Side c(*m_server, QStringLiteral("carol"));
    for (Side *side : {m_a.get(), m_b.get(), &c}) {
        side->options.setXmppPubSubService(QStringLiteral("pubsub.localhost"));
        QVERIFY(side->start());
    }
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    auto carol = c.app(LaterApp);
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob) && online(c, *carol));
    const QString path = QStringLiteral("/private");

    // Bob's application is named; the server admits his whole account.
    ChannelConfiguration configuration;
    configuration.setSubscriberAccessModel(ChannelConfiguration::AccessModel1);
    configuration.setSubscribers({QStringLiteral("bob@localhost/") + BobApp});
    alice->session->createChannel(path, &configuration);
    QTRY_COMPARE(alice->outcomes, QStringList{QStringLiteral("created /private 0")});
    bob->session->subscribeChannel(path);
    carol->session->subscribeChannel(path);
    QTRY_COMPARE(bob->outcomes.size(), 1);
    QTRY_COMPARE(carol->outcomes.size(), 1);
    QCOMPARE(bob->acks.last().errorType(), Acknowledgement::NoError);
    QCOMPARE(carol->acks.last().errorType(), Acknowledgement::ServerError);

    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("for members"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 1);

    // A malformed JID is refused by the engine; a member added later may subscribe.
    ChannelAffiliation affiliation;
    affiliation.setJid(Jid(QStringLiteral("not-a-jid")));
    affiliation.setAffiliation(ChannelAffiliation::Member);
    ChannelAffiliations change;
    change.setChannel(path);
    change.setAffiliationList({affiliation});
    alice->session->modifyChannelAffiliations(&change);
    QTRY_COMPARE(alice->outcomes.size(), 2);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::ServerError);
    affiliation.setJid(Jid(QStringLiteral("carol@localhost/") + LaterApp));
    change.setAffiliationList({affiliation});
    alice->session->modifyChannelAffiliations(&change);
    QTRY_COMPARE(alice->outcomes.size(), 3);
    QCOMPARE(alice->outcomes.last(), QStringLiteral("modified 0"));
    carol->session->subscribeChannel(path);
    QTRY_COMPARE(carol->outcomes.size(), 2);
    QCOMPARE(carol->acks.last().errorType(), Acknowledgement::NoError);
    alice->session->sendMessage(&news);
    QTRY_COMPARE(carol->published.size(), 1);
    QCOMPARE(carol->published.at(0).payload(), QStringLiteral("for members"));
}

void tst_XmppEngine::channelOutlivesAbsences()
{
    QVERIFY(startWithChannels());
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob));
    const QString path = QStringLiteral("/lasting");
    alice->session->createChannel(path);
    QTRY_COMPARE(alice->outcomes.size(), 1);
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions.size(), 1);

    // Bob's application is away when Alice publishes: it gets the event when it registers again.
    bob.reset();
    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("while you were away"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(alice->acks.size(), 2);
    QCOMPARE(alice->acks.last().errorType(), Acknowledgement::NoError);
    bob = m_b->app(BobApp);
    QTRY_COMPARE(bob->published.size(), 1);
    QCOMPARE(bob->published.at(0).payload(), QStringLiteral("while you were away"));

    // The server restarts: it keeps the node and the account's subscription.
    m_server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(alice->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob));
    news.setPayload(QStringLiteral("after the restart"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE_WITH_TIMEOUT(bob->published.size(), 2, 10000);
    QCOMPARE(bob->published.at(1).payload(), QStringLiteral("after the restart"));
}

void tst_XmppEngine::forgedPublisher()
{
    QVERIFY(startWithChannels());
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*m_a, *alice) && online(*m_b, *bob));
    const QString path = QStringLiteral("/open");
    ChannelConfiguration configuration;
    configuration.setPublisherAccessModel(ChannelConfiguration::AccessModel0); // anyone may publish
    alice->session->createChannel(path, &configuration);
    QTRY_COMPARE(alice->outcomes.size(), 1);
    bob->session->subscribeChannel(path);
    QTRY_COMPARE(bob->subscriptions.size(), 1);

    // Carol's plain client writes Alice's engine and application into the payload.
    QXmppClient carol;
    QSignalSpy connected(&carol, &QXmppClient::connected);
    carol.connectToServer(m_server->clientConfiguration(QStringLiteral("carol"), Password, QStringLiteral("raw")));
    QVERIFY(connected.wait(10000));
    QDomDocument document;
    QVERIFY(document.setContent(QStringLiteral("<notification xmlns='urn:korvane:notification:0' "
                                               "from-application='%1' publisher='alice@localhost/engine'>forged</notification>")
                                    .arg(AliceApp)));
    QXmppPubSubItem item;
    item.setId(QStringLiteral("forged-1"));
    item.setContents(QXmppElement(document.documentElement()));
    QXmppPubSubIq publish;
    publish.setType(QXmppIq::Set);
    publish.setTo(QStringLiteral("pubsub.localhost"));
    publish.setQueryType(QXmppPubSubIq::PublishQuery);
    publish.setQueryNode(path);
    publish.setItems({item});
    QVERIFY(carol.sendPacket(publish));

    QTRY_COMPARE(bob->published.size(), 1);
    const ChannelMessage got = bob->published.at(0);
    QCOMPARE(got.payload(), QStringLiteral("forged"));
    QCOMPARE(got.fromAddress().jid().fullJid(), QStringLiteral("carol@localhost"));
    QCOMPARE(got.fromAddress().applicationId(), QString());

    // Alice's own publication still names her engine and application.
    ChannelMessage news;
    news.setChannelPath(path);
    news.setPayload(QStringLiteral("genuine"));
    alice->session->sendMessage(&news);
    QTRY_COMPARE(bob->published.size(), 2);
    QCOMPARE(bob->published.at(1).fromAddress().jid().fullJid(), QStringLiteral("alice@localhost/engine"));
    QCOMPARE(bob->published.at(1).fromAddress().applicationId(), AliceApp);
}

void tst_XmppEngine::zelenginedOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("standardInput");
    QTest::addColumn<int>("exitCode");       // -1: keeps serving
    QTest::addColumn<QString>("errorLine"); // a part of what it says on standard error

    const QString server = QStringLiteral("127.0.0.1:%1").arg(m_server->port());
    const QStringList xmpp{QStringLiteral("--xmpp-jid"), QStringLiteral("alice@localhost"),
                           QStringLiteral("--xmpp-password-file"), QStringLiteral("-"),
                           QStringLiteral("--xmpp-server"), server,
                           QStringLiteral("--xmpp-ca"), m_server->caFile()};
    QTest::addRow("online, password from standard input")
        << xmpp << QByteArray("secret\n") << -1 << QStringLiteral("serving");
    QTest::addRow("wrong password")
        << xmpp << QByteArray("wrong\n") << -1 << QStringLiteral("refused the login of alice@localhost");
    QTest::addRow("empty password") << xmpp << QByteArray("\n") << 2 << QStringLiteral("no XMPP password");
    QTest::addRow("no password file")
        << QStringList{QStringLiteral("--xmpp-jid"), QStringLiteral("alice@localhost")} << QByteArray() << 2
        << QStringLiteral("needs --xmpp-password-file");
    QTest::addRow("XMPP option without the JID")
        << QStringList{QStringLiteral("--xmpp-server"), server} << QByteArray() << 2 << QStringLiteral("needs --xmpp-jid");
    QTest::addRow("JID with a resource")
        << QStringList{QStringLiteral("--xmpp-jid"), QStringLiteral("alice@localhost/x"),
                       QStringLiteral("--xmpp-password-file"), QStringLiteral("-")}
        << QByteArray("secret\n") << 2 << QStringLiteral("wants user@domain");
    QTest::addRow("bad port")
        << QStringList{QStringLiteral("--xmpp-jid"), QStringLiteral("alice@localhost"),
                       QStringLiteral("--xmpp-password-file"), QStringLiteral("-"),
                       QStringLiteral("--xmpp-server"), QStringLiteral("host:99999")}
        << QByteArray("secret\n") << 2 << QStringLiteral("wants host or host:port");
    QTest::addRow("plain text to a remote host")
        << QStringList{QStringLiteral("--xmpp-jid"), QStringLiteral("alice@localhost"),
                       QStringLiteral("--xmpp-password-file"), QStringLiteral("-"),
                       QStringLiteral("--xmpp-server"), QStringLiteral("192.0.2.1"),
                       QStringLiteral("--xmpp-plain-text")}
        << QByteArray("secret\n") << 1 << QStringLiteral("loopback address only");
}

void tst_XmppEngine::zelenginedOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, standardInput);
    QFETCH(int, exitCode);
    QFETCH(QString, errorLine);

    QTemporaryDir directory;
    QProcess engine;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), directory.path());
    engine.setProcessEnvironment(environment);
    engine.start(QStringLiteral(ZELENGINED_PATH),
                 QStringList{QStringLiteral("--registry"), directory.filePath(QStringLiteral("registry.json")),
                             QStringLiteral("--state-dir"), directory.filePath(QStringLiteral("state"))}
                     + arguments);
    QVERIFY(engine.waitForStarted());
    engine.write(standardInput);
    engine.closeWriteChannel();
    QByteArray errors;
    const bool said = QTest::qWaitFor([&] {
        errors += engine.readAllStandardError();
        return errors.contains(errorLine.toUtf8());
    }, 10000);
    if (exitCode < 0) {
        QVERIFY2(said, errors.constData());
        QCOMPARE(engine.state(), QProcess::Running);
        engine.terminate();
        QVERIFY(engine.waitForFinished(5000));
        QCOMPARE(engine.exitCode(), 0);
    } else {
        QVERIFY(engine.state() == QProcess::NotRunning || engine.waitForFinished(5000));
        errors += engine.readAllStandardError();
        QVERIFY2(errors.contains(errorLine.toUtf8()), errors.constData());
        QCOMPARE(engine.exitCode(), exitCode);
    }
}

QTEST_GUILESS_MAIN(tst_XmppEngine)
#include "tst_xmppengine.moc"
