#include "xmppbackend.h"

#include "securewipe.h"
#include "xmppdiscoinfo.h"
#include "xmpplogging.h"
#include "xmpprequesttracker.h"
#include "xmppreadguard.h"
#include "xmppstanzareader.h"
#include "xmppstanzas.h"
#include "xmppvocabulary.h"

#include <QXmppClient.h>
#include <QXmppConfiguration.h>
#include <QXmppDiscoveryManager.h>
#include <QXmppElement.h>
#include <QXmppMessage.h>
#include <QXmppOutgoingClient.h>
#include <QXmppPingIq.h>
#include <QXmppUtils.h>
#include <QXmppVCardManager.h>

#include <QDateTime>
#include <QDomElement>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslError>
#include <QSslSocket>
#include <QXmlStreamWriter>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

namespace Korvane {

namespace {

// Milliseconds between sending a message and asking the server to confirm what it took.
constexpr int ConfirmationDelay = 20;
// A link that sent nothing for this long is idle: a stanza for it goes at once.
constexpr qint64 IdleLinkNanoseconds = 500 * 1000;
// A burst gets a ping after so many bytes, not only at its end: behind a server's rate limit
// each answer confirms its part, and the answers show that the server works through the burst.
constexpr qint64 ConfirmationChunkBytes = 8 * 1024;
// At most so many bytes of stanzas wait for their confirmation (one stanza always goes): what
// a slow server has not taken yet stays here, where a lost link costs no re-send of it.
constexpr qint64 UnconfirmedWindowBytes = 64 * 1024;

QString conditionText(QXmppStanza::Error::Condition condition)
{
    using XmppVocabulary::Stanza::QXmppErrorConditions;
    const int index = int(condition);
    if (index < 0 || index >= int(std::size(QXmppErrorConditions)))
        return XmppVocabulary::Stanza::UndefinedCondition;
    return QLatin1String(QXmppErrorConditions[index]);
}

bool isLoopback(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

XmppBackend::XmppBackend(const Options &options, QObject *parent)
    : MessageBackend(parent)
    , m_options(options)
{
    m_clock.start();
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &XmppBackend::connectNow);
    m_expiryTimer.setSingleShot(true);
    connect(&m_expiryTimer, &QTimer::timeout, this, &XmppBackend::expire);
    m_confirmationTimer.setSingleShot(true);
    m_confirmationTimer.setInterval(ConfirmationDelay);
    connect(&m_confirmationTimer, &QTimer::timeout, this, &XmppBackend::sendConfirmationRequest);
    m_livenessTimer.setInterval(std::clamp(m_options.requestTimeout / 8, 10, 1000));
    connect(&m_livenessTimer, &QTimer::timeout, this, &XmppBackend::checkLiveness);
    m_refusalLogTimer.setInterval(m_options.refusalLogInterval);
    connect(&m_refusalLogTimer, &QTimer::timeout, this, &XmppBackend::logRefusalCounts);
}

XmppBackend::~XmppBackend()
{
    stop();
    SecureWipe::wipe(m_options.password);
}

QString XmppBackend::validate() const
{
    const QString bare = QXmppUtils::jidToBareJid(m_options.jid);
    if (QXmppUtils::jidToUser(bare).isEmpty() || QXmppUtils::jidToDomain(bare).isEmpty())
        return QStringLiteral("the XMPP account '%1' is not a JID of the form user@domain").arg(m_options.jid);
    if (m_options.password.isEmpty())
        return QStringLiteral("no password for the XMPP account");
    const QString host = m_options.host.isEmpty() ? QXmppUtils::jidToDomain(bare) : m_options.host;
    if (m_options.plainText && !isLoopback(host))
        return QStringLiteral("plain text XMPP is allowed to a loopback address only, not to %1").arg(host);
    if (!m_options.caFile.isEmpty() && QSslCertificate::fromPath(m_options.caFile).isEmpty())
        return QStringLiteral("no certificate in the CA file %1").arg(m_options.caFile);
    return QString();
}

void XmppBackend::start()
{
    if (m_running)
        return;
    const QString problem = validate();
    if (!problem.isEmpty()) {
        setState(LinkState::Failed, problem);
        return;
    }
    m_running = true;
    m_delay = 0;
    connectNow();
}

void XmppBackend::stop()
{
    m_running = false;
    m_reconnectTimer.stop();
    dropClient();
    if (m_state == LinkState::Online || m_state == LinkState::Connecting)
        setState(LinkState::Offline);
}

void XmppBackend::connectNow()
{
    if (!m_running)
        return;
    dropClient();
    m_loginRefused = false;
    m_tlsRefused = false;

    const QString bare = QXmppUtils::jidToBareJid(m_options.jid);
    QXmppConfiguration config;
    config.setJid(bare);
    config.setResource(m_options.resource);
    config.setPassword(m_options.password);
    if (!m_options.host.isEmpty())
        config.setHost(m_options.host);
    config.setPort(m_options.port);
    config.setStreamSecurityMode(m_options.plainText ? QXmppConfiguration::TLSDisabled
                                                     : QXmppConfiguration::TLSRequired);
    config.setIgnoreSslErrors(false);
    if (!m_options.caFile.isEmpty())
        config.setCaCertificates(QSslCertificate::fromPath(m_options.caFile));
    // The backend reconnects itself, with a new client: QXmpp's reconnection is not reliable.
    config.setAutoReconnectionEnabled(false);
    config.setAutoAcceptSubscriptions(false);

    m_client = new QXmppClient(this);
    m_requests = new XmppRequestTracker;
    // First, so that the answers it waits for reach it before any extension of QXmpp takes them.
    m_client->insertExtension(0, m_requests);
    auto *reader = new XmppStanzaReader;
    m_client->insertExtension(1, reader);
    connect(reader, &XmppStanzaReader::messageRead, this, &XmppBackend::onArrived);
    connect(reader, &XmppStanzaReader::receiptRead, this, &XmppBackend::onReceiptArrived);
    // Disco answers tell what the engine does (see XmppDiscoInfo); the vCard manager only
    // fetches cards, and the engine neither fetches nor serves one.
    m_client->removeExtension(m_client->findExtension<QXmppDiscoveryManager>());
    m_client->removeExtension(m_client->findExtension<QXmppVCardManager>());
    m_client->addExtension(new XmppDiscoInfo);
    // Before anything else reads the socket: QXmpp decodes each read by itself, and a read
    // that ends inside a character would change the text.
    if (auto *stream = m_client->findChild<QXmppOutgoingClient *>())
        XmppReadGuard::install(stream->socket(), stream);
    connect(m_client, &QXmppClient::connected, this, &XmppBackend::onConnected);
    connect(m_client, &QXmppClient::stateChanged, this, [this](QXmppClient::State state) {
        if (state == QXmppClient::DisconnectedState)
            onDisconnected();
    });
    connect(m_client, &QXmppClient::error, this, [this](QXmppClient::Error error) { onError(int(error)); });
    connect(m_client, &QXmppClient::sslErrors, this, [this](const QList<QSslError> &errors) {
        m_tlsRefused = true;
        m_errorString = errors.isEmpty() ? QStringLiteral("TLS failed") : errors.first().errorString();
    });
    connect(m_client, &QXmppClient::messageReceived, this, &XmppBackend::onMessage);
    setState(LinkState::Connecting);
    m_client->connectToServer(config);
}

void XmppBackend::dropClient()
{
    if (!m_client)
        return;
    QXmppClient *client = m_client;
    m_client = nullptr;
    client->disconnect(this);
    // The client lives on until its deletion runs; it gives back its share of the password now,
    // so that the engine's own copies are the last and are wiped.
    client->configuration().setPassword(QString());
    if (m_requests)
        m_requests->failAll();
    if (client->isConnected())
        client->disconnectFromServer();
    client->deleteLater();
    m_socket.clear();
    m_stream.clear();
    m_confirmationsPending = 0;
    m_confirmationTimer.stop();
    m_livenessTimer.stop();
    m_requestedUpTo = m_transmissions;
    m_unrequestedBytes = 0;
    m_unconfirmedBytes = 0;
    m_lastOutputQueue = -1;
    for (Outgoing &item : m_outgoing)
        item.sentAs = 0;
}

void XmppBackend::setState(LinkState state, const QString &error)
{
    if (!error.isEmpty())
        m_errorString = error;
    else if (state == LinkState::Online)
        m_errorString.clear();
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT linkStateChanged(state);
}

void XmppBackend::onConnected()
{
    // QXmpp leaves Nagle's algorithm on: a small stanza written right after another would wait
    // for the server's delayed acknowledgement (~40 ms) before it leaves.
    m_socket = m_client->findChild<QSslSocket *>();
    if (m_socket) {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // After QXmpp's own slot, which handles everything the read brought: what arrived
        // together is committed together. The stream management answer that QXmpp wrote for
        // it leaves on the socket's next loop turn, so after that commit.
        connect(m_socket, &QIODevice::readyRead, this, &XmppBackend::onReadPassEnded);
        connect(m_socket, &QIODevice::readyRead, this, &XmppBackend::noteProgress);
        connect(m_socket, &QSslSocket::encryptedBytesWritten, this, &XmppBackend::noteProgress);
    }
    // The backend writes its stanzas to QXmpp's stream itself.
    m_stream = m_client->findChild<QXmppOutgoingClient *>();
    if (!m_stream) {
        m_running = false;
        dropClient();
        setState(LinkState::Failed, QStringLiteral("the XMPP library's stream was not found"));
        return;
    }
    m_boundJid = m_client->configuration().jid();
    m_delay = 0;
    setState(LinkState::Online);
    transmitWaiting();
    requestConfirmation();
}

void XmppBackend::onError(int error)
{
    if (error == QXmppClient::XmppStreamError && m_client
        && m_client->xmppStreamError() == QXmppStanza::Error::NotAuthorized)
        m_loginRefused = true;
}

void XmppBackend::onDisconnected()
{
    if (!m_running)
        return;
    dropClient();
    if (m_loginRefused) {
        m_running = false;
        setState(LinkState::AuthenticationFailed,
                 QStringLiteral("the server refused the login of %1 (wrong password or no such account)")
                     .arg(QXmppUtils::jidToBareJid(m_options.jid)));
        return;
    }
    if (m_tlsRefused) {
        m_running = false;
        setState(LinkState::Failed, QStringLiteral("TLS with the XMPP server failed: %1").arg(m_errorString));
        return;
    }
    setState(LinkState::Offline);
    m_delay = m_delay == 0 ? m_options.reconnectMinimumDelay
                           : std::min(m_delay * 2, m_options.reconnectMaximumDelay);
    m_reconnectTimer.start(m_delay);
}

bool XmppBackend::send(const RemoteMessage &message)
{
    if (pendingCount() >= m_options.maximumPending)
        return false;
    Outgoing item;
    item.message = message;
    item.written = message.written;
    if (item.message.id.isEmpty())
        item.message.id = RemoteMessage::newId();
    enqueue(std::move(item));
    return true;
}

void XmppBackend::sendReceipt(const QString &peerJid, const QString &messageId)
{
    Outgoing item;
    item.isReceipt = true;
    const auto type = std::find_if(m_receiptTypes.begin(), m_receiptTypes.end(), [&](const ReceiptType &entry) {
        return entry.messageId == messageId && entry.peerJid == peerJid;
    });
    if (type != m_receiptTypes.end()) {
        item.receiptType = type->type;
        m_receiptTypes.erase(type);
    }
    item.message.id = RemoteMessage::newId();
    item.message.peerJid = peerJid;
    item.message.body = messageId;
    enqueue(std::move(item));
}

void XmppBackend::enqueue(Outgoing item)
{
    // Held until the server took it (or it expires); sent at once while the link is up.
    item.expiresAt = item.message.expiresAt > 0 ? item.message.expiresAt : now() + m_options.timeToLive;
    m_outgoing.push_back(item);
    if (!m_expiryTimer.isActive() || item.expiresAt < m_expiryDue)
        scheduleExpiry();
    if (m_state == LinkState::Online && m_client) {
        transmitWaiting();
        requestConfirmation();
    }
}

void XmppBackend::refuse(const QString &peerJid, const QString &messageId, Refusal reason)
{
    // Why, for the log (an unacceptable field was named by onArrived()), and the error back.
    QString why;
    QXmppStanza::Error error;
    switch (reason) {
    case Refusal::Full:
        why = QStringLiteral("its application holds as many messages as it may");
        error = QXmppStanza::Error(QXmppStanza::Error::Wait, QXmppStanza::Error::ResourceConstraint);
        break;
    case Refusal::UnknownApplication:
        why = QStringLiteral("it names no application registered here");
        error = QXmppStanza::Error(QXmppStanza::Error::Cancel, QXmppStanza::Error::ItemNotFound);
        break;
    case Refusal::Unacceptable:
        error = QXmppStanza::Error(QXmppStanza::Error::Modify, QXmppStanza::Error::NotAcceptable);
        break;
    case Refusal::Expired:
        why = QStringLiteral("it waited here past its time-to-live");
        error = QXmppStanza::Error(QXmppStanza::Error::Wait, QXmppStanza::Error::RecipientUnavailable);
        break;
    }
    if (!why.isEmpty())
        logRefusal(peerJid, why);
    // Best effort: a refusal that finds the link down is not kept; the sender's time-to-live
    // ends its wait anyway. A message without id (an ordinary client may send one) still gets
    // its error: the sender learns that something did not arrive.
    if (m_state != LinkState::Online || !m_client)
        return;
    QXmppMessage stanza;
    stanza.setTo(peerJid);
    stanza.setId(messageId);
    stanza.setType(QXmppMessage::Error);
    stanza.setError(error);
    write(stanza);
}

void XmppBackend::logRefusal(const QString &peerJid, const QString &why)
{
    // A flood of refused messages writes one line per sender and interval, with a count, not
    // one per stanza: the first refusal at once, the rest summed up when the interval ends.
    // Past so many senders in one interval the rest share one count.
    constexpr int Senders = 256;
    QString sender = QXmppUtils::jidToBareJid(peerJid).toLower();
    if (!m_refusals.contains(sender) && m_refusals.size() >= Senders)
        sender = QStringLiteral("other senders");
    const auto it = m_refusals.find(sender);
    if (it == m_refusals.end()) {
        m_refusals.insert(sender, RefusalCount());
        qCWarning(lcXmpp).noquote() << "XMPP: refused a message from" << sender << "because" << why;
        if (!m_refusalLogTimer.isActive())
            m_refusalLogTimer.start();
        return;
    }
    ++it->count;
    it->why = why;
}

void XmppBackend::logRefusalCounts()
{
    // A sender that goes on keeps its entry (one line per interval); one that stopped is
    // forgotten after a quiet interval, and its next refusal is written at once again.
    for (auto it = m_refusals.begin(); it != m_refusals.end();) {
        if (it->count == 0) {
            it = m_refusals.erase(it);
            continue;
        }
        qCWarning(lcXmpp).noquote() << "XMPP: refused" << it->count << "more messages from" << it.key() << "in the last"
                                    << m_options.refusalLogInterval / 1000.0 << "s, the last because" << it->why;
        it->count = 0;
        ++it;
    }
    if (m_refusals.isEmpty())
        m_refusalLogTimer.stop();
}

int XmppBackend::pendingCount() const
{
    return int(std::count_if(m_outgoing.begin(), m_outgoing.end(),
                             [](const Outgoing &item) { return !item.isReceipt; }));
}

bool XmppBackend::cancel(const QString &messageId)
{
    const auto it = std::find_if(m_outgoing.begin(), m_outgoing.end(), [&messageId](const Outgoing &item) {
        return !item.isReceipt && item.message.id == messageId;
    });
    if (it == m_outgoing.end() || it->written)
        return false;
    m_outgoing.erase(it);
    return true;
}

XmppRequestTracker *XmppBackend::requests() const
{
    return m_client ? m_requests.data() : nullptr;
}

bool XmppBackend::fits(const RemoteMessage &message) const
{
    return XmppStanzas::fitsStanza(message);
}

void XmppBackend::transmitWaiting()
{
    // In the order of acceptance: a stanza that does not fit the window holds back the ones
    // after it, until confirmations make room. So what went on this connection is the front
    // of the queue, and the search for the first one waiting is short. By index: a slot of
    // messageWritten() may queue another stanza.
    const auto first = std::partition_point(m_outgoing.begin(), m_outgoing.end(),
                                            [](const Outgoing &item) { return item.sentAs != 0; });
    for (auto i = std::size_t(first - m_outgoing.begin()); i < m_outgoing.size(); ++i) {
        if (!m_stream || !m_client)
            return; // sent when the link is up
        if (m_unconfirmedBytes >= UnconfirmedWindowBytes)
            return;
        Outgoing &item = m_outgoing[i];
        if (item.sentAs != 0)
            continue; // went from a nested call
        const RemoteMessage &message = item.message;
        const QByteArray data = item.isReceipt
            ? XmppStanzas::receipt(message.id, message.peerJid, message.body, item.receiptType)
            : XmppStanzas::chatMessage(message);
        if (m_unconfirmedBytes > 0 && m_unconfirmedBytes + data.size() > UnconfirmedWindowBytes)
            return;
        transmit(item, data);
        if (m_unrequestedBytes >= ConfirmationChunkBytes)
            sendConfirmationRequest();
    }
}

void XmppBackend::transmit(Outgoing &item, const QByteArray &data)
{
    item.sentAs = ++m_transmissions;
    item.size = data.size();
    m_unrequestedBytes += item.size;
    m_unconfirmedBytes += item.size;
    if (!item.written && !item.isReceipt)
        Q_EMIT messageWritten(item.message.id);
    item.written = true;
    // Without QXmpp's ack request after it (see write()).
    m_stream->sendData(data);
    // On an idle link a stanza goes at once, so that the server works on it while the engine
    // goes on (QSslSocket would send it on its next loop turn, after the engine's commit and
    // replies). On a busy one that turn gathers a burst into one record and one write, and the
    // server reads it at once.
    const qint64 time = m_clock.nsecsElapsed();
    if (m_socket && time - m_lastWrite > IdleLinkNanoseconds)
        m_socket->flush();
    m_lastWrite = time;
}

void XmppBackend::write(const QXmppStanza &stanza)
{
    // QXmpp follows every stanza it sends with a stream management ack request, which costs the
    // server an answer and this engine a read per stanza. The backend learns what the server
    // took from the answer to its own ping instead, so its stanzas go without that request.
    // (The server still counts them; QXmpp only forgets its copies of earlier stanzas sooner,
    // which it never resends here: every connection gets a new client.)
    if (!m_stream)
        return;
    QByteArray data;
    QXmlStreamWriter writer(&data);
    stanza.toXml(&writer);
    m_stream->sendData(data);
}

void XmppBackend::requestConfirmation()
{
    // One ping covers everything sent before it; waiting a moment lets it cover a burst, and
    // keeps it off the server while the messages themselves go through. (A long burst gets
    // its pings from transmitWaiting() as it goes.)
    if (m_confirmationsPending == 0 && !m_confirmationTimer.isActive() && m_transmissions != m_requestedUpTo)
        m_confirmationTimer.start();
}

void XmppBackend::sendConfirmationRequest()
{
    if (!m_client || !m_requests || m_transmissions == m_requestedUpTo)
        return;
    QXmppPingIq ping;
    ping.setTo(QXmppUtils::jidToDomain(m_options.jid));
    const quint64 upTo = m_transmissions;
    QXmppClient *client = m_client;
    // The tracker's time-out would count from the ping's writing, though the server reads it
    // only after the burst before it: checkLiveness() judges the link by what moves instead.
    const bool sent = m_requests->send(ping, std::numeric_limits<int>::max(), [this, client, upTo](const QDomElement &reply) {
        if (client != m_client)
            return;
        --m_confirmationsPending;
        if (reply.isNull()) {
            m_client->disconnectFromServer();
            onDisconnected();
            return;
        }
        noteProgress();
        confirmed(upTo);
        if (m_confirmationsPending == 0)
            m_livenessTimer.stop();
        transmitWaiting();
        requestConfirmation();
    });
    if (!sent)
        return;
    m_confirmationTimer.stop();
    m_requestedUpTo = upTo;
    m_unrequestedBytes = 0;
    if (m_confirmationsPending++ == 0) {
        // The wait starts now, whatever happened on the link before.
        noteProgress();
        m_lastOutputQueue = socketOutputQueue();
        m_livenessTimer.start();
    }
}

void XmppBackend::noteProgress()
{
    m_lastProgress = m_clock.elapsed();
}

qint64 XmppBackend::socketOutputQueue() const
{
#ifdef Q_OS_LINUX
    // What the kernel still holds of the written bytes: it shrinks while the server reads,
    // also in the middle of a stanza too large to be read within the time-out.
    int queued = 0;
    if (m_socket && m_socket->socketDescriptor() != -1 && ::ioctl(int(m_socket->socketDescriptor()), SIOCOUTQ, &queued) == 0)
        return queued;
#endif
    return -1;
}

void XmppBackend::checkLiveness()
{
    if (!m_client || m_confirmationsPending == 0) {
        m_livenessTimer.stop();
        return;
    }
    // A server that limits its clients' rate reads slowly, and answers the ping after a burst
    // late, but it goes on reading: the link is lost only when nothing moves at all.
    const qint64 queued = socketOutputQueue();
    if (queued >= 0 && m_lastOutputQueue >= 0 && queued < m_lastOutputQueue)
        noteProgress();
    m_lastOutputQueue = queued;
    const qint64 quiet = m_clock.elapsed() - m_lastProgress;
    if (quiet < m_options.requestTimeout)
        return;
    qCWarning(lcXmpp).noquote() << "XMPP: the server answered nothing and took nothing for" << quiet / 1000.0
                                << "s with" << m_confirmationsPending << "pings unanswered; connecting again";
    m_client->disconnectFromServer();
    onDisconnected();
}

void XmppBackend::confirmed(quint64 upTo)
{
    QStringList handedOver;
    auto it = m_outgoing.begin();
    while (it != m_outgoing.end()) {
        if (it->sentAs != 0 && it->sentAs <= upTo) {
            m_unconfirmedBytes -= it->size;
            if (!it->isReceipt)
                handedOver.append(it->message.id);
            it = m_outgoing.erase(it);
        } else {
            ++it;
        }
    }
    if (m_outgoing.empty())
        m_expiryTimer.stop();
    for (const QString &id : qAsConst(handedOver))
        Q_EMIT messageHandedOver(id);
    if (!handedOver.isEmpty())
        Q_EMIT passEnded();
}

void XmppBackend::scheduleExpiry()
{
    if (m_outgoing.empty()) {
        m_expiryTimer.stop();
        return;
    }
    // Messages kept over an engine restart or held back for their delay expire out of order.
    m_expiryDue = std::min_element(m_outgoing.begin(), m_outgoing.end(), [](const Outgoing &a, const Outgoing &b) {
                      return a.expiresAt < b.expiresAt;
                  })->expiresAt;
    const qint64 wait = std::max<qint64>(0, m_expiryDue - now());
    m_expiryTimer.start(int(std::min<qint64>(wait, std::numeric_limits<int>::max())));
}

void XmppBackend::expire()
{
    const qint64 time = now();
    QStringList expired;
    const auto end = std::remove_if(m_outgoing.begin(), m_outgoing.end(), [&](const Outgoing &item) {
        if (item.expiresAt > time)
            return false;
        if (item.sentAs != 0)
            m_unconfirmedBytes -= item.size;
        if (!item.isReceipt)
            expired.append(item.message.id);
        return true;
    });
    m_outgoing.erase(end, m_outgoing.end());
    scheduleExpiry();
    if (m_state == LinkState::Online)
        transmitWaiting(); // the window may have room again
    for (const QString &id : qAsConst(expired))
        Q_EMIT messageFailed(id, QString(), QStringLiteral("timeout"));
    if (!expired.isEmpty())
        Q_EMIT passEnded();
}

void XmppBackend::fail(const QString &id, const QString &peer, const QString &reason)
{
    const auto it = std::find_if(m_outgoing.begin(), m_outgoing.end(),
                                 [&id](const Outgoing &item) { return item.message.id == id; });
    // Only the destination refuses (its server bounces in its name): an error from anyone else
    // who learnt the id leaves the message where it is.
    if (it != m_outgoing.end() && !peer.isEmpty() && !sameAccount(peer, it->message.peerJid))
        return;
    if (it != m_outgoing.end()) {
        const bool receipt = it->isReceipt;
        if (it->sentAs != 0)
            m_unconfirmedBytes -= it->size;
        m_outgoing.erase(it);
        if (m_outgoing.empty())
            m_expiryTimer.stop();
        if (receipt)
            return;
    }
    // Also after the hand-over: a remote server refuses later than ours would.
    m_signalledInPass = true;
    Q_EMIT messageFailed(id, peer, reason);
}

void XmppBackend::onMessage(const QXmppMessage &message)
{
    if (message.type() == QXmppMessage::Error) {
        fail(message.id(), message.from(), conditionText(message.error().condition()));
        return;
    }
    if (message.type() == QXmppMessage::GroupChat)
        return;
    const QXmppElementList extensions = message.extensions();
    for (const QXmppElement &element : extensions) {
        if (element.tagName() == XmppVocabulary::PubSub::Event
            && element.attribute(XmppVocabulary::Xmlns) == XmppVocabulary::PubSub::EventNamespace) {
            onChannelEvent(message.from(), element);
            return;
        }
    }
    if (!message.receiptId().isEmpty()) {
        onReceiptArrived(message.from(), message.receiptId());
        return;
    }

    RemoteMessage arrived;
    if (!XmppStanzas::readMessage(message, &arrived))
        return;
    if (arrived.receiptRequested && message.type() != QXmppMessage::Chat)
        rememberReceiptType(arrived, message.type() == QXmppMessage::Headline ? XmppVocabulary::Stanza::Headline
                                                                              : XmppVocabulary::Stanza::Normal);
    onArrived(arrived);
}

void XmppBackend::onArrived(const RemoteMessage &message)
{
    // Both ways in (the stanza reader's and QXmpp's) come here. Refused whole rather than handed
    // up with a field emptied by the library; the sender, engine or ordinary client, learns it
    // from the error.
    const QString problem = XmppStanzas::unacceptable(message);
    if (!problem.isEmpty()) {
        logRefusal(message.peerJid, QStringLiteral("it has ") + problem);
        refuse(message.peerJid, message.id, Refusal::Unacceptable);
        return;
    }
    // Every copy goes up: the engine keeps the ids it accepted, with what it delivered.
    m_signalledInPass = true;
    Q_EMIT messageReceived(message);
}

void XmppBackend::onReceiptArrived(const QString &peerJid, const QString &messageId)
{
    m_signalledInPass = true;
    Q_EMIT receiptReceived(peerJid, messageId);
}

void XmppBackend::onReadPassEnded()
{
    if (!m_signalledInPass)
        return;
    m_signalledInPass = false;
    Q_EMIT passEnded();
}

void XmppBackend::onChannelEvent(const QString &service, const QXmppElement &event)
{
    namespace PubSub = XmppVocabulary::PubSub;
    const QXmppElement deleted = event.firstChildElement(PubSub::Delete);
    if (!deleted.isNull()) {
        Q_EMIT channelDeleted(service, deleted.attribute(PubSub::Node));
        return;
    }
    const QXmppElement items = event.firstChildElement(PubSub::Items);
    const QString node = items.attribute(PubSub::Node);
    for (QXmppElement item = items.firstChildElement(PubSub::Item); !item.isNull();
         item = item.nextSiblingElement(PubSub::Item)) {
        RemoteMessage published;
        switch (XmppStanzas::readChannelItem(service, node, item, &published)) {
        case XmppStanzas::ItemRead::Read:
            Q_EMIT channelEventReceived(service, node, published);
            break;
        case XmppStanzas::ItemRead::NotOurs:
            // An ordinary client's own payload: said once per node (for so many nodes), not once
            // per item. There is nobody to answer: the service took the item from its publisher.
            if (const QString key = service + QLatin1Char(' ') + node;
                m_foreignPayloadNodes.size() < 1024 && !m_foreignPayloadNodes.contains(key)) {
                m_foreignPayloadNodes.insert(key);
                qCWarning(lcXmpp).noquote() << "XMPP: left out channel item" << item.attribute(PubSub::ItemId)
                                            << "on" << node << "of" << service
                                            << "whose payload is not the engine's element; later ones of this node "
                                               "are left out without a word";
            }
            break;
        case XmppStanzas::ItemRead::Dropped:
            break;
        }
    }
}

void XmppBackend::rememberReceiptType(const RemoteMessage &message, const QString &type)
{
    // Only the exceptions are kept, and only so many: the engine's own messages and most
    // clients' are chat. A receipt whose message was forgotten (or came before a restart) goes as
    // chat.
    constexpr std::size_t Remembered = 1024;
    if (m_receiptTypes.size() >= Remembered)
        m_receiptTypes.pop_front();
    m_receiptTypes.push_back({message.peerJid, message.id, type});
}

QString XmppBackend::bareJid() const
{
    return QXmppUtils::jidToBareJid(m_options.jid);
}

} // namespace Korvane
