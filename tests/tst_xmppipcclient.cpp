#include "enginesocket.h"
#include "messagecodec.h"
#include "peercheck.h"
#include "testengine.h"
#include "xmppconnectionmessage.h"
#include "xmppipcclient.h"
#include "xmppreceivemessage.h"
#include "xmppsendmessage.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QTest>
#include <QtEndian>

#include <csignal>

#include <unistd.h>

namespace {

const QString ServerName = QStringLiteral("ZEL_IPC_APP");
const QString Executable = QStringLiteral("zelengined.exe");

XmppConnectionMessage connectionMessage(int state)
{
    XmppConnectionMessage message;
    message.setState(state);
    message.setApplicationId(QStringLiteral("com.example.notes"));
    return message;
}

int stateOf(const BaseMessage *message)
{
    const auto *connection = dynamic_cast<const XmppConnectionMessage *>(message);
    return connection ? connection->state() : -1;
}

} // namespace

class tst_XmppIpcClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void connectFailsWithoutEngine();
    void receivesFramesSplitAcrossReads();
    void receivesOneBytePerEventLoopTurn();
    void receivesSeveralFramesFromOneRead();
    void deliversFramesSentBeforeTheEngineCloses();
    void deliversFramesThatArriveWithTheClose();
    void closeDuringANestedEventLoop();
    void sendsFromANestedEventLoopGoOut_data();
    void sendsFromANestedEventLoopGoOut();
    void malformedFramesCloseTheLink_data();
    void malformedFramesCloseTheLink();
    void writingToADeadEngineRaisesNoSigpipe();
    void peerTrust_data();
    void peerTrust();
    void peerCheckOnARealSocket();
    void destructorFlushesAcceptedFrames();
    void clientDeletedFromReceivedSlot();
    void reconnectsWhenTheEngineReturns();
    void staysDownUnlessReconnecting();
    void socketRule_data();
    void socketRule();
    void anotherUsersSocket();
    void acknowledgesFramesHandedOver();
    void unsentOutputIsBounded();

private:
    bool connectClient();

    TestEngine *m_engine = nullptr;
    XmppIpcClient *m_client = nullptr;
};

void tst_XmppIpcClient::init()
{
    m_engine = new TestEngine;
    QVERIFY(m_engine->listen(ServerName));
    m_client = new XmppIpcClient;
}

void tst_XmppIpcClient::cleanup()
{
    delete m_client;
    m_client = nullptr;
    delete m_engine;
    m_engine = nullptr;
}

bool tst_XmppIpcClient::connectClient()
{
    return m_client->connectToServer(ServerName, Executable) && m_engine->waitForClient();
}

void tst_XmppIpcClient::connectFailsWithoutEngine()
{
    XmppIpcClient client;
    QVERIFY(!client.connectToServer(QStringLiteral("no-such-engine"), Executable));
    QVERIFY(!client.isConnected());
    QVERIFY(client.errorString().contains(QLatin1String("no-such-engine")));
    QCOMPARE(client.executableName(), Executable);
    const auto message = connectionMessage(1);
    QVERIFY(!client.send(&message));
}

void tst_XmppIpcClient::receivesFramesSplitAcrossReads()
{
    QVERIFY(connectClient());
    QSignalSpy received(m_client, &XmppIpcClient::received);
    const QByteArray frame = MessageCodec::encodeFrame(connectionMessage(5));
    // The short waits give the client the time to read each piece on its own, and show that a
    // partial frame delivers nothing: there is no event to wait for instead.
    m_engine->pushRaw(frame.left(2));
    QTest::qWait(20);
    m_engine->pushRaw(frame.mid(2, 10));
    QTest::qWait(20);
    QCOMPARE(received.count(), 0);
    m_engine->pushRaw(frame.mid(12));
    QTRY_COMPARE(received.count(), 1);
}

void tst_XmppIpcClient::receivesOneBytePerEventLoopTurn()
{
    QVERIFY(connectClient());
    int count = 0;
    QString body;
    connect(m_client, &XmppIpcClient::received, this, [&](const BaseMessage *message) {
        ++count;
        if (const auto *receive = dynamic_cast<const XmppReceiveMessage *>(message))
            body = receive->body();
    });
    XmppReceiveMessage message;
    message.setBody(QStringLiteral("one byte at a time"));
    const QByteArray frame = MessageCodec::encodeFrame(message);
    for (int i = 0; i < frame.size(); ++i) {
        m_engine->pushRaw(frame.mid(i, 1));
        QTest::qWait(1); // one event-loop turn per byte; nothing may be delivered before the last
        if (i < frame.size() - 1)
            QCOMPARE(count, 0);
    }
    QTRY_COMPARE(count, 1);
    QCOMPARE(body, QStringLiteral("one byte at a time"));
    QVERIFY(m_client->isConnected());
}

void tst_XmppIpcClient::receivesSeveralFramesFromOneRead()
{
    QVERIFY(connectClient());
    QList<int> states;
    connect(m_client, &XmppIpcClient::received, this,
            [&](const BaseMessage *message) { states.append(stateOf(message)); });
    m_engine->pushRaw(MessageCodec::encodeFrame(connectionMessage(1))
                      + MessageCodec::encodeFrame(connectionMessage(2))
                      + MessageCodec::encodeFrame(connectionMessage(7)));
    QTRY_COMPARE(states, QList<int>({ 1, 2, 7 }));
}

void tst_XmppIpcClient::deliversFramesSentBeforeTheEngineCloses()
{
    QVERIFY(connectClient());
    QSignalSpy received(m_client, &XmppIpcClient::received);
    QSignalSpy disconnected(m_client, &XmppIpcClient::disconnected);
    m_engine->push(connectionMessage(3));
    m_engine->dropClient();
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(received.count(), 1);
    QVERIFY(!m_client->isConnected());
    QCOMPARE(m_client->errorString(), QStringLiteral("the engine closed the connection"));
}

// The frame and the end of the stream reach the client in one event-loop turn, as they do when
// another process writes its goodbye and exits.
void tst_XmppIpcClient::deliversFramesThatArriveWithTheClose()
{
    QVERIFY(connectClient());
    QSignalSpy received(m_client, &XmppIpcClient::received);
    QSignalSpy disconnected(m_client, &XmppIpcClient::disconnected);
    // push() and dropClient() flush at once: the frame and the end of the stream are in the
    // client's socket before its event loop runs again.
    m_engine->push(connectionMessage(0));
    m_engine->dropClient();
    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(received.count(), 1);
}

// A slot of received() that spins an event loop sees the close arrive inside it; the link still
// closes once the slot returns.
void tst_XmppIpcClient::closeDuringANestedEventLoop()
{
    QVERIFY(connectClient());
    QSignalSpy disconnected(m_client, &XmppIpcClient::disconnected);
    connect(m_client, &XmppIpcClient::received, this, [this] {
        m_engine->dropClient();
        // The application's own event loop, bounded; the close arrives while it runs.
        QTest::qWait(200);
    });
    m_engine->push(connectionMessage(0));
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(!m_client->isConnected());
}

// A slot of received() that sends a request and waits for it in an event loop of its own: the
// frame must leave while that loop runs, not only when the read pass ends after the slot.
void tst_XmppIpcClient::sendsFromANestedEventLoopGoOut_data()
{
    QTest::addColumn<bool>("waiting");
    QTest::addRow("QEventLoop::exec, which waits for events") << true;
    QTest::addRow("processEvents without waiting") << false;
}

void tst_XmppIpcClient::sendsFromANestedEventLoopGoOut()
{
    QFETCH(bool, waiting);
    QVERIFY(connectClient());
    bool arrived = false;
    connect(m_client, &XmppIpcClient::received, this, [&] {
        const auto request = connectionMessage(7);
        if (!m_client->send(&request))
            return;
        const auto engineHasIt = [this] { return m_engine->pendingRequestCount() > 0; };
        if (waiting) {
            QEventLoop loop;
            QTimer poll;
            connect(&poll, &QTimer::timeout, &loop, [&] {
                if (engineHasIt())
                    loop.quit();
            });
            poll.start(5);
            QTimer::singleShot(5000, &loop, &QEventLoop::quit);
            loop.exec();
            arrived = engineHasIt();
        } else {
            arrived = QTest::qWaitFor(engineHasIt, 5000);
        }
    });
    m_engine->push(connectionMessage(5));
    QTRY_VERIFY(arrived);
}

void tst_XmppIpcClient::malformedFramesCloseTheLink_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("engineCloses");
    QTest::addColumn<QString>("reason");

    const auto frame = [](const QByteArray &payload) {
        QByteArray prefix(4, Qt::Uninitialized);
        qToBigEndian<quint32>(quint32(payload.size()), prefix.data());
        return prefix + payload;
    };
    const QByteArray good = MessageCodec::encodeFrame(connectionMessage(5));

    QTest::addRow("length 0") << QByteArray::fromHex("00000000") << false << "empty payload";
    QTest::addRow("length over 16 MiB")
        << (QByteArray::fromHex("01000001") + QByteArray(64, 'x')) << false << "over the limit";
    QTest::addRow("truncated, then the engine closes") << good.left(good.size() - 3) << true
                                                       << "in the middle of a frame";
    QTest::addRow("trailing bytes in the frame")
        << frame(QByteArray::fromHex("a16474797065182900")) << false << "1 bytes follow";
    QTest::addRow("not a map") << frame(QByteArray::fromHex("83010203")) << false << "not a CBOR map";
    QTest::addRow("no type") << frame(QCborValue(QCborMap{ { QStringLiteral("state"), 5 } }).toCbor())
                             << false << "has no \"type\"";
    QTest::addRow("type not an integer")
        << frame(QCborValue(QCborMap{ { QStringLiteral("type"), QStringLiteral("41") } }).toCbor())
        << false << "\"type\" is not an integer";
    QTest::addRow("field of the wrong CBOR type")
        << frame(QCborValue(QCborMap{ { QStringLiteral("type"), 19 }, { QStringLiteral("body"), true } })
                     .toCbor())
        << false << "\"body\" of XmppReceiveMessage";
    // { "type": 41, "x": array of 2^32 elements } in 15 bytes
    QTest::addRow("huge array count in a small frame")
        << frame(QByteArray::fromHex("a2647479706518296178" "9b0000000100000000")) << false
        << "does not fit";
}

void tst_XmppIpcClient::malformedFramesCloseTheLink()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, engineCloses);
    QFETCH(QString, reason);

    QVERIFY(connectClient());
    QSignalSpy received(m_client, &XmppIpcClient::received);
    QSignalSpy disconnected(m_client, &XmppIpcClient::disconnected);
    // A good frame first: the refusal must not take back what was delivered before it.
    m_engine->push(connectionMessage(5));
    m_engine->pushRaw(bytes);
    if (engineCloses)
        m_engine->dropClient();
    else
        m_engine->push(connectionMessage(6)); // never delivered: the link is closed before it

    QTRY_COMPARE(disconnected.count(), 1);
    QCOMPARE(received.count(), 1);
    QVERIFY(!m_client->isConnected());
    QVERIFY2(m_client->errorString().contains(reason), qPrintable(m_client->errorString()));
    QVERIFY(m_engine->waitForDisconnect());
    const auto message = connectionMessage(1);
    QVERIFY(!m_client->send(&message));
    QTest::qWait(20); // a short, bounded look for a second report, which must not come
    QCOMPARE(disconnected.count(), 1);
    QCOMPARE(received.count(), 1);
}

void tst_XmppIpcClient::writingToADeadEngineRaisesNoSigpipe()
{
    QVERIFY(connectClient());
    struct sigaction current = {};
    QCOMPARE(::sigaction(SIGPIPE, nullptr, &current), 0);
    QVERIFY(current.sa_handler != SIG_DFL);

    QSignalSpy disconnected(m_client, &XmppIpcClient::disconnected);
    m_engine->dropClient();
    QVERIFY(m_engine->waitForDisconnect());
    XmppSendMessage message;
    message.setBody(QString(4096, QLatin1Char('y')));
    // Keep writing until the client notices; a SIGPIPE would end the test process here.
    for (int i = 0; i < 200 && m_client->isConnected(); ++i) {
        m_client->send(&message);
        QTest::qWait(1); // one event-loop turn, in which the client may notice
    }
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(!m_client->send(&message));
}

void tst_XmppIpcClient::peerTrust_data()
{
    QTest::addColumn<uint>("peer");
    QTest::addColumn<uint>("own");
    QTest::addColumn<bool>("trusted");
    QTest::addRow("same user") << 1000u << 1000u << true;
    QTest::addRow("root engine") << 0u << 1000u << true;
    QTest::addRow("another user") << 1001u << 1000u << false;
    QTest::addRow("root client, user engine") << 1000u << 0u << false;
}

void tst_XmppIpcClient::peerTrust()
{
    QFETCH(uint, peer);
    QFETCH(uint, own);
    QFETCH(bool, trusted);
    QCOMPARE(PeerCheck::isTrusted(uid_t(peer), uid_t(own)), trusted);
}

void tst_XmppIpcClient::peerCheckOnARealSocket()
{
    QLocalSocket socket;
    socket.connectToServer(ServerName);
    QVERIFY(socket.waitForConnected(3000));
    QString reason;
    QVERIFY2(PeerCheck::check(socket.socketDescriptor(), ::geteuid(), &reason), qPrintable(reason));
    QVERIFY(!PeerCheck::check(-1, ::geteuid(), &reason));
    QVERIFY(reason.contains(QLatin1String("credentials")));
    // The client itself runs the same check before it reports the link up.
    QVERIFY(connectClient());
    QVERIFY(m_client->isConnected());
}

void tst_XmppIpcClient::destructorFlushesAcceptedFrames()
{
    QVERIFY(connectClient());
    // All of it is still in the client's write buffer when the client goes. It must fit in the
    // kernel's socket buffer: the engine runs in this thread and cannot read during the wait.
    const int count = 20;
    XmppSendMessage message;
    message.setBody(QString(1024, QLatin1Char('z')));
    for (int i = 0; i < count; ++i) {
        message.setMessageId(QString::number(i));
        QVERIFY(m_client->send(&message));
    }
    delete m_client;
    m_client = nullptr;
    for (int i = 0; i < count; ++i) {
        const auto request = m_engine->takeRequest();
        QVERIFY2(request, qPrintable(QString::number(i)));
        QCOMPARE(request->messageId(), QString::number(i));
    }
}

void tst_XmppIpcClient::clientDeletedFromReceivedSlot()
{
    QVERIFY(connectClient());
    QPointer<XmppIpcClient> client(m_client);
    int count = 0;
    connect(m_client, &XmppIpcClient::received, this, [&](const BaseMessage *message) {
        ++count;
        QCOMPARE(stateOf(message), 1);
        delete m_client;
        m_client = nullptr;
    });
    m_engine->pushRaw(MessageCodec::encodeFrame(connectionMessage(1))
                      + MessageCodec::encodeFrame(connectionMessage(2)));
    QTRY_VERIFY(client.isNull());
    QVERIFY(m_engine->waitForDisconnect());
    QTest::qWait(20); // a short, bounded look for a second delivery, which must not come
    QCOMPARE(count, 1);
}

// One acknowledgement per read pass, counting the frames whose emission returned, and none for
// a frame whose slot took the client away.
void tst_XmppIpcClient::acknowledgesFramesHandedOver()
{
    QVERIFY(connectClient());
    int count = 0;
    connect(m_client, &XmppIpcClient::received, this, [&](const BaseMessage *) {
        ++count;
        // A request sent from the slot goes out with the pass, before the acknowledgement.
        if (count == 1) {
            XmppSendMessage reply;
            reply.setMessageId(QStringLiteral("from-slot"));
            QVERIFY(m_client->send(&reply));
        }
    });
    m_engine->pushRaw(MessageCodec::encodeFrame(connectionMessage(1))
                      + MessageCodec::encodeFrame(connectionMessage(2))
                      + MessageCodec::encodeFrame(connectionMessage(3)));
    const auto request = m_engine->takeRequest();
    QVERIFY(request);
    QCOMPARE(request->messageId(), QStringLiteral("from-slot"));
    QTRY_COMPARE(m_engine->acknowledgedFrames(), 3);
    QCOMPARE(count, 3);

    QPointer<XmppIpcClient> client(m_client);
    connect(m_client, &XmppIpcClient::received, this, [&](const BaseMessage *) {
        delete m_client;
        m_client = nullptr;
    });
    m_engine->push(connectionMessage(1));
    QTRY_VERIFY(client.isNull());
    QVERIFY(m_engine->waitForDisconnect());
    QCOMPARE(m_engine->acknowledgedFrames(), 3);
}

// The engine runs in this thread, so it reads nothing while the loop sends: the client must
// refuse once its bound is queued, keep the link, and take sends again once the engine read.
void tst_XmppIpcClient::unsentOutputIsBounded()
{
    QVERIFY(connectClient());
    XmppSendMessage message;
    message.setBody(QString(4096, QLatin1Char('q')));
    const qint64 frameBytes = MessageCodec::encodeFrame(message).size();
    qint64 accepted = 0;
    while (m_client->send(&message)) {
        accepted += frameBytes;
        QVERIFY2(accepted < 4 * XmppIpcClient::MaximumUnsentBytes, "no bound");
    }
    QVERIFY(accepted >= XmppIpcClient::MaximumUnsentBytes);
    QVERIFY2(m_client->errorString().contains(QLatin1String("unsent")), qPrintable(m_client->errorString()));
    QVERIFY(m_client->isConnected());

    const int sent = int(accepted / frameBytes);
    for (int i = 0; i < sent; ++i)
        QVERIFY2(m_engine->takeRequest(), qPrintable(QString::number(i)));
    QVERIFY(m_client->send(&message));
    QVERIFY(m_engine->takeRequest());
}

void tst_XmppIpcClient::reconnectsWhenTheEngineReturns()
{
    QVERIFY(connectClient());
    m_client->setReconnecting(true);
    QSignalSpy disconnected(m_client, &XmppIpcClient::disconnected);
    QSignalSpy reconnected(m_client, &XmppIpcClient::reconnected);
    QSignalSpy received(m_client, &XmppIpcClient::received);

    m_engine->close();
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(!m_client->isConnected());
    const auto message = connectionMessage(1);
    QVERIFY(!m_client->send(&message));
    // Attempts against the missing engine fail quietly, with no second loss reported.
    QTest::qWait(300);
    QCOMPARE(reconnected.count(), 0);

    // A new engine on the same name: the client notices its socket and connects.
    QVERIFY(m_engine->listen(ServerName));
    QVERIFY(m_engine->waitForClient());
    QTRY_COMPARE(reconnected.count(), 1);
    QVERIFY(m_client->isConnected());
    QVERIFY(m_client->send(&message));
    QVERIFY(m_engine->takeRequest());
    m_engine->push(connectionMessage(5));
    QTRY_COMPARE(received.count(), 1);
    QCOMPARE(disconnected.count(), 1);
}

void tst_XmppIpcClient::staysDownUnlessReconnecting()
{
    QVERIFY(connectClient());
    QSignalSpy disconnected(m_client, &XmppIpcClient::disconnected);
    m_engine->close();
    QTRY_COMPARE(disconnected.count(), 1);
    QVERIFY(m_engine->listen(ServerName));
    QVERIFY(!m_engine->waitForClient(500));
    QVERIFY(!m_client->isConnected());
}

void tst_XmppIpcClient::socketRule_data()
{
    QTest::addColumn<QString>("runtimeDirectory"); // XDG_RUNTIME_DIR; "-" for unset
    QTest::addColumn<QString>("chosen");           // KORVANE_ENGINE; empty for unset
    QTest::addColumn<QString>("expected");         // "<tmp>" stands for the temporary directory

    QTest::addRow("runtime directory") << "/run/user/1000" << "" << "/run/user/1000/ZEL_IPC_APP";
    QTest::addRow("no runtime directory") << "-" << "" << "<tmp>/ZEL_IPC_APP";
    QTest::addRow("empty runtime directory") << "" << "" << "<tmp>/ZEL_IPC_APP";
    QTest::addRow("relative runtime directory") << "run" << "" << "<tmp>/ZEL_IPC_APP";
    QTest::addRow("KORVANE_ENGINE a name") << "/run/user/1000" << "other" << "/run/user/1000/other";
    QTest::addRow("KORVANE_ENGINE a path") << "/run/user/1000" << "/srv/engine.sock" << "/srv/engine.sock";
}

// The one rule the library, the engine and the korvane command share.
void tst_XmppIpcClient::socketRule()
{
    QFETCH(QString, runtimeDirectory);
    QFETCH(QString, chosen);
    QFETCH(QString, expected);

    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedChosen = qgetenv("KORVANE_ENGINE");
    if (runtimeDirectory == "-")
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", runtimeDirectory.toLocal8Bit());
    if (chosen.isEmpty())
        qunsetenv("KORVANE_ENGINE");
    else
        qputenv("KORVANE_ENGINE", chosen.toLocal8Bit());
    const QString found = EngineSocket::forApplication();
    const QString named = EngineSocket::path(QStringLiteral("x"));
    if (savedRuntime.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    if (savedChosen.isNull())
        qunsetenv("KORVANE_ENGINE");
    else
        qputenv("KORVANE_ENGINE", savedChosen);

    QCOMPARE(found, QString(expected).replace("<tmp>", QDir::tempPath()));
    QCOMPARE(EngineSocket::path("/abs/olute"), QString("/abs/olute"));
    QVERIFY(named.endsWith("/x"));
}

void tst_XmppIpcClient::anotherUsersSocket()
{
    const QString path = m_engine->fullServerName();
    QVERIFY(EngineSocket::ownerProblem(path).isEmpty());
    QVERIFY(EngineSocket::ownerProblem(path + ".missing").isEmpty());
    if (::geteuid() != 0)
        QSKIP("only root can give a socket to another user here");
    const uid_t other = 54321;
    QCOMPARE(::lchown(QFile::encodeName(path).constData(), other, gid_t(-1)), 0);
    const QString problem = EngineSocket::ownerProblem(path);
    QVERIFY2(problem.contains(path) && problem.contains("another user"), qPrintable(problem));
}

QTEST_GUILESS_MAIN(tst_XmppIpcClient)
#include "tst_xmppipcclient.moc"
