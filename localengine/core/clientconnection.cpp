#include "clientconnection.h"

#include "enginelogging.h"
#include "framedecoder.h"
#include "messagecodec.h"
#include "socketoutput.h"
#include "xmppbasemessage.h"
#include "xmppdeliveredmessage.h"

#include <QAbstractEventDispatcher>
#include <QLocalSocket>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <utility>

namespace Korvane {

namespace {

// Reading is done in slices, so that one client streaming without pause cannot hold the
// engine's only thread for long.
constexpr qint64 ReadSlice = 256 * 1024;

std::atomic<quint64> nextSerial{1};

const char WriteQueueName[] = "korvane-write-queue";

} // namespace

/*
    The connections of one thread whose output waits for the thread's return to its event loop,
    written then as the socket's own write notifier would have written them. One hook on the
    event dispatcher per thread, not one per connection, so that a wake-up of an engine with
    many clients costs only for those that wrote. Owned by the dispatcher.
*/
class ClientConnection::WriteQueue : public QObject
{
public:
    static WriteQueue *ofCurrentThread()
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher)
            return nullptr;
        if (QObject *queue = dispatcher->findChild<QObject *>(QLatin1String(WriteQueueName),
                                                              Qt::FindDirectChildrenOnly))
            return static_cast<WriteQueue *>(queue);
        return new WriteQueue(dispatcher);
    }

    void add(ClientConnection *connection) { m_list.add(connection); }
    void remove(ClientConnection *connection) { m_list.remove(connection); }

private:
    explicit WriteQueue(QAbstractEventDispatcher *dispatcher)
        : QObject(dispatcher)
    {
        setObjectName(QLatin1String(WriteQueueName));
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { m_list.writeAll(); });
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { m_list.writeAll(); });
    }

    OutputList m_list{&ClientConnection::m_queuedForWrite};
};

void ClientConnection::OutputList::add(ClientConnection *connection)
{
    if (connection->*m_listed)
        return;
    connection->*m_listed = true;
    m_connections.push_back(connection);
}

void ClientConnection::OutputList::remove(ClientConnection *connection)
{
    if (!(connection->*m_listed))
        return;
    connection->*m_listed = false;
    const auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    if (it == m_connections.end())
        return;
    // In a walk the entry is blanked, so that the walk's position stays where it is.
    if (m_walks > 0)
        *it = nullptr;
    else
        m_connections.erase(it);
}

void ClientConnection::OutputList::writeAll()
{
    // A write may close a connection, which leaves the list, or (through a pass it ends) add
    // others, which this walk writes too, even from a walk of this list nested in it. The list
    // keeps its room.
    ++m_walks;
    for (size_t i = 0; i < m_connections.size(); ++i) {
        ClientConnection *connection = std::exchange(m_connections[i], nullptr);
        if (!connection)
            continue;
        connection->*m_listed = false;
        connection->writeOutput();
    }
    if (--m_walks == 0)
        m_connections.clear();
}

ClientConnection::ClientConnection(QLocalSocket *socket, const LocalEngineOptions &options,
                                   qint64 *partialBytesOfAll, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_decoder(std::make_unique<FrameDecoder>())
    , m_output(std::make_unique<SocketOutput>())
    , m_maximumOutgoingBytes(options.maximumOutgoingBytes)
    , m_registrationTimeout(options.registrationTimeout)
    , m_maximumPartialBytes(options.maximumPartialFrameBytes)
    , m_partialBytesOfAll(partialBytesOfAll)
    , m_serial(nextSerial++)
{
    m_socket->setParent(this);
    m_output->setSocket(m_socket);
    // The connection reads the kernel's bytes itself, straight into the decoder, whose buffer is
    // wiped after a frame with a certificate: QLocalSocket's own buffer would keep a copy. The
    // socket still reads to learn of the peer's hang-up, one byte at a time, which the next
    // pass takes first. Bytes a paused connection does not read stay in the kernel, which slows
    // the client down.
    m_socket->setReadBufferSize(1);
    m_readDelay.setSingleShot(true);
    connect(&m_readDelay, &QTimer::timeout, this, &ClientConnection::readAvailable);
    m_certificateTimer.setSingleShot(true);
    connect(&m_certificateTimer, &QTimer::timeout, this, [this] { Q_EMIT certificateDeadlinePassed(this); });
    m_registrationTimer.setSingleShot(true);
    m_registrationTimer.start(m_registrationTimeout);
    connect(&m_registrationTimer, &QTimer::timeout, this, [this] {
        if (m_registration == Registration::None)
            abort();
    });
    connect(m_socket, &QLocalSocket::readyRead, this, &ClientConnection::readAvailable);
    // Frames sent outside a read pass (timers, the XMPP link) go out when the thread is back in
    // its event loop, as the socket's own write notifier would have written them.
    m_writeQueue = WriteQueue::ofCurrentThread();
    // Queued: flush() inside send() reports written bytes at once, in the middle of a pass.
    connect(m_socket, &QLocalSocket::bytesWritten, this, &ClientConnection::outputWritten,
            Qt::QueuedConnection);
    connect(m_socket, &QLocalSocket::disconnected, this, &ClientConnection::handleDisconnect);
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::SocketTimeoutError)
            handleDisconnect();
    });
}

ClientConnection::~ClientConnection()
{
    // A closed connection gave its partial frame back already (see abort()).
    if (m_decoder->bufferedBytes() > 0)
        *m_partialBytesOfAll -= m_decoder->bufferedBytes();
    // Closing here must not call back into an engine that is being torn down.
    leaveWriteQueue();
    disconnect(m_socket, nullptr, this, nullptr);
    m_output->setSocket(nullptr);
    m_socket->abort();
}

void ClientConnection::setRegistration(Registration registration)
{
    m_registration = registration;
    if (registration == Registration::None) {
        if (!m_closed)
            m_registrationTimer.start(m_registrationTimeout);
    } else {
        m_registrationTimer.stop();
    }
}

bool ClientConnection::isOpen() const
{
    return !m_closed && m_socket->state() == QLocalSocket::ConnectedState;
}

bool ClientConnection::send(const BaseMessage &message, Frame frame)
{
    if (!isOpen())
        return false;
    // Encoded straight into the output, behind the frames not written yet; behind a held reply,
    // into the held frames: numbered now, written in order when they are released. A message
    // owes nothing to the replies held before it: it goes ahead of them, unless a pushed frame
    // is held too (that frame could then count as acknowledged before it left).
    const bool held = !m_held.empty() && (frame != Frame::Message || m_heldPushes);
    QByteArray *output = held ? &m_held.back().bytes : m_output->buffer();
    const qint64 before = output->size();
    if (!MessageCodec::appendFrame(message, output))
        return false;
    ++m_framesWritten;
    if (held) {
        m_heldBytes += output->size() - before;
        if (frame != Frame::Reply)
            m_heldPushes = true;
    } else if (m_output->buffer()->size() >= FlushThreshold) {
        // What goes out must be on disk first.
        const QPointer<ClientConnection> guard(this);
        Q_EMIT aboutToWrite(this);
        if (!guard || !isOpen())
            return false;
        writeOutput();
    }
    queueWrite();
    const qint64 unsent = unwrittenBytes();
    if (unsent >= PushWatermark)
        m_full = true;
    if (unsent > m_maximumOutgoingBytes) {
        qCInfo(lcEngine).noquote() << "limit reached: the unread output of"
                                   << (m_applicationId.isEmpty() ? QStringLiteral("a connection") : m_applicationId)
                                   << "passed" << m_maximumOutgoingBytes << "bytes (maximumOutgoingBytes); disconnected";
        abort();
        return false;
    }
    return true;
}

void ClientConnection::startCertificateDeadline(int milliseconds)
{
    m_certificateTimer.start(milliseconds);
}

void ClientConnection::stopCertificateDeadline()
{
    m_certificateTimer.stop();
}

void ClientConnection::flush()
{
    writeOutput();
}

void ClientConnection::setOutputList(OutputList *list)
{
    if (m_outputList)
        m_outputList->remove(this);
    m_outputList = list;
    if (m_outputList && !m_closed && !m_output->buffer()->isEmpty())
        m_outputList->add(this);
}

void ClientConnection::queueWrite()
{
    if (m_output->buffer()->isEmpty())
        return;
    if (m_outputList)
        m_outputList->add(this);
    if (m_queuedForWrite)
        return;
    if (!m_writeQueue) { // no event loop to come back to
        writeOutput();
        return;
    }
    m_writeQueue->add(this);
}

void ClientConnection::leaveWriteQueue()
{
    if (m_queuedForWrite && m_writeQueue)
        m_writeQueue->remove(this);
    m_queuedForWrite = false;
    // Checked first: a closed connection deleted with its engine may outlive the list.
    if (m_outputList && m_listedForOwner)
        m_outputList->remove(this);
}

void ClientConnection::writeOutput()
{
    if (!isOpen())
        return;
    if (m_output->buffer()->isEmpty()) {
        if (m_output->socketHoldsBytes())
            m_socket->flush();
        return;
    }
    m_output->flush();
    // Bytes that went straight to the kernel bring no bytesWritten(): a paused or full
    // connection looks at what is left itself, after this pass.
    if ((m_full || m_readPaused) && !m_output->socketHoldsBytes())
        QMetaObject::invokeMethod(this, &ClientConnection::outputWritten, Qt::QueuedConnection);
}

bool ClientConnection::hasUnwrittenOutput() const
{
    return !m_closed && unwrittenBytes() > 0;
}

bool ClientConnection::hasRoom() const
{
    return isOpen() && unwrittenBytes() < PushWatermark;
}

qint64 ClientConnection::unwrittenBytes() const
{
    return m_output->unsent() + m_heldBytes;
}

void ClientConnection::holdFrom(quint64 token)
{
    if (m_closed)
        return;
    m_held.push_back(Held{QByteArray(), token});
}

void ClientConnection::release(const std::function<bool(quint64)> &isSettled)
{
    while (!m_held.empty() && isSettled(m_held.front().token)) {
        if (isOpen())
            m_output->buffer()->append(m_held.front().bytes);
        m_heldBytes -= m_held.front().bytes.size();
        m_held.pop_front();
    }
    if (m_held.empty())
        m_heldPushes = false;
    queueWrite();
}

void ClientConnection::closeGracefully(const QDeadlineTimer &deadline)
{
    if (m_closed)
        return;
    writeOutput();
    while (m_socket->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!m_socket->waitForBytesWritten(int(qMax<qint64>(deadline.remainingTime(), 1))))
            break;
    }
    abort();
}

void ClientConnection::abort()
{
    if (m_closed)
        return;
    m_closed = true;
    leaveWriteQueue();
    *m_partialBytesOfAll -= m_decoder->bufferedBytes();
    m_decoder->reset();
    m_certificateTimer.stop();
    m_registrationTimer.stop();
    m_readDelay.stop();
    disconnect(m_socket, nullptr, this, nullptr);
    m_output->clear();
    // Held frames can no longer go out: the engine stops looking at this connection for them.
    m_held.clear();
    m_heldBytes = 0;
    m_heldPushes = false;
    m_socket->abort();
    Q_EMIT closed(this);
}

void ClientConnection::outputWritten()
{
    if (m_closed)
        return;
    const qint64 unwritten = unwrittenBytes();
    if (m_readPaused && unwritten <= ReadPauseBytes / 2) {
        m_readPaused = false;
        QMetaObject::invokeMethod(this, &ClientConnection::readAvailable, Qt::QueuedConnection);
    }
    if (m_full && unwritten < PushWatermark) {
        m_full = false;
        Q_EMIT drained(this);
    }
}

int ClientConnection::countWrongCertificate()
{
    return ++m_wrongCertificates;
}

void ClientConnection::delayRequests(int milliseconds)
{
    if (!m_closed)
        m_readDelay.start(milliseconds);
}

void ClientConnection::readAvailable()
{
    if (m_closed || m_reading || m_readDelay.isActive())
        return;
    // A client that does not read its replies is read less, until it catches up.
    if (m_output->unsent() > ReadPauseBytes) {
        m_readPaused = true;
        return;
    }
    QPointer<ClientConnection> guard(this);
    m_reading = true;
    const bool open = readSlice();
    if (!guard)
        return;
    m_reading = false;
    Q_EMIT aboutToWrite(this);
    if (!open || !guard || m_closed)
        return;
    if (m_peerClosed) {
        abort();
        return;
    }
    // Come back for the rest after the other clients had their turn.
    if (!m_readDelay.isActive() && (m_moreToRead || m_socket->bytesAvailable() > 0))
        QMetaObject::invokeMethod(this, &ClientConnection::readAvailable, Qt::QueuedConnection);
}

void ClientConnection::setRequestHandler(RequestHandler handler)
{
    m_requestHandler = std::move(handler);
}

bool ClientConnection::readSlice()
{
    QPointer<ClientConnection> guard(this);
    if (m_closed)
        return false;
    const qint64 before = m_decoder->bufferedBytes();
    // Frames left behind by a delay are served before anything more is read.
    m_moreToRead = false;
    if (!m_framesLeft) {
        m_decoder->readFrom(m_socket, ReadSlice); // the byte the socket read, if any
        const qint64 received = m_decoder->receive(int(m_socket->socketDescriptor()), ReadSlice);
        m_moreToRead = received == ReadSlice;
        if (received < 0)
            m_peerClosed = true;
    }
    m_framesLeft = false;
    *m_partialBytesOfAll += m_decoder->bufferedBytes() - before;
    bool acknowledgedMore = false;
    while (guard && !m_closed) {
        const qint64 held = m_decoder->bufferedBytes();
        std::unique_ptr<XmppBaseMessage> message = m_decoder->takeMessage();
        *m_partialBytesOfAll += m_decoder->bufferedBytes() - held;
        if (!message)
            break;
        // The library's delivery acknowledgement belongs to the link, not to the engine's
        // services: it is taken here, whatever the registration, and never answered.
        if (message->type() == XmppBaseMessage::TypeDelivered) {
            const int frames = static_cast<XmppDeliveredMessage *>(message.get())->frameCount();
            if (frames > 0) {
                m_acknowledgedFrames = qMin(m_framesWritten, m_acknowledgedFrames + frames);
                acknowledgedMore = true;
            }
            continue;
        }
        if (acknowledgedMore) {
            acknowledgedMore = false;
            Q_EMIT acknowledged(this);
            if (!guard || m_closed)
                return false;
        }
        // Nearly always the text kept already, shared with the decoder's copy: nothing to do.
        const QString &ipcId = message->ipcId();
        if (!ipcId.isEmpty() && !ipcId.isSharedWith(m_ipcId))
            m_ipcId = ipcId;
        // The frame of a certificate leaves nothing behind in the decoder: the handler wipes the
        // message's text, which the decoder no longer shares.
        if (message->type() == XmppBaseMessage::TypeRegister
            || message->type() == XmppBaseMessage::TypeCertificateRequest)
            m_decoder->wipe();
        if (m_requestHandler)
            m_requestHandler(this, message.get());
        // Slowed down: what follows waits for the delay, whatever else was read with it.
        if (guard && !m_closed && m_readDelay.isActive()) {
            m_framesLeft = m_decoder->bufferedBytes() > 0;
            break;
        }
    }
    if (!guard || m_closed)
        return false;
    if (acknowledgedMore) {
        Q_EMIT acknowledged(this);
        if (!guard || m_closed)
            return false;
    }
    // A malformed frame ends this client only; the reason is not logged, as the frame may carry
    // a certificate.
    if (m_decoder->hasError()) {
        abort();
        return false;
    }
    if (*m_partialBytesOfAll > m_maximumPartialBytes && m_decoder->bufferedBytes() > 0) {
        abort();
        return false;
    }
    return true;
}

void ClientConnection::handleDisconnect()
{
    if (m_closed)
        return;
    // What the client sent before it hung up is still served, unless it is being slowed down.
    QPointer<ClientConnection> guard(this);
    while (!m_readDelay.isActive()) {
        if (!readSlice() || !guard)
            return;
        if (!m_moreToRead && m_socket->bytesAvailable() <= 0)
            break;
    }
    Q_EMIT aboutToWrite(this);
    if (guard)
        abort();
}

} // namespace Korvane
