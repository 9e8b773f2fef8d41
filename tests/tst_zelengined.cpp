// zelengined as a process of its own: registering applications from the command line, serving
// Sessions, being killed (SIGKILL) with requests in flight and in the middle of a frame, and
// serving again after a restart; SIGTERM stops it cleanly, saying goodbye on the wire.

#include "applicationsession.h"
#include "engineprocess.h"

#include <korvane/korvane.h>

#include "framedecoder.h"
#include "messagecodec.h"
#include "xmppconnectionmessage.h"
#include "xmppregistermessage.h"
#include "xmppsendmessage.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <memory>

using namespace Korvane;

namespace {

const QString AccountJid = QStringLiteral("user@localhost.localdomain/engine");

// A registered application: its Session and what reached its signals.
struct App : ApplicationSession {
    explicit App(const QString &certificate)
        : ApplicationSession(certificate)
    {
        QObject::connect(session.get(), qOverload<PointToPointMessage>(&Session::received),
                         [this](const PointToPointMessage &message) { received.append(message); });
        QObject::connect(session.get(), &Session::accountInformationReceived,
                         [this](const AccountInformation &information) { accounts.append(information); });
    }

    // Sends a request and returns whether it found the link down: the state says so, and the
    // request fails by itself, not sent; polled until the Session has noticed that the engine
    // is gone.
    bool requestFindsLinkDown()
    {
        session->getAccountInformation(); // reports the state when it is news
        if (session->state().stateError() != Session::EngineNotReachable)
            return false;
        QSignalSpy sent(session.get(), &Session::pointToPointMessageSent);
        PointToPointMessage probe;
        Address address;
        address.setJid(Jid(AccountJid));
        address.setApplicationId(QStringLiteral("com.example.bob"));
        probe.setToAddress(address);
        const RequestId id = session->sendMessage(&probe);
        if (id.id().isEmpty())
            return true; // never connected: no identifier is issued
        if (!sent.wait(2000))
            return false;
        const auto ack = sent.last().at(0).value<Acknowledgement>();
        return ack.id() == id.id() && ack.errorType() == Acknowledgement::EngineNotReachable;
    }

    QList<PointToPointMessage> received;
    QList<AccountInformation> accounts;
};

PointToPointMessage messageTo(const QString &application, const QString &text)
{
    Address address;
    address.setJid(Jid(AccountJid));
    address.setApplicationId(application);
    PointToPointMessage message;
    message.setToAddress(address);
    message.setPayload(text);
    return message;
}

} // namespace

class TestZelengined : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void killedWithRequestsInFlight();
    void killedInTheMiddleOfAFrame();
    void terminateStopsCleanly();
    void listenerSurvivesARestart();
    void destroyedWhileTheEngineIsStopped();
    void startedOnDemand_data();
    void startedOnDemand();

private:
    bool startEngine();
    int connectRaw();

    QTemporaryDir m_directory;
    QString m_registry;
    QString m_alice;
    QString m_bob;
    QString m_carol;
    std::unique_ptr<EngineProcess> m_engine;
};

void TestZelengined::initTestCase()
{
    QVERIFY(m_directory.isValid());
    m_registry = m_directory.filePath(QStringLiteral("registry.json"));
    const QStringList certificates = EngineProcess::addApplications(
        m_registry, {QStringLiteral("com.example.alice"), QStringLiteral("com.example.bob"),
                     QStringLiteral("com.example.carol")});
    QCOMPARE(certificates.size(), 3);
    m_alice = certificates.at(0);
    m_bob = certificates.at(1);
    m_carol = certificates.at(2);

    // Only hashes are kept.
    QFile registry(m_registry);
    QVERIFY(registry.open(QIODevice::ReadOnly));
    const QByteArray content = registry.readAll();
    for (const QString &certificate : certificates)
        QVERIFY(!content.contains(certificate.toLatin1()));
}

void TestZelengined::cleanup()
{
    m_engine.reset(); // killed if still running
    // What one test left in the engine's care would reach the next one's Sessions.
    QDir(m_directory.filePath(QStringLiteral("state"))).removeRecursively();
}

bool TestZelengined::startEngine()
{
    m_engine = std::make_unique<EngineProcess>();
    return m_engine->startServing({QStringLiteral("--registry"), m_registry, QStringLiteral("--state-dir"),
                                   m_directory.filePath(QStringLiteral("state"))});
}

void TestZelengined::killedWithRequestsInFlight()
{
    QVERIFY(startEngine());
    App alice(m_alice);
    App bob(m_bob);
    QVERIFY(alice.registerAndWait());
    QVERIFY(bob.registerAndWait());
    const PointToPointMessage hello = messageTo(QStringLiteral("com.example.bob"), QStringLiteral("hello"));
    alice.session->sendMessage(&hello);
    QTRY_COMPARE(bob.received.size(), 1);

    for (int i = 0; i < 20; ++i)
        alice.session->sendMessage(&hello);
    QVERIFY(m_engine->stop(SIGKILL));

    // The next request finds the link down and says so, at once.
    QVERIFY(QTest::qWaitFor([&alice] { return alice.requestFindsLinkDown(); }, 5000));
    // The loss was reported once; later requests do not report it again.
    const int before = alice.states.size();
    alice.session->getAccountInformation();
    QCOMPARE(alice.states.size(), before);
    QCOMPARE(alice.states.last().state(), Session::Disconnected);
    QCOMPARE(alice.states.last().stateError(), Session::EngineNotReachable);

    // A new Session works once the engine runs again. The old one goes first: it would
    // reconnect and register again itself, and the newest registration wins.
    alice.session.reset();
    QVERIFY(startEngine());
    App again(m_alice);
    QVERIFY(again.registerAndWait());
    again.session->getAccountInformation();
    QTRY_COMPARE(again.accounts.size(), 1);
    QCOMPARE(again.accounts.at(0).jid().fullJid(), AccountJid);
}

void TestZelengined::killedInTheMiddleOfAFrame()
{
    QVERIFY(startEngine());
    App bob(m_bob);
    QVERIFY(bob.registerAndWait());

    // Carol speaks the protocol over a bare socket, so that her big message is written while
    // this process does not run its event loop: Bob's Session cannot read, and the engine gets
    // only part of the frame out before it dies.
    const int fd = connectRaw();
    QVERIFY(fd >= 0);
    XmppRegisterMessage registration;
    registration.setCertificate(m_carol);
    XmppSendMessage big;
    big.setMessageId(QStringLiteral("1"));
    big.setReceiverId(AccountJid);
    big.setReceiverApplication(QStringLiteral("com.example.bob"));
    big.setBody(QString(2 * 1024 * 1024, QLatin1Char('x')));
    const QByteArray frames = MessageCodec::encodeFrame(registration) + MessageCodec::encodeFrame(big);
    qint64 written = 0;
    while (written < frames.size()) {
        const ssize_t n = ::write(fd, frames.constData() + written, size_t(frames.size() - written));
        QVERIFY(n > 0);
        written += n;
    }
    // Blocks this process on purpose, without an event loop, so that Bob's Session cannot read
    // while the engine takes Carol's frame and starts to pass it on; there is nothing to wait
    // for here, only the time to give.
    QThread::msleep(500);
    QVERIFY(m_engine->stop(SIGKILL));
    ::close(fd);

    // The partial frame is dropped, nothing arrives, and the link reports itself down; Bob's
    // Session has read everything there was once it has noticed.
    QVERIFY(QTest::qWaitFor([&bob] { return bob.requestFindsLinkDown(); }, 5000));
    QCOMPARE(bob.received.size(), 0);

    bob.session.reset(); // it would register again on its own after the restart
    QVERIFY(startEngine());
    App again(m_bob);
    QVERIFY(again.registerAndWait());
}

void TestZelengined::terminateStopsCleanly()
{
    QVERIFY(startEngine());
    App alice(m_alice);
    QVERIFY(alice.registerAndWait());
    const int fd = connectRaw();
    QVERIFY(fd >= 0);
    XmppRegisterMessage registration;
    registration.setCertificate(m_carol);
    const QByteArray frame = MessageCodec::encodeFrame(registration);
    QCOMPARE(::write(fd, frame.constData(), size_t(frame.size())), ssize_t(frame.size()));
    // Carol is registered once the engine's answer is readable on her socket.
    pollfd readable = {fd, POLLIN, 0};
    QCOMPARE(::poll(&readable, 1, 5000), 1);

    m_engine->terminate();
    QVERIFY(m_engine->waitForFinished(5000));
    QCOMPARE(m_engine->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_engine->exitCode(), 0);
    QVERIFY(!QFile::exists(QDir::temp().filePath(QStringLiteral("ZEL_IPC_APP"))));

    // On the wire: registered, then the engine's goodbye, then the end of the stream.
    FrameDecoder decoder;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof(buffer))) > 0)
        decoder.feed(QByteArray(buffer, int(n)));
    ::close(fd);
    QList<int> states;
    while (std::unique_ptr<XmppBaseMessage> message = decoder.takeMessage()) {
        QCOMPARE(message->type(), XmppBaseMessage::TypeConnection);
        states.append(static_cast<XmppConnectionMessage *>(message.get())->state());
        if (states.size() == 2)
            QCOMPARE(int(message->zelError()), 13);
    }
    QCOMPARE(states, (QList<int>{5, 0}));

    // The Session heard the goodbye too, though it came with the end of the stream, and then
    // the link's loss.
    QTRY_VERIFY(alice.states.size() >= 2
                && alice.states.at(alice.states.size() - 2).stateError() == Session::ConnectionError2);
    QCOMPARE(alice.states.last().stateError(), Session::EngineNotReachable);

    // The Session's next request finds the link down.
    QVERIFY(QTest::qWaitFor([&alice] { return alice.requestFindsLinkDown(); }, 5000));
}

void TestZelengined::listenerSurvivesARestart()
{
    QVERIFY(startEngine());
    App bob(m_bob);
    QVERIFY(bob.registerAndWait());

    // A pure listener hears that the engine died, without a call of its own.
    QVERIFY(m_engine->stop(SIGKILL));
    QTRY_VERIFY_WITH_TIMEOUT(bob.states.last().stateError() == Session::EngineNotReachable, 1000);
    QCOMPARE(bob.states.last().state(), Session::Disconnected);

    // It is back once the engine is, again without a call, and what is sent to it arrives.
    QVERIFY(startEngine());
    QTRY_COMPARE(bob.states.last().state(), Session::Connected);
    App alice(m_alice);
    QVERIFY(alice.registerAndWait());
    const PointToPointMessage hello = messageTo(QStringLiteral("com.example.bob"), QStringLiteral("again"));
    alice.session->sendMessage(&hello);
    QTRY_COMPARE(bob.received.size(), 1);
    QCOMPARE(bob.received.at(0).payload(), QStringLiteral("again"));
}

void TestZelengined::destroyedWhileTheEngineIsStopped()
{
    QVERIFY(startEngine());
    App alice(m_alice);
    QVERIFY(alice.registerAndWait());

    // A stopped engine reads nothing: enough requests to fill the socket stay in the client.
    ::kill(pid_t(m_engine->processId()), SIGSTOP);
    const PointToPointMessage big = messageTo(QStringLiteral("com.example.bob"), QString(5000, QLatin1Char('x')));
    for (int i = 0; i < 1000; ++i)
        alice.session->sendMessage(&big);
    QElapsedTimer timer;
    timer.start();
    alice.session.reset();
    // The figure for the notes; the bound itself is the client's flush deadline.
    qInfo("Session destroyed with the engine stopped in %lld ms", timer.elapsed());
    ::kill(pid_t(m_engine->processId()), SIGCONT);
}

void TestZelengined::startedOnDemand_data()
{
    QTest::addColumn<bool>("autostart");
    QTest::addRow("started on demand") << true;
    QTest::addRow("KORVANE_NO_AUTOSTART=1") << false;
}

// No engine runs: the library starts the one it finds on PATH, with its default registry.
void TestZelengined::startedOnDemand()
{
    QFETCH(bool, autostart);
    QTemporaryDir home;
    QVERIFY(QFile::link(QStringLiteral(ZELENGINED_PATH), home.filePath(QStringLiteral("zelengined"))));
    const QByteArray path = qgetenv("PATH");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        qputenv("XDG_CONFIG_HOME", config);
        qputenv("XDG_STATE_HOME", state);
        qputenv("KORVANE_NO_AUTOSTART", "1");
    });
    qputenv("PATH", QFile::encodeName(home.path()) + ':' + path);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.filePath(QStringLiteral("state"))));
    if (autostart)
        qunsetenv("KORVANE_NO_AUTOSTART");
    else
        qputenv("KORVANE_NO_AUTOSTART", "1");

    const QStringList certificates = EngineProcess::addApplications(QString(), {QStringLiteral("com.example.dave")});
    QCOMPARE(certificates.size(), 1);
    const QString certificate = certificates.at(0);

    const QString socket = QDir::temp().filePath(QStringLiteral("ZEL_IPC_APP"));
    App dave(certificate);
    if (!autostart) {
        QVERIFY(dave.requestFindsLinkDown());
        QVERIFY(!QFile::exists(socket));
        return;
    }
    QVERIFY(dave.registerAndWait());

    // The engine is a process of its own, outliving this Session; the socket's peer names it.
    const int fd = connectRaw();
    QVERIFY(fd >= 0);
    ucred peer = {};
    socklen_t length = sizeof(peer);
    QCOMPARE(::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length), 0);
    ::close(fd);
    QVERIFY(peer.pid > 0 && peer.pid != ::getpid());
    dave.session.reset();
    QCOMPARE(::kill(peer.pid, SIGTERM), 0);
    QTRY_VERIFY(!QFile::exists(socket)); // gone cleanly, as on every SIGTERM
}

int TestZelengined::connectRaw()
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(QDir::temp().filePath(QStringLiteral("ZEL_IPC_APP")));
    if (fd < 0 || size_t(path.size()) >= sizeof(address.sun_path))
        return -1;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

QTEST_GUILESS_MAIN(TestZelengined)
#include "tst_zelengined.moc"
