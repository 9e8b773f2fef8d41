#include "xmppbench.h"

#include "xmpptestserver.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppMessage.h>

#include <QTemporaryDir>
#include <QCoreApplication>
#include <QDeadlineTimer>

using namespace Korvane;

namespace {

const QString Password = QStringLiteral("bench-secret");
const QString ApplicationA = QStringLiteral("org.korvane.xmppbench.a");
const QString ApplicationB = QStringLiteral("org.korvane.xmppbench.b");

// Spins the event loop until \a done or \a timeoutMs passed; returns done().
template<typename F>
bool waitFor(F done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// The payload of both measurements.
const QString Payload = QStringLiteral("a notification of about the usual size for a phone");

} // namespace

// One account: its engine in XMPP mode in a directory of its own, and one application's Session.
struct XmppBench::Account {
    QTemporaryDir directory;
    LocalEngine engine;
    std::unique_ptr<Session> session;
    bool connected = false;
};

XmppBench::XmppBench()
    : m_raw([this] { sendRaw(); })
    , m_engines([this] { sendThroughEngines(); })
{
}

XmppBench::~XmppBench() = default;

bool XmppBench::start(QString *error)
{
    m_server.reset(new XmppTestServer({QStringLiteral("alice:") + Password, QStringLiteral("bob:") + Password,
                                       QStringLiteral("carol:") + Password, QStringLiteral("dave:") + Password}));
    if (!m_server->start()) {
        *error = m_server->errorString();
        return false;
    }
    return startRaw(error) && startEngines(error);
}

bool XmppBench::startRaw(QString *error)
{
    const auto client = [this](const QString &user) {
        auto c = std::make_unique<QXmppClient>();
        const QXmppConfiguration config = m_server->clientConfiguration(user, Password, QStringLiteral("raw"));
        c->connectToServer(config);
        return c;
    };
    m_rawA = client(QStringLiteral("carol"));
    m_rawB = client(QStringLiteral("dave"));
    // B answers each message with its receipt; A counts the receipts.
    connect(m_rawB.get(), &QXmppClient::messageReceived, this, [this](const QXmppMessage &message) {
        if (!message.isReceiptRequested())
            return;
        QXmppMessage receipt(QString(), message.from());
        receipt.setReceiptId(message.id());
        m_rawB->sendPacket(receipt);
    });
    connect(m_rawA.get(), &QXmppClient::messageReceived, this, [this](const QXmppMessage &message) {
        if (!message.receiptId().isEmpty())
            m_raw.complete();
    });
    if (!waitFor([this] { return m_rawA->isConnected() && m_rawB->isConnected(); }, 10000)) {
        *error = QStringLiteral("the raw QXmpp clients did not connect");
        return false;
    }
    return true;
}

bool XmppBench::startEngines(QString *error)
{
    m_a = std::make_unique<Account>();
    m_b = std::make_unique<Account>();
    const QByteArray ownTemporary = qgetenv("TMPDIR");
    const QByteArray ownRuntime = qgetenv("XDG_RUNTIME_DIR");
    for (const auto &[account, user, application] :
         {std::make_tuple(m_a.get(), QStringLiteral("alice"), ApplicationA),
          std::make_tuple(m_b.get(), QStringLiteral("bob"), ApplicationB)}) {
        LocalEngineOptions options;
        options.setXmppJid(m_server->jid(user));
        options.setXmppPassword(Password);
        options.setXmppServer(QStringLiteral("127.0.0.1"));
        options.setXmppPort(m_server->port());
        options.setXmppCaFile(m_server->caFile());
        options.maximumHeldMessages = 4096;
        account->engine.setOptions(options);
        const QString certificate = account->engine.addApplication(application);
        // Sessions find their engine through XDG_RUNTIME_DIR (else TMPDIR) when they are made.
        qputenv("TMPDIR", account->directory.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", account->directory.path().toLocal8Bit());
        const bool started = account->engine.start();
        if (started) {
            account->session = std::make_unique<Session>();
            connect(account->session.get(), &Session::authenticationRequired, this,
                    [certificate](Authenticator &authenticator) { authenticator.setCertificate(certificate); });
            connect(account->session.get(), &Session::stateChanged, this, [account](const SessionState &state) {
                account->connected = state.state() == Session::Connected && state.stateError() == Session::NoError;
            });
            account->session->registerApplication();
        }
        qputenv("TMPDIR", ownTemporary);
        qputenv("XDG_RUNTIME_DIR", ownRuntime);
        if (!started) {
            *error = account->engine.errorString();
            return false;
        }
    }
    connect(m_b->session.get(), qOverload<PointToPointMessage>(&Session::received), this,
            [](const PointToPointMessage &message) { message.sendReceipt(); });
    connect(m_a->session.get(), &Session::receiptReceived, this, [this](const Receipt &) { m_engines.complete(); });
    connect(m_a->session.get(), &Session::pointToPointMessageSent, this, [this](const Acknowledgement &ack) {
        if (ack.isError())
            ++m_failures;
    });
    // Connected after the registration and after the link came up, with no lost link since.
    if (!waitFor([this] { return m_a->connected && m_b->connected; }, 10000)) {
        *error = QStringLiteral("the engines did not come online");
        return false;
    }
    // The first message of a fresh link also waits for the server's first hand-over answer.
    if (sampleEngines(1, 1) < 0) {
        *error = QStringLiteral("no round trip across the engines");
        return false;
    }
    return true;
}

void XmppBench::sendRaw()
{
    QXmppMessage message(QString(), m_server->jid(QStringLiteral("dave")) + QStringLiteral("/raw"), Payload);
    message.setType(QXmppMessage::Chat);
    message.setReceiptRequested(true);
    m_rawA->sendPacket(message);
}

void XmppBench::sendThroughEngines()
{
    Address address;
    address.setJid(Jid(m_server->jid(QStringLiteral("bob")) + QStringLiteral("/engine")));
    address.setApplicationId(ApplicationB);
    PointToPointMessage message;
    message.setToAddress(address);
    message.setPayload(Payload);
    message.setRequestReceipt(true);
    m_a->session->sendMessage(&message);
}

double XmppBench::sampleRaw(int inFlight, int total)
{
    const double nanoseconds = m_raw.run(inFlight, total);
    return nanoseconds < 0 ? -1 : nanoseconds / total / 1000.0;
}

double XmppBench::sampleEngines(int inFlight, int total)
{
    m_failures = 0;
    const double nanoseconds = m_engines.run(inFlight, total);
    return nanoseconds < 0 || m_failures ? -1 : nanoseconds / total / 1000.0;
}
