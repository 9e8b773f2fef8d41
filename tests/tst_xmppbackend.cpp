// The XMPP backend against a real server: two accounts of a throw-away prosody.
#include "xmppbackend.h"
#include "xmpprequesttracker.h"
#include "xmppstanzas.h"
#include "xmppvocabulary.h"
#include "xmpptestserver.h"

#include <QXmppClient.h>
#include <QXmppClientExtension.h>
#include <QXmppConfiguration.h>
#include <QXmppDiscoveryIq.h>
#include <QXmppDiscoveryManager.h>
#include <QXmppIq.h>
#include <QXmppMessage.h>
#include <QXmppOutgoingClient.h>
#include <QXmppPingIq.h>
#include <QXmppUtils.h>

#include <QDomElement>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using Korvane::MessageBackend;
using Korvane::RemoteMessage;
using Korvane::XmppBackend;

namespace {

// Has to match the part after the colon in the accounts that initTestCase() hands to the server.
// If the two differ, online() and plainClient() can no longer log in.
const QString Password = QStringLiteral("secret");

// Takes every IQ addressed to its client and never answers: a peer that keeps a request waiting.
class SilentPeer : public QXmppClientExtension
{
public:
    // Returning true tells QXmpp that the stanza is dealt with, so neither a later extension nor
    // the client itself sends a reply. The match covers IQs of type "get"; results, errors and
    // "set" requests fall through to normal handling, so the peer's own session keeps working.
    bool handleStanza(const QDomElement &stanza) override
    {
        return stanza.tagName() == QLatin1String("iq") && stanza.attribute(QStringLiteral("type")) == QLatin1String("get");
    }
};

// A message \a id from com.example.a to com.example.b at \a peerJid.
RemoteMessage outgoing(const QString &id, const QString &peerJid)
{
    // Body, title and the flags stay at their defaults, so a test sets just what it is about. The
    // two application ids end up in the notification element that the receiving backend reads
    // back.
    RemoteMessage message;
    message.id = id;
    message.peerJid = peerJid;
    message.senderApplication = QStringLiteral("com.example.a");
    message.receiverApplication = QStringLiteral("com.example.b");
    return message;
}

} // namespace

// The tests share one server and three accounts but build their own backends and clients as
// locals. These are destroyed when a test function returns, which frees the account's resource for
// the next test. Qt Test runs the slots in the order they are declared here.
class tst_XmppBackend : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void messageWithReceipt();
    void everyCopyGoesUpWithItsSender();
    void refusedLink_data();
    void refusedLink();
    void unknownAccountIsReported();
    void ordinaryClientMessage();
    void bodiesXmlCannotCarryArriveWhole_data();
    void bodiesXmlCannotCarryArriveWhole();
    void attributesXmlCannotCarryArriveWhole();
    void refusalOnlyFromTheDestination();
    void bodyNotFollowingItsEncodingIsDropped();
    void stanzaSizeIsBounded_data();
    void stanzaSizeIsBounded();
    void heldWhileDownSentAfterRestart();
    void expiresWhileDown();
    void requestMatchesReplyAndTimesOut();
    void discoInfoListsWhatTheEngineDoes();
    void receiptHasTheMessageType_data();
    void receiptHasTheMessageType();
    void refusalsAreAnsweredAndLoggedAtABoundedRate();
    void droppedStanzasAreLoggedAtABoundedRate();

private:
    // Depends on a started server, because the address, port and certificate file are read from it
    // on each call.
    XmppBackend::Options options(const QString &user) const;
    // The caller owns the backend. It is returned even if the link did not come up, so the
    // caller's own checks are what fail.
    std::unique_ptr<XmppBackend> online(const QString &user);
    std::unique_ptr<QXmppClient> plainClient(const QString &user, const QString &resource);

    // Set in initTestCase() and shared by the tests; heldWhileDownSentAfterRestart() stops and
    // restarts it and has to leave it running for those that follow.
    std::unique_ptr<XmppTestServer> m_server;
};

void tst_XmppBackend::initTestCase()
{
    // QSignalSpy stores signal arguments as QVariant and can record just the types the meta-type
    // system knows. Without these two registrations the spies could not give back a RemoteMessage
    // or a LinkState.
    qRegisterMetaType<RemoteMessage>();
    qRegisterMetaType<MessageBackend::LinkState>();
    m_server.reset(new XmppTestServer({QStringLiteral("alice:secret"), QStringLiteral("bob:secret"),
                                       QStringLiteral("carol:secret")}));
    // A failure in initTestCase() makes Qt Test skip the test functions, so a missing or broken
    // server shows up once, with its error text, and not as a timeout in test after test.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
}

void tst_XmppBackend::cleanupTestCase()
{
    m_server.reset();
}

XmppBackend::Options tst_XmppBackend::options(const QString &user) const
{
    XmppBackend::Options options;
    options.jid = m_server->jid(user);
    options.password = Password;
    // The server runs on this machine, while the domain part of the accounts is "localhost"; host
    // and port say where to connect, and the JID says who logs in.
    options.host = QStringLiteral("127.0.0.1");
    options.port = m_server->port();
    options.caFile = m_server->caFile();
    // Short delays, so that refusedLink() and heldWhileDownSentAfterRestart(), which watch for 300
    // ms, would see retries within that time, and so that a link comes back soon after a restart.
    options.reconnectMinimumDelay = 50;
    options.reconnectMaximumDelay = 400;
    return options;
}

std::unique_ptr<XmppBackend> tst_XmppBackend::online(const QString &user)
{
    std::unique_ptr<XmppBackend> backend(new XmppBackend(options(user)));
    backend->start();
    // Waits on the state and not on a signal, so a change that happened before the wait began is
    // not missed. qWaitFor() runs the event loop, which the connection needs to make progress, and
    // returns as soon as the condition holds.
    if (!QTest::qWaitFor([&] { return backend->linkState() == MessageBackend::LinkState::Online; }, 10000))
        qWarning() << user << "did not come online:" << backend->linkState() << backend->errorString();
    return backend;
}

std::unique_ptr<QXmppClient> tst_XmppBackend::plainClient(const QString &user, const QString &resource)
{
    std::unique_ptr<QXmppClient> client(new QXmppClient);
    const QXmppConfiguration config = m_server->clientConfiguration(user, Password, resource);
    // The spy exists before the connection starts, so the connected signal cannot slip past it. As
    // in online(), a failure here just prints a warning; callers that depend on the session check
    // isConnected() themselves.
    QSignalSpy connected(client.get(), &QXmppClient::connected);
    client->connectToServer(config);
    if (!connected.wait(10000))
        qWarning() << "plain client" << user << "did not connect";
    return client;
}

void tst_XmppBackend::messageWithReceipt()
{
    auto alice = online(QStringLiteral("alice"));
    auto bob = online(QStringLiteral("bob"));
    // The backend binds the resource "engine". Other tests write "@localhost/engine" addresses out
    // by hand and depend on this.
    QCOMPARE(alice->boundJid(), QStringLiteral("alice@localhost/engine"));

    QSignalSpy arrived(bob.get(), &MessageBackend::messageReceived);
    QSignalSpy handedOver(alice.get(), &MessageBackend::messageHandedOver);
    QSignalSpy receipts(alice.get(), &MessageBackend::receiptReceived);

    RemoteMessage message = outgoing(QStringLiteral("m-1"), bob->boundJid());
    // Markup characters, and text beyond ASCII (two, three and four bytes in UTF-8), in the
    // body and in the attributes.
    message.body = QStringLiteral("hello <b>&amp; \"quoted\" 'single' caf\u00e9 \u20ac \U0001F600");
    message.contentType = QStringLiteral("text/plain");
    message.encodingType = QStringLiteral("utf-8");
    message.title = QStringLiteral("Title \"<\u00e9>\" & 'x' \U0001F600");
    message.subTitle = QStringLiteral("Sub");
    message.categoryType = QStringLiteral("news");
    message.url = QStringLiteral("https://example.org/icon.png?a=1&b=2");
    message.alert = true;
    message.wakeUp = true;
    message.receiptRequested = true;
    // True means that the backend took the message, not that it was delivered:
    // heldWhileDownSentAfterRestart() gets true with the server stopped. The outcome comes later
    // as messageHandedOver or messageFailed.
    QVERIFY(alice->send(message));

    QVERIFY(arrived.wait(5000));
    const RemoteMessage got = arrived.first().first().value<RemoteMessage>();
    QCOMPARE(got.id, message.id);
    // peerJid names the other side, whichever way the message goes: it is the destination in the
    // message alice sends and the sender in the one bob gets.
    QCOMPARE(got.peerJid, alice->boundJid());
    // The test did not set this flag. The receiving backend sets it for a message that carries the
    // notification element; ordinaryClientMessage() checks the opposite case.
    QVERIFY(got.hasEnvelope);
    QCOMPARE(got.senderApplication, message.senderApplication);
    QCOMPARE(got.receiverApplication, message.receiverApplication);
    QCOMPARE(got.body, message.body);
    QCOMPARE(got.contentType, message.contentType);
    QCOMPARE(got.encodingType, message.encodingType);
    QCOMPARE(got.title, message.title);
    QCOMPARE(got.subTitle, message.subTitle);
    QCOMPARE(got.categoryType, message.categoryType);
    QCOMPARE(got.url, message.url);
    QCOMPARE(got.alert, true);
    QCOMPARE(got.wakeUp, true);
    QCOMPARE(got.receiptRequested, true);

    // Handing over means that alice's server took the message, which is independent of its arrival
    // at bob. The signal may come before or after bob's, so it is polled. Once it is out, the
    // message is no longer pending.
    QTRY_COMPARE(handedOver.count(), 1);
    QCOMPARE(handedOver.first().first().toString(), message.id);
    QCOMPARE(alice->pendingCount(), 0);
    // No receipt until the receiver sends one.
    QTest::qWait(100);
    QCOMPARE(receipts.count(), 0);

    // The address and id come from the received message, so the receipt goes back to the full JID
    // that sent it. Arriving does not trigger a receipt, even with receiptRequested set; it takes
    // this call.
    bob->sendReceipt(got.peerJid, got.id);
    QVERIFY(receipts.wait(5000));
    // The signal carries the peer that confirmed first and the id of the confirmed message second.
    QCOMPARE(receipts.first().at(0).toString(), bob->boundJid());
    QCOMPARE(receipts.first().at(1).toString(), message.id);

    // A message without the optional attributes arrives with them empty and false.
    message.id = QStringLiteral("m-2");
    // The same object goes out again with a new id, and what is not cleared here, such as the body
    // and the subtitle, is sent once more.
    message.title.clear();
    message.alert = message.wakeUp = message.receiptRequested = false;
    QVERIFY(alice->send(message));
    // The spy still holds the first message, so the total is two and the new one is at index 1.
    QTRY_COMPARE(arrived.count(), 2);
    const RemoteMessage second = arrived.at(1).first().value<RemoteMessage>();
    QCOMPARE(second.title, QString());
    QCOMPARE(second.alert, false);
    QCOMPARE(second.wakeUp, false);
    QCOMPARE(second.receiptRequested, false);
}

// The backend drops no copy: the engine keeps what it accepted, per sender, with the
// delivery, and decides there (tst_xmppengine).
void tst_XmppBackend::everyCopyGoesUpWithItsSender()
{
    auto alice = online(QStringLiteral("alice"));
    auto bob = online(QStringLiteral("bob"));
    auto carol = online(QStringLiteral("carol"));
    QSignalSpy arrived(bob.get(), &MessageBackend::messageReceived);

    RemoteMessage message;
    message.id = QStringLiteral("same-id");
    message.peerJid = bob->boundJid();
    message.body = QStringLiteral("twice");
    // The same id twice from one sender, and once more from carol below. The sending side does not
    // merge them either, or fewer than three copies would reach bob.
    QVERIFY(alice->send(message));
    QVERIFY(alice->send(message));
    QVERIFY(carol->send(message));

    QTRY_COMPARE(arrived.count(), 3);
    // Leaves time for a surplus copy to show up; reaching three alone would not prove that a
    // fourth is not on its way.
    QTest::qWait(100);
    QCOMPARE(arrived.count(), 3);
    QStringList seen;
    for (const QList<QVariant> &signal : qAsConst(arrived)) {
        const RemoteMessage got = signal.first().value<RemoteMessage>();
        // Cuts the address down to its user, so "alice@localhost/engine" with the id "same-id"
        // becomes "alice:same-id". This shows that equal ids can still be told apart by sender.
        seen << QXmppUtils::jidToUser(got.peerJid) + QLatin1Char(':') + got.id;
    }
    // Alice and carol send over separate connections, so the order in which their copies arrive is
    // not fixed.
    seen.sort();
    QCOMPARE(seen, QStringList({QStringLiteral("alice:same-id"), QStringLiteral("alice:same-id"),
                                QStringLiteral("carol:same-id")}));
}

void tst_XmppBackend::refusedLink_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("trustServer");
    QTest::addColumn<bool>("plainTextToRemote");
    QTest::addColumn<MessageBackend::LinkState>("state");

    // The server is trusted and the password is the sole thing wrong, which gives a state of its
    // own. The two rows below have a good password and end in Failed.
    QTest::addRow("wrong password") << QStringLiteral("wrong") << true << false
                                    << MessageBackend::LinkState::AuthenticationFailed;
    QTest::addRow("server certificate not trusted") << Password << false << false << MessageBackend::LinkState::Failed;
    // The column makes refusedLink() swap the host for an address from a range reserved for
    // documentation, so no real machine is meant by it.
    QTest::addRow("plain text to a remote host") << Password << true << true << MessageBackend::LinkState::Failed;
}

void tst_XmppBackend::refusedLink()
{
    QFETCH(QString, password);
    QFETCH(bool, trustServer);
    QFETCH(bool, plainTextToRemote);
    QFETCH(MessageBackend::LinkState, state);

    // The local variable hides the member function of the same name, hence this->.
    XmppBackend::Options options = this->options(QStringLiteral("alice"));
    options.password = password;
    // Without the CA file, nothing vouches for the test server's certificate, and the link must
    // end in Failed although the password is right.
    if (!trustServer)
        options.caFile.clear();
    if (plainTextToRemote) {
        options.plainText = true;
        options.host = QStringLiteral("192.0.2.1");
    }
    XmppBackend backend(options);
    // The spy comes before start(), so it counts the changes from the beginning and the number
    // read further down covers the whole attempt.
    QSignalSpy states(&backend, &MessageBackend::linkStateChanged);
    backend.start();
    QTRY_COMPARE_WITH_TIMEOUT(backend.linkState(), state, 10000);
    QVERIFY(!backend.errorString().isEmpty());
    // Taken once the final state is reached. A retry would have to leave that state, and with a
    // first delay of 50 it would do so well within the 300 ms below, so an unchanged count means
    // that the backend has stopped trying.
    const int changes = states.count();
    // A clear state, not a retry loop.
    QTest::qWait(300);
    QCOMPARE(states.count(), changes);
    QCOMPARE(backend.linkState(), state);
}

void tst_XmppBackend::unknownAccountIsReported()
{
    auto alice = online(QStringLiteral("alice"));
    QSignalSpy failed(alice.get(), &MessageBackend::messageFailed);
    QSignalSpy handedOver(alice.get(), &MessageBackend::messageHandedOver);

    RemoteMessage message;
    message.id = QStringLiteral("to-nobody");
    // The domain is one the server is responsible for, but the account does not exist, so the
    // server itself bounces the message.
    message.peerJid = QStringLiteral("nobody@localhost/engine");
    message.body = QStringLiteral("anyone?");
    QVERIFY(alice->send(message));
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.first().at(0).toString(), message.id);
    QCOMPARE(failed.first().at(1).toString(), message.peerJid);
    // The third argument is the condition of the XMPP error as the server named it. The second,
    // checked above, is the address the message was for.
    QCOMPARE(failed.first().at(2).toString(), QStringLiteral("service-unavailable"));
    // A refused message leaves the waiting list like a delivered one, but by the other signal:
    // failed once, handed over zero times.
    QCOMPARE(alice->pendingCount(), 0);
    QCOMPARE(handedOver.count(), 0);
}

void tst_XmppBackend::ordinaryClientMessage()
{
    auto bob = online(QStringLiteral("bob"));
    auto person = plainClient(QStringLiteral("carol"), QStringLiteral("phone"));
    QVERIFY(person->isConnected());
    QSignalSpy arrived(bob.get(), &MessageBackend::messageReceived);

    QXmppMessage message(QString(), bob->boundJid(), QStringLiteral("hi from a person"));
    message.setType(QXmppMessage::Chat);
    // Sent before the chat state below, on the same stream. Once this one has arrived, the short
    // wait further down is enough to catch a second delivery if the chat state were wrongly passed
    // on.
    QVERIFY(person->sendPacket(message));
    // A chat state without body is nothing to deliver.
    QXmppMessage typing(QString(), bob->boundJid());
    typing.setState(QXmppMessage::Composing);
    QVERIFY(person->sendPacket(typing));
    QVERIFY(arrived.wait(5000));
    QTest::qWait(100);
    QCOMPARE(arrived.count(), 1);
    const RemoteMessage got = arrived.first().first().value<RemoteMessage>();
    // Without the notification element there is no envelope, so the application fields stay empty,
    // while body and sender are filled in from the plain stanza.
    QVERIFY(!got.hasEnvelope);
    QCOMPARE(got.body, QStringLiteral("hi from a person"));
    // The full address with its resource is kept, so a reply can go to the device that wrote.
    QCOMPARE(got.peerJid, QStringLiteral("carol@localhost/phone"));
    QVERIFY(got.senderApplication.isEmpty());
}

void tst_XmppBackend::bodiesXmlCannotCarryArriveWhole_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("inBase64");
    // Tab, line feed and carriage return are the control characters that XML 1.0 allows. The
    // carriage return is the delicate one: an XML parser turns a literal "\r\n" into "\n", so it
    // survives only when written as a character reference.
    QTest::addRow("tab, line feed and carriage return") << QStringLiteral("a\tb\nc\r\nd <&>") << false;
    QTest::addRow("a bell") << QStringLiteral("ring \u0007 ring") << true;
    // The NUL is added as a QChar so that it is a real character inside the string; the text after
    // it would be lost if anything on the way treated the body as a C string.
    QTest::addRow("a NUL and an escape") << QStringLiteral("nul ") + QChar(0) + QStringLiteral(" esc \u001b[1m caf\u00e9")
                                         << true;
    // Not a control character, but still outside the range XML 1.0 allows, so a check for codes
    // below U+0020 alone would miss it.
    QTest::addRow("U+FFFF") << QStringLiteral("not a character: \uffff") << true;
}

// XML 1.0 cannot carry most control characters: a body that holds one travels in base64 (of its
// UTF-8) and arrives as it was sent; any other body travels as text, for ordinary clients too.
void tst_XmppBackend::bodiesXmlCannotCarryArriveWhole()
{
    // The same message goes out twice: to bob's backend, which shows that the round trip restores
    // the body, and to a plain client, which shows what was really written to the stream.
    QFETCH(QString, body);
    QFETCH(bool, inBase64);
    auto alice = online(QStringLiteral("alice"));
    auto bob = online(QStringLiteral("bob"));
    auto person = plainClient(QStringLiteral("carol"), QStringLiteral("phone"));
    QVERIFY(person->isConnected());
    QSignalSpy arrived(bob.get(), &MessageBackend::messageReceived);
    // The row's name serves as the message id, so the filter below cannot take a message of
    // another row for this one.
    const QString id = QString::fromLatin1(QTest::currentDataTag());
    QList<QXmppMessage> seen;
    connect(person.get(), &QXmppClient::messageReceived, this, [&seen, &id](const QXmppMessage &message) {
        if (message.id() == id)
            seen.append(message);
    });

    RemoteMessage message = outgoing(id, bob->boundJid());
    message.body = body;
    QVERIFY(alice->send(message));
    QVERIFY(arrived.wait(5000));
    QCOMPARE(arrived.first().first().value<RemoteMessage>().body, body);

    message.peerJid = QStringLiteral("carol@localhost/phone");
    QVERIFY(alice->send(message));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 5000);
    const QXmppMessage onTheWire = seen.first();
    QCOMPARE(onTheWire.body(), inBase64 ? QString::fromLatin1(body.toUtf8().toBase64()) : body);
    // The plain client does not know the notification element and keeps it as a generic extension,
    // which lets the test read its attributes. An attribute that is absent reads as an empty
    // string, which is what a text body must give.
    QCOMPARE(onTheWire.extensions().value(0).attribute(QStringLiteral("body-encoding")),
             inBase64 ? QStringLiteral("base64") : QString());
}

// The element's attributes that hold such a character travel in base64 too, named in one
// attribute; the others stay text.
void tst_XmppBackend::attributesXmlCannotCarryArriveWhole()
{
    auto alice = online(QStringLiteral("alice"));
    auto bob = online(QStringLiteral("bob"));
    auto person = plainClient(QStringLiteral("carol"), QStringLiteral("phone"));
    QVERIFY(person->isConnected());
    QSignalSpy arrived(bob.get(), &MessageBackend::messageReceived);
    QList<QXmppMessage> seen;
    connect(person.get(), &QXmppClient::messageReceived, this, [&seen](const QXmppMessage &message) {
        if (message.id() == QLatin1String("attributes"))
            seen.append(message);
    });

    RemoteMessage message = outgoing(QStringLiteral("attributes"), bob->boundJid());
    message.title = QStringLiteral("ring \u0007 ring");
    // Allowed in XML, so it stays text. A parser turns a literal tab or line feed in an attribute
    // value into a space, though, so this comes back intact only if both are written as character
    // references.
    message.subTitle = QStringLiteral("two\nlines\tand a tab");
    message.categoryType = QStringLiteral("esc \u001b caf\u00e9");
    message.url = QStringLiteral("https://example.com/icon.png");
    message.body = QStringLiteral("hello");
    QVERIFY(alice->send(message));
    QVERIFY(arrived.wait(5000));
    const RemoteMessage got = arrived.first().first().value<RemoteMessage>();
    QCOMPARE(got.title, message.title);
    QCOMPARE(got.subTitle, message.subTitle);
    QCOMPARE(got.categoryType, message.categoryType);
    QCOMPARE(got.url, message.url);
    QCOMPARE(got.body, message.body);

    message.peerJid = QStringLiteral("carol@localhost/phone");
    QVERIFY(alice->send(message));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 5000);
    const QXmppElement element = seen.first().extensions().value(0);
    // The list holds the names used in the stanza, separated by spaces: the field categoryType
    // travels as "category". The bell and the escape put title and category on it; subtitle and
    // icon-url are left off.
    QCOMPARE(element.attribute(QStringLiteral("base64-attributes")), QStringLiteral("title category"));
    QCOMPARE(element.attribute(QStringLiteral("title")), QString::fromLatin1(message.title.toUtf8().toBase64()));
    QCOMPARE(element.attribute(QStringLiteral("subtitle")), message.subTitle);
    QCOMPARE(element.attribute(QStringLiteral("icon-url")), message.url);
}

// An error under a waiting message's id counts only from its destination (its server bounces in
// its name): one from anyone else who learnt the id leaves the message to be handed over.
void tst_XmppBackend::refusalOnlyFromTheDestination()
{
    auto alice = online(QStringLiteral("alice"));
    auto bob = online(QStringLiteral("bob"));
    auto person = plainClient(QStringLiteral("carol"), QStringLiteral("phone"));
    QVERIFY(person->isConnected());
    QSignalSpy handedOver(alice.get(), &MessageBackend::messageHandedOver);
    QSignalSpy failed(alice.get(), &MessageBackend::messageFailed);

    // Bob must be online, so that the real message has no reason to fail and a failure could come
    // only from the error below.
    RemoteMessage message = outgoing(QStringLiteral("waiting"), bob->boundJid());
    message.body = QStringLiteral("hello");
    QVERIFY(alice->send(message));
    // On its way before the server confirmed the message, which the backend asks for later.
    QXmppMessage forged(QString(), alice->boundJid());
    // The id is what ties an error to a waiting message. The address is thus the one thing that
    // sets this error apart from a real bounce: it comes from carol, while the message went to
    // bob.
    forged.setId(message.id);
    forged.setType(QXmppMessage::Error);
    forged.setError(QXmppStanza::Error(QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound));
    QVERIFY(person->sendPacket(forged));
    QVERIFY(handedOver.wait(5000));
    QCOMPARE(handedOver.first().first().toString(), message.id);
    // Had the error been accepted, messageFailed would have fired with item-not-found and the
    // message would not have been handed over.
    QVERIFY(failed.isEmpty());
}

// An element whose body does not follow the encoding it names is dropped with a warning, as is
// one whose attributes named as base64 are not; the link goes on.
void tst_XmppBackend::bodyNotFollowingItsEncodingIsDropped()
{
    auto bob = online(QStringLiteral("bob"));
    auto person = plainClient(QStringLiteral("carol"), QStringLiteral("phone"));
    QVERIFY(person->isConnected());
    QSignalSpy arrived(bob.get(), &MessageBackend::messageReceived);
    // Builds the element by hand, because the tests need combinations that a backend does not
    // write itself. With a title given, the element also claims that the title is base64.
    const auto send = [&](const QString &id, const QString &encoding, const QString &text,
                          const QString &title = QString()) {
        QXmppElement element;
        element.setTagName(QStringLiteral("notification"));
        element.setAttribute(QStringLiteral("xmlns"), Korvane::XmppVocabulary::Notification::Namespace);
        element.setAttribute(QStringLiteral("to-application"), QStringLiteral("com.example.b"));
        element.setAttribute(QStringLiteral("body-encoding"), encoding);
        if (!title.isEmpty()) {
            // A name the engine does not know is left alone.
            element.setAttribute(QStringLiteral("base64-attributes"), QStringLiteral("title from-the-future"));
            element.setAttribute(QStringLiteral("title"), title);
        }
        QXmppMessage message(QString(), bob->boundJid(), text);
        message.setId(id);
        message.setType(QXmppMessage::Chat);
        message.setExtensions({element});
        return person->sendPacket(message);
    };
    // Qt Test fails the function if an expected message does not appear, so these four lines also
    // check that each bad message gets its warning. The patterns are anchored at the end, which
    // pins the reason given and not just the id.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("dropped message bad-1 .* base64$")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("dropped message bad-2 .* base64$")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("dropped message bad-3 .* gzip$")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("dropped message bad-4 .* not base64$")));
    QVERIFY(send(QStringLiteral("bad-1"), QStringLiteral("base64"), QStringLiteral("not base64!")));
    // Correct base64, but the bytes 0xff 0xfe are not valid UTF-8, so this fails one step later
    // than bad-1, where the text itself is not base64.
    QVERIFY(send(QStringLiteral("bad-2"), QStringLiteral("base64"), QString::fromLatin1(QByteArray("\xff\xfe").toBase64())));
    // The text is well-formed base64, so the unknown encoding name is the one thing wrong. The
    // next call uses the same text with a known encoding and fails on its title instead.
    QVERIFY(send(QStringLiteral("bad-3"), QStringLiteral("gzip"), QStringLiteral("aGk=")));
    QVERIFY(send(QStringLiteral("bad-4"), QStringLiteral("base64"), QStringLiteral("aGk="),
                 QStringLiteral("not base64!")));
    // Sent last on the same stream, so its arrival shows that the four before it were read and
    // that none of them closed the link.
    QVERIFY(send(QStringLiteral("good"), QStringLiteral("base64"),
                 QString::fromLatin1(QByteArray("bell \x07").toBase64()),
                 QString::fromLatin1(QByteArray("title \x1b").toBase64())));
    QVERIFY(arrived.wait(5000));
    QTest::qWait(100);
    QCOMPARE(arrived.count(), 1);
    const RemoteMessage got = arrived.first().first().value<RemoteMessage>();
    QCOMPARE(got.id, QStringLiteral("good"));
    QCOMPARE(got.body, QStringLiteral("bell \u0007"));
    QCOMPARE(got.title, QStringLiteral("title \u001b"));
}

void tst_XmppBackend::stanzaSizeIsBounded_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<bool>("fits");
    const int kib = 1024;
    QTest::addRow("a usual body") << QStringLiteral("hello") << true;
    // The rows close in on the limit from both sides: 250 KiB of written body still fits, and 258
    // KiB (43 KiB of quotes at six bytes each) does not.
    QTest::addRow("250 KiB") << QString(250 * kib, QLatin1Char('x')) << true;
    QTest::addRow("300 KiB") << QString(300 * kib, QLatin1Char('x')) << false;
    // Counted as written: each quote takes six bytes.
    QTest::addRow("40 KiB of quotes") << QString(40 * kib, QLatin1Char('"')) << true;
    QTest::addRow("43 KiB of quotes") << QString(43 * kib, QLatin1Char('"')) << false;
    // In base64: four bytes for every three.
    QTest::addRow("180 KiB of bells") << QString(180 * kib, QChar(7)) << true;
    QTest::addRow("200 KiB of bells") << QString(200 * kib, QChar(7)) << false;
}

// A server ends the stream on a stanza over its limit, and the message would go again at every
// reconnection: the engine refuses one that does not fit (fits()) before taking it. The largest
// that fits passes through the real server.
void tst_XmppBackend::stanzaSizeIsBounded()
{
    QFETCH(QString, body);
    QFETCH(bool, fits);
    RemoteMessage message = outgoing(RemoteMessage::newId(), QStringLiteral("bob@localhost/engine"));
    message.title = QStringLiteral("Title");
    message.body = body;
    // Only the reserved sender's payloads may be this long: any other is refused on arrival.
    message.senderApplication = QStringLiteral("com.kep.zq.notifications");
    // A pure calculation on the message, which needs no connection, so the rows that do not fit
    // are finished after this line.
    QCOMPARE(Korvane::XmppStanzas::fitsStanza(message), fits);
    // Three rows go on to the real server: 250 KiB of text, 40 KiB of quotes and 180 KiB of bells.
    // The short body proves nothing about size there.
    if (!fits || body.size() < 1024)
        return;
    auto alice = online(QStringLiteral("alice"));
    auto bob = online(QStringLiteral("bob"));
    QSignalSpy arrived(bob.get(), &MessageBackend::messageReceived);
    QSignalSpy link(alice.get(), &MessageBackend::linkStateChanged);
    message.peerJid = bob->boundJid();
    QVERIFY(alice->send(message));
    QVERIFY(arrived.wait(10000));
    QCOMPARE(arrived.first().first().value<RemoteMessage>().body, body);
    // The spy started when alice was already online. A server that ended the stream over the size
    // would show here as a change of state, even if the message got through after a reconnection.
    QCOMPARE(link.count(), 0);
}

void tst_XmppBackend::heldWhileDownSentAfterRestart()
{
    auto alice = online(QStringLiteral("alice"));
    auto bob = online(QStringLiteral("bob"));
    QSignalSpy arrived(bob.get(), &MessageBackend::messageReceived);
    QSignalSpy handedOver(alice.get(), &MessageBackend::messageHandedOver);
    // Read while bob is connected, because stopping the server takes his link down as well.
    const QString bobJid = bob->boundJid();

    RemoteMessage message;
    message.peerJid = bobJid;
    message.body = QStringLiteral("before");
    message.id = QStringLiteral("before");
    QVERIFY(alice->send(message));
    // Waits until the first message is settled before the server goes away; otherwise it could
    // still be pending and the count of two below would not hold.
    QTRY_COMPARE(handedOver.count(), 1);

    m_server->stop();
    QTRY_COMPARE(alice->linkState(), MessageBackend::LinkState::Offline);
    for (const char *id : {"down-1", "down-2"}) {
        message.id = QString::fromLatin1(id);
        // Accepted although the link is down: the backend queues the message in place of refusing
        // it, and the count below shows both waiting.
        QVERIFY(alice->send(message));
    }
    QCOMPARE(alice->pendingCount(), 2);
    // Tries again while the server is gone, without giving up.
    QTest::qWait(300);
    QVERIFY(alice->linkState() != MessageBackend::LinkState::Failed);

    // The backends keep the port they were given at the beginning, so the server has to come back
    // on the same one for them to find it.
    QVERIFY2(m_server->start(), qPrintable(m_server->errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(alice->linkState(), MessageBackend::LinkState::Online, 10000);
    // Three in total: the one from before the stop and the two that waited. The exact count also
    // shows that the reconnection did not send the first one again.
    QTRY_COMPARE_WITH_TIMEOUT(handedOver.count(), 3, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 3, 10000);
    QStringList ids;
    for (const QList<QVariant> &signal : qAsConst(arrived))
        ids << signal.first().value<RemoteMessage>().id;
    // Each once; their order is not the link's to keep: the server may hand what it stored
    // for bob after what came live, and bob's engine puts them back in order (tst_xmpporder).
    ids.sort();
    QCOMPARE(ids, QStringList({QStringLiteral("before"), QStringLiteral("down-1"), QStringLiteral("down-2")}));
    QCOMPARE(alice->pendingCount(), 0);
}

void tst_XmppBackend::expiresWhileDown()
{
    XmppBackend::Options options = this->options(QStringLiteral("alice"));
    options.port = 1; // nothing listens: the link stays down
    // Far shorter than the 5 seconds the test waits, so a message that cannot leave runs out
    // during the test.
    options.timeToLive = 200;
    XmppBackend alice(options);
    QSignalSpy failed(&alice, &MessageBackend::messageFailed);
    alice.start();
    RemoteMessage message;
    message.id = QStringLiteral("late");
    message.peerJid = m_server->jid(QStringLiteral("bob"));
    QVERIFY(alice.send(message));
    QVERIFY(failed.wait(5000));
    QCOMPARE(failed.first().at(0).toString(), message.id);
    // Nobody refused this message, so there is no peer to name; compare
    // unknownAccountIsReported(), where the refusing address is given. The reason is the backend's
    // own word and not an XMPP error condition.
    QCOMPARE(failed.first().at(1).toString(), QString());
    QCOMPARE(failed.first().at(2).toString(), QStringLiteral("timeout"));
    QCOMPARE(alice.pendingCount(), 0);
    QVERIFY(alice.linkState() != MessageBackend::LinkState::Online);
}

void tst_XmppBackend::requestMatchesReplyAndTimesOut()
{
    auto alice = online(QStringLiteral("alice"));
    auto peer = plainClient(QStringLiteral("carol"), QStringLiteral("silent"));
    auto *silent = new SilentPeer;
    // Index 0 puts it ahead of the extensions the client comes with, one of which could otherwise
    // answer the ping. The client takes ownership, so there is no delete here.
    peer->insertExtension(0, silent);
    Korvane::XmppRequestTracker *requests = alice->requests();
    QVERIFY(requests);

    QStringList outcomes;
    QXmppPingIq ping;
    ping.setTo(QStringLiteral("localhost"));
    QXmppPingIq unanswered;
    unanswered.setTo(QStringLiteral("carol@localhost/silent"));
    // The callback gets the reply element, or a null element if none came. The server supports
    // ping, so the type of its answer is "result".
    QVERIFY(requests->send(ping, 5000, [&](const QDomElement &reply) {
        outcomes << (reply.isNull() ? QStringLiteral("none") : reply.attribute(QStringLiteral("type")));
    }));
    QVERIFY(requests->send(unanswered, 300, [&](const QDomElement &reply) {
        outcomes << (reply.isNull() ? QStringLiteral("timed out") : QStringLiteral("answered"));
    }));
    // Both still count, because replies and timeouts are handled by the event loop, which has not
    // run since the two calls.
    QCOMPARE(requests->pendingCount(), 2);
    QTRY_COMPARE(outcomes.size(), 2);
    // The server answers; the silent peer never does.
    QCOMPARE(outcomes, QStringList({QStringLiteral("result"), QStringLiteral("timed out")}));
    QCOMPARE(requests->pendingCount(), 0);

    // Requests of a link that goes away end at once.
    bool ended = false;
    // The timeout of a minute is far beyond the test, so the null reply can come only from stop().
    QVERIFY(requests->send(unanswered, 60000, [&](const QDomElement &reply) { ended = reply.isNull(); }));
    alice->stop();
    // Checked without returning to the event loop: the callback must have run inside stop(). Code
    // that waits for a reply can rely on hearing of the end before stop() returns.
    QVERIFY(ended);
}

// A plain client asks the engine's resource what it does: receipts, and nothing it ignores.
void tst_XmppBackend::discoInfoListsWhatTheEngineDoes()
{
    namespace Disco = Korvane::XmppVocabulary::Disco;
    auto bob = online(QStringLiteral("bob"));
    auto person = plainClient(QStringLiteral("carol"), QStringLiteral("disco"));
    QVERIFY(person->isConnected());
    auto *disco = person->findExtension<QXmppDiscoveryManager>();
    QVERIFY(disco);
    QList<QXmppDiscoveryIq> info;
    QList<QXmppDiscoveryIq> items;
    connect(disco, &QXmppDiscoveryManager::infoReceived, this, [&info](const QXmppDiscoveryIq &iq) { info << iq; });
    connect(disco, &QXmppDiscoveryManager::itemsReceived, this, [&items](const QXmppDiscoveryIq &iq) { items << iq; });
    // The request returns the id of the IQ it sent, and an empty one if it could not be sent, so a
    // dead connection fails here and not in the wait below.
    QVERIFY(!disco->requestInfo(bob->boundJid()).isEmpty());
    QVERIFY(!disco->requestItems(bob->boundJid()).isEmpty());
    QTRY_COMPARE(info.count(), 1);
    const QXmppDiscoveryIq answer = info.first();
    QCOMPARE(answer.type(), QXmppIq::Result);
    QStringList features = answer.features();
    features.sort();
    // The whole list is compared, so a feature that is added or lost fails the test. The constants
    // are listed in the sorted order of the strings they stand for, not of their names; a new one
    // has to go in at its sorted place.
    QCOMPARE(features, QStringList({Disco::InfoNamespace, Disco::VersionNamespace, Disco::PingNamespace,
                                    Korvane::XmppVocabulary::Receipts::Namespace, Disco::TimeNamespace}));
    QCOMPARE(answer.identities().size(), 1);
    QCOMPARE(answer.identities().first().category(), QStringLiteral("client"));
    // The question for items is answered as well, with an empty list: the engine has no sub-items
    // to offer.
    QTRY_COMPARE(items.count(), 1);
    QVERIFY(items.first().items().isEmpty());
}

void tst_XmppBackend::receiptHasTheMessageType_data()
{
    QTest::addColumn<QString>("sent");     // the type attribute of the message, none if empty
    QTest::addColumn<int>("answered"); // a QXmppMessage::Type
    QTest::addRow("chat") << QStringLiteral("chat") << int(QXmppMessage::Chat);
    QTest::addRow("normal") << QStringLiteral("normal") << int(QXmppMessage::Normal);
    // XMPP defines a message without a type attribute as normal, so the receipt must be normal too
    // and not chat.
    QTest::addRow("no type is normal") << QString() << int(QXmppMessage::Normal);
    QTest::addRow("headline") << QStringLiteral("headline") << int(QXmppMessage::Headline);
}

// A receipt goes back as the same type of message as the one it confirms.
void tst_XmppBackend::receiptHasTheMessageType()
{
    QFETCH(QString, sent);
    QFETCH(int, answered);
    auto bob = online(QStringLiteral("bob"));
    auto person = plainClient(QStringLiteral("carol"), QStringLiteral("receipts"));
    QVERIFY(person->isConnected());
    QSignalSpy arrived(bob.get(), &MessageBackend::messageReceived);
    QList<QXmppMessage> receipts;
    connect(person.get(), &QXmppClient::messageReceived, this, [&receipts](const QXmppMessage &message) {
        if (!message.receiptId().isEmpty())
            receipts.append(message);
    });

    // Derived from the type under test, so a row gets its own id and a leftover of an earlier row
    // does not match.
    const QString id = QStringLiteral("typed-") + QString::number(qHash(sent));
    const QString type = sent.isEmpty() ? QString() : QStringLiteral(" type='%1'").arg(sent);
    // The client keeps its stream as a child object. Writing to it directly lets the test leave
    // out the type attribute altogether, which the last but one row needs.
    auto *stream = person->findChild<QXmppOutgoingClient *>();
    QVERIFY(stream);
    const QByteArray raw = QStringLiteral("<message to='%1' id='%2'%3><body>hello</body>"
                                          "<request xmlns='urn:xmpp:receipts'/></message>")
                               .arg(bob->boundJid(), id, type)
                               .toUtf8();
    QVERIFY(stream->sendData(raw));
    QVERIFY(arrived.wait(5000));
    const RemoteMessage got = arrived.first().first().value<RemoteMessage>();
    QCOMPARE(got.id, id);
    QVERIFY(got.receiptRequested);
    // The call passes no type, just the address and the id. The backend therefore has to remember,
    // from the arrival of the message, which type it had.
    bob->sendReceipt(got.peerJid, got.id);
    QTRY_COMPARE(receipts.size(), 1);
    QCOMPARE(receipts.first().receiptId(), id);
    QCOMPARE(int(receipts.first().type()), answered);
}

namespace {

// The warnings the backend writes while it lives, kept instead of printed.
QStringList *capturedLines = nullptr;
// Qt takes a plain function as message handler, without room for state, hence the pointer beside
// it. While this is installed, what does not match the type and category is discarded and not
// printed.
void capture(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && capturedLines && QLatin1String(context.category) == QLatin1String("korvane.engine.xmpp"))
        capturedLines->append(text);
}

} // namespace

// A flood of messages the engine refuses: each gets its error back, and the log gets a line for
// the first and a count for the rest, per interval, not a line per stanza.
void tst_XmppBackend::refusalsAreAnsweredAndLoggedAtABoundedRate()
{
    // Large enough that a line per stanza would far exceed the number of lines allowed at the end.
    constexpr int Flood = 300;
    constexpr int Interval = 1000;
    // Built by hand and not through online(), because the interval has to be shortened before the
    // backend is constructed; the test would otherwise have to wait for the normal one.
    XmppBackend::Options bobOptions = options(QStringLiteral("bob"));
    bobOptions.refusalLogInterval = Interval;
    XmppBackend bob(bobOptions);
    bob.start();
    QTRY_COMPARE(bob.linkState(), MessageBackend::LinkState::Online);
    auto person = plainClient(QStringLiteral("carol"), QStringLiteral("flood"));
    QVERIFY(person->isConnected());
    int errors = 0;
    connect(person.get(), &QXmppClient::messageReceived, this, [&errors](const QXmppMessage &message) {
        // Counts just the refusals with the expected condition; an error for another reason would
        // leave the count short and fail the wait below.
        if (message.type() == QXmppMessage::Error && message.error().condition() == QXmppStanza::Error::NotAcceptable)
            ++errors;
    });
    QSignalSpy arrived(&bob, &MessageBackend::messageReceived);

    QStringList lines;
    capturedLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    // A failing check returns from the function at once, so the restoring must not depend on
    // reaching its end. The guard is declared after the list and is therefore destroyed first: the
    // handler is gone before the list it writes to.
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        capturedLines = nullptr;
    });
    QElapsedTimer elapsed;
    elapsed.start();
    // Over the library's payload limit: refused by the backend itself, before the engine.
    const QString tooLong(5200, QLatin1Char('x'));
    for (int i = 0; i < Flood; ++i) {
        QXmppMessage message(QString(), bob.boundJid(), tooLong);
        message.setId(QStringLiteral("flood-%1").arg(i));
        message.setType(QXmppMessage::Chat);
        QVERIFY(person->sendPacket(message));
    }
    // One error per message sent: the limit applies to the log, not to the answers.
    QTRY_COMPARE_WITH_TIMEOUT(errors, Flood, 20000);
    // Read as soon as the last answer is in, for the bound on the number of lines at the end. A
    // flood that took 2500 ms spans two full intervals and may give up to 3 + 2 = 5 lines.
    const qint64 flooded = elapsed.elapsed();
    // The first line comes with the first refusal, the second when an interval closes and its
    // count is written, so this may take longer than the flood itself.
    QTRY_VERIFY_WITH_TIMEOUT(lines.size() >= 2, 3 * Interval);
    QTest::qWait(Interval + 200); // the interval after the flood: at most its count comes

    QCOMPARE(arrived.count(), 0);
    QVERIFY2(lines.first().startsWith(QStringLiteral("XMPP: refused a message from carol@localhost because")),
             qPrintable(lines.first()));
    int counted = 0;
    const QRegularExpression more(QStringLiteral("^XMPP: refused (\\d+) more messages from carol@localhost"));
    for (const QString &line : lines.mid(1)) {
        const QRegularExpressionMatch match = more.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        // There may be several count lines, depending on how the flood falls into intervals, so
        // they are added up and not compared one by one.
        counted += match.captured(1).toInt();
    }
    // The first refusal has a line of its own and the other 299 appear in the counts, so no
    // refusal goes missing from the log.
    QCOMPARE(counted, Flood - 1);
    // One line per interval that had refusals, and the first.
    QVERIFY2(lines.size() <= 3 + int(flooded / Interval), qPrintable(lines.join(QLatin1Char('\n'))));
}

// A flood of messages whose body does not follow its encoding: each is dropped, and the log
// gets the first lines of the minute, not one per stanza.
void tst_XmppBackend::droppedStanzasAreLoggedAtABoundedRate()
{
    // Far more than the 21 lines accepted at the end, so logging each stanza could not pass.
    constexpr int Flood = 300;
    auto bob = online(QStringLiteral("bob"));
    auto person = plainClient(QStringLiteral("carol"), QStringLiteral("broken"));
    QVERIFY(person->isConnected());
    auto *stream = person->findChild<QXmppOutgoingClient *>();
    QVERIFY(stream);
    QSignalSpy arrived(bob.get(), &MessageBackend::messageReceived);
    QStringList lines;
    capturedLines = &lines;
    const QtMessageHandler previous = qInstallMessageHandler(capture);
    const auto restore = qScopeGuard([previous] {
        qInstallMessageHandler(previous);
        capturedLines = nullptr;
    });
    for (int i = 0; i < Flood; ++i) {
        // Asterisks are not in the base64 alphabet, so the body contradicts the encoding its
        // element names. Writing the stanza as raw text keeps the sending library from having a
        // say in it.
        const QString stanza = QStringLiteral("<message to='%1' id='broken-%2' type='chat'><body>***</body>"
                                              "<notification xmlns='urn:korvane:notification:0' "
                                              "to-application='com.example.b' body-encoding='base64'/></message>")
                                   .arg(bob->boundJid())
                                   .arg(i);
        QVERIFY(stream->sendData(stanza.toUtf8()));
    }
    // One good message after them: once it is here, the broken ones were read.
    QXmppMessage last(QString(), bob->boundJid(), QStringLiteral("fine"));
    last.setType(QXmppMessage::Chat);
    QVERIFY(person->sendPacket(last));
    // A count of exactly one also shows that none of the 300 broken messages was passed on.
    QTRY_COMPARE_WITH_TIMEOUT(arrived.count(), 1, 20000);
    QCOMPARE(arrived.first().first().value<RemoteMessage>().body, QStringLiteral("fine"));
    // At most the minute's lines (earlier tests of this process may have used some of them), and
    // the line that counts what was left out.
    QVERIFY2(lines.size() <= 21, qPrintable(QString::number(lines.size())));
}

// Runs the tests with a QCoreApplication, so no display is needed. The include below brings in the
// meta-object code for the class, which has to be compiled in this file because the class is
// declared here and not in a header.
QTEST_GUILESS_MAIN(tst_XmppBackend)
#include "tst_xmppbackend.moc"
