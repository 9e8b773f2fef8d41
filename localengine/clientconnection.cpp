#include "clientconnection.h"

#include "enginelogging.h"
#include "framedecoder.h"
#include "messagecodec.h"
#include "xmppdeliveredmessage.h"

#include <QLocalSocket>
#include <QPointer>

namespace Korvane {

namespace {

// Reading is done in slices, so that one client streaming without pause cannot hold the
// engine's only thread for long.
constexpr qint64 ReadSlice = 256 * 1024;
// How long closeGracefully() waits for a client to take what is still pending.
constexpr int FlushTimeout = 200;

} // namespace

ClientConnection::ClientConnection(QLocalSocket *socket, qint64 maximumOutgoingBytes, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_decoder(std::make_unique<FrameDecoder>())
    , m_maximumOutgoingBytes(maximumOutgoingBytes)
{
    m_socket->setParent(this);
    m_frame.reserve(4096); // reserved: emptied between frames, it keeps its room
    m_certificateTimer.setSingleShot(true);
    connect(&m_certificateTimer, &QTimer::timeout, this, [this] { Q_EMIT certificateDeadlinePassed(this); });
    connect(m_socket, &QLocalSocket::readyRead, this, &ClientConnection::readAvailable);
    connect(m_socket, &QLocalSocket::disconnected, this, &ClientConnection::handleDisconnect);
    connect(m_socket, &QLocalSocket::errorOccurred, this, [this](QLocalSocket::LocalSocketError error) {
        if (error != QLocalSocket::SocketTimeoutError)
            handleDisconnect();
    });
}

ClientConnection::~ClientConnection()
{
    // Closing here must not call back into an engine that is being torn down.
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
}

bool ClientConnection::isOpen() const
{
    return !m_closed && m_socket->state() == QLocalSocket::ConnectedState;
}

bool ClientConnection::send(const BaseMessage &message)
{
    if (!isOpen())
        return false;
    // Encoded into one reused buffer: no allocation per frame once it has grown.
    m_frame.resize(0);
    if (!MessageCodec::appendFrame(message, &m_frame))
        return false;
    m_socket->write(m_frame);
    if (m_socket->bytesToWrite() > m_maximumOutgoingBytes) {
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

void ClientConnection::closeGracefully()
{
    if (m_closed)
        return;
    m_socket->flush();
    if (m_socket->bytesToWrite() > 0)
        m_socket->waitForBytesWritten(FlushTimeout);
    abort();
}

void ClientConnection::abort()
{
    if (m_closed)
        return;
    m_closed = true;
    m_certificateTimer.stop();
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    Q_EMIT closed(this);
}

void ClientConnection::readAvailable()
{
    QPointer<ClientConnection> guard(this);
    if (!readSlice() || !guard)
        return;
    // Come back for the rest after the other clients had their turn.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &ClientConnection::readAvailable, Qt::QueuedConnection);
}

bool ClientConnection::readSlice()
{
    QPointer<ClientConnection> guard(this);
    if (m_closed)
        return false;
    m_decoder->readFrom(m_socket, ReadSlice); // what is there, up to a slice, without a copy
    while (guard && !m_closed) {
        std::unique_ptr<XmppBaseMessage> message = m_decoder->takeMessage();
        if (!message)
            break;
        // The library's delivery acknowledgement belongs to the link, not to the engine's
        // services: it is taken here, whatever the registration, and never answered.
        if (message->type() == XmppBaseMessage::TypeDelivered) {
            const int frames = static_cast<XmppDeliveredMessage *>(message.get())->frameCount();
            if (frames > 0)
                m_acknowledgedFrames += frames;
            continue;
        }
        if (!message->ipcId().isEmpty())
            m_ipcId = message->ipcId();
        Q_EMIT requestReceived(this, message.get());
    }
    if (!guard || m_closed)
        return false;
    // A malformed frame ends this client only; the reason is not logged, as the frame may carry
    // a certificate.
    if (m_decoder->hasError()) {
        abort();
        return false;
    }
    return true;
}

void ClientConnection::handleDisconnect()
{
    if (m_closed)
        return;
    // What the client sent before it hung up is still served.
    QPointer<ClientConnection> guard(this);
    while (m_socket->bytesAvailable() > 0) {
        if (!readSlice() || !guard)
            return;
    }
    abort();
}

} // namespace Korvane
