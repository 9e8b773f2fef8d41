/*
 * Compares the cost of a message through two of the library's engines with the same trip between
 * two bare QXmpp clients, all on one XMPP server started here. start() brings up the server, then
 * the clients, then the engines; prepareChannels() builds on all of them and comes before the
 * event samples. Four runners each launch trips through a send or publish function, and a signal
 * handler ends a trip with complete() when the receipt or event arrives. The server's CPU time is
 * read from /proc before and after a sample.
 */
#include "xmppbench.h"

#include "pubsubpayloads.h"
#include "xmpppayloadiq.h"
#include "xmpprequesttracker.h"
#include "xmpptestserver.h"
#include "xmppvocabulary.h"

#include <korvane/korvane.h>
#include <korvane/localengine.h>

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppMessage.h>

#include <QDomElement>
#include <QFile>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <unistd.h>

using namespace Korvane;

namespace {

const QString Password = QStringLiteral("bench-secret");
const QString ApplicationA = QStringLiteral("org.korvane.xmppbench.a");
const QString ApplicationB = QStringLiteral("org.korvane.xmppbench.b");
// Both sides use this one service: the raw requests are addressed to it, and each engine gets it
// as an option.
const QString Service = QStringLiteral("pubsub.localhost");

// Spins the event loop until \a done or \a timeoutMs passed; returns done().
template<typename F>
bool waitFor(F done, int timeoutMs)
{
    // The condition is tested before the deadline, so what arrives in the last pass still counts.
    // With a timeout of 0 no event is processed and the result is simply what done() says.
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
    // Members are destroyed in reverse order: the session goes before the engine it talks to, and
    // the directory is removed last.
    QTemporaryDir directory;
    LocalEngine engine;
    std::unique_ptr<Session> session;
    bool connected = false;
};

// Each runner gets the function that launches one trip. The matching complete() calls are in the
// handlers that startRaw(), startEngines() and prepareChannels() connect, so a runner can only
// finish once its handler is in place.
XmppBench::XmppBench()
    : m_raw([this] { sendRaw(); })
    , m_engines([this] { sendThroughEngines(); })
    , m_rawEvents([this] { publishRaw(); })
    , m_engineEvents([this] { publishThroughEngines(); })
{
}

// Defined here, after Account, because destroying the two accounts needs the complete type.
XmppBench::~XmppBench() = default;

// The server comes first because the clients and engines take their addresses, port and CA file
// from it. The first step that fails sets the error text, and the engines are not tried when the
// raw clients failed.
bool XmppBench::start(QString *error)
{
    // Four accounts keep the measurements apart: alice and bob belong to the engines, carol and
    // dave to the raw clients.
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
    // The logins only begin here and go on in the event loop, so the handlers below are connected
    // before either client can deliver a message.
    m_rawA = client(QStringLiteral("carol"));
    m_rawB = client(QStringLiteral("dave"));
    // B answers each message with its receipt; A counts the receipts.
    connect(m_rawB.get(), &QXmppClient::messageReceived, this, [this](const QXmppMessage &message) {
        if (!message.isReceiptRequested())
            return;
        QXmppMessage receipt(QString(), message.from());
        // The receipt carries the id of the message it answers and goes back to the exact address
        // that sent it.
        receipt.setReceiptId(message.id());
        m_rawB->sendPacket(receipt);
    });
    connect(m_rawA.get(), &QXmppClient::messageReceived, this, [this](const QXmppMessage &message) {
        // Receipts are counted, not matched to the ids that A sent: each one that arrives ends one
        // trip.
        if (!message.receiptId().isEmpty())
            m_raw.complete();
    });
    // Publications also reach B as messages, so this second handler on the same signal picks them
    // out by their event element and leaves other messages alone.
    connect(m_rawB.get(), &QXmppClient::messageReceived, this, [this](const QXmppMessage &message) {
        const QXmppElementList extensions = message.extensions();
        for (const QXmppElement &element : extensions) {
            if (element.tagName() == XmppVocabulary::PubSub::Event)
                m_rawEvents.complete();
        }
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
    // The environment belongs to the whole process, while each session must find its own engine.
    // The variables are therefore changed for one account at a time, and the values from before
    // are kept here.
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
        options.setXmppPubSubService(Service);
        options.maximumHeldMessages = 4096;
        account->engine.setOptions(options);
        const QString certificate = account->engine.addApplication(application);
        // Sessions find their engine through XDG_RUNTIME_DIR (else TMPDIR) when they are made.
        qputenv("TMPDIR", account->directory.path().toLocal8Bit());
        qputenv("XDG_RUNTIME_DIR", account->directory.path().toLocal8Bit());
        const bool started = account->engine.start();
        if (started) {
            // The session is made while the variables still name this account's directory. Made
            // after the loop, both sessions would look for their engine in the same place.
            account->session = std::make_unique<Session>();
            connect(account->session.get(), &Session::authenticationRequired, this,
                    [certificate](Authenticator &authenticator) { authenticator.setCertificate(certificate); });
            // A structured binding cannot be captured before C++20 (clang refuses it).
            connect(account->session.get(), &Session::stateChanged, this, [side = account](const SessionState &state) {
                // Any other state, or an error, sets the flag back to false, so it tells the
                // present state and not that a connection was once made.
                side->connected = state.state() == Session::Connected && state.stateError() == Session::NoError;
            });
            // Registration comes after the two connections above, so that neither the request for
            // the certificate nor the first change of state is missed.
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
    // A trip through the engines ends with B's receipt at A; the acknowledgement of the send,
    // handled below, only reports errors.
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
    // The resource has to match the "raw" given to clientConfiguration() in startRaw(), since B's
    // client is addressed directly.
    QXmppMessage message(QString(), m_server->jid(QStringLiteral("dave")) + QStringLiteral("/raw"), Payload);
    message.setType(QXmppMessage::Chat);
    message.setReceiptRequested(true);
    m_rawA->sendPacket(message);
}

void XmppBench::sendThroughEngines()
{
    // Two parts lead to B: the JID names bob's engine, and the application id names the
    // application registered there.
    Address address;
    address.setJid(Jid(m_server->jid(QStringLiteral("bob")) + QStringLiteral("/engine")));
    address.setApplicationId(ApplicationB);
    PointToPointMessage message;
    message.setToAddress(address);
    message.setPayload(Payload);
    message.setRequestReceipt(true);
    m_a->session->sendMessage(&message);
}

// Microseconds per trip of \a total runs with \a inFlight outstanding; -1 when they did not all end.
static double microsecondsPerTrip(RoundTripRunner &runner, int inFlight, int total)
{
    // The runner gives nanoseconds for the whole run: 50,000,000 ns for 1000 trips are 50,000 ns
    // each, so 50 microseconds. With trips overlapping this is the time per completed trip, not
    // how long a single one took.
    const double nanoseconds = runner.run(inFlight, total);
    return nanoseconds < 0 ? -1 : nanoseconds / total / 1000.0;
}

double XmppBench::sampleRaw(int inFlight, int total)
{
    return microsecondsPerTrip(m_raw, inFlight, total);
}

double XmppBench::sampleEngines(int inFlight, int total)
{
    // The count starts anew for each sample. One send acknowledged with an error makes the whole
    // sample -1, even when the runner got all its receipts.
    m_failures = 0;
    const double microseconds = microsecondsPerTrip(m_engines, inFlight, total);
    return m_failures ? -1 : microseconds;
}

double XmppBench::medianTrip(bool raw) const
{
    const double nanoseconds = (raw ? m_raw : m_engines).medianTrip();
    return nanoseconds < 0 ? -1 : nanoseconds / 1000.0;
}

qint64 XmppBench::serverCpuMicroseconds() const
{
    const qint64 pid = m_server->pid();
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid == 0 || !stat.open(QIODevice::ReadOnly))
        return -1;
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QByteArray line = stat.readAll();
    // The command name may itself contain spaces or parentheses, so splitting starts after the
    // last one. Adding 2 skips the parenthesis and the space, which makes the process state field
    // 0.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // Time in user mode and time in the kernel are added, so the server's socket work counts too.
    const qint64 ticks = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    // Multiplying first keeps the integer division from losing fractions of a second: 250 ticks at
    // 100 per second give 2,500,000 microseconds. One tick is then 10,000 microseconds, so a short
    // sample may show no CPU time at all.
    return ticks * 1000000 / sysconf(_SC_CLK_TCK);
}

// Covers all that the server process does between the two readings, so other traffic would be
// charged to the trips. For example, 30,000 microseconds over 2000 trips give 15 per trip.
double XmppBench::serverCpuPerTrip(bool raw, int inFlight, int total)
{
    const qint64 before = serverCpuMicroseconds();
    const double result = raw ? sampleRaw(inFlight, total) : sampleEngines(inFlight, total);
    const qint64 after = serverCpuMicroseconds();
    if (result < 0 || before < 0 || after < 0)
        return -1;
    return double(after - before) / total;
}

namespace {

namespace DataForm = Korvane::XmppVocabulary::DataForm;
namespace NodeConfig = Korvane::XmppVocabulary::NodeConfig;
namespace PubSub = Korvane::XmppVocabulary::PubSub;
using Korvane::PubSubPayloads;

// Sends a pubsub set of \a operation (and \a extra) through a request helper of \a client and
// waits for its result.
bool pubsubSet(QXmppClient *client, const QXmppElement &operation, const QXmppElement &extra = QXmppElement())
{
    // The tracker is added to the client on first use and found again by later calls, so a client
    // has one however many requests it makes.
    auto *requests = client->findExtension<Korvane::XmppRequestTracker>();
    if (!requests) {
        requests = new Korvane::XmppRequestTracker;
        client->addExtension(requests);
    }
    QXmppElement pubsub = PubSubPayloads::pubsub(PubSub::Namespace);
    pubsub.appendChild(operation);
    // The extra element becomes a sibling of the operation, as with the configuration that goes
    // along with a create.
    if (!extra.isNull())
        pubsub.appendChild(extra);
    // Two flags, because an error reply must end the wait at once and still count as a failure.
    bool done = false;
    bool ok = false;
    const Korvane::XmppPayloadIq iq(QXmppIq::Set, Service, pubsub);
    if (!requests->send(iq, 10000, [&](const QDomElement &reply) {
            done = true;
            ok = !reply.isNull()
                && reply.attribute(Korvane::XmppVocabulary::Stanza::Type) == Korvane::XmppVocabulary::Stanza::Result;
        }))
        return false;
    // The handler writes to local variables, so it must not run after this function returns. The
    // wait is therefore a second longer than the 10,000 ms given to send().
    waitFor([&] { return done; }, 11000);
    return ok;
}

} // namespace

bool XmppBench::prepareChannels(QString *error)
{
    // Separate nodes keep the events of one measurement from reaching the subscriber of the other.
    m_rawNode = QStringLiteral("/bench/raw");
    m_engineNode = QStringLiteral("/bench/engines");
    // The same node configuration as the engine asks for: items not stored.
    QXmppElement form = PubSubPayloads::element(DataForm::Form, {{Korvane::XmppVocabulary::Xmlns, DataForm::Namespace},
                                                                 {DataForm::Type, DataForm::Submit}});
    for (const auto &[name, value] : {std::make_pair(DataForm::FormTypeField, NodeConfig::FormType),
                                      std::make_pair(NodeConfig::PersistItems, QStringLiteral("0")),
                                      std::make_pair(NodeConfig::NotificationType, Korvane::XmppVocabulary::Stanza::Normal),
                                      std::make_pair(NodeConfig::SendLastPublishedItem, QStringLiteral("never"))}) {
        QXmppElement field = PubSubPayloads::element(DataForm::Field, {{DataForm::Var, name}});
        QXmppElement text = PubSubPayloads::element(DataForm::Value);
        text.setValue(value);
        field.appendChild(text);
        form.appendChild(field);
    }
    QXmppElement configure = PubSubPayloads::element(PubSub::Configure);
    configure.appendChild(form);
    // A creates the node and B subscribes to it. The order matters, as the node must exist first,
    // and B's request is not sent when the creation failed.
    QXmppElement create = PubSubPayloads::element(PubSub::Create, {{PubSub::Node, m_rawNode}});
    if (!pubsubSet(m_rawA.get(), create, configure)
        || !pubsubSet(m_rawB.get(), PubSubPayloads::element(PubSub::Subscribe, {{PubSub::Node, m_rawNode},
                                                                                {PubSub::Jid, m_server->jid(QStringLiteral("dave"))}}))) {
        *error = QStringLiteral("the raw channel could not be prepared");
        return false;
    }
    bool created = false;
    bool subscribed = false;
    connect(m_a->session.get(), &Session::channelCreated, this,
            [&created](const QString &, const Acknowledgement &ack) { created = !ack.isError(); });
    connect(m_b->session.get(), &Session::channelSubscribed, this,
            [&subscribed](const QString &, const Acknowledgement &ack) { subscribed = !ack.isError(); });
    m_a->session->createChannel(m_engineNode);
    // An error acknowledgement leaves the flag false, so the wait ends early only on success.
    waitFor([&] { return created; }, 10000);
    m_b->session->subscribeChannel(m_engineNode);
    waitFor([&] { return subscribed; }, 10000);
    // These handlers hold references to local variables and must be gone before the function
    // returns, whichever way it does.
    disconnect(m_a->session.get(), &Session::channelCreated, this, nullptr);
    disconnect(m_b->session.get(), &Session::channelSubscribed, this, nullptr);
    if (!created || !subscribed) {
        *error = QStringLiteral("the engines' channel could not be prepared");
        return false;
    }
    // Connected only once the subscription stands. Each successful call adds another connection,
    // so a second one would count every event twice.
    connect(m_b->session.get(), qOverload<ChannelMessage>(&Session::received), this,
            [this](const ChannelMessage &) { m_engineEvents.complete(); });
    return true;
}

void XmppBench::publishRaw()
{
    // An item without id: the server gives it one.
    QXmppElement item = PubSubPayloads::element(PubSub::Item);
    QXmppElement payload = PubSubPayloads::element(Korvane::XmppVocabulary::Notification::Element,
                                                   {{Korvane::XmppVocabulary::Xmlns, Korvane::XmppVocabulary::Notification::Namespace}});
    payload.setValue(Payload);
    item.appendChild(payload);
    QXmppElement publish = PubSubPayloads::element(PubSub::Publish, {{PubSub::Node, m_rawNode}});
    publish.appendChild(item);
    QXmppElement pubsub = PubSubPayloads::pubsub(PubSub::Namespace);
    pubsub.appendChild(publish);
    // The server's answer to the publish is not awaited: the trip ends when the event reaches B,
    // and a refused publish shows only as a missing event.
    m_rawA->sendPacket(Korvane::XmppPayloadIq(QXmppIq::Set, Service, pubsub));
}

void XmppBench::publishThroughEngines()
{
    ChannelMessage message;
    message.setChannelPath(m_engineNode);
    message.setPayload(Payload);
    // Completion comes from B's session, through the handler that prepareChannels() connects.
    m_a->session->sendMessage(&message);
}

double XmppBench::sampleRawEvents(int inFlight, int total)
{
    return microsecondsPerTrip(m_rawEvents, inFlight, total);
}

double XmppBench::sampleEngineEvents(int inFlight, int total)
{
    // Unlike sampleEngines(), this does not look at m_failures; a lost event shows as an
    // incomplete run, which gives -1.
    return microsecondsPerTrip(m_engineEvents, inFlight, total);
}
