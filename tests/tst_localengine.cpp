// The engine core driven over its real local socket with the engine link's own client and
// message objects, as the library drives it.

#include <korvane/localengine.h>

#include "framedecoder.h"
#include "messagecodec.h"
#include "messageschema.h"
#include "xmppaccountmessage.h"
#include "xmppcertificaterequest.h"
#include "xmppchannelconfigurationresponsemessage.h"
#include "xmppchanneldeletenotificationmessage.h"
#include "xmppchannelsubscriptionrequestmessage.h"
#include "xmppchannelsubscriptionresponsemessage.h"
#include "xmppconnectionmessage.h"
#include "xmppconsumedmessage.h"
#include "enginestore.h"
#include "xmppcreatechannelmessage.h"
#include "xmppdeliveredmessage.h"
#include "xmppdeletechannelmessage.h"
#include "xmppdiscoverchannelsmessage.h"
#include "xmppdiscoversubscribedchannelsmessage.h"
#include "xmppeventnotificationmessage.h"
#include "xmppgetsettingsmessage.h"
#include "xmppgetwakeupmessages.h"
#include "xmppipcclient.h"
#include "xmppmodifyaffiliationmessage.h"
#include "xmpppublishmessage.h"
#include "xmppreceiptmessage.h"
#include "xmppreceivemessage.h"
#include "xmppregistermessage.h"
#include "xmppremovemessages.h"
#include "xmpprequestchannelconfigurationmessage.h"
#include "xmppretrieveaffiliationrequestmessage.h"
#include "xmppretrieveaffiliationresponsemessage.h"
#include "xmppsendmessage.h"
#include "xmppsettingsmessage.h"
#include "xmppsubscribemessage.h"
#include "xmppsubscriptionnotificationmessage.h"
#include "xmpptimeoutmessage.h"
#include "xmppunregistermessage.h"
#include "xmppunsubscribemessage.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

using Korvane::EngineStore;
using Korvane::LocalEngine;
using Korvane::LocalEngineOptions;

namespace {

// The account of an engine started with the default options: account() expects Account as the full
// JID. Bare is the same address without its resource, from which the tests build channel paths and
// the addresses of single applications, such as Bare + "/" + Bob.
const QString Account = QStringLiteral("user@localhost.localdomain/engine");
const QString Bare = QStringLiteral("user@localhost.localdomain");
const QString Alice = QStringLiteral("com.example.alice");
const QString Bob = QStringLiteral("com.example.bob");

// One application's end of the link: everything the engine sends is kept (as a copy, since the
// client's objects live only during its signal) until a test takes it.
class Peer : public QObject
{
public:
    // The handler is connected before connectToServer() is called, so nothing the engine sends can
    // arrive ahead of it. The constructor connects but does not register, which lets the tests of
    // refused requests use a Peer as it is.
    explicit Peer(const QString &serverName)
    {
        connect(&client, &XmppIpcClient::received, this, [this](const BaseMessage *message) {
            // Encoding the message and decoding it again gives a copy that the inbox can own.
            // decodePayload() takes the payload alone, so the frame's header is cut off first.
            const QByteArray frame = MessageCodec::encodeFrame(*message);
            QString error;
            inbox.push_back(MessageCodec::decodePayload(frame.mid(MessageCodec::HeaderLength), &error));
        });
        connected = client.connectToServer(serverName, QStringLiteral("zelengined"));
    }

    // Fills in the envelope from the peer's own fields and hands the message to the client. The
    // message is changed in place, so one object can be sent several times under different ids.
    // The QVERIFY leaves send() alone: on a failure the test is marked as failed, but the caller
    // goes on to its next line.
    template<typename Message>
    void send(Message &message, const QString &id = QString())
    {
        message.setIpcId(ipcId);
        message.setMessageId(id);
        message.setApplicationId(applicationId);
        message.setDirection(BaseMessage::DirectionRequest);
        QVERIFY(client.send(&message));
    }

    // The next message of \a type, waiting for it; null on time-out. Others stay in the inbox.
    template<typename Message = XmppBaseMessage>
    std::unique_ptr<Message> take(int type, int timeout = 5000)
    {
        // Held as the base type while searching, since the inbox mixes message classes; ownership
        // passes from the inbox to found and then to the caller.
        std::unique_ptr<XmppBaseMessage> found;
        // The inbox is looked through before any waiting, so a message that is already there is
        // returned at once. While it waits, the event loop runs, and with it the engine, which
        // lives in the same process as the test. The oldest message of the type wins, whatever its
        // message id.
        const bool arrived = QTest::qWaitFor([&] {
            for (auto it = inbox.begin(); it != inbox.end(); ++it) {
                if ((*it)->type() == type) {
                    // The message is moved out before its empty slot is erased. Erasing
                    // invalidates the iterator, so the search has to return right after it.
                    found = std::move(*it);
                    inbox.erase(it);
                    return true;
                }
            }
            return false;
        }, timeout);
        // On a time-out found is still null, and callers test the returned pointer instead of
        // arrived. The cast that follows is not checked at run time: the caller has to name the
        // Message class that belongs to the type it asks for.
        Q_UNUSED(arrived)
        return std::unique_ptr<Message>(static_cast<Message *>(found.release()));
    }

    // Whether nothing of \a type arrives within \a timeout.
    bool nothing(int type, int timeout = 200) { return !take(type, timeout); }

    // Registers and returns the engine's connection message whatever state it reports, or null if
    // none came in time. The caller judges the state itself, so refused certificates can be tested
    // through the same method.
    std::unique_ptr<XmppConnectionMessage> registerWith(const QString &certificate)
    {
        XmppRegisterMessage message;
        message.setCertificate(certificate);
        message.setApplicationPath(QStringLiteral("/usr/bin/app"));
        send(message);
        auto reply = take<XmppConnectionMessage>(XmppBaseMessage::TypeConnection);
        // State 5 is the answer to an accepted certificate. The application id comes from that
        // answer and goes into the envelope of later messages; a refused peer keeps its empty id.
        if (reply && reply->state() == 5)
            applicationId = reply->applicationId();
        return reply;
    }

    XmppIpcClient client;
    // In order of arrival. Messages a test did not ask for stay here, so a later take() of the
    // same type finds the older one first; receiptsStayBehindHeldReplies() reads the order of
    // arrival from it without taking anything.
    std::vector<std::unique_ptr<XmppBaseMessage>> inbox;
    // Identifies the session to the engine. Peers start with the same value, so a second Peer of
    // an application counts as the same session coming back, unless the test sets another value
    // before it registers.
    QString ipcId = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
    QString applicationId;
    bool connected = false;
};

// A receiver on a bare socket, not the library: it reads what the engine sends and never
// acknowledges any of it.
struct BareReceiver {
    // Writes the registration without an IPC id and waits for a connection message. The result
    // tells that such a message came, not which state it carries.
    bool registerWith(const QString &serverName, const QString &certificate)
    {
        socket.connectToServer(serverName);
        if (!socket.waitForConnected(3000))
            return false;
        XmppRegisterMessage registration;
        registration.setCertificate(certificate);
        socket.write(MessageCodec::encodeFrame(registration));
        return waitFor(XmppBaseMessage::TypeConnection);
    }

    // The frame is flushed at once instead of waiting for the event loop, so that it is on its way
    // before the test does the next thing with the socket.
    void send(const XmppBaseMessage &message)
    {
        socket.write(MessageCodec::encodeFrame(message));
        socket.flush();
    }

    // Whether a frame of \a type arrived (now or earlier), waiting up to \a timeout.
    bool waitFor(int type, int timeout = 5000)
    {
        // Each check feeds the decoder whatever has arrived, so a frame split over several reads
        // is completed on a later check. Messages are not removed from frames: once one of the
        // type has come, further calls succeed at once. A test that waits for a second one has to
        // count them, as acknowledgementsBehindARepeatedWakeUpMessage() does.
        return QTest::qWaitFor([&] {
            decoder.feed(socket.readAll());
            while (auto message = decoder.takeMessage())
                frames.push_back(std::move(message));
            return std::any_of(frames.cbegin(), frames.cend(), [type](const auto &m) { return m->type() == type; });
        }, timeout);
    }

    QLocalSocket socket;
    FrameDecoder decoder;
    // Everything received since the socket was opened, the answer to the registration included.
    // Its size is therefore the number of frames to acknowledge when none has been acknowledged
    // yet.
    std::vector<std::unique_ptr<XmppBaseMessage>> frames;
};

// A plain text message whose receiver and target are the same application. It asks for no delay,
// wake-up or reliable delivery; a test sets those afterwards. The ids of the envelope are left to
// Peer::send(); a BareReceiver sends the message without them.
XmppSendMessage directMessage(const QString &to, const QString &body, const QString &jid = Account)
{
    XmppSendMessage message;
    message.setReceiverId(jid);
    message.setReceiverApplication(to);
    message.setTargetApplication(to);
    message.setBody(body);
    message.setContentType(QStringLiteral("text/plain"));
    message.setTitle(QStringLiteral("Title"));
    return message;
}

// How channelAccessRules() creates its channel. The defaults give a leaf that anyone may subscribe
// and publish to. In the rows, subscriberModel 1 admits listed subscribers and 2 the owner,
// publisherModel 1 admits listed publishers, and nodeType 1 makes the channel a collection.
struct ChannelSetup {
    int subscriberModel = 0;
    int publisherModel = 0;
    int nodeType = 0;
    QStringList subscribers;
    QStringList publishers;
    QStringList banned;
};

// Sends \a request from \a peer; whether its reply, of \a replyType, came without an error.
template<typename Request>
bool ask(Peer &peer, Request &request, int replyType)
{
    // The id is the same for each request and the reply is matched by its type, so an earlier
    // reply of that type still in the inbox would be taken for this one. A time-out counts as a
    // failure, just like an error in the reply.
    peer.send(request, QStringLiteral("r"));
    auto reply = peer.take(replyType);
    return reply && !reply->hasError();
}

// The paths of the channels \a peer's application is subscribed to.
QStringList subscribedBy(Peer &peer)
{
    // Asks the engine for the peer's own subscriptions and returns the paths in the order of the
    // answer, which the tests compare directly.
    XmppDiscoverSubscribedChannelsMessage mine;
    peer.send(mine, QStringLiteral("s"));
    const auto list = peer.take<XmppDiscoverSubscribedChannelsMessage>(XmppBaseMessage::TypeDiscoverSubscribedChannels);
    // A missing answer becomes an entry of its own. As an empty list it would pass for an
    // application without subscriptions, which some of the tests expect.
    if (!list)
        return QStringList{QStringLiteral("no answer")};
    QStringList paths;
    for (const auto &item : list->channelSubscribedItemList())
        paths.append(item.channelPath);
    return paths;
}

// Options of an engine whose state is kept in \a state, so that it outlives a restart.
LocalEngineOptions keptIn(const QTemporaryDir &state)
{
    // Only the path is copied into the options. The directory is deleted together with the
    // QTemporaryDir, so the caller has to keep that object across the restarts it tests.
    LocalEngineOptions options;
    options.stateDirectory = state.path();
    return options;
}

} // namespace

// QTest::addColumn() and QFETCH pass a ChannelSetup through the meta-type system. The macro has to
// stand at global scope, outside the unnamed namespace that holds the type.
Q_DECLARE_METATYPE(ChannelSetup)

class TestLocalEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void registration_data();
    void registration();
    void requestsOfUnregisteredConnection_data();
    void requestsOfUnregisteredConnection();
    void newerRegistrationReplacesOlder();
    void unregisterEndsService();
    void account();

    void pointToPoint_data();
    void pointToPoint();
    void receiptGoesBackToSender();
    void sameAccountInXmppMode();
    void fieldsTheReceiverCannotHoldAreRefused_data();
    void fieldsTheReceiverCannotHoldAreRefused();
    void outcomesReachOnlyTheSessionThatAsked_data();
    void outcomesReachOnlyTheSessionThatAsked();
    void receiptRoutesAreDroppedOldestFirstAfterARestart();
    void receiptRoutesPassOnceAcrossRestarts();
    void heldUntilReceiverConnects();
    void wakeUpMessagesWaitForTheirRequest();
    void acknowledgementsBehindARepeatedWakeUpMessage();
    void undeliveredMessageTimesOut();
    void delayedMessageCancelledOrBatched();
    void heldMessagesAreBounded();
    void idleConnectionsDoNotLockApplicationsOut();
    void unacknowledgedMessagesGoAgain();
    void partialFramesAreBoundedForAllClients();
    void heldMessagesAndTimeOutsSurviveARestart();
    void senderReplyWithoutReceiverAcknowledgement();
    void receiptsStayBehindHeldReplies();
    void messageLargerThanTheRoomIsRefused();

    void channelLifecycle();
    void channelAccessRules_data();
    void channelAccessRules();
    void discoveryListsChildren();
    void channelChangesAmongManySurviveARestart();
    void subscriptionsAndTheTreeFollowDeletesAcrossARestart();
    void refusesAChannelRecordItCannotRead_data();
    void refusesAChannelRecordItCannotRead();

    void settingsStoreTheIcon();

    void certificateDemand_data();
    void certificateDemand();
    void registryFileChangeDemandsCertificate();

    void malformedFrameDropsOnlyThatClient();
    void stuckClientIsDisconnected();
    void stopTellsClients();
    void secondEngineOnSameNameFails();

private:
    std::unique_ptr<Peer> connectPeer(const QString &certificate, const QString &ipcId = QString());
    void startEngine(const LocalEngineOptions &options = LocalEngineOptions());

    // The engine under test. Tests that need other options replace it through startEngine(); the
    // ones that restart with the same certificates call stop() and start() on the same object.
    std::unique_ptr<LocalEngine> m_engine;
    // Application id to the certificate that startEngine() got for it. A certificate issued later
    // is not entered here: certificateDemand() relies on finding the old one.
    QHash<QString, QString> m_certificates;
};

// Qt Test calls init() and cleanup() around each test function, and around each row of those with
// data, so each starts with a fresh engine on the default options and without connected
// applications.
void TestLocalEngine::init()
{
    startEngine();
}

// Destroying the engine here gives up its socket name before the next init() starts another engine
// on it.
void TestLocalEngine::cleanup()
{
    m_engine.reset();
    m_certificates.clear();
}

// Constructs an engine, adds Alice and Bob and starts it. The new object is built before the
// assignment destroys the old one, but it starts only afterwards, when the server name is free.
// Tests that reopen a state directory through here reset m_engine first, so that the old engine is
// gone before the new one is constructed.
void TestLocalEngine::startEngine(const LocalEngineOptions &options)
{
    m_engine = std::make_unique<LocalEngine>(options);
    // addApplication() returns the certificate the application registers with. insert() replaces
    // the entries of an earlier engine, so m_certificates matches the engine now in m_engine.
    m_certificates.insert(Alice, m_engine->addApplication(Alice));
    m_certificates.insert(Bob, m_engine->addApplication(Bob));
    QVERIFY2(m_engine->start(), qPrintable(m_engine->errorString()));
}

// Connects and registers one application; null if the connection, the answer or the accepted state
// 5 is missing, so callers check the pointer. The registration's own answer is already taken from
// the inbox: a connection message a test takes afterwards reports a later change.
std::unique_ptr<Peer> TestLocalEngine::connectPeer(const QString &certificate, const QString &ipcId)
{
    auto peer = std::make_unique<Peer>(m_engine->options().serverName);
    if (!peer->connected)
        return nullptr;
    // Set before registering, because the registration itself already carries the IPC id. Left
    // empty, the peer keeps the default one and so belongs to the default session.
    if (!ipcId.isEmpty())
        peer->ipcId = ipcId;
    auto reply = peer->registerWith(certificate);
    if (!reply || reply->state() != 5)
        return nullptr;
    return peer;
}

// An accepted certificate gives state 5, error 0 and the application's id; an unknown or empty one
// gives state 3 with error 5 and no id.
void TestLocalEngine::registration_data()
{
    QTest::addColumn<QString>("certificate");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("zelError");
    QTest::addColumn<QString>("applicationId");
    QTest::addRow("known certificate") << QStringLiteral("alice") << 5 << 0 << Alice;
    QTest::addRow("unknown certificate") << QStringLiteral("x") << 3 << 5 << QString();
    QTest::addRow("no certificate") << QString() << 3 << 5 << QString();
}

void TestLocalEngine::registration()
{
    QFETCH(QString, certificate);
    QFETCH(int, state);
    QFETCH(int, zelError);
    QFETCH(QString, applicationId);
    // Qt Test collects the rows before init() has run, when no certificate exists yet. The row
    // therefore holds a marker, which is replaced here by the certificate of the engine started
    // for this row.
    if (certificate == QLatin1String("alice"))
        certificate = m_certificates.value(Alice);

    Peer peer(m_engine->options().serverName);
    QVERIFY(peer.connected);
    const auto reply = peer.registerWith(certificate);
    QVERIFY(reply);
    QCOMPARE(reply->state(), state);
    QCOMPARE(int(reply->zelError()), zelError);
    QCOMPARE(reply->hasError(), zelError != 0);
    QCOMPARE(reply->applicationId(), applicationId);
    // The answer carries the peer's IPC id back, in a refusal too.
    QCOMPARE(reply->ipcId(), peer.ipcId);
    // A refused connection stays open but does not count as registered.
    QCOMPARE(m_engine->registeredCount(), applicationId.isEmpty() ? 0 : 1);
}

void TestLocalEngine::requestsOfUnregisteredConnection_data()
{
    // The reply each request gets is the schema's column; an account request gets none.
    QTest::addColumn<int>("requestType");
    QTest::addRow("send") << int(XmppBaseMessage::TypeSend);
    QTest::addRow("subscribe") << int(XmppBaseMessage::TypeSubscribe);
    QTest::addRow("subscribers") << int(XmppBaseMessage::TypeChannelSubscriptionRequest);
    QTest::addRow("configuration") << int(XmppBaseMessage::TypeRequestChannelConfiguration);
    QTest::addRow("account, no reply of its own") << int(XmppBaseMessage::TypeAccount);
    QTest::addRow("wake-up messages") << int(XmppBaseMessage::TypeGetWakeupMessages);
}

// A request on a connection without registration is answered twice: with its own reply, if it has
// one, carrying error 5, and then with a connection message in state 3 with the same error. For
// "send" that is a TypeSend reply with id 42 followed by the state; for "account" just the state.
void TestLocalEngine::requestsOfUnregisteredConnection()
{
    QFETCH(int, requestType);
    // Zero means that the schema knows no reply for the request, as for an account request.
    const int replyType = MessageSchema::replyType(requestType);
    Peer peer(m_engine->options().serverName);
    QVERIFY(peer.connected);
    // An empty message of the type will do. Error 5 also shows that registration is checked ahead
    // of the content: from a registered application, a message without a receiver gets error 1
    // instead, as in pointToPoint().
    std::unique_ptr<XmppBaseMessage> request = MessageCodec::createMessage(requestType);
    peer.send(*request, QStringLiteral("42"));

    if (replyType != 0) {
        const auto reply = peer.take(replyType);
        QVERIFY(reply);
        QCOMPARE(reply->messageId(), QStringLiteral("42"));
        QCOMPARE(int(reply->zelError()), 5);
        QVERIFY(reply->hasError());
    }
    const auto state = peer.take<XmppConnectionMessage>(XmppBaseMessage::TypeConnection);
    QVERIFY(state);
    QCOMPARE(state->state(), 3);
    QCOMPARE(int(state->zelError()), 5);
}

// Registering an application a second time moves it to the newer connection. The older one is told
// with state 3 and error 20 and gets no more of its messages.
void TestLocalEngine::newerRegistrationReplacesOlder()
{
    auto first = connectPeer(m_certificates.value(Alice));
    auto second = connectPeer(m_certificates.value(Alice));
    QVERIFY(first && second);
    // connectPeer() has already taken the answer to the first registration, so this can only be
    // the notice of the loss.
    const auto lost = first->take<XmppConnectionMessage>(XmppBaseMessage::TypeConnection);
    QVERIFY(lost);
    QCOMPARE(lost->state(), 3);
    QCOMPARE(int(lost->zelError()), 20);

    // Messages for the application now reach the newer connection only.
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(bob);
    XmppSendMessage message = directMessage(Alice, QStringLiteral("hi"));
    bob->send(message, QStringLiteral("1"));
    QVERIFY(second->take(XmppBaseMessage::TypeReceive));
    QVERIFY(first->nothing(XmppBaseMessage::TypeReceive));
}

// After unregistering, the connection stays open: the engine confirms with state 4 without an
// error and still answers the next request, with a refusal.
void TestLocalEngine::unregisterEndsService()
{
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    XmppUnregisterMessage unregister;
    alice->send(unregister);
    const auto state = alice->take<XmppConnectionMessage>(XmppBaseMessage::TypeConnection);
    QVERIFY(state);
    QCOMPARE(state->state(), 4);
    QCOMPARE(int(state->zelError()), 0);
    QCOMPARE(m_engine->registeredCount(), 0);

    XmppAccountMessage account;
    alice->send(account);
    // An account request has no reply of its own for refusals, so the error 5 arrives in a
    // connection message.
    const auto refused = alice->take<XmppConnectionMessage>(XmppBaseMessage::TypeConnection);
    QVERIFY(refused);
    QCOMPARE(int(refused->zelError()), 5);
}

// The answer gives the account's full JID, resource included, together with the application's id
// and the id of the request.
void TestLocalEngine::account()
{
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    XmppAccountMessage request;
    alice->send(request, QStringLiteral("7"));
    const auto reply = alice->take<XmppAccountMessage>(XmppBaseMessage::TypeAccount);
    QVERIFY(reply);
    QCOMPARE(reply->fullJid(), Account);
    QCOMPARE(reply->applicationId(), Alice);
    QCOMPARE(reply->messageId(), QStringLiteral("7"));
}

// Three ways of writing the account's address reach Bob. The refusals have separate codes: 7 for
// an application the engine does not know, 12 for another account, and 1 if the JID or the
// application is missing.
void TestLocalEngine::pointToPoint_data()
{
    QTest::addColumn<QString>("jid");
    QTest::addColumn<QString>("application");
    QTest::addColumn<int>("zelError");
    QTest::addRow("full JID of the account") << Account << Bob << 0;
    QTest::addRow("bare JID of the account") << Bare << Bob << 0;
    QTest::addRow("application's own JID") << Bare + QLatin1Char('/') + Bob << Bob << 0;
    QTest::addRow("unknown application") << Account << QStringLiteral("com.example.nobody") << 7;
    QTest::addRow("another account") << QStringLiteral("other@example.org/x") << Bob << 12;
    QTest::addRow("no application") << Account << QString() << 1;
    QTest::addRow("no JID") << QString() << Bob << 1;
}

// One message from Alice to Bob, seen from both ends: first the answer to the sender under her own
// id, then the delivery or its absence.
void TestLocalEngine::pointToPoint()
{
    QFETCH(QString, jid);
    QFETCH(QString, application);
    QFETCH(int, zelError);
    auto alice = connectPeer(m_certificates.value(Alice));
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(alice && bob);

    // The body has a non-ASCII letter, so the comparison at the receiver also covers its encoding
    // on both links.
    XmppSendMessage message = directMessage(application, QStringLiteral("héllo"), jid);
    message.setReliable(true);
    message.setAlert(true);
    alice->send(message, QStringLiteral("1001"));
    const auto reply = alice->take(XmppBaseMessage::TypeSend);
    QVERIFY(reply);
    QCOMPARE(reply->messageId(), QStringLiteral("1001"));
    QCOMPARE(int(reply->zelError()), zelError);
    QCOMPARE(reply->hasError(), zelError != 0);

    // The wait is short where nothing should come, because it then runs to its end; where a
    // delivery is expected, take() returns as soon as it is there.
    const auto received = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive, zelError ? 200 : 5000);
    if (zelError) {
        QVERIFY(!received);
        return;
    }
    QVERIFY(received);
    QCOMPARE(received->senderId(), Account);
    QCOMPARE(received->senderApplication(), Alice);
    QCOMPARE(received->applicationId(), Bob);
    QCOMPARE(received->body(), QStringLiteral("héllo"));
    QCOMPARE(received->contentType(), QStringLiteral("text/plain"));
    QCOMPARE(received->title(), QStringLiteral("Title"));
    QVERIFY(received->isReliable());
    QVERIFY(received->isAlert());
    QVERIFY(!received->messageId().isEmpty());
    // The receiver does not see the sender's id 1001. The engine gives the delivery an id of its
    // own, since senders choose theirs independently of each other, and a separate receipt id for
    // the confirmation.
    QVERIFY(received->messageId() != QStringLiteral("1001"));
    QVERIFY(!received->receiptId().isEmpty());
    QVERIFY(QDateTime::fromString(received->timestamp(), Qt::ISODate).isValid());
}

// Follows a receipt from the receiver back to the sender, with the two cases around it that must
// lead nowhere: a receipt from the wrong application and a repeated one.
void TestLocalEngine::receiptGoesBackToSender()
{
    auto alice = connectPeer(m_certificates.value(Alice));
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(alice && bob);
    XmppSendMessage message = directMessage(Bob, QStringLiteral("hi"));
    alice->send(message, QStringLiteral("2001"));
    const auto received = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    QVERIFY(received);

    // Only the receiver can confirm the message: the sender's own try is ignored.
    XmppReceiptMessage forged;
    // Alice normally has no way to know this id; the test hands it to her. Her attempt must also
    // leave the route in place, because Bob's receipt below still has to pass.
    forged.setReceiptId(received->receiptId());
    alice->send(forged);
    QVERIFY(alice->nothing(XmppBaseMessage::TypeReceipt));

    XmppReceiptMessage receipt;
    receipt.setReceiptId(received->receiptId());
    receipt.setAddressId(received->senderId());
    receipt.setAddressApplication(received->senderApplication());
    bob->send(receipt);
    const auto back = alice->take<XmppReceiptMessage>(XmppBaseMessage::TypeReceipt);
    QVERIFY(back);
    // The engine translates the id on the way back: Bob confirms with the receipt id he was given,
    // and Alice gets the id of her own request, 2001. The address names Bob, who confirmed, and
    // not Alice, who is in the receipt Bob sent.
    QCOMPARE(back->receiptId(), QStringLiteral("2001"));
    QCOMPARE(back->addressId(), Account);
    QCOMPARE(back->addressApplication(), Bob);

    // One receipt per message.
    bob->send(receipt);
    QVERIFY(alice->nothing(XmppBaseMessage::TypeReceipt));
}

// In XMPP mode the account is the XMPP account, known only once the link is set up: a message to
// another application of it stays local, also before the server answered.
void TestLocalEngine::sameAccountInXmppMode()
{
    // Replaces the engine from init() with one in XMPP mode.
    LocalEngineOptions options;
    options.setXmppJid(QStringLiteral("carol@localhost"));
    options.setXmppPassword(QStringLiteral("secret"));
    options.setXmppServer(QStringLiteral("127.0.0.1"));
    options.setXmppPort(1); // nothing listens: the link stays down
    options.setXmppPlainTextAllowed(true);
    startEngine(options);
    auto alice = connectPeer(m_certificates.value(Alice));
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(alice && bob);
    // The address has the account's bare JID with a different resource. The engine has to
    // recognise the account without help from the server and choose the receiver by its
    // application id.
    XmppSendMessage message = directMessage(Bob, QStringLiteral("local"), QStringLiteral("carol@localhost/other"));
    alice->send(message, QStringLiteral("1"));
    const auto reply = alice->take(XmppBaseMessage::TypeSend);
    QVERIFY(reply);
    QCOMPARE(reply->zelError(), 0);
    const auto received = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    QVERIFY(received);
    QCOMPARE(received->body(), QStringLiteral("local"));
}

// A raw client is not held to the library's limits: what the receiving library could not hold
// is refused to the sender, never delivered emptied or shortened.
void TestLocalEngine::fieldsTheReceiverCannotHoldAreRefused_data()
{
    // Each row is run for a direct message and for a published one. A payload of 5119 characters
    // passes and one of 5120 is refused with error 1; for title, payload type and icon URL there
    // is only a size that is refused.
    QTest::addColumn<bool>("channel");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("zelError");
    for (const bool channel : {false, true}) {
        const char *kind = channel ? "publish" : "send";
        QTest::addRow("%s: payload at the limit", kind) << channel << QStringLiteral("body") << 5119 << 0;
        QTest::addRow("%s: payload over it", kind) << channel << QStringLiteral("body") << 5120 << 1;
        QTest::addRow("%s: title over it", kind) << channel << QStringLiteral("title") << 141 << 1;
        QTest::addRow("%s: payload type over it", kind) << channel << QStringLiteral("contentType") << 33 << 1;
        QTest::addRow("%s: icon URL over it", kind) << channel << QStringLiteral("url") << 257 << 1;
    }
}

// Sends one oversized or just fitting field and checks both ends: the sender's error code and
// whether anything arrived. In the channel rows Alice first creates a channel and Bob subscribes,
// since without a subscriber nothing could arrive in the accepted case either.
void TestLocalEngine::fieldsTheReceiverCannotHoldAreRefused()
{
    QFETCH(bool, channel);
    QFETCH(QString, field);
    QFETCH(int, size);
    QFETCH(int, zelError);
    auto alice = connectPeer(m_certificates.value(Alice));
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(alice && bob);
    // The path has the form /account/apps/application/name, with the bare JID as the account.
    const QString path = QLatin1Char('/') + Bare + QStringLiteral("/apps/") + Alice + QStringLiteral("/news");
    if (channel) {
        XmppCreateChannelMessage create;
        create.setChannelPath(path);
        alice->send(create, QStringLiteral("1"));
        const auto created = alice->take(XmppBaseMessage::TypeCreateChannel);
        QVERIFY(created && !created->hasError());
        XmppSubscribeMessage subscribe;
        subscribe.setSubscriptionChannel(path);
        bob->send(subscribe, QStringLiteral("1"));
        const auto subscribed = bob->take(XmppBaseMessage::TypeSubscribe);
        QVERIFY(subscribed && !subscribed->hasError());
    }
    const QString text(size, QLatin1Char('x'));
    // Direct and published messages share the base class that has these fields, so one function
    // fills either.
    const auto fill = [&](XmppNotificationMessage &message) {
        if (field == QLatin1String("body"))
            message.setBody(text);
        else if (field == QLatin1String("title"))
            message.setTitle(text);
        else if (field == QLatin1String("contentType"))
            message.setContentType(text);
        else
            message.setUrl(QStringLiteral("https://example.org/") + text.mid(20));
    };
    // Both messages start with a short body, so in the rows about another field that field alone
    // can be the reason for a refusal.
    XmppSendMessage message = directMessage(Bob, QStringLiteral("body"));
    XmppPublishMessage publish;
    publish.setChannelPath(path);
    publish.setBody(QStringLiteral("body"));
    if (channel) {
        fill(publish);
        alice->send(publish, QStringLiteral("2"));
    } else {
        fill(message);
        alice->send(message, QStringLiteral("2"));
    }
    const auto reply = alice->take(channel ? XmppBaseMessage::TypePublish : XmppBaseMessage::TypeSend);
    QVERIFY(reply);
    QCOMPARE(int(reply->zelError()), zelError);
    const int arrival = channel ? XmppBaseMessage::TypeEventNotification : XmppBaseMessage::TypeReceive;
    const auto received = bob->take(arrival, zelError ? 300 : 5000);
    // A refused message must not arrive at all, and an accepted one must; the content is not
    // compared here.
    QCOMPARE(bool(received), zelError == 0);
}

// Every library starts its request ids from the same value, so two sessions of an application
// use the same ids: a cancel, a receipt or a time-out of one session never reaches another,
// while a reconnection of the same session (the same IPC id) gets all of them.
void TestLocalEngine::outcomesReachOnlyTheSessionThatAsked_data()
{
    // The two flags are independent: sameSession says whether the next connection uses the first
    // one's IPC id, registeredBefore whether it is there when the outcome comes. For a cancel, the
    // request itself comes from the next session.
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("sameSession");
    QTest::addColumn<bool>("registeredBefore"); // the next session registered before the outcome came
    QTest::addRow("cancel, same session") << QStringLiteral("cancel") << true << true;
    QTest::addRow("cancel, another session") << QStringLiteral("cancel") << false << true;
    QTest::addRow("receipt, same session") << QStringLiteral("receipt") << true << false;
    QTest::addRow("receipt, another session") << QStringLiteral("receipt") << false << false;
    QTest::addRow("receipt, another session registered") << QStringLiteral("receipt") << false << true;
    QTest::addRow("time-out, same session") << QStringLiteral("time-out") << true << false;
    QTest::addRow("time-out, another session") << QStringLiteral("time-out") << false << false;
    QTest::addRow("time-out, another session registered") << QStringLiteral("time-out") << false << true;
}

// Alice sends under a fixed request id and disconnects; a second connection of hers follows with
// the same or another IPC id. The outcome of the first request must reach it in the first case and
// not in the second.
void TestLocalEngine::outcomesReachOnlyTheSessionThatAsked()
{
    QFETCH(QString, outcome);
    QFETCH(bool, sameSession);
    QFETCH(bool, registeredBefore);
    const QString first = QStringLiteral("{00000000-0000-0000-0000-00000000000a}");
    // The IPC id is the only difference between the two cases: application, certificate and
    // request id stay the same.
    const QString next = sameSession ? first : QStringLiteral("{00000000-0000-0000-0000-00000000000b}");
    const QString requestId = QStringLiteral("482710003");
    if (outcome == QLatin1String("time-out")) {
        LocalEngineOptions options;
        // The notice is held for a time-to-live as well: the next session comes before that ends.
        options.heldMessageTimeToLive = 1000;
        startEngine(options);
    }
    // Bob is connected at the start in the receipt rows alone, as he has to get the message to
    // confirm it. In the others his absence keeps the message in the engine, where it can be
    // cancelled or time out.
    std::unique_ptr<Peer> bob;
    if (outcome == QLatin1String("receipt")) {
        bob = connectPeer(m_certificates.value(Bob));
        QVERIFY(bob);
    }
    auto alice = connectPeer(m_certificates.value(Alice), first);
    QVERIFY(alice);
    XmppSendMessage message = directMessage(Bob, QStringLiteral("first"));
    message.setReliable(true);
    alice->send(message, requestId);
    QVERIFY(alice->take(XmppBaseMessage::TypeSend));
    // Declared out here because bringOutcome below needs the receipt id of this delivery.
    std::unique_ptr<XmppReceiveMessage> received;
    if (bob) {
        received = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
        QVERIFY(received);
    }
    // Destroying the peer closes its connection, so the engine sees the session as gone before the
    // next one registers.
    alice.reset();

    // The outcome comes while the session is away, or after the next one registered.
    const auto bringOutcome = [&] {
        // Bob's confirmation needs a moment to be read by the engine. Waiting 200 ms for a receipt
        // to Bob gives it that moment and checks at the same time that the receipt does not come
        // back to him.
        if (outcome == QLatin1String("receipt")) {
            XmppReceiptMessage receipt;
            receipt.setReceiptId(received->receiptId());
            bob->send(receipt);
            QVERIFY(!bob->take(XmppBaseMessage::TypeReceipt, 200));
        } else if (outcome == QLatin1String("time-out")) {
            // With a time-to-live of 1000 ms the message has timed out after 1400 ms, while its
            // notice, kept for another 1000 ms, is still waiting for the sender until about 2000
            // ms.
            QTest::qWait(1400);
        }
    };
    if (!registeredBefore)
        bringOutcome();
    alice = connectPeer(m_certificates.value(Alice), next);
    QVERIFY(alice);
    if (registeredBefore)
        bringOutcome();

    if (outcome == QLatin1String("cancel")) {
        XmppRemoveMessages cancel;
        // The engine answers with the same list and sets the flag of each entry; the false sent
        // here is a mere starting value.
        cancel.setRemovedItems({{requestId, false}});
        alice->send(cancel, QStringLiteral("482710004"));
        const auto result = alice->take<XmppRemoveMessages>(XmppBaseMessage::TypeRemoveMessages);
        QVERIFY(result);
        // value(0) gives a default entry for an empty list, so a missing result shows up as a
        // failed check instead of an access out of range.
        QCOMPARE(result->removedItems().value(0).removed, sameSession);
        // What another session could not cancel still reaches its receiver.
        bob = connectPeer(m_certificates.value(Bob));
        QVERIFY(bob);
        const auto arrived = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive, sameSession ? 300 : 5000);
        QCOMPARE(arrived ? arrived->body() : QString(), sameSession ? QString() : QStringLiteral("first"));
        return;
    }
    const int type = outcome == QLatin1String("receipt") ? XmppBaseMessage::TypeReceipt : XmppBaseMessage::TypeTimeout;
    // For another session the wait runs to its end without a message, so it is kept to 500 ms.
    const auto notice = alice->take(type, sameSession ? 5000 : 500);
    QCOMPARE(notice ? notice->type() : 0, sameSession ? type : 0);
    if (notice) {
        // The id of the original request stands in different fields: a receipt has it as its
        // receipt id, a time-out as its message id.
        const QString id = type == XmppBaseMessage::TypeReceipt
            ? static_cast<XmppReceiptMessage *>(notice.get())->receiptId()
            : notice->messageId();
        QCOMPARE(id, requestId);
    }
}

// Of deliveries that asked for no receipt, the engine keeps the routes of the latest 4096 (a
// route whose message asked for one stays until its receipt). After a restart the next delivery
// drops the oldest route, not the one whose key sorts first ("…-10" before "…-2").
void TestLocalEngine::receiptRoutesAreDroppedOldestFirstAfterARestart()
{
    // Has to equal the number of routes the engine keeps. With any other value the one delivery
    // after the restart would not drop exactly the first route.
    constexpr int Kept = 4096;
    QTemporaryDir state;
    LocalEngineOptions options;
    options.stateDirectory = state.path();
    // Deliveries that are not yet acknowledged must not run into the limit on held messages while
    // 4096 of them are sent in one go.
    options.maximumHeldMessages = Kept + 1;
    startEngine(options);
    QStringList receiptIds;
    {
        auto alice = connectPeer(m_certificates.value(Alice));
        auto bob = connectPeer(m_certificates.value(Bob));
        QVERIFY(alice && bob);
        // All are sent before any is taken. The replies to Alice are not awaited; they stay in her
        // inbox, which is dropped with her connection.
        for (int i = 0; i < Kept; ++i) {
            XmppSendMessage message = directMessage(Bob, QString::number(i));
            alice->send(message, QString::number(i));
        }
        for (int i = 0; i < Kept; ++i) {
            const auto received = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
            QVERIFY(received);
            // Deliveries come in the order of sending, so the index of a receipt id in the list is
            // also the age of its route: entry 0 is the oldest.
            QCOMPARE(received->body(), QString::number(i));
            receiptIds.append(received->receiptId());
        }
        // Acknowledged, so that nothing is delivered again after the restart.
        XmppAccountMessage account;
        // Bob's acknowledgements went out ahead of this request on the same connection, so its
        // answer shows that the engine has read them.
        bob->send(account, QStringLiteral("settled"));
        QVERIFY(bob->take(XmppBaseMessage::TypeAccount));
    }
    // The old engine is destroyed before the new one is built on the same directory, so that its
    // state is completely written and released.
    m_engine.reset();
    startEngine(options);
    auto alice = connectPeer(m_certificates.value(Alice));
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(alice && bob);
    // The 4097th route: keeping the latest 4096 means that the route of message 0 has to go and
    // that of message 1 stays.
    XmppSendMessage one = directMessage(Bob, QStringLiteral("one more"));
    alice->send(one, QStringLiteral("one more"));
    QVERIFY(bob->take(XmppBaseMessage::TypeReceive));
    // The receipt id is enough for the engine to find the sender; the address fields are left
    // empty.
    const auto confirm = [&bob](const QString &receiptId) {
        XmppReceiptMessage receipt;
        receipt.setReceiptId(receiptId);
        bob->send(receipt);
    };
    // Route 0 was dropped, so its receipt has nowhere to go. Route 1 is the oldest one left, and
    // its receipt comes back to Alice as her request id "1".
    confirm(receiptIds.first());
    QVERIFY(alice->nothing(XmppBaseMessage::TypeReceipt));
    confirm(receiptIds.at(1));
    const auto back = alice->take<XmppReceiptMessage>(XmppBaseMessage::TypeReceipt);
    QVERIFY(back);
    QCOMPARE(back->receiptId(), QStringLiteral("1"));
    // The route whose key sorts first is still there.
    const auto first = std::min_element(receiptIds.cbegin(), receiptIds.cend());
    QVERIFY(first != receiptIds.cbegin());
    confirm(*first);
    QVERIFY(alice->take(XmppBaseMessage::TypeReceipt));
}

// Routes and the receipts that used them are written as they happen, in separate commits: after
// each restart a receipt passes once, and a confirmed one never again.
void TestLocalEngine::receiptRoutesPassOnceAcrossRestarts()
{
    // Three messages get a route each; then there are three restarts, with one new receipt after
    // each of them.
    QTemporaryDir state;
    LocalEngineOptions options;
    options.stateDirectory = state.path();
    startEngine(options);
    QStringList receiptIds;
    {
        auto alice = connectPeer(m_certificates.value(Alice));
        auto bob = connectPeer(m_certificates.value(Bob));
        QVERIFY(alice && bob);
        for (int i = 0; i < 3; ++i) {
            XmppSendMessage message = directMessage(Bob, QString::number(i));
            alice->send(message, QString::number(i));
            const auto received = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
            QVERIFY(received);
            receiptIds.append(received->receiptId());
            // Each route waits for a commit of its own.
            QTest::qWait(50);
        }
        XmppAccountMessage account;
        // Makes sure the engine has read Bob's acknowledgements before the first restart, so that
        // none of the three messages is delivered again.
        bob->send(account, QStringLiteral("settled"));
        QVERIFY(bob->take(XmppBaseMessage::TypeAccount));
    }
    // Round n first repeats the receipts of the earlier rounds and then sends its own. In round 2
    // the receipts 0 and 1 must vanish and 2 must pass. As the repeated ones go first, the first
    // receipt at Alice having the number of the round shows that none of them got through.
    for (int round = 0; round < 3; ++round) {
        m_engine.reset();
        startEngine(options);
        auto alice = connectPeer(m_certificates.value(Alice));
        auto bob = connectPeer(m_certificates.value(Bob));
        QVERIFY(alice && bob);
        for (int i = 0; i < round; ++i) {
            XmppReceiptMessage again;
            again.setReceiptId(receiptIds.at(i));
            bob->send(again);
        }
        XmppReceiptMessage receipt;
        receipt.setReceiptId(receiptIds.at(round));
        bob->send(receipt);
        const auto back = alice->take<XmppReceiptMessage>(XmppBaseMessage::TypeReceipt);
        QVERIFY(back);
        QCOMPARE(back->receiptId(), QString::number(round));
        // Nothing follows the one receipt, which covers a receipt that would pass twice.
        QVERIFY(alice->nothing(XmppBaseMessage::TypeReceipt));
    }
}
// A message to an application that is known but not connected is accepted at once. Registration
// then brings the held messages in the order they were sent, one time each.
void TestLocalEngine::heldUntilReceiverConnects()
{
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    for (const QString &body : {QStringLiteral("one"), QStringLiteral("two")}) {
        XmppSendMessage message = directMessage(Bob, body);
        // The body serves as the request id as well, which keeps the two requests apart.
        alice->send(message, body);
        const auto reply = alice->take(XmppBaseMessage::TypeSend);
        QVERIFY(reply);
        QVERIFY(!reply->hasError());
    }
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(bob);
    const auto first = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    const auto second = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    QVERIFY(first && second);
    QCOMPARE(first->body(), QStringLiteral("one"));
    QCOMPARE(second->body(), QStringLiteral("two"));
    QVERIFY(bob->nothing(XmppBaseMessage::TypeReceive));
}

// Unlike an ordinary held message, a wake-up message does not come with the registration: the
// receiver has to ask for it, and it stays available until it is reported as consumed.
void TestLocalEngine::wakeUpMessagesWaitForTheirRequest()
{
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    XmppSendMessage message = directMessage(Bob, QStringLiteral("wake up"));
    message.setWakeUp(true);
    alice->send(message, QStringLiteral("1"));

    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(bob);
    QVERIFY(bob->nothing(XmppBaseMessage::TypeReceive));

    // Delivered on every wake-up request until it is marked consumed.
    XmppGetWakeupMessages wakeUp;
    bob->send(wakeUp);
    const auto received = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    QVERIFY(received);
    QVERIFY(received->isWakeUp());
    bob->send(wakeUp);
    const auto again = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    QVERIFY(again);
    // The repeated delivery has the same id, by which a receiver can recognise it and mark it as
    // consumed.
    QCOMPARE(again->messageId(), received->messageId());

    XmppConsumedMessage consumed;
    consumed.setConsumedMessageIdList({received->messageId()});
    // Sent ahead of the new request on the same connection, so the engine has dropped the message
    // by the time it looks for wake-up messages again.
    bob->send(consumed);
    bob->send(wakeUp);
    QVERIFY(bob->nothing(XmppBaseMessage::TypeReceive, 300));
}

// A kept wake-up message that goes out again is written after later messages that are still in
// flight: acknowledging those later frames takes them out of the engine's care all the same.
void TestLocalEngine::acknowledgementsBehindARepeatedWakeUpMessage()
{
    BareReceiver bob; // acknowledges by hand
    QVERIFY(bob.registerWith(m_engine->fullServerName(), m_certificates.value(Bob)));
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    // The bodies of the deliveries so far, in the order they were written; other frames are left
    // out.
    const auto bodies = [&bob] {
        QStringList list;
        for (const auto &m : bob.frames) {
            if (m->type() == XmppBaseMessage::TypeReceive)
                list.append(static_cast<const XmppReceiveMessage &>(*m).body());
        }
        return list;
    };
    // An acknowledgement is a count: it covers that many of the oldest frames not yet
    // acknowledged, in the order they were written, and names none of them.
    const auto acknowledge = [&bob](int frames) {
        XmppDeliveredMessage delivered;
        delivered.setFrameCount(frames);
        bob.send(delivered);
    };
    XmppSendMessage wakeUp = directMessage(Bob, QStringLiteral("wake up"));
    wakeUp.setWakeUp(true);
    alice->send(wakeUp, QStringLiteral("1"));
    // waitFor() is called here to read the socket. It is satisfied by a delivery from an earlier
    // step, so the number of bodies is what the wait really depends on. The two waits below work
    // the same way.
    QVERIFY(QTest::qWaitFor([&] { return bob.waitFor(XmppBaseMessage::TypeReceive, 0) && bodies().size() == 1; }));
    acknowledge(int(bob.frames.size())); // the registration's answer and the wake-up message: kept
    XmppSendMessage later = directMessage(Bob, QStringLiteral("later"));
    alice->send(later, QStringLiteral("2"));
    QVERIFY(QTest::qWaitFor([&] { return bob.waitFor(XmppBaseMessage::TypeReceive, 0) && bodies().size() == 2; }));
    // The kept message goes out a second time while "later" is still unacknowledged, so the engine
    // has two deliveries in flight, the older message written last.
    bob.send(XmppGetWakeupMessages());
    QVERIFY(QTest::qWaitFor([&] { return bob.waitFor(XmppBaseMessage::TypeReceive, 0) && bodies().size() == 3; }));
    QCOMPARE(bodies(), (QStringList{QStringLiteral("wake up"), QStringLiteral("later"), QStringLiteral("wake up")}));
    // The count of 1 falls on "later", the oldest open frame, and leaves the repeated wake-up
    // message open. An engine that went by the age of the messages would take the wrong one.
    acknowledge(1); // "later", not the wake-up message written after it
    bob.send(XmppAccountMessage());
    // The account answer shows that the acknowledgement before it has been read, so the socket can
    // be closed.
    QVERIFY(bob.waitFor(XmppBaseMessage::TypeAccount));
    bob.socket.disconnectFromServer();

    // The wake-up message was unacknowledged when the connection ended and therefore comes again
    // with the registration, without a request. "later" was acknowledged and must not come.
    auto again = connectPeer(m_certificates.value(Bob));
    QVERIFY(again);
    const auto repeated = again->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    QVERIFY(repeated);
    QCOMPARE(repeated->body(), QStringLiteral("wake up"));
    QVERIFY(again->nothing(XmppBaseMessage::TypeReceive));
}

void TestLocalEngine::undeliveredMessageTimesOut()
{
    LocalEngineOptions options;
    // Short enough for the message to expire while take() below waits for the notice.
    options.heldMessageTimeToLive = 200;
    startEngine(options);
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    XmppSendMessage message = directMessage(Bob, QStringLiteral("nobody listens"));
    alice->send(message, QStringLiteral("3001"));
    const auto timeout = alice->take<XmppTimeoutMessage>(XmppBaseMessage::TypeTimeout);
    QVERIFY(timeout);
    // The notice uses the id of the sender's own request and names the kind of message that
    // expired.
    QCOMPARE(timeout->messageId(), QStringLiteral("3001"));
    QCOMPARE(timeout->timedOutMessageType(), XmppBaseMessage::TypeSend);

    // Gone for good: the receiver connecting later gets nothing.
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(bob);
    QVERIFY(bob->nothing(XmppBaseMessage::TypeReceive));
}

// Goes through the ways in which a delayed message can end: cancelled by its sender, taken along
// by a message without delay, or delivered once its own delay has passed.
void TestLocalEngine::delayedMessageCancelledOrBatched()
{
    auto alice = connectPeer(m_certificates.value(Alice));
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(alice && bob);

    XmppSendMessage delayed = directMessage(Bob, QStringLiteral("later"));
    // Far longer than the test runs, so these messages cannot leave by themselves before the steps
    // below.
    delayed.setMaximumDelay(60 * 1000);
    alice->send(delayed, QStringLiteral("10"));
    XmppSendMessage another = directMessage(Bob, QStringLiteral("later too"));
    another.setMaximumDelay(60 * 1000);
    alice->send(another, QStringLiteral("11"));
    QVERIFY(bob->nothing(XmppBaseMessage::TypeReceive));

    XmppRemoveMessages cancel;
    // One id that is waiting and one that was never used. The answer keeps both entries in their
    // order and marks just the first as removed.
    cancel.setRemovedItems({{QStringLiteral("10"), false}, {QStringLiteral("99"), false}});
    alice->send(cancel, QStringLiteral("12"));
    const auto result = alice->take<XmppRemoveMessages>(XmppBaseMessage::TypeRemoveMessages);
    QVERIFY(result);
    const QList<XmppRemoveMessages::RemoveItem> items = result->removedItems();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items.at(0).requestId, QStringLiteral("10"));
    QCOMPARE(items.at(0).removed, true);
    QCOMPARE(items.at(1).requestId, QStringLiteral("99"));
    QCOMPARE(items.at(1).removed, false);

    // A message without delay takes the waiting one along.
    XmppSendMessage now = directMessage(Bob, QStringLiteral("now"));
    alice->send(now, QStringLiteral("13"));
    const auto first = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    const auto second = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    QVERIFY(first && second);
    // The delayed message was sent earlier and so is delivered first. "10" does not appear: it was
    // cancelled before.
    QCOMPARE(first->body(), QStringLiteral("later too"));
    QCOMPARE(second->body(), QStringLiteral("now"));

    // Sent out: no longer cancellable.
    cancel.setRemovedItems({{QStringLiteral("11"), false}});
    alice->send(cancel, QStringLiteral("14"));
    const auto late = alice->take<XmppRemoveMessages>(XmppBaseMessage::TypeRemoveMessages);
    QVERIFY(late);
    QCOMPARE(late->removedItems().value(0).removed, false);

    // A short delay passes by itself.
    XmppSendMessage shortDelay = directMessage(Bob, QStringLiteral("soon"));
    // Well within the time that take() waits, and no other message is sent that could take it
    // along.
    shortDelay.setMaximumDelay(100);
    alice->send(shortDelay, QStringLiteral("15"));
    const auto soon = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    QVERIFY(soon);
    QCOMPARE(soon->body(), QStringLiteral("soon"));
}

// With room for two messages and no receiver connected, the requests 0 and 1 are accepted and 2 is
// refused with error 8, which tells the sender at once that nothing was kept.
void TestLocalEngine::heldMessagesAreBounded()
{
    LocalEngineOptions options;
    options.maximumHeldMessages = 2;
    startEngine(options);
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    for (int i = 0; i < 3; ++i) {
        XmppSendMessage message = directMessage(Bob, QString::number(i));
        alice->send(message, QString::number(i));
        const auto reply = alice->take(XmppBaseMessage::TypeSend);
        QVERIFY(reply);
        QCOMPARE(int(reply->zelError()), i < 2 ? 0 : 8);
    }
}

// Connections that never register are closed after the deadline, so a few idle sockets cannot
// hold every client slot; a registered connection stays.
void TestLocalEngine::idleConnectionsDoNotLockApplicationsOut()
{
    LocalEngineOptions options;
    // Two slots, so that the two idle connections are enough to fill the engine.
    options.maximumClients = 2;
    options.registrationTimeout = 300;
    startEngine(options);
    Peer idle(m_engine->options().serverName);
    Peer alsoIdle(m_engine->options().serverName);
    QVERIFY(idle.connected && alsoIdle.connected);
    // The engine accepts connections from the event loop, so the count has to be waited for.
    // Without this step the next connection could get a slot before the other two.
    QTRY_COMPARE(m_engine->clientCount(), 2);
    // Every slot is taken: one more is closed as soon as it is accepted.
    Peer turnedAway(m_engine->options().serverName);
    QTRY_VERIFY(!turnedAway.client.isConnected());

    // The two unregistered connections are closed after 300 ms and their slots are free for Alice
    // again.
    QTRY_COMPARE_WITH_TIMEOUT(m_engine->clientCount(), 0, 5000);
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    // A bounded wait past the deadline: the registered connection is still served after it.
    QTest::qWait(options.registrationTimeout * 2);
    XmppAccountMessage account;
    alice->send(account, QStringLiteral("1"));
    QVERIFY(alice->take(XmppBaseMessage::TypeAccount));
}

// Partial frames count for all clients together, registered or not: the client whose frame
// passes the bound is closed, the others keep theirs and registration still works.
void TestLocalEngine::partialFramesAreBoundedForAllClients()
{
    LocalEngineOptions options;
    // Each partial frame of 4 + 40960 bytes fits into 65536, the two together, 81928 bytes, do
    // not.
    options.maximumPartialFrameBytes = 64 * 1024;
    startEngine(options);
    // Each announces a frame of 1 MiB and sends 40 KiB of it.
    QByteArray start(4, '\0');
    // The length in front of a frame has four bytes, the highest first: 00 10 00 00 is 0x100000,
    // which is 1048576.
    start[1] = '\x10';
    const QByteArray part = start + QByteArray(40 * 1024, 'p');
    QLocalSocket first;
    QLocalSocket second;
    for (QLocalSocket *socket : {&first, &second}) {
        socket->connectToServer(m_engine->fullServerName());
        QVERIFY(socket->waitForConnected(3000));
    }
    first.write(part);
    QVERIFY(first.waitForBytesWritten(3000));
    // The first part has to be counted before the second arrives, or it would not be certain which
    // of the two passes the bound.
    QTRY_COMPARE(m_engine->clientCount(), 2);
    // A bounded wait: the first one's partial frame alone is within the bound and stays.
    QTest::qWait(100);
    QCOMPARE(m_engine->clientCount(), 2);
    second.write(part);
    QVERIFY(second.waitForBytesWritten(3000));
    // The second client is the one whose bytes went over the bound. Its share is released with it,
    // and what is left is enough room for the frames of a registration.
    QTRY_COMPARE(m_engine->clientCount(), 1);
    QTRY_COMPARE(second.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(first.state(), QLocalSocket::ConnectedState);
    QVERIFY(connectPeer(m_certificates.value(Alice)));
}

// A receiver that got a message and never acknowledged it (a bare socket, not the library) gets
// it again, with the same id, at its next registration; once acknowledged it does not come back.
void TestLocalEngine::unacknowledgedMessagesGoAgain()
{
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    // A BareReceiver sends no acknowledgement unless the test does, so the engine cannot know
    // whether the message was handed over.
    BareReceiver raw;
    QVERIFY(raw.registerWith(m_engine->fullServerName(), m_certificates.value(Bob)));

    XmppSendMessage message = directMessage(Bob, QStringLiteral("once"));
    alice->send(message, QStringLiteral("1"));
    QVERIFY(raw.waitFor(XmppBaseMessage::TypeReceive));
    // Kept as a copy, to be compared with the id of the second delivery.
    QString id;
    for (const auto &frame : raw.frames) {
        if (frame->type() == XmppBaseMessage::TypeReceive)
            id = frame->messageId();
    }
    QVERIFY(!id.isEmpty());
    // Closes at once, leaving the delivery unacknowledged, as when an application ends in the
    // middle of its work.
    raw.socket.abort();

    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(bob);
    const auto again = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    QVERIFY(again);
    QCOMPARE(again->messageId(), id);
    QCOMPARE(again->body(), QStringLiteral("once"));
    // Handed over this time, and acknowledged by the library: a later registration gets nothing.
    bob.reset();
    auto later = connectPeer(m_certificates.value(Bob));
    QVERIFY(later);
    QVERIFY(later->nothing(XmppBaseMessage::TypeReceive));
}

// A message out to a receiver that never acknowledges it waits for a commit before its sender
// hears "accepted"; a commit that something else forced in between must not strand that reply,
// nor the replies queued behind it.
void TestLocalEngine::senderReplyWithoutReceiverAcknowledgement()
{
    QTemporaryDir state;
    LocalEngineOptions options;
    // With a state directory the engine's database outlives the object, so its commits are part of
    // what is tested here.
    options.stateDirectory = state.path();
    startEngine(options);
    BareReceiver bob;
    QVERIFY(bob.registerWith(m_engine->fullServerName(), m_certificates.value(Bob)));
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    XmppSendMessage message = directMessage(Bob, QStringLiteral("unacknowledged"));
    alice->send(message, QStringLiteral("1"));
    XmppCreateChannelMessage create; // written at once: it forces a commit
    create.setChannelPath(QLatin1Char('/') + Bare + QStringLiteral("/apps/") + Alice + QStringLiteral("/forced"));
    // Sent without waiting for the first reply: the forced commit has to fall into the time in
    // which that reply is held.
    alice->send(create, QStringLiteral("2"));
    QVERIFY(bob.waitFor(XmppBaseMessage::TypeReceive));
    // Bob never acknowledges, so this reply can come through the commit alone. The reply to the
    // second request is queued behind it and shows that the queue went on.
    const auto sent = alice->take(XmppBaseMessage::TypeSend);
    QVERIFY(sent);
    QVERIFY(!sent->hasError());
    const auto created = alice->take(XmppBaseMessage::TypeCreateChannel);
    QVERIFY(created);
    QVERIFY(!created->hasError());
}

// A sender's reply waits for its message to be committed or acknowledged. Messages pushed to the
// sender meanwhile may go ahead of it (tst_clientconnection), but a receipt for that very message
// comes after it, and a message behind the receipt after the receipt; and frames that left out of
// their order of sending are still acknowledged, so a new session gets none of them again.
void TestLocalEngine::receiptsStayBehindHeldReplies()
{
    QTemporaryDir state;
    LocalEngineOptions options;
    options.stateDirectory = state.path();
    startEngine(options);
    BareReceiver bob; // never acknowledges: Alice's reply waits for a commit (20 to 40 ms)
    QVERIFY(bob.registerWith(m_engine->fullServerName(), m_certificates.value(Bob)));
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    XmppSendMessage message = directMessage(Bob, QStringLiteral("to bob"));
    alice->send(message, QStringLiteral("1"));
    QVERIFY(bob.waitFor(XmppBaseMessage::TypeReceive));
    // waitFor() has just found such a frame, so the search cannot come out empty.
    const auto delivered = std::find_if(bob.frames.cbegin(), bob.frames.cend(),
                                        [](const auto &m) { return m->type() == XmppBaseMessage::TypeReceive; });
    const QString receiptId = static_cast<const XmppReceiveMessage &>(**delivered).receiptId();
    // Three frames from Bob in one go: a message unrelated to the receipt, the receipt, and a
    // message after it. Their names tell where they were sent in relation to the receipt.
    bob.send(directMessage(Alice, QStringLiteral("ahead")));
    XmppReceiptMessage receipt;
    receipt.setReceiptId(receiptId);
    bob.send(receipt);
    bob.send(directMessage(Alice, QStringLiteral("behind")));

    // Reads the inbox without taking from it, since take() would pick by type and lose the order
    // of arrival that is compared here.
    const auto arrived = [&alice] {
        QStringList order;
        for (const auto &m : alice->inbox) {
            if (m->type() == XmppBaseMessage::TypeReceive)
                order.append(static_cast<const XmppReceiveMessage &>(*m).body());
            else if (m->type() == XmppBaseMessage::TypeSend)
                order.append(QStringLiteral("reply"));
            else if (m->type() == XmppBaseMessage::TypeReceipt)
                order.append(QStringLiteral("receipt"));
        }
        return order;
    };
    // The four are the reply, the receipt, "ahead" and "behind".
    QTRY_COMPARE(arrived().size(), 4);
    // Where "ahead" lands depends on whether the reply was still held (for 20 to 40 ms).
    QStringList order = arrived();
    // Taking "ahead" out leaves the three whose order is fixed, whichever place it had.
    order.removeOne(QStringLiteral("ahead"));
    QCOMPARE(order, (QStringList{QStringLiteral("reply"), QStringLiteral("receipt"), QStringLiteral("behind")}));
    XmppAccountMessage account;
    alice->send(account, QStringLiteral("settled"));
    // Shows that the engine has read Alice's acknowledgements, so the new connection below tests
    // what was acknowledged and not what was still under way.
    QVERIFY(alice->take(XmppBaseMessage::TypeAccount));
    alice.reset();
    auto again = connectPeer(m_certificates.value(Alice));
    QVERIFY(again);
    QVERIFY(again->nothing(XmppBaseMessage::TypeReceive));
    // The check before has already waited 200 ms, in which a receipt would have arrived too, so no
    // further wait is needed.
    QVERIFY(again->nothing(XmppBaseMessage::TypeReceipt, 0));
}

// What the engine accepted is in its database: a held message reaches its receiver after a
// restart, and another one's time-out reaches a new session of its sender.
void TestLocalEngine::heldMessagesAndTimeOutsSurviveARestart()
{
    QTemporaryDir state;
    LocalEngineOptions options;
    options.stateDirectory = state.path();
    // Bounded on both sides: a message must still be held when the engine is up again, and the
    // time-out has to come within the 5000 ms that the test waits for it.
    options.heldMessageTimeToLive = 1500;
    startEngine(options);
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    XmppSendMessage kept = directMessage(Bob, QStringLiteral("kept"));
    alice->send(kept, QStringLiteral("10"));
    // The reply is the engine's promise that the message is stored, so it is awaited before the
    // engine stops.
    QVERIFY(alice->take(XmppBaseMessage::TypeSend));
    alice.reset();
    // The same engine object starts again, so options, applications and certificates stay valid;
    // the messages have to come back from the state directory.
    m_engine->stop();
    QVERIFY2(m_engine->start(), qPrintable(m_engine->errorString()));

    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(bob);
    const auto received = bob->take<XmppReceiveMessage>(XmppBaseMessage::TypeReceive);
    QVERIFY(received);
    QCOMPARE(received->body(), QStringLiteral("kept"));
    bob.reset();

    alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    // Bob is disconnected by now, so the message is held until it expires, after the restart and
    // for a sender that has registered anew.
    XmppSendMessage expires = directMessage(Bob, QStringLiteral("expires"));
    alice->send(expires, QStringLiteral("11"));
    QVERIFY(alice->take(XmppBaseMessage::TypeSend));
    alice.reset();
    m_engine->stop();
    QVERIFY2(m_engine->start(), qPrintable(m_engine->errorString()));
    // The new connection has the default IPC id, like the one that sent the message, and therefore
    // counts as the same session.
    auto again = connectPeer(m_certificates.value(Alice));
    QVERIFY(again);
    const auto timeout = again->take<XmppTimeoutMessage>(XmppBaseMessage::TypeTimeout, 5000);
    QVERIFY(timeout);
    QCOMPARE(timeout->messageId(), QStringLiteral("11"));

    // The held message still knows its session: another one of the application cannot cancel it.
    XmppSendMessage cancellable = directMessage(Bob, QStringLiteral("cancellable"));
    again->send(cancellable, QStringLiteral("12"));
    QVERIFY(again->take(XmppBaseMessage::TypeSend));
    again.reset();
    m_engine->stop();
    QVERIFY2(m_engine->start(), qPrintable(m_engine->errorString()));
    XmppRemoveMessages cancel;
    cancel.setRemovedItems({{QStringLiteral("12"), false}});
    // The other session tries first: had the right one gone first, the message would be gone and
    // the refusal would prove nothing.
    for (const bool sameSession : {false, true}) {
        auto session = connectPeer(m_certificates.value(Alice),
                                   sameSession ? QString() : QStringLiteral("{00000000-0000-0000-0000-00000000000b}"));
        QVERIFY(session);
        session->send(cancel, QStringLiteral("13"));
        const auto result = session->take<XmppRemoveMessages>(XmppBaseMessage::TypeRemoveMessages);
        QVERIFY(result);
        QCOMPARE(result->removedItems().value(0).removed, sameSession);
    }
}

// Even to a connected receiver: a message that could never be held is refused at once, and the
// receiver keeps its connection and gets the next message.
void TestLocalEngine::messageLargerThanTheRoomIsRefused()
{
    LocalEngineOptions options;
    // The body alone has 1000 characters; with what the engine counts beside it, the message
    // passes 1024.
    options.maximumHeldBytes = 1024;
    startEngine(options);
    auto alice = connectPeer(m_certificates.value(Alice));
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(alice && bob);
    XmppSendMessage large = directMessage(Bob, QString(1000, QLatin1Char('x')));
    alice->send(large, QStringLiteral("1"));
    auto reply = alice->take(XmppBaseMessage::TypeSend);
    QVERIFY(reply);
    // The same code as for too many held messages. Bob is connected, so the size decides before a
    // delivery is tried.
    QCOMPARE(int(reply->zelError()), 8);
    XmppSendMessage small = directMessage(Bob, QStringLiteral("small"));
    alice->send(small, QStringLiteral("2"));
    reply = alice->take(XmppBaseMessage::TypeSend);
    QVERIFY(reply);
    QCOMPARE(int(reply->zelError()), 0);
    const auto received = bob->take(XmppBaseMessage::TypeReceive);
    QVERIFY(received);
    // The first delivery Bob gets is the small message: the refused one was not sent to him.
    QCOMPARE(static_cast<XmppReceiveMessage *>(received.get())->body(), QStringLiteral("small"));
}

// One channel from its creation to its deletion, seen by its owner and a subscriber. The steps
// build on each other: the subscription is needed for the event and the lists, and Bob subscribes
// a second time so that the deletion has someone to notify.
void TestLocalEngine::channelLifecycle()
{
    auto alice = connectPeer(m_certificates.value(Alice));
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(alice && bob);
    const QString path = QLatin1Char('/') + Bare + QStringLiteral("/apps/") + Alice + QStringLiteral("/news");

    XmppCreateChannelMessage create;
    create.setChannelPath(path);
    create.setTitle(QStringLiteral("News"));
    create.setDescription(QStringLiteral("What is new"));
    // Carol is not known to this engine. The list accepts her id all the same, and it is read back
    // unchanged further down.
    create.setPublishingApplicationList({QStringLiteral("com.example.carol")});
    // Subscriber model 1 admits listed applications, so the list with Bob in it is what lets his
    // subscription pass.
    create.setSubscriberAccessModel(1);
    create.setPublisherAccessModel(2);
    create.setSubscribingApplicationList({Bob});
    alice->send(create, QStringLiteral("1"));
    const auto created = alice->take(XmppBaseMessage::TypeCreateChannel);
    QVERIFY(created);
    QCOMPARE(created->messageId(), QStringLiteral("1"));
    QVERIFY(!created->hasError());

    XmppSubscribeMessage subscribe;
    subscribe.setSubscriptionChannel(path);
    bob->send(subscribe, QStringLiteral("2"));
    const auto subscribed = bob->take(XmppBaseMessage::TypeSubscribe);
    QVERIFY(subscribed);
    QVERIFY(!subscribed->hasError());
    // A change of the subscription brings a notice besides the answer to the request, while
    // repeating the request brings the answer alone.
    const auto change = bob->take<XmppSubscriptionNotificationMessage>(XmppBaseMessage::TypeSubscriptionNotification);
    QVERIFY(change);
    QCOMPARE(change->subscriptionChannel(), path);
    QCOMPARE(change->subscriptionType(), QStringLiteral("subscribed"));
    // Subscribing again changes nothing, so no notice follows the answer.
    bob->send(subscribe, QStringLiteral("2b"));
    const auto again = bob->take(XmppBaseMessage::TypeSubscribe);
    QVERIFY(again);
    QVERIFY(!again->hasError());
    QVERIFY(bob->nothing(XmppBaseMessage::TypeSubscriptionNotification));

    XmppPublishMessage publish;
    publish.setChannelPath(path);
    publish.setBody(QStringLiteral("extra"));
    alice->send(publish, QStringLiteral("3"));
    const auto published = alice->take(XmppBaseMessage::TypePublish);
    QVERIFY(published);
    QVERIFY(!published->hasError());
    const auto event = bob->take<XmppEventNotificationMessage>(XmppBaseMessage::TypeEventNotification);
    QVERIFY(event);
    QCOMPARE(event->senderChannel(), path);
    QCOMPARE(event->body(), QStringLiteral("extra"));
    QCOMPARE(event->senderApplication(), Alice);
    // Publishing does not deliver to the publisher: Alice owns the channel but has not subscribed
    // to it.
    QVERIFY(alice->nothing(XmppBaseMessage::TypeEventNotification));

    XmppDiscoverSubscribedChannelsMessage mine;
    bob->send(mine, QStringLiteral("4"));
    const auto list = bob->take<XmppDiscoverSubscribedChannelsMessage>(XmppBaseMessage::TypeDiscoverSubscribedChannels);
    QVERIFY(list);
    QCOMPARE(list->channelSubscribedItemList().size(), 1);
    QCOMPARE(list->channelSubscribedItemList().at(0).channelPath, path);

    XmppRequestChannelConfigurationMessage configuration;
    configuration.setChannelPath(path);
    bob->send(configuration, QStringLiteral("5"));
    const auto config = bob->take<XmppChannelConfigurationResponseMessage>(XmppBaseMessage::TypeChannelConfigurationResponse);
    QVERIFY(config);
    QVERIFY(!config->hasError());
    QCOMPARE(config->messageId(), QStringLiteral("5"));
    QCOMPARE(config->channelPath(), path);
    QCOMPARE(config->title(), QStringLiteral("News"));
    QCOMPARE(config->description(), QStringLiteral("What is new"));
    QCOMPARE(config->subscribingApplicationList(), QStringList{Bob});
    QCOMPARE(config->publishingApplicationList(), QStringList{QStringLiteral("com.example.carol")});
    // The answer gives the subscriber model as 6 where the channel was created with 1; the
    // publisher model comes back as the 2 it was created with.
    QCOMPARE(config->subscriberAccessModel(), 6);
    QCOMPARE(config->publisherAccessModel(), 2);
    QCOMPARE(config->nodeType(), 0);

    XmppRetrieveAffiliationRequestMessage affiliations;
    affiliations.setAffiliationChannel(path);
    alice->send(affiliations, QStringLiteral("6"));
    const auto members = alice->take<XmppRetrieveAffiliationResponseMessage>(XmppBaseMessage::TypeRetrieveAffiliationResponse);
    QVERIFY(members);
    QCOMPARE(members->affiliationChannel(), path);
    // The map is keyed by the bare JID with the application as its resource. Alice is the owner
    // through creating the channel, Bob a member through the list of subscribers.
    QCOMPARE(members->jidAffiliationMap().value(Bare + QLatin1Char('/') + Alice), QStringLiteral("owner"));
    QCOMPARE(members->jidAffiliationMap().value(Bare + QLatin1Char('/') + Bob), QStringLiteral("member"));

    XmppChannelSubscriptionRequestMessage subscribers;
    subscribers.setChannelSubscriptionPath(path);
    alice->send(subscribers, QStringLiteral("7"));
    const auto who = alice->take<XmppChannelSubscriptionResponseMessage>(XmppBaseMessage::TypeChannelSubscriptionResponse);
    QVERIFY(who);
    QCOMPARE(who->messageId(), QStringLiteral("7"));
    QCOMPARE(who->channelSubscription(), path);
    // The list of subscribers has Bob alone: being the owner is an affiliation and not a
    // subscription.
    QCOMPARE(who->jidSubscriptionItemList().size(), 1);
    QCOMPARE(who->jidSubscriptionItemList().at(0).applicationId, Bob);
    QCOMPARE(who->jidSubscriptionItemList().at(0).subscription, QStringLiteral("subscribed"));

    XmppUnsubscribeMessage unsubscribe;
    unsubscribe.setSubscriptionChannel(path);
    bob->send(unsubscribe, QStringLiteral("8"));
    const auto unsubscribed = bob->take(XmppBaseMessage::TypeUnsubscribe);
    QVERIFY(unsubscribed);
    QVERIFY(!unsubscribed->hasError());
    const auto none = bob->take<XmppSubscriptionNotificationMessage>(XmppBaseMessage::TypeSubscriptionNotification);
    QVERIFY(none);
    // Ending a subscription is announced with the same kind of notice as starting one, with "none"
    // as its type.
    QCOMPARE(none->subscriptionType(), QStringLiteral("none"));

    bob->send(subscribe, QStringLiteral("9"));
    QVERIFY(bob->take(XmppBaseMessage::TypeSubscribe));
    XmppDeleteChannelMessage remove;
    remove.setChannel(path);
    alice->send(remove, QStringLiteral("10"));
    const auto removed = alice->take(XmppBaseMessage::TypeDeleteChannel);
    QVERIFY(removed);
    QVERIFY(!removed->hasError());
    // The subscriber learns of the deletion without asking. Alice, who asked for it, has her
    // reply.
    const auto gone = bob->take<XmppChannelDeleteNotificationMessage>(XmppBaseMessage::TypeChannelDeleteNotification);
    QVERIFY(gone);
    QCOMPARE(gone->channel(), path);
}

void TestLocalEngine::channelAccessRules_data()
{
    // Alice owns /c; Bob acts. Each row: how /c is set up, what Bob tries, and the XMPP error.
    QTest::addColumn<ChannelSetup>("setup");
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("errorType");
    QTest::addColumn<int>("condition");
    QTest::addColumn<int>("channelCondition");

    // The default setup, used where the rule under test does not depend on the lists or models.
    const ChannelSetup open;
    ChannelSetup banned;
    banned.banned = QStringList{Bob};
    ChannelSetup whitelist;
    whitelist.subscriberModel = 1;
    // The whitelist with Bob on it. Together the two rows show that the list decides, not the
    // model alone; publishers and publisher below are paired in the same way.
    ChannelSetup whitelisted = whitelist;
    whitelisted.subscribers = QStringList{Bob};
    ChannelSetup closed;
    closed.subscriberModel = 2;
    ChannelSetup publishers;
    publishers.publisherModel = 1;
    ChannelSetup publisher = publishers;
    publisher.publishers = QStringList{Bob};
    ChannelSetup collection;
    collection.nodeType = 1;
    const QString c = QStringLiteral("/c");
    // The columns are declared as int and Qt Test checks the type of each value put into a row, so
    // enum values have to be converted first.
    const int auth = BaseMessage::ErrorTypeAuth, cancel = BaseMessage::ErrorTypeCancel,
              modify = BaseMessage::ErrorTypeModify;

    QTest::addRow("subscribe open") << open << int(XmppBaseMessage::TypeSubscribe) << c << 0 << 0 << 0;
    QTest::addRow("subscribe as outcast") << banned << int(XmppBaseMessage::TypeSubscribe) << c << auth
                                          << int(BaseMessage::GeneralForbidden) << 0;
    QTest::addRow("subscribe whitelist, not listed") << whitelist << int(XmppBaseMessage::TypeSubscribe) << c
                                                     << cancel << int(BaseMessage::GeneralNotAllowed)
                                                     << int(BaseMessage::ChannelClosedNode);
    QTest::addRow("subscribe whitelist, listed") << whitelisted << int(XmppBaseMessage::TypeSubscribe) << c << 0
                                                 << 0 << 0;
    QTest::addRow("subscribe owner-only") << closed << int(XmppBaseMessage::TypeSubscribe) << c << cancel
                                          << int(BaseMessage::GeneralNotAllowed) << int(BaseMessage::ChannelClosedNode);
    QTest::addRow("subscribe collection") << collection << int(XmppBaseMessage::TypeSubscribe) << c << cancel
                                          << int(BaseMessage::GeneralFeatureNotImplemented)
                                          << int(BaseMessage::ChannelUnsupported);
    QTest::addRow("subscribe missing") << open << int(XmppBaseMessage::TypeSubscribe) << QStringLiteral("/nope")
                                       << cancel << int(BaseMessage::GeneralItemNotFound) << 0;
    // Paths: a trailing slash is ignored; no empty level, relative path, control character (all
    // of Unicode's, not only ASCII's) or more than 32 levels.
    const auto badPath = [&](const char *row, const QString &path) {
        QTest::addRow("subscribe bad path: %s", row) << open << int(XmppBaseMessage::TypeSubscribe) << path << modify
                                                     << int(BaseMessage::GeneralBadRequest)
                                                     << int(BaseMessage::ChannelNodeidRequired);
    };
    badPath("empty level", QStringLiteral("/c//d"));
    badPath("relative", QStringLiteral("c"));
    badPath("root", QStringLiteral("/"));
    badPath("slashes only", QStringLiteral("//"));
    badPath("empty", QString());
    badPath("tab", QStringLiteral("/c\td"));
    badPath("DEL", QStringLiteral("/c\x7f"));
    badPath("C1 control", QStringLiteral("/c") + QChar(0x85));
    // One level above the limit of 32.
    badPath("33 levels", QStringLiteral("/c").repeated(33));
    // Leads to /c itself, so it succeeds, while "/c//d" above is refused: slashes at the end are
    // dropped, an empty level in the middle is not.
    QTest::addRow("subscribe trailing slashes") << open << int(XmppBaseMessage::TypeSubscribe) << QStringLiteral("/c//")
                                                << 0 << 0 << 0;
    // A letter outside ASCII is allowed in a path. The error is that the channel does not exist,
    // not that its path is malformed.
    QTest::addRow("subscribe non-ASCII missing") << open << int(XmppBaseMessage::TypeSubscribe)
                                                 << (QStringLiteral("/c") + QChar(0xe9)) << cancel
                                                 << int(BaseMessage::GeneralItemNotFound) << 0;
    QTest::addRow("unsubscribe, not subscribed") << open << int(XmppBaseMessage::TypeUnsubscribe) << c << cancel
                                                 << int(BaseMessage::GeneralUnexpectedRequest)
                                                 << int(BaseMessage::ChannelNotSubscribed);
    QTest::addRow("publish open") << open << int(XmppBaseMessage::TypePublish) << c << 0 << 0 << 0;
    QTest::addRow("publish, not a publisher") << publishers << int(XmppBaseMessage::TypePublish) << c << auth
                                              << int(BaseMessage::GeneralForbidden) << 0;
    QTest::addRow("publish as publisher") << publisher << int(XmppBaseMessage::TypePublish) << c << 0 << 0 << 0;
    QTest::addRow("publish as outcast") << banned << int(XmppBaseMessage::TypePublish) << c << auth
                                        << int(BaseMessage::GeneralForbidden) << 0;
    QTest::addRow("publish to collection") << collection << int(XmppBaseMessage::TypePublish) << c << cancel
                                           << int(BaseMessage::GeneralFeatureNotImplemented)
                                           << int(BaseMessage::ChannelUnsupported);
    QTest::addRow("delete, not owner") << open << int(XmppBaseMessage::TypeDeleteChannel) << c << auth
                                       << int(BaseMessage::GeneralForbidden) << 0;
    QTest::addRow("modify, not owner") << open << int(XmppBaseMessage::TypeModifyAffiliation) << c << auth
                                       << int(BaseMessage::GeneralForbidden) << 0;
    QTest::addRow("affiliations, not owner") << open << int(XmppBaseMessage::TypeRetrieveAffiliation) << c << auth
                                             << int(BaseMessage::GeneralForbidden) << 0;
    QTest::addRow("subscribers, not owner") << open << int(XmppBaseMessage::TypeChannelSubscriptionRequest) << c
                                            << auth << int(BaseMessage::GeneralForbidden) << 0;
    QTest::addRow("configuration as outcast") << banned << int(XmppBaseMessage::TypeRequestChannelConfiguration)
                                              << c << auth << int(BaseMessage::GeneralForbidden) << 0;
    QTest::addRow("create existing") << open << int(XmppBaseMessage::TypeCreateChannel) << c << cancel
                                     << int(BaseMessage::GeneralConflict) << 0;
    // A leaf has no children, so /c/d is refused below the open channel and created below the
    // collection in the next row. There Bob creates it, though the collection is Alice's.
    QTest::addRow("create below a leaf") << open << int(XmppBaseMessage::TypeCreateChannel) << QStringLiteral("/c/d")
                                         << cancel << int(BaseMessage::GeneralNotAllowed) << 0;
    QTest::addRow("create below a collection") << collection << int(XmppBaseMessage::TypeCreateChannel)
                                               << QStringLiteral("/c/d") << 0 << 0 << 0;
}

// Alice creates /c as the row says, Bob sends one request, and the three error values of the reply
// are compared with the row; zeros stand for success.
void TestLocalEngine::channelAccessRules()
{
    QFETCH(ChannelSetup, setup);
    QFETCH(int, request);
    QFETCH(QString, path);
    QFETCH(int, errorType);
    QFETCH(int, condition);
    QFETCH(int, channelCondition);
    auto alice = connectPeer(m_certificates.value(Alice));
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(alice && bob);

    XmppCreateChannelMessage create;
    create.setChannelPath(QStringLiteral("/c"));
    create.setSubscriberAccessModel(setup.subscriberModel);
    create.setPublisherAccessModel(setup.publisherModel);
    create.setNodeType(setup.nodeType);
    create.setSubscribingApplicationList(setup.subscribers);
    create.setPublishingApplicationList(setup.publishers);
    create.setBannedApplicationList(setup.banned);
    alice->send(create, QStringLiteral("1"));
    const auto created = alice->take(XmppBaseMessage::TypeCreateChannel);
    QVERIFY(created);
    QVERIFY(!created->hasError());

    // The request is built from its type number, and the matching reply type comes from the
    // schema, so a row needs no code of its own for either.
    std::unique_ptr<XmppBaseMessage> message = MessageCodec::createMessage(request);
    const int replyType = MessageSchema::replyType(request);
    // The classes name their path field differently, so each type is cast to its own class. A
    // request type added to the rows needs a case here as well; without it the path would be left
    // empty.
    switch (request) {
    case XmppBaseMessage::TypeSubscribe:
        static_cast<XmppSubscribeMessage *>(message.get())->setSubscriptionChannel(path);
        break;
    case XmppBaseMessage::TypeUnsubscribe:
        static_cast<XmppUnsubscribeMessage *>(message.get())->setSubscriptionChannel(path);
        break;
    case XmppBaseMessage::TypePublish:
        static_cast<XmppPublishMessage *>(message.get())->setChannelPath(path);
        break;
    case XmppBaseMessage::TypeDeleteChannel:
        static_cast<XmppDeleteChannelMessage *>(message.get())->setChannel(path);
        break;
    case XmppBaseMessage::TypeModifyAffiliation:
        static_cast<XmppModifyAffiliationMessage *>(message.get())->setAffiliationChannel(path);
        // Bob tries to make himself the owner, which has to fail because he is not one already.
        static_cast<XmppModifyAffiliationMessage *>(message.get())
            ->setJidAffiliationMap({{Bare + QLatin1Char('/') + Bob, QStringLiteral("owner")}});
        break;
    case XmppBaseMessage::TypeRetrieveAffiliation:
        static_cast<XmppRetrieveAffiliationRequestMessage *>(message.get())->setAffiliationChannel(path);
        break;
    case XmppBaseMessage::TypeChannelSubscriptionRequest:
        static_cast<XmppChannelSubscriptionRequestMessage *>(message.get())->setChannelSubscriptionPath(path);
        break;
    case XmppBaseMessage::TypeRequestChannelConfiguration:
        static_cast<XmppRequestChannelConfigurationMessage *>(message.get())->setChannelPath(path);
        break;
    case XmppBaseMessage::TypeCreateChannel:
        static_cast<XmppCreateChannelMessage *>(message.get())->setChannelPath(path);
        break;
    }
    bob->send(*message, QStringLiteral("2"));
    const auto reply = bob->take(replyType);
    QVERIFY(reply);
    QCOMPARE(reply->messageId(), QStringLiteral("2"));
    QCOMPARE(int(reply->xmppErrorType()), errorType);
    QCOMPARE(int(reply->generalError()), condition);
    QCOMPARE(int(reply->channelError()), channelCondition);
    QCOMPARE(reply->hasError(), errorType != 0);
    // What the channel rules refuse is reported in the XMPP error fields. The code checked in the
    // tests of registration and direct messages stays 0 here.
    QCOMPARE(int(reply->zelError()), 0);
}

// Discovery returns the direct children of a path with their kind, sorted by path and not by
// creation, and an error for a path that does not exist.
void TestLocalEngine::discoveryListsChildren()
{
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    // /a/implicit is not created itself. It exists through the channel below it and has to be
    // listed as a collection; /a/sub/deep is too deep to be listed.
    const QList<QPair<QString, int>> channels{{QStringLiteral("/a"), 1},
                                              {QStringLiteral("/a/leaf"), 0},
                                              {QStringLiteral("/a/sub"), 1},
                                              {QStringLiteral("/a/sub/deep"), 0},
                                              {QStringLiteral("/a/implicit/deeper"), 0}};
    for (const auto &channel : channels) {
        XmppCreateChannelMessage create;
        create.setChannelPath(channel.first);
        create.setNodeType(channel.second);
        alice->send(create, channel.first);
        const auto reply = alice->take(XmppBaseMessage::TypeCreateChannel);
        QVERIFY(reply);
        QVERIFY2(!reply->hasError(), qPrintable(channel.first));
    }
    XmppDiscoverChannelsMessage discover;
    // The trailing slash is dropped here as it is for subscriptions.
    discover.setChannelPath(QStringLiteral("/a/"));
    alice->send(discover, QStringLiteral("d"));
    const auto found = alice->take<XmppDiscoverChannelsMessage>(XmppBaseMessage::TypeDiscoverChannels);
    QVERIFY(found);
    QVERIFY(!found->hasError());
    QStringList seen;
    for (const auto &item : found->channelItemList())
        seen.append(item.channelPath + QLatin1Char(' ') + item.nodeType);
    QCOMPARE(seen, (QStringList{QStringLiteral("/a/implicit collection"), QStringLiteral("/a/leaf leaf"),
                                QStringLiteral("/a/sub collection")}));

    discover.setChannelPath(QStringLiteral("/nothing/here"));
    alice->send(discover, QStringLiteral("e"));
    const auto missing = alice->take(XmppBaseMessage::TypeDiscoverChannels);
    QVERIFY(missing);
    QCOMPARE(int(missing->generalError()), int(BaseMessage::GeneralItemNotFound));
}

// Each request writes the channels it changed, whichever they are among many: after a restart a
// subscription, an unsubscription, an affiliation change and a deletion (with the channel below)
// are as they were left, and the channels beside them untouched.
void TestLocalEngine::channelChangesAmongManySurviveARestart()
{
    // Two restarts: the channels are created before the first, changed between the two, and
    // compared after the second.
    QTemporaryDir state;
    LocalEngineOptions options;
    options.stateDirectory = state.path();
    startEngine(options);
    // The same engine object is stopped and started, so the certificates in m_certificates remain
    // valid.
    const auto restart = [this] {
        m_engine->stop();
        return m_engine->start();
    };
    const auto path = [](int i) { return QStringLiteral("/many/c%1").arg(i); };
    const int count = 50;
    {
        auto alice = connectPeer(m_certificates.value(Alice));
        QVERIFY(alice);
        for (int i = 0; i < count; ++i) {
            XmppCreateChannelMessage create;
            create.setChannelPath(path(i));
            create.setTitle(QStringLiteral("Channel %1").arg(i));
            // Channel 5 is a collection because a leaf could not take the channel below it that is
            // created next.
            create.setNodeType(i == 5 ? 1 : 0); // a collection, with a channel below it
            QVERIFY2(ask(*alice, create, XmppBaseMessage::TypeCreateChannel), qPrintable(path(i)));
        }
        XmppCreateChannelMessage below;
        below.setChannelPath(path(5) + QStringLiteral("/below"));
        QVERIFY(ask(*alice, below, XmppBaseMessage::TypeCreateChannel));
    }
    // Changed after a restart too, once the channels came from the store.
    QVERIFY2(restart(), qPrintable(m_engine->errorString()));
    {
        auto alice = connectPeer(m_certificates.value(Alice));
        auto bob = connectPeer(m_certificates.value(Bob));
        QVERIFY(alice && bob);
        XmppSubscribeMessage subscribe;
        subscribe.setSubscriptionChannel(path(2));
        QVERIFY(ask(*bob, subscribe, XmppBaseMessage::TypeSubscribe));
        // Subscribed and unsubscribed again: the later change has to win, and Alice's list must be
        // empty after the restart.
        subscribe.setSubscriptionChannel(path(1));
        QVERIFY(ask(*alice, subscribe, XmppBaseMessage::TypeSubscribe));
        XmppUnsubscribeMessage unsubscribe;
        unsubscribe.setSubscriptionChannel(path(1));
        QVERIFY(ask(*alice, unsubscribe, XmppBaseMessage::TypeUnsubscribe));
        XmppModifyAffiliationMessage modify;
        modify.setAffiliationChannel(path(3));
        modify.setJidAffiliationMap({{Bare + QLatin1Char('/') + Bob, QStringLiteral("publisher")}});
        QVERIFY(ask(*alice, modify, XmppBaseMessage::TypeModifyAffiliation));
        XmppDeleteChannelMessage remove;
        // Takes /many/c5/below along with the collection, which is asked for separately at the
        // end.
        remove.setChannel(path(5));
        QVERIFY(ask(*alice, remove, XmppBaseMessage::TypeDeleteChannel));
    }
    QVERIFY2(restart(), qPrintable(m_engine->errorString()));

    auto alice = connectPeer(m_certificates.value(Alice));
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(alice && bob);
    QCOMPARE(subscribedBy(*bob), QStringList{path(2)});
    QCOMPARE(subscribedBy(*alice), QStringList());

    XmppRetrieveAffiliationRequestMessage affiliations;
    affiliations.setAffiliationChannel(path(3));
    alice->send(affiliations, QStringLiteral("a"));
    const auto members = alice->take<XmppRetrieveAffiliationResponseMessage>(XmppBaseMessage::TypeRetrieveAffiliationResponse);
    QVERIFY(members);
    QCOMPARE(members->jidAffiliationMap().value(Bare + QLatin1Char('/') + Bob), QStringLiteral("publisher"));

    XmppDiscoverChannelsMessage discover;
    discover.setChannelPath(QStringLiteral("/many"));
    alice->send(discover, QStringLiteral("d"));
    const auto found = alice->take<XmppDiscoverChannelsMessage>(XmppBaseMessage::TypeDiscoverChannels);
    QVERIFY(found);
    // A map, so that the order does not matter: sorted as text, c10 comes before c2. Comparing the
    // titles as well shows that no record was overwritten by its neighbour.
    QMap<QString, QString> seen;
    for (const auto &item : found->channelItemList())
        seen.insert(item.channelPath, item.name);
    QMap<QString, QString> expected;
    // 49 of the 50 channels are left: the deleted c5 is missing, and its child is not a direct
    // child of /many anyway.
    for (int i = 0; i < count; ++i) {
        if (i != 5)
            expected.insert(path(i), QStringLiteral("Channel %1").arg(i));
    }
    QCOMPARE(seen, expected);
    XmppRequestChannelConfigurationMessage configuration;
    configuration.setChannelPath(path(5) + QStringLiteral("/below"));
    alice->send(configuration, QStringLiteral("c"));
    const auto below = alice->take(XmppBaseMessage::TypeChannelConfigurationResponse);
    QVERIFY(below);
    // The child was deleted with its collection and did not come back from the store.
    QCOMPARE(int(below->generalError()), int(BaseMessage::GeneralItemNotFound));
}

// Each subscription is a record of its own, and the engine indexes the children of each path and
// the subscriptions of each application: what a delete or a ban takes away is gone at once and
// after a restart, also from a channel created again at the same path, and an implicit
// collection goes with the last channel below it.
void TestLocalEngine::subscriptionsAndTheTreeFollowDeletesAcrossARestart()
{
    QTemporaryDir state;
    startEngine(keptIn(state));
    // These helpers take the peer as a parameter because both applications subscribe, and because
    // the peers are connected anew after the restart.
    const auto create = [](Peer &peer, const QString &path) {
        XmppCreateChannelMessage create;
        create.setChannelPath(path);
        return ask(peer, create, XmppBaseMessage::TypeCreateChannel);
    };
    const auto subscribe = [](Peer &peer, const QString &path) {
        XmppSubscribeMessage subscribe;
        subscribe.setSubscriptionChannel(path);
        return ask(peer, subscribe, XmppBaseMessage::TypeSubscribe);
    };
    const auto children = [](Peer &peer, const QString &path) {
        XmppDiscoverChannelsMessage discover;
        discover.setChannelPath(path);
        peer.send(discover, QStringLiteral("d"));
        const auto found = peer.take<XmppDiscoverChannelsMessage>(XmppBaseMessage::TypeDiscoverChannels);
        if (!found)
            return QStringList{QStringLiteral("no answer")};
        // An error is put into the list as text, so that a comparison can expect a particular
        // error and a failure shows which one came.
        if (found->hasError())
            return QStringList{QStringLiteral("error %1").arg(int(found->generalError()))};
        QStringList seen;
        for (const auto &item : found->channelItemList())
            seen.append(item.channelPath + QLatin1Char(' ') + item.nodeType);
        return seen;
    };
    // The subscription ids of a channel's subscribers, as its owner sees them.
    const auto subscriptionIds = [](Peer &owner, const QString &path) {
        XmppChannelSubscriptionRequestMessage request;
        request.setChannelSubscriptionPath(path);
        owner.send(request, QStringLiteral("i"));
        const auto list = owner.take<XmppChannelSubscriptionResponseMessage>(XmppBaseMessage::TypeChannelSubscriptionResponse);
        QMap<QString, QString> ids;
        // Without an answer the loop runs over an empty list of the same type, as both sides of
        // the conditional have to agree; the caller then sees an empty map.
        for (const auto &item : list ? list->jidSubscriptionItemList() : decltype(list->jidSubscriptionItemList())())
            ids.insert(item.applicationId, item.subscriptionId);
        return ids;
    };
    // The parent /t/implicit is not created by the test, so it depends on this one channel.
    const QString leaf = QStringLiteral("/t/implicit/leaf");
    const QString kept = QStringLiteral("/t/kept");
    const QString banned = QStringLiteral("/t/banned");
    QMap<QString, QString> keptIds;
    {
        auto alice = connectPeer(m_certificates.value(Alice));
        auto bob = connectPeer(m_certificates.value(Bob));
        QVERIFY(alice && bob);
        for (const QString &path : {leaf, kept, banned})
            QVERIFY2(create(*alice, path), qPrintable(path));
        for (const QString &path : {leaf, kept, banned})
            QVERIFY2(subscribe(*bob, path), qPrintable(path));
        QVERIFY(subscribe(*alice, kept));
        keptIds = subscriptionIds(*alice, kept);
        // One entry each for Alice and Bob.
        QCOMPARE(keptIds.size(), 2);

        XmppDeleteChannelMessage remove;
        // Removes the leaf with Bob's subscription to it, and with the leaf its implicit parent,
        // which is checked in the two comparisons that follow.
        remove.setChannel(leaf);
        QVERIFY(ask(*alice, remove, XmppBaseMessage::TypeDeleteChannel));
        QCOMPARE(children(*alice, QStringLiteral("/t")),
                 (QStringList{banned + QStringLiteral(" leaf"), kept + QStringLiteral(" leaf")}));
        QCOMPARE(children(*alice, QStringLiteral("/t/implicit")),
                 QStringList{QStringLiteral("error %1").arg(int(BaseMessage::GeneralItemNotFound))});
        // Creating the channel again at the same path must not bring Bob's old subscription back;
        // his list below shows that it stays gone.
        QVERIFY(create(*alice, leaf));

        XmppModifyAffiliationMessage ban;
        ban.setAffiliationChannel(banned);
        // Making Bob an outcast ends his subscription to that channel too, so of his three
        // subscriptions the one to /t/kept is left.
        ban.setJidAffiliationMap({{Bare + QLatin1Char('/') + Bob, QStringLiteral("outcast")}});
        QVERIFY(ask(*alice, ban, XmppBaseMessage::TypeModifyAffiliation));
        QCOMPARE(subscribedBy(*bob), QStringList{kept});
    }
    m_engine->stop();
    QVERIFY2(m_engine->start(), qPrintable(m_engine->errorString()));

    auto alice = connectPeer(m_certificates.value(Alice));
    auto bob = connectPeer(m_certificates.value(Bob));
    QVERIFY(alice && bob);
    QCOMPARE(subscribedBy(*bob), QStringList{kept});
    QCOMPARE(subscribedBy(*alice), QStringList{kept});
    // The ids are part of the stored records: the same subscriptions have the same ids after the
    // restart.
    QCOMPARE(subscriptionIds(*alice, kept), keptIds);
    QCOMPARE(children(*alice, QStringLiteral("/")), QStringList{QStringLiteral("/t collection")});
    QCOMPARE(children(*alice, QStringLiteral("/t")),
             (QStringList{banned + QStringLiteral(" leaf"), QStringLiteral("/t/implicit collection"),
                          kept + QStringLiteral(" leaf")}));
    // Subscriptions made after the restart get ids that none still in use has.
    QVERIFY(subscribe(*bob, leaf));
    QVERIFY(subscribe(*alice, leaf));
    const QStringList ids = keptIds.values() + subscriptionIds(*alice, leaf).values();
    // Two ids from before the restart and two new ones; a set of four means that no two are equal.
    QCOMPARE(QSet<QString>(ids.cbegin(), ids.cend()).size(), 4);
}

void TestLocalEngine::refusesAChannelRecordItCannotRead_data()
{
    // A record that is well formed for a subscription, with the given text in place of its number.
    const auto subscription = [](const QString &id) {
        return QCborValue(QCborMap{{QStringLiteral("subscription"), id}}).toCbor();
    };
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("value");
    // The length is passed because the text begins with a zero byte, at which a plain C string
    // would end.
    QTest::addRow("a channel of no shape") << QStringLiteral("/news") << QByteArray("\x00 no channel", 12);
    QTest::addRow("a channel under another's path")
        << QStringLiteral("/news") << QCborValue(QCborMap{{QStringLiteral("path"), QStringLiteral("/other")}}).toCbor();
    // The key of a subscription is the channel's path and the application id, separated by a line
    // break; a channel has its path alone as the key.
    QTest::addRow("a subscription of no shape") << QStringLiteral("/kept\ncom.example.bob") << QByteArray("x");
    QTest::addRow("a subscription without a number")
        << QStringLiteral("/kept\ncom.example.bob") << subscription(QStringLiteral("one"));
    // Here the value is in order and the key is not: "-bob" is not an application id.
    QTest::addRow("a subscription of no application id")
        << QStringLiteral("/kept\n-bob") << subscription(QStringLiteral("1"));
}

// A record of the channels table that passes its checksum but does not read as the engine wrote
// it refuses the state, named in the error; a subscription whose channel is gone (dropped with
// a damaged record by --recover-state) goes too.
void TestLocalEngine::refusesAChannelRecordItCannotRead()
{
    // Writes records into the engine's database while the engine is stopped. The first one is
    // readable but belongs to no channel, and the engine drops it; the one from the row does not
    // read, and the engine refuses to start.
    QFETCH(QString, key);
    QFETCH(QByteArray, value);
    QTemporaryDir state;
    startEngine(keptIn(state));
    {
        auto alice = connectPeer(m_certificates.value(Alice));
        QVERIFY(alice);
        XmppCreateChannelMessage create;
        create.setChannelPath(QStringLiteral("/kept"));
        QVERIFY(ask(*alice, create, XmppBaseMessage::TypeCreateChannel));
    }
    m_engine->stop();
    const QString database = QDir(state.path()).filePath(QStringLiteral("engine.db"));
    const QString orphan = QStringLiteral("/gone\ncom.example.bob");
    // Goes through EngineStore, so the record is stored with a valid checksum and the engine gets
    // as far as reading its content. The calls are chained: if one fails, those after it are not
    // made.
    const auto put = [&database](const QString &key, const QByteArray &value) {
        EngineStore store;
        return store.open(database) && store.put(EngineStore::Channels, key, value)
            && store.commit(EngineStore::Everything);
    };
    // Start succeeds with the orphaned subscription in the table. It is stopped again so that the
    // table can be read.
    QVERIFY(put(orphan, QCborValue(QCborMap{{QStringLiteral("subscription"), QStringLiteral("7")}}).toCbor()));
    QVERIFY(m_engine->start());
    m_engine->stop();
    {
        EngineStore store;
        QVERIFY(store.open(database));
        const auto records = store.load(EngineStore::Channels);
        // The orphan was removed from the database itself and not just left out in memory.
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().first, QStringLiteral("/kept"));
    }

    QVERIFY(put(key, value));
    QVERIFY(!m_engine->start());
    // The error has to name the key and the database. It may say more, so the test looks for this
    // text within it.
    const QString expected = QStringLiteral("the record %1 of the table channels of %2 does not read").arg(key, database);
    QVERIFY2(m_engine->errorString().contains(expected), qPrintable(m_engine->errorString()));
}

// Stores settings with an icon, reads them back, and then clears the icon with data that is not
// Base64.
void TestLocalEngine::settingsStoreTheIcon()
{
    QTemporaryDir state;
    LocalEngineOptions options;
    options.stateDirectory = state.path();
    startEngine(options);
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    // The length covers the whole text, whose first byte is not ASCII, so the icon is compared as
    // bytes and not as text.
    const QByteArray icon("\x89PNG not really, but bytes", 26);

    XmppSettingsMessage settings;
    settings.setWakeUp(true);
    settings.setAlert(true);
    settings.setIconData(QString::fromLatin1(icon.toBase64()));
    alice->send(settings);
    // The engine answers a settings message with the settings as stored, in the message type that
    // a request for them gets too.
    const auto stored = alice->take<XmppGetSettingsMessage>(XmppBaseMessage::TypeGetSettings);
    QVERIFY(stored);
    QVERIFY(stored->wakeUp());
    QVERIFY(stored->isAlert());
    QVERIFY(!stored->isUsingNotificationUi());
    // The icon arrives as data and is kept as a file in the state directory; the answer gives the
    // path instead of the data.
    QVERIFY(stored->iconPath().startsWith(state.path()));
    QFile file(stored->iconPath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), icon);
    // Neither the group nor others may read the file, so the masked permissions are empty.
    QCOMPARE(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());

    XmppGetSettingsMessage get;
    alice->send(get, QStringLiteral("s"));
    const auto read = alice->take<XmppGetSettingsMessage>(XmppBaseMessage::TypeGetSettings);
    QVERIFY(read);
    QCOMPARE(read->iconPath(), stored->iconPath());

    // Not Base64: no icon, and the earlier one is gone.
    settings.setIconData(QStringLiteral("*** not base64 ***"));
    alice->send(settings);
    const auto cleared = alice->take<XmppGetSettingsMessage>(XmppBaseMessage::TypeGetSettings);
    QVERIFY(cleared);
    QCOMPARE(cleared->iconPath(), QString());
    // The file is removed along with the setting; the path from the first answer is used to look
    // for it.
    QVERIFY(!QFileInfo::exists(stored->iconPath()));
}

// The new certificate restores state 5, the old one ends in state 3 with error 5, and silence ends
// in state 3 with error 21.
void TestLocalEngine::certificateDemand_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("finalState");
    QTest::addColumn<int>("zelError");
    QTest::addRow("new certificate") << QStringLiteral("new") << 5 << 0;
    QTest::addRow("old certificate") << QStringLiteral("old") << 3 << 5;
    QTest::addRow("no answer in time") << QString() << 3 << 21;
}

void TestLocalEngine::certificateDemand()
{
    QFETCH(QString, answer);
    QFETCH(int, finalState);
    QFETCH(int, zelError);
    LocalEngineOptions options;
    // The time the application has to answer. In the row without an answer the test simply waits
    // for it to pass.
    options.certificateAnswerTimeout = 300;
    startEngine(options);
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);

    // A new certificate for a connected application: its service stops until it shows it.
    const QString renewed = m_engine->addApplication(Alice);
    const auto demand = alice->take<XmppConnectionMessage>(XmppBaseMessage::TypeConnection);
    QVERIFY(demand);
    QCOMPARE(demand->state(), 8);
    XmppSendMessage message = directMessage(Alice, QStringLiteral("to myself"));
    alice->send(message, QStringLiteral("1"));
    // Until the demand is answered the application is treated as unregistered: the message gets
    // error 5 and is not delivered.
    const auto refused = alice->take(XmppBaseMessage::TypeSend);
    QVERIFY(refused);
    QCOMPARE(int(refused->zelError()), 5);

    if (!answer.isEmpty()) {
        XmppCertificateRequest reply;
        reply.setCertificate(answer == QLatin1String("new") ? renewed : m_certificates.value(Alice));
        reply.setDirection(BaseMessage::DirectionResponse);
        alice->send(reply);
    }
    const auto outcome = alice->take<XmppConnectionMessage>(XmppBaseMessage::TypeConnection);
    QVERIFY(outcome);
    QCOMPARE(outcome->state(), finalState);
    QCOMPARE(int(outcome->zelError()), zelError);
    // The application counts as registered again only after showing the new certificate.
    QCOMPARE(m_engine->registeredCount(), finalState == 5 ? 1 : 0);
}

// The registry is changed on disk behind the running engine. Nothing in the test tells the engine,
// so the demand shows that it noticed the change of the file by itself.
void TestLocalEngine::registryFileChangeDemandsCertificate()
{
    QTemporaryDir directory;
    LocalEngineOptions options;
    options.registryFile = directory.filePath(QStringLiteral("registry.json"));
    startEngine(options);
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);

    // Another tool rewrites the registry without Alice.
    QFile file(options.registryFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonObject applications = root.value(QStringLiteral("applications")).toObject();
    QVERIFY(applications.contains(Alice));
    // Only Alice is taken out; the rest of the file is written back as it was read.
    applications.remove(Alice);
    root.insert(QStringLiteral("applications"), applications);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(root).toJson());
    file.close();

    const auto demand = alice->take<XmppConnectionMessage>(XmppBaseMessage::TypeConnection);
    QVERIFY(demand);
    QCOMPARE(demand->state(), 8);
    XmppCertificateRequest reply;
    // The certificate she registered with before. Her application is no longer in the registry, so
    // it ends in state 3 with error 5 as an unknown one does.
    reply.setCertificate(m_certificates.value(Alice));
    alice->send(reply);
    const auto outcome = alice->take<XmppConnectionMessage>(XmppBaseMessage::TypeConnection);
    QVERIFY(outcome);
    QCOMPARE(outcome->state(), 3);
    QCOMPARE(int(outcome->zelError()), 5);
}

void TestLocalEngine::malformedFrameDropsOnlyThatClient()
{
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    QSignalSpy gone(m_engine.get(), &LocalEngine::clientDisconnected);
    QLocalSocket raw;
    raw.connectToServer(m_engine->options().serverName);
    QVERIFY(raw.waitForConnected(2000));
    // Both connections have to be counted first. A disconnection seen later is then that of an
    // accepted client.
    QTRY_COMPARE(m_engine->clientCount(), 2);
    // A length prefix of 5 and five bytes that are no CBOR map.
    raw.write(QByteArray("\x00\x00\x00\x05hello", 9));
    QTRY_COMPARE(raw.state(), QLocalSocket::UnconnectedState);
    // One client was dropped, and Alice, who still gets her answer below, was not it.
    QCOMPARE(gone.count(), 1);

    XmppAccountMessage account;
    alice->send(account);
    QVERIFY(alice->take(XmppBaseMessage::TypeAccount));
}

void TestLocalEngine::stuckClientIsDisconnected()
{
    LocalEngineOptions options;
    // What the engine may hold back for a client that does not read; beyond it the client is
    // disconnected.
    options.maximumOutgoingBytes = 64 * 1024;
    startEngine(options);
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);

    // Bob registers through a bare socket and never reads again.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(m_engine->fullServerName());
    // Strictly smaller, so that at least one zero byte of the cleared structure is left behind the
    // path.
    QVERIFY(size_t(path.size()) < sizeof(address.sun_path));
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    XmppRegisterMessage registration;
    registration.setCertificate(m_certificates.value(Bob));
    const QByteArray frame = MessageCodec::encodeFrame(registration);
    QCOMPARE(::write(fd, frame.constData(), size_t(frame.size())), ssize_t(frame.size()));
    // Bob's answer is not read, so his registration shows in the engine's count alone.
    QTRY_COMPARE(m_engine->registeredCount(), 2);

    QSignalSpy gone(m_engine.get(), &LocalEngine::clientDisconnected);
    const QString body(4000, QLatin1Char('x'));
    // Up to 1.6 million characters, enough to fill the kernel's buffer for the socket and then the
    // engine's 64 KiB. The loop ends early once the client has been dropped.
    for (int i = 0; i < 400 && gone.isEmpty(); ++i) {
        XmppSendMessage message = directMessage(Bob, body);
        alice->send(message, QString::number(i));
        QTest::qWait(1); // one event-loop turn per message, in which the engine passes it on
    }
    QTRY_COMPARE(gone.count(), 1);
    // Alice is left. The account request below shows that she is still served after all she sent
    // to the stuck client.
    QCOMPARE(m_engine->registeredCount(), 1);
    ::close(fd);

    XmppAccountMessage account;
    alice->send(account);
    QVERIFY(alice->take(XmppBaseMessage::TypeAccount));
}

// Stopping tells a client why before closing: first a connection message with state 0 and error
// 13, then the disconnection.
void TestLocalEngine::stopTellsClients()
{
    auto alice = connectPeer(m_certificates.value(Alice));
    QVERIFY(alice);
    // Set up before stop(), so that the disconnection cannot be missed.
    QSignalSpy down(&alice->client, &XmppIpcClient::disconnected);
    m_engine->stop();
    QVERIFY(!m_engine->isRunning());
    const auto state = alice->take<XmppConnectionMessage>(XmppBaseMessage::TypeConnection);
    QVERIFY(state);
    QCOMPARE(state->state(), 0);
    QCOMPARE(int(state->zelError()), 13);
    QTRY_COMPARE(down.count(), 1);

    // The name is free again.
    QVERIFY(m_engine->start());
    QVERIFY(connectPeer(m_certificates.value(Alice)));
}

// Both engines have the default options and so the same server name. The second must fail with an
// error that names the variable ZEL_IPC_APP and must not take over the socket of the first.
void TestLocalEngine::secondEngineOnSameNameFails()
{
    LocalEngine second;
    QVERIFY(!second.start());
    QVERIFY(second.errorString().contains(QStringLiteral("ZEL_IPC_APP")));
    // The running engine keeps its socket.
    QVERIFY(connectPeer(m_certificates.value(Alice)));
}

// Runs the tests on a QCoreApplication: sockets and timers need an event loop, but no display. The
// moc output is included after it because the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TestLocalEngine)
#include "tst_localengine.moc"
