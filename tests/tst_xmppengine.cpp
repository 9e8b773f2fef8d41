// Two engine cores in XMPP mode on two accounts of a throw-away prosody, with a Session on each:
// what applications of different accounts see of each other, end to end.
#include "engineprocess.h"
#include "xmppstanzas.h"
#include "xmppsidestest.h"
#include "xmpptestserver.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QDateTime>
#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppMessage.h>
#include <QXmppPingIq.h>

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include <signal.h>

using namespace Korvane;
using namespace XmppTesting;

namespace {

// A chat message \a id (empty: a fresh one) to Bob's engine with \a body, in the engine's
// element for BobApp when \a envelope, as a plain XMPP client would write it otherwise.
QXmppMessage toBob(const QString &id, const QString &body, bool envelope = true)
{
    QXmppMessage message(QString(), QStringLiteral("bob@localhost/engine"), body);
    message.setType(QXmppMessage::Chat);
    if (!id.isEmpty())
        message.setId(id);
    if (envelope) {
        RemoteMessage fields;
        fields.senderApplication = QStringLiteral("com.example.phone");
        fields.receiverApplication = BobApp;
        message.setExtensions({XmppStanzas::envelope(fields)});
    }
    return message;
}

// Whether Bob's engine answers a ping of \a client: it handled what \a client sent before.
bool bobsEngineAnswers(QXmppClient &client)
{
    QXmppPingIq ping;
    ping.setTo(QStringLiteral("bob@localhost/engine"));
    bool answered = false;
    const QString id = ping.id();
    const auto connection = QObject::connect(&client, &QXmppClient::iqReceived, &client, [&](const QXmppIq &iq) {
        if (iq.id() == id && iq.type() == QXmppIq::Result)
            answered = true;
    });
    client.sendPacket(ping);
    const bool ok = QTest::qWaitFor([&] { return answered; }, 2000);
    QObject::disconnect(connection);
    return ok;
}

} // namespace

class tst_XmppEngine : public XmppSidesTest
{
    Q_OBJECT

public:
    tst_XmppEngine()
        : XmppSidesTest({QStringLiteral("alice:secret"), QStringLiteral("bob:secret"), QStringLiteral("carol:secret"),
                         QStringLiteral("mallory:secret")})
    {
    }

private Q_SLOTS:
    void messagesWithReceiptsBothWays();
    void heldUntilTheApplicationRegisters();
    void serverRestartMidStream();
    void acceptedMessagesOutliveAnEngineRestart();
    void acceptedMessagesOutliveSigkill();
    void wrongPassword();
    void receiptOnlyFromTheDestination();
    void receiptOfAnEndedSessionIsDropped();
    void ordinaryClient_data();
    void ordinaryClient();
    void unknownDestination_data();
    void unknownDestination();
    void zelenginedOptions_data();
    void zelenginedOptions();

    // Delays, cancellation and what a restart of the sending engine keeps.
    void delayAndCancellationAcrossAccounts();
    void cancelAfterARestartKeepsWhatWasWritten();
    void cancelAndExpiryWhileTheLinkIsDown();
    void receiptAfterTheSenderRestarted();
    void refusalAfterTheSenderRestarted();
    void expiryAtTheReceiverIsReported();
    void burstArrivalsOutliveSigkill();

    // Receipt routes: kept until the message's fate is known, at any count and delay.
    void routesOutliveManyHeldMessages_data();
    void routesOutliveManyHeldMessages();
    void routesCountAgainstTheSendersBound_data();
    void routesCountAgainstTheSendersBound();
    void routeOutlivesAnHourLongDelay();
    void routeWaitsWhatIsLeftAfterARestart_data();
    void routeWaitsWhatIsLeftAfterARestart();

    // Copies of what arrived before: which are delivered again.
    void repeatedIdFromOneAccount_data();
    void repeatedIdFromOneAccount();
    void resendAfterSigkillIsDeliveredOnce();
    void validItemAfterAnInvalidOneWithItsId_data();
    void validItemAfterAnInvalidOneWithItsId();

    // What arrives is what was sent, or it is refused back to its sender.
    void overLimitFieldsAreRefused_data();
    void overLimitFieldsAreRefused();

private:
    bool startEngineProcess(EngineProcess &engine, Side &side, const QString &registry, const QString &account);

    QTemporaryDir m_files;
};

// Starts zelengined for \a account of the test server in \a side's directory (its state below
// it), with the applications of \a registry: the engine of that side is then the process.
bool tst_XmppEngine::startEngineProcess(EngineProcess &engine, Side &side, const QString &registry,
                                        const QString &account)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), side.directory.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), side.directory.path());
    engine.setProcessEnvironment(environment);
    return engine.startServing(
        {QStringLiteral("--registry"), registry, QStringLiteral("--state-dir"),
         side.directory.filePath(QStringLiteral("state")), QStringLiteral("--xmpp-jid"), account,
         QStringLiteral("--xmpp-password-file"), QStringLiteral("-"), QStringLiteral("--xmpp-server"),
         QStringLiteral("127.0.0.1:%1").arg(m_server->port()), QStringLiteral("--xmpp-ca"), m_server->caFile()},
        "secret\n");
}

void tst_XmppEngine::messagesWithReceiptsBothWays()
{
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));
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

    // An address in other case names the same account: the receipt, which comes from the
    // server's spelling of it, still finds its way.
    const RequestId mixedCase = alice->send(QStringLiteral("Bob@LocalHost/engine"), BobApp, QStringLiteral("again"), true);
    QTRY_COMPARE(bob->direct.size(), 2);
    QTRY_COMPARE(alice->receipts.size(), 2);
    QCOMPARE(alice->receipts.at(1).id(), mixedCase.id());

    // Back to the sender's address as it arrived.
    const RequestId toAlice = bob->send(got.fromAddress().jid().fullJid(), AliceApp, QStringLiteral("hello alice"), true);
    QTRY_COMPARE(alice->direct.size(), 1);
    QCOMPARE(alice->direct.at(0).fromAddress().applicationId(), BobApp);
    QTRY_COMPARE(bob->receipts.size(), 1);
    QCOMPARE(bob->receipts.at(0).id(), toAlice.id());

    // Without a receipt request, no receipt comes back even though the receiver confirms.
    alice->send(QStringLiteral("bob@localhost"), BobApp, QStringLiteral("no receipt"));
    QTRY_COMPARE(bob->direct.size(), 3);
    QTest::qWait(200);
    QCOMPARE(alice->receipts.size(), 2);
}

void tst_XmppEngine::heldUntilTheApplicationRegisters()
{
    QVERIFY(m_a->start());
    QVERIFY(m_b->start());
    m_b->engine.addApplication(LaterApp);
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp); // B's link is up once its first application says so
    QVERIFY(online(*alice) && online(*bob));

    alice->send(QStringLiteral("bob@localhost/engine"), LaterApp, QStringLiteral("for later"));
    QTRY_COMPARE(alice->sent.size(), 1);
    QCOMPARE(alice->sent.at(0).errorType(), Acknowledgement::NoError);
    QTest::qWait(200);

    auto later = m_b->app(LaterApp);
    QTRY_COMPARE(later->payloads(), QStringList{QStringLiteral("for later")});
}

void tst_XmppEngine::serverRestartMidStream()
{
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));

    QStringList expected = alice->sendNumbered(QStringLiteral("bob@localhost/engine"), BobApp, QStringLiteral("m"), 0, 5);
    m_server->stop();
    // Both sides learn that the service link is down, and stay registered.
    QTRY_VERIFY_WITH_TIMEOUT(alice->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(bob->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    expected += alice->sendNumbered(QStringLiteral("bob@localhost/engine"), BobApp, QStringLiteral("m"), 5, 10);
    QTRY_COMPARE(alice->sent.size(), 10);
    for (const Acknowledgement &ack : qAsConst(alice->sent))
        QCOMPARE(ack.errorType(), Acknowledgement::NoError);

    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QVERIFY(online(*alice) && online(*bob));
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
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));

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

    // The sending Session stays: it reconnects to the engine's next run, and its outcomes wait for it.
    m_a->engine.stop();
    QTRY_VERIFY(!alice->lastStateIs(Session::Connected, Session::NoError));
    QVERIFY(m_a->start());
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(bob->direct.size(), 6, 15000);
    QTest::qWait(300);
    QCOMPARE(bob->payloads(), expected);
    // A receipt asked for before the restart still reaches the sending session.
    const PointToPointMessage confirmed = bob->direct.at(1);
    QVERIFY(bob->session->sendReceipt(&confirmed));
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
    QVERIFY(online(*alice) && online(*bob));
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
    QVERIFY(online(*bob));

    Side &a = *m_a; // its directory and environment only: the engine is the process
    const QString registry = a.directory.filePath(QStringLiteral("registry.json"));
    const QStringList certificates = EngineProcess::addApplications(registry, {AliceApp});
    QCOMPARE(certificates.size(), 1);
    const QString certificate = certificates.at(0);

    m_server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(bob->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    EngineProcess first;
    QVERIFY(startEngineProcess(first, a, registry, QStringLiteral("alice@localhost")));
    auto alice = a.in([&] { return std::make_unique<App>(certificate); });
    alice->session->registerApplication();
    QVERIFY(QTest::qWaitFor([&] { return alice->registered(); }, 10000));
    const QStringList expected =
        alice->sendNumbered(QStringLiteral("bob@localhost/engine"), BobApp, QStringLiteral("k"), 0, 5);
    QTRY_COMPARE(alice->sent.size(), 5);
    for (const Acknowledgement &ack : qAsConst(alice->sent))
        QCOMPARE(ack.errorType(), Acknowledgement::NoError);
    QVERIFY(first.stop(SIGKILL));
    alice.reset();

    EngineProcess second;
    QVERIFY(startEngineProcess(second, a, registry, QStringLiteral("alice@localhost")));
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
    QVERIFY(online(*alice));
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

// A receipt that comes back after the sending session ended never reaches the application's next
// session.
void tst_XmppEngine::receiptOfAnEndedSessionIsDropped()
{
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));
    alice->send(QStringLiteral("bob@localhost/engine"), BobApp, QStringLiteral("later"), true);
    QTRY_COMPARE(bob->direct.size(), 1);
    alice.reset();
    QTRY_COMPARE(m_a->engine.registeredCount(), 0);

    const PointToPointMessage kept = bob->direct.at(0);
    QVERIFY(bob->session->sendReceipt(&kept));
    // The next session's first request has the same id: the receipt is not for it.
    alice = m_a->app(AliceApp);
    QVERIFY(online(*alice));
    QTest::qWait(1000);
    QCOMPARE(alice->receipts.size(), 0);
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
    QVERIFY(online(*bob));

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
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));
    const RequestId id = alice->send(jid, application, QStringLiteral("anyone?"));
    // Accepted first; the refusal of the server or of the other engine arrives as the notice
    // of that request, with the code of an unknown destination.
    QTRY_COMPARE(alice->sent.size(), 2);
    QCOMPARE(alice->sent.at(0).errorType(), Acknowledgement::NoError);
    QCOMPARE(alice->sent.at(1).id(), id.id());
    QCOMPARE(alice->sent.at(1).errorType(), Acknowledgement::EngineError3);
    QCOMPARE(bob->direct.size(), 0);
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
    // A file instead of standard input (the demo logs in with one).
    const QString passwordFile = m_files.filePath(QStringLiteral("password"));
    QFile file(passwordFile);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("secret\n") > 0);
    file.close();
    QStringList fromFile = xmpp;
    fromFile[3] = passwordFile;
    QTest::addRow("password from a file") << fromFile << QByteArray() << -1 << QStringLiteral("serving");
    fromFile[3] = m_files.filePath(QStringLiteral("missing"));
    QTest::addRow("missing password file") << fromFile << QByteArray() << 2
                                           << QStringLiteral("cannot read the XMPP password from");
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

// A message to another account waits for its maximum delay in the sending engine, as a local one
// does, and can be taken back until it has gone to the server.
void tst_XmppEngine::delayAndCancellationAcrossAccounts()
{
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));
    const QString bobJid = QStringLiteral("bob@localhost/engine");

    // Held back, then taken along, first, by a message without delay to the same application.
    alice->send(bobJid, BobApp, QStringLiteral("delayed"), false, 60);
    QTRY_COMPARE(alice->sent.size(), 1);
    QCOMPARE(alice->sent.at(0).errorType(), Acknowledgement::NoError);
    QTest::qWait(300);
    QVERIFY(bob->direct.isEmpty());
    alice->send(bobJid, BobApp, QStringLiteral("now"));
    QTRY_COMPARE(bob->payloads(), (QStringList{QStringLiteral("delayed"), QStringLiteral("now")}));

    // Taken back before it is due: a later message no longer takes it along.
    const RequestId cancelled = alice->send(bobJid, BobApp, QStringLiteral("never mind"), false, 60);
    QTRY_COMPARE(alice->sent.size(), 3);
    alice->session->cancelMessageSending({cancelled});
    QTRY_COMPARE(alice->cancelled.size(), 1);
    QCOMPARE(alice->cancelled.at(0).size(), 1);
    QCOMPARE(alice->cancelled.at(0).at(0).id(), cancelled.id());
    alice->send(bobJid, BobApp, QStringLiteral("marker"));
    QTRY_COMPARE(bob->direct.size(), 3);
    QCOMPARE(bob->direct.last().payload(), QStringLiteral("marker"));

    // Due by itself after its delay; once it went to the server it is no longer cancelled.
    const RequestId due = alice->send(bobJid, BobApp, QStringLiteral("in a second"), false, 1);
    QTest::qWait(300);
    QCOMPARE(bob->direct.size(), 3);
    QTRY_COMPARE_WITH_TIMEOUT(bob->direct.size(), 4, 5000);
    QCOMPARE(bob->direct.last().payload(), QStringLiteral("in a second"));
    alice->session->cancelMessageSending({due});
    QTRY_COMPARE(alice->cancelled.size(), 2);
    QVERIFY(alice->cancelled.at(1).isEmpty());
    QTest::qWait(200);
    QCOMPARE(bob->direct.size(), 4);
}

// While the server is down, a message that was never written to it can still be cancelled, and
// one that waits keeps its time-to-live from its acceptance over a restart of the sending engine.
// A message written to the server before the engine stopped may have arrived, confirmed or not:
// after a restart a cancel no longer takes it back.
void tst_XmppEngine::cancelAfterARestartKeepsWhatWasWritten()
{
    m_a->options.stateDirectory = m_a->directory.filePath(QStringLiteral("state"));
    QVERIFY(m_a->start());
    auto alice = m_a->app(AliceApp);
    QVERIFY(online(*alice));
    // The server stops reading: the message is written and never confirmed.
    const qint64 server = m_server->pid();
    QVERIFY(server > 0);
    QCOMPARE(::kill(pid_t(server), SIGSTOP), 0);
    const auto resume = qScopeGuard([server] { ::kill(pid_t(server), SIGCONT); });
    const RequestId written = alice->send(QStringLiteral("bob@localhost/engine"), BobApp, QStringLiteral("written"));
    QTRY_COMPARE(alice->sent.size(), 1);
    alice.reset();
    m_a->engine.stop();
    QCOMPARE(::kill(pid_t(server), SIGCONT), 0);
    m_server->stop();

    QVERIFY(m_a->start());
    alice = m_a->app(AliceApp);
    QTRY_VERIFY_WITH_TIMEOUT(alice->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    alice->session->cancelMessageSending({written});
    QTRY_COMPARE(alice->cancelled.size(), 1);
    QVERIFY(alice->cancelled.at(0).isEmpty());

    // And it arrives, once, when the server goes on (the server kept it for bob).
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QVERIFY(m_b->start());
    auto bob = m_b->app(BobApp);
    QTRY_COMPARE_WITH_TIMEOUT(bob->payloads(), QStringList{QStringLiteral("written")}, 15000);
    QTest::qWait(300);
    QCOMPARE(bob->payloads(), QStringList{QStringLiteral("written")});
}

void tst_XmppEngine::cancelAndExpiryWhileTheLinkIsDown()
{
    m_a->options.stateDirectory = m_a->directory.filePath(QStringLiteral("state"));
    m_a->options.heldMessageTimeToLive = 1500;
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));

    m_server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(alice->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    const QString bobJid = QStringLiteral("bob@localhost/engine");
    const RequestId expires = alice->send(bobJid, BobApp, QStringLiteral("too late"));
    const RequestId cancelled = alice->send(bobJid, BobApp, QStringLiteral("taken back"));
    QTRY_COMPARE(alice->sent.size(), 2);
    alice->session->cancelMessageSending({cancelled});
    QTRY_COMPARE(alice->cancelled.size(), 1);
    QCOMPARE(alice->cancelled.at(0).size(), 1);
    QCOMPARE(alice->cancelled.at(0).at(0).id(), cancelled.id());

    // The engine is away for longer than the time-to-live; the server is back before it is. The
    // sending Session stays, and reconnects.
    m_a->engine.stop();
    QTest::qWait(1700);
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QVERIFY(m_a->start());
    // The time-out reaches the sending session, which reconnected.
    QTRY_COMPARE_WITH_TIMEOUT(alice->sent.size(), 3, 10000);
    QCOMPARE(alice->sent.at(2).id(), expires.id());
    QCOMPARE(alice->sent.at(2).errorType(), Acknowledgement::Timeout);
    QVERIFY(online(*bob));
    QTest::qWait(500);
    QVERIFY(bob->direct.isEmpty());
}

// The route of a receipt for a message the server already took is on disk too: the receipt
// reaches the sending application after its engine restarted.
void tst_XmppEngine::receiptAfterTheSenderRestarted()
{
    m_a->options.stateDirectory = m_a->directory.filePath(QStringLiteral("state"));
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));

    const RequestId id = alice->send(QStringLiteral("bob@localhost/engine"), BobApp, QStringLiteral("confirm later"), true);
    QTRY_COMPARE(bob->direct.size(), 1);
    QTest::qWait(300); // the sending engine learns that the server took it
    // The sending Session stays: it reconnects to the engine's next run, and its outcomes wait for it.
    m_a->engine.stop();
    QTRY_VERIFY(!alice->lastStateIs(Session::Connected, Session::NoError));
    QVERIFY(m_a->start());
    QVERIFY(online(*alice));

    const PointToPointMessage got = bob->direct.at(0);
    QVERIFY(bob->session->sendReceipt(&got));
    QTRY_COMPARE(alice->receipts.size(), 1);
    QCOMPARE(alice->receipts.at(0).id(), id.id());
    QCOMPARE(alice->receipts.at(0).address().applicationId(), BobApp);
}

// A refusal that comes after the sending engine restarted reaches the sender as the notice of
// its request, also for a message that asked for no receipt. bob's account is an ordinary client
// here, so that the refusal comes when the test sends it.
void tst_XmppEngine::refusalAfterTheSenderRestarted()
{
    m_a->options.stateDirectory = m_a->directory.filePath(QStringLiteral("state"));
    QVERIFY(m_a->start());
    auto alice = m_a->app(AliceApp);
    QVERIFY(online(*alice));
    QXmppClient bob;
    QSignalSpy connected(&bob, &QXmppClient::connected);
    bob.connectToServer(m_server->clientConfiguration(QStringLiteral("bob"), Password, QStringLiteral("engine")));
    QVERIFY(connected.wait(10000));
    QList<QXmppMessage> arrived;
    connect(&bob, &QXmppClient::messageReceived, this, [&arrived](const QXmppMessage &message) {
        if (!message.body().isEmpty())
            arrived << message;
    });

    const RequestId id = alice->send(QStringLiteral("bob@localhost/engine"), BobApp, QStringLiteral("refused later"));
    QTRY_COMPARE(arrived.size(), 1);
    QTest::qWait(300); // the sending engine learns that the server took it
    // The sending Session stays: it reconnects to the engine's next run, and its outcomes wait for it.
    m_a->engine.stop();
    QTRY_VERIFY(!alice->lastStateIs(Session::Connected, Session::NoError));
    QVERIFY(m_a->start());
    QVERIFY(online(*alice));

    QXmppMessage refusal(QString(), arrived.at(0).from());
    refusal.setId(arrived.at(0).id());
    refusal.setType(QXmppMessage::Error);
    refusal.setError(QXmppStanza::Error(QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound));
    QVERIFY(bob.sendPacket(refusal));
    QTRY_COMPARE_WITH_TIMEOUT(alice->sent.size(), 2, 10000);
    QCOMPARE(alice->sent.at(1).id(), id.id());
    QCOMPARE(alice->sent.at(1).errorType(), Acknowledgement::EngineError3);
    QCOMPARE(arrived.size(), 1); // handed over before the restart: not sent again
}

// A message whose application never takes it expires at the receiving engine, which tells the
// sending one: the sender gets the time-out of its request, as for a refusal.
void tst_XmppEngine::expiryAtTheReceiverIsReported()
{
    m_b->options.heldMessageTimeToLive = 500;
    QVERIFY(m_a->start());
    QVERIFY(m_b->start());
    m_b->engine.addApplication(LaterApp); // never connects
    auto alice = m_a->app(AliceApp);
    QVERIFY(online(*alice));
    const RequestId id = alice->send(QStringLiteral("bob@localhost/engine"), LaterApp, QStringLiteral("nobody takes it"));
    QTRY_COMPARE_WITH_TIMEOUT(alice->sent.size(), 2, 10000);
    QCOMPARE(alice->sent.at(0).errorType(), Acknowledgement::NoError);
    QCOMPARE(alice->sent.at(1).id(), id.id());
    QCOMPARE(alice->sent.at(1).errorType(), Acknowledgement::Timeout);
}

// Messages that arrive together are handled in one pass of the link and committed together:
// each of them before the receiving engine confirms them to the server, so a SIGKILL of that
// engine right after loses none.
void tst_XmppEngine::burstArrivalsOutliveSigkill()
{
    Side &b = *m_b; // its directory and environment only: the engine is the process
    const QString registry = b.directory.filePath(QStringLiteral("registry.json"));
    const QStringList certificates = EngineProcess::addApplications(registry, {BobApp});
    QCOMPARE(certificates.size(), 1);
    EngineProcess first;
    QVERIFY(startEngineProcess(first, b, registry, QStringLiteral("bob@localhost")));
    QXmppClient carol;
    QSignalSpy connected(&carol, &QXmppClient::connected);
    carol.connectToServer(m_server->clientConfiguration(QStringLiteral("carol"), Password, QStringLiteral("phone")));
    QVERIFY(connected.wait(10000));
    // The engine's link is up once it answers a ping.
    const auto pingEngine = [&carol] { return bobsEngineAnswers(carol); };
    QVERIFY(QTest::qWaitFor(pingEngine, 10000));

    // Sent in one go: the engine reads them in one or a few passes, while no application of
    // its is connected, so each is held in its store.
    QStringList expected;
    for (int i = 0; i < 20; ++i) {
        expected << QStringLiteral("b%1").arg(i);
        QVERIFY(carol.sendPacket(toBob(QString(), expected.last())));
    }
    // Its answer comes after the burst on the same stream: the engine handled all of it.
    QVERIFY(pingEngine());
    QVERIFY(first.stop(SIGKILL));

    EngineProcess second;
    QVERIFY(startEngineProcess(second, b, registry, QStringLiteral("bob@localhost")));
    auto bob = b.in([&] { return std::make_unique<App>(certificates.at(0)); });
    bob->session->registerApplication();
    QTRY_COMPARE_WITH_TIMEOUT(bob->direct.size(), 20, 10000);
    QTest::qWait(300);
    QCOMPARE(bob->payloads(), expected);
    second.terminate();
    QVERIFY(second.waitForFinished(5000));
}

namespace {

// More than the sending engine ever kept routes for before they lived as long as their messages.
constexpr int ManyMessages = 4200;

int countOf(const QList<Acknowledgement> &acks, Acknowledgement::Type type)
{
    return int(std::count_if(acks.begin(), acks.end(), [type](const Acknowledgement &ack) { return ack.errorType() == type; }));
}

} // namespace

// While the server is away, more messages than a window of routes wait in the sending engine:
// every one of them gets its receipt once the link is back, or its time-out when it never went.
void tst_XmppEngine::routesOutliveManyHeldMessages_data()
{
    QTest::addColumn<bool>("serverComesBack");
    QTest::newRow("receipts after the outage") << true;
    QTest::newRow("expiry during the outage") << false;
}

void tst_XmppEngine::routesOutliveManyHeldMessages()
{
    QFETCH(bool, serverComesBack);
    m_a->options.maximumHeldMessages = m_b->options.maximumHeldMessages = ManyMessages + 100;
    if (!serverComesBack)
        m_a->options.heldMessageTimeToLive = 3000;
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));
    bob->confirm = true;

    m_server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(alice->lastStateIs(Session::ConnectionState2, Session::NoError), 10000);
    QList<RequestId> ids;
    for (int i = 0; i < ManyMessages; ++i)
        ids << alice->send(QStringLiteral("bob@localhost/engine"), BobApp, QString::number(i), true);
    QTRY_COMPARE_WITH_TIMEOUT(alice->sent.size(), ManyMessages, 20000);
    QCOMPARE(countOf(alice->sent, Acknowledgement::NoError), ManyMessages);

    if (serverComesBack) {
        QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(alice->receipts.size(), ManyMessages, 60000);
        // Each message's own receipt, once; the order after an outage is not promised.
        QSet<QString> sentIds, confirmedIds;
        for (const RequestId &id : qAsConst(ids))
            sentIds.insert(id.id());
        for (const auto &receipt : qAsConst(alice->receipts))
            confirmedIds.insert(receipt.id());
        QCOMPARE(confirmedIds, sentIds);
        QCOMPARE(bob->direct.size(), ManyMessages);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(alice->sent.size(), 2 * ManyMessages, 20000);
        QCOMPARE(countOf(alice->sent, Acknowledgement::Timeout), ManyMessages);
        QCOMPARE(alice->sent.at(ManyMessages).id(), ids.first().id());
    }
}

// A route counts against its sender's bound until its fate is known: at the bound the send is
// refused as to a full queue, and the receipts, or a time-to-live without news after the server
// took the messages, make room again.
void tst_XmppEngine::routesCountAgainstTheSendersBound_data()
{
    QTest::addColumn<bool>("receipt");
    QTest::addColumn<int>("timeToLive");
    QTest::newRow("freed by the receipts") << true << 60 * 60 * 1000;
    QTest::newRow("freed by a time-to-live without news") << false << 1500;
}

void tst_XmppEngine::routesCountAgainstTheSendersBound()
{
    QFETCH(bool, receipt);
    QFETCH(int, timeToLive);
    m_a->options.maximumHeldMessages = 3;
    m_a->options.heldMessageTimeToLive = timeToLive;
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));
    const QString bobJid = QStringLiteral("bob@localhost/engine");

    for (int i = 0; i < 3; ++i)
        alice->send(bobJid, BobApp, QString::number(i), receipt);
    QTRY_COMPARE(bob->direct.size(), 3);
    QTest::qWait(200); // the sending engine learns that the server took them
    alice->send(bobJid, BobApp, QStringLiteral("one too many"), receipt);
    QTRY_COMPARE(alice->sent.size(), 4);
    QCOMPARE(countOf(alice->sent, Acknowledgement::NoError), 3);
    QCOMPARE(alice->sent.last().errorType(), Acknowledgement::EngineError4);

    if (receipt) {
        for (const PointToPointMessage &got : qAsConst(bob->direct))
            QVERIFY(bob->session->sendReceipt(&got));
        QTRY_COMPARE(alice->receipts.size(), 3);
    } else {
        QTest::qWait(timeToLive + 300);
    }
    alice->send(bobJid, BobApp, QStringLiteral("room again"), receipt);
    QTRY_COMPARE(alice->sent.size(), 5);
    QCOMPARE(alice->sent.last().errorType(), Acknowledgement::NoError);
    QTRY_COMPARE(bob->direct.size(), 4);
}

// A message held for an hour keeps its route while more messages than a window of routes go
// and wait for their receipts, and across a restart of its engine: its receipt still comes.
// The hour passes on the sending engine's clock, moved forward for its second run.
void tst_XmppEngine::routeOutlivesAnHourLongDelay()
{
    m_a->options.stateDirectory = m_a->directory.filePath(QStringLiteral("state"));
    m_a->options.heldMessageTimeToLive = 2 * 60 * 60 * 1000;
    m_a->options.maximumHeldMessages = m_b->options.maximumHeldMessages = ManyMessages + 100;
    QVERIFY(m_a->start());
    QVERIFY(m_b->start());
    m_b->engine.addApplication(LaterApp); // never connects: what goes to it waits for a receipt
    auto alice = m_a->app(AliceApp);
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*alice) && online(*bob));
    bob->confirm = true;

    const RequestId delayed = alice->send(QStringLiteral("bob@localhost/engine"), BobApp, QStringLiteral("in an hour"),
                                          true, 60 * 60);
    for (int i = 0; i < ManyMessages; ++i)
        alice->send(QStringLiteral("bob@localhost/engine"), LaterApp, QString::number(i), true);
    QTRY_COMPARE_WITH_TIMEOUT(alice->sent.size(), ManyMessages + 1, 20000);
    QCOMPARE(countOf(alice->sent, Acknowledgement::NoError), ManyMessages + 1);
    QTest::qWait(500); // the server took the others
    QVERIFY(bob->direct.isEmpty());

    // The sending Session stays: it reconnects to the engine's next run, and its outcomes wait for it.
    m_a->engine.stop();
    QTRY_VERIFY(!alice->lastStateIs(Session::Connected, Session::NoError));
    m_a->options.setClock([] { return QDateTime::currentMSecsSinceEpoch() + 60 * 60 * 1000 + 1000; });
    QVERIFY(m_a->start());
    QTRY_COMPARE_WITH_TIMEOUT(bob->payloads(), QStringList{QStringLiteral("in an hour")}, 15000);
    QTRY_COMPARE(alice->receipts.size(), 1);
    QCOMPARE(alice->receipts.at(0).id(), delayed.id());
}

// The time the server took a message is kept with its route: after a restart the route waits
// what is left of its time-to-live, not a whole one again. The sending engine's second run has a
// clock that went forward meanwhile.
void tst_XmppEngine::routeWaitsWhatIsLeftAfterARestart_data()
{
    QTest::addColumn<qint64>("passed");
    QTest::addColumn<int>("next");
    QTest::newRow("half of it passed: the route still counts") << qint64(30 * 60 * 1000) << int(Acknowledgement::EngineError4);
    QTest::newRow("all of it passed: the route ended") << qint64(60 * 60 * 1000) << int(Acknowledgement::NoError);
}

void tst_XmppEngine::routeWaitsWhatIsLeftAfterARestart()
{
    QFETCH(qint64, passed);
    QFETCH(int, next);
    m_a->options.stateDirectory = m_a->directory.filePath(QStringLiteral("state"));
    m_a->options.maximumHeldMessages = 1;
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));
    const QString bobJid = QStringLiteral("bob@localhost/engine");
    alice->send(bobJid, BobApp, QStringLiteral("unconfirmed"), false);
    QTRY_COMPARE(bob->direct.size(), 1);
    QTest::qWait(200); // the sending engine learns that the server took it

    alice.reset();
    m_a->engine.stop();
    m_a->options.setClock([passed] { return QDateTime::currentMSecsSinceEpoch() + passed; });
    QVERIFY(m_a->start());
    alice = m_a->app(AliceApp);
    QVERIFY(online(*alice));
    QTest::qWait(100); // a route that ended goes at once
    alice->send(bobJid, BobApp, QStringLiteral("next"), false);
    QTRY_COMPARE(alice->sent.size(), 1);
    QCOMPARE(int(alice->sent.last().errorType()), next);
    // Taken by Bob here, not kept by the server for the next test's Bob.
    if (next == int(Acknowledgement::NoError))
        QTRY_COMPARE(bob->direct.size(), 2);
}

void tst_XmppEngine::repeatedIdFromOneAccount_data()
{
    QTest::addColumn<bool>("envelope");
    QTest::addColumn<QString>("secondSender");
    QTest::addColumn<QStringList>("delivered");
    // The sending engine made the id unique: a second copy is a resend.
    QTest::addRow("engine's element, same account") << true << "carol" << QStringList{"first", "last"};
    QTest::addRow("engine's element, other account") << true << "mallory" << QStringList{"first", "last", "second"};
    // An ordinary client's ids are unique within one stream at most.
    QTest::addRow("plain, same account") << false << "carol" << QStringList{"first", "last", "second"};
}

void tst_XmppEngine::repeatedIdFromOneAccount()
{
    QFETCH(bool, envelope);
    QFETCH(QString, secondSender);
    QFETCH(QStringList, delivered);
    m_b->options.setXmppDefaultApplication(BobApp);
    QVERIFY(m_b->start());
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*bob));

    auto carol = rawClient(QStringLiteral("carol"));
    auto second = secondSender == QLatin1String("carol") ? nullptr : rawClient(secondSender);
    QXmppClient &secondClient = second ? *second : *carol;
    QVERIFY(carol->sendPacket(toBob(QStringLiteral("same-id"), QStringLiteral("first"), envelope)));
    QVERIFY(bobsEngineAnswers(*carol));
    QVERIFY(secondClient.sendPacket(toBob(QStringLiteral("same-id"), QStringLiteral("second"), envelope)));
    QVERIFY(bobsEngineAnswers(secondClient));
    QVERIFY(carol->sendPacket(toBob(QStringLiteral("other-id"), QStringLiteral("last"), envelope)));

    QTRY_COMPARE(bob->direct.size(), delivered.size());
    QTest::qWait(300);
    QStringList payloads = bob->payloads();
    payloads.sort();
    QCOMPARE(payloads, delivered);
}

// What the receiving engine accepted before a SIGKILL, held or already delivered, the server
// (or the sending engine) may send again once it is back: each is delivered once.
void tst_XmppEngine::resendAfterSigkillIsDeliveredOnce()
{
    Side &b = *m_b; // its directory and environment only: the engine is the process
    const QString registry = b.directory.filePath(QStringLiteral("registry.json"));
    const QStringList certificates = EngineProcess::addApplications(registry, {BobApp});
    QCOMPARE(certificates.size(), 1);
    EngineProcess first;
    QVERIFY(startEngineProcess(first, b, registry, QStringLiteral("bob@localhost")));
    auto carol = rawClient(QStringLiteral("carol"));
    QVERIFY(QTest::qWaitFor([&] { return bobsEngineAnswers(*carol); }, 10000));

    const QStringList ids{QStringLiteral("r0"), QStringLiteral("r1"), QStringLiteral("r2")};
    for (const QString &id : ids)
        QVERIFY(carol->sendPacket(toBob(id, QStringLiteral("payload ") + id)));
    QVERIFY(bobsEngineAnswers(*carol));
    QVERIFY(first.stop(SIGKILL));

    EngineProcess second;
    QVERIFY(startEngineProcess(second, b, registry, QStringLiteral("bob@localhost")));
    auto bob = b.in([&] { return std::make_unique<App>(certificates.at(0)); });
    bob->session->registerApplication();
    QTRY_COMPARE_WITH_TIMEOUT(bob->direct.size(), 3, 10000);
    // The copies come as the server's resend would: same sender, same ids, then a new one.
    QVERIFY(QTest::qWaitFor([&] { return bobsEngineAnswers(*carol); }, 10000));
    for (const QString &id : ids)
        QVERIFY(carol->sendPacket(toBob(id, QStringLiteral("payload ") + id)));
    QVERIFY(carol->sendPacket(toBob(QStringLiteral("r3"), QStringLiteral("payload r3"))));
    QVERIFY(bobsEngineAnswers(*carol));
    QTRY_COMPARE_WITH_TIMEOUT(bob->direct.size(), 4, 10000);
    QTest::qWait(300);
    QCOMPARE(bob->payloads(), QStringList({QStringLiteral("payload r0"), QStringLiteral("payload r1"),
                                           QStringLiteral("payload r2"), QStringLiteral("payload r3")}));
    second.terminate();
    QVERIFY(second.waitForFinished(5000));
}

void tst_XmppEngine::validItemAfterAnInvalidOneWithItsId_data()
{
    QTest::addColumn<QString>("invalid");
    QTest::addRow("body not in its encoding") << QStringLiteral("body-encoding='base64'>not base64!");
    QTest::addRow("attribute not in base64") << QStringLiteral("base64-attributes='title' title='***'>dropped");
    QTest::addRow("title over the library's limit") << QStringLiteral("title='%1'>dropped").arg(QString(141, QLatin1Char('t')));
}

void tst_XmppEngine::validItemAfterAnInvalidOneWithItsId()
{
    QFETCH(QString, invalid);
    m_a->options.setXmppPubSubService(QStringLiteral("pubsub.localhost"));
    m_b->options.setXmppPubSubService(QStringLiteral("pubsub.localhost"));
    std::unique_ptr<App> alice, bob;
    QVERIFY(startAliceAndBob(alice, bob));
    const QString path = QStringLiteral("/open");
    QVERIFY(openToAnyPublisher(*alice, *bob, path));

    auto carol = rawClient(QStringLiteral("carol"));
    const auto publish = [&](const QString &payload) {
        return publishRaw(*carol, path, QStringLiteral("item-1"),
                          QStringLiteral("<notification xmlns='urn:korvane:notification:0' %1</notification>").arg(payload));
    };
    QVERIFY(publish(invalid));
    QVERIFY(publish(QStringLiteral(">valid")));

    QTRY_COMPARE(bob->published.size(), 1);
    QCOMPARE(bob->published.at(0).payload(), QStringLiteral("valid"));
    QTest::qWait(300);
    QCOMPARE(bob->published.size(), 1);
}

void tst_XmppEngine::overLimitFieldsAreRefused_data()
{
    QTest::addColumn<bool>("envelope"); // the engine's element, as another engine writes it
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("delivered");
    const QString x = QStringLiteral("x");
    QTest::addRow("plain client, payload of 5120") << false << "body" << x.repeated(5120) << false;
    QTest::addRow("plain client, payload of 5119") << false << "body" << x.repeated(5119) << true;
    QTest::addRow("payload of 5120") << true << "body" << x.repeated(5120) << false;
    QTest::addRow("payload of 6000 from the reserved sender") << true << "reserved" << x.repeated(6000) << true;
    QTest::addRow("title of 141") << true << "title" << x.repeated(141) << false;
    QTest::addRow("title of 140") << true << "title" << x.repeated(140) << true;
    QTest::addRow("subtitle of 141") << true << "subTitle" << x.repeated(141) << false;
    QTest::addRow("content type of 33") << true << "contentType" << x.repeated(33) << false;
    QTest::addRow("content type with a quotation mark") << true << "contentType" << "text/\"plain\"" << false;
    QTest::addRow("encoding of 33") << true << "encodingType" << x.repeated(33) << false;
    QTest::addRow("type of 21") << true << "categoryType" << x.repeated(21) << false;
    QTest::addRow("icon URL of 257") << true << "url" << (QStringLiteral("https://example.com/") + x.repeated(237)) << false;
    QTest::addRow("sender application with spaces") << true << "senderApplication" << "com example phone" << false;
    QTest::addRow("sender application of 308") << true << "senderApplication" << x.repeated(308) << false;
}

void tst_XmppEngine::overLimitFieldsAreRefused()
{
    QFETCH(bool, envelope);
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, delivered);
    m_b->options.setXmppDefaultApplication(BobApp);
    QVERIFY(m_b->start());
    auto bob = m_b->app(BobApp);
    QVERIFY(online(*bob));
    auto carol = rawClient(QStringLiteral("carol"));
    QList<QXmppMessage> errors;
    connect(carol.get(), &QXmppClient::messageReceived, this, [&errors](const QXmppMessage &message) {
        if (message.type() == QXmppMessage::Error)
            errors << message;
    });

    RemoteMessage fields;
    fields.senderApplication = field == QLatin1String("reserved") ? QStringLiteral("com.kep.zq.notifications")
                                                                  : QStringLiteral("com.example.phone");
    fields.receiverApplication = BobApp;
    QString body = QStringLiteral("checked");
    QString *target = field == QLatin1String("body") || field == QLatin1String("reserved") ? &body
                      : field == QLatin1String("title")                                    ? &fields.title
                      : field == QLatin1String("subTitle")                                 ? &fields.subTitle
                      : field == QLatin1String("contentType")                              ? &fields.contentType
                      : field == QLatin1String("encodingType")                             ? &fields.encodingType
                      : field == QLatin1String("categoryType")                             ? &fields.categoryType
                      : field == QLatin1String("url")                                      ? &fields.url
                                                                                           : &fields.senderApplication;
    *target = value;
    QXmppMessage message(QString(), QStringLiteral("bob@localhost/engine"), body);
    message.setType(QXmppMessage::Chat);
    message.setId(QStringLiteral("checked-1"));
    if (envelope)
        message.setExtensions({XmppStanzas::envelope(fields)});
    QVERIFY(carol->sendPacket(message));
    // Behind it on the same stream, a message that arrives: the first was handled by then.
    QVERIFY(carol->sendPacket(toBob(QStringLiteral("after-1"), QStringLiteral("after"), envelope)));

    QTRY_VERIFY(!bob->direct.isEmpty() && bob->direct.last().payload() == QLatin1String("after"));
    QCOMPARE(bob->direct.size(), delivered ? 2 : 1);
    if (delivered) {
        QCOMPARE(bob->direct.at(0).payload(), body); // whole, never shortened
        QCOMPARE(errors.size(), 0);
        return;
    }
    QTRY_COMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).id(), QStringLiteral("checked-1"));
    QCOMPARE(errors.at(0).error().condition(), QXmppStanza::Error::NotAcceptable);
}

QTEST_GUILESS_MAIN(tst_XmppEngine)
#include "tst_xmppengine.moc"
