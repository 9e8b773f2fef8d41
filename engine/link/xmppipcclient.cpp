#include "xmppipcclient.h"

#include "enginesocket.h"
#include "messagecodec.h"
#include "peercheck.h"
#include "xmppdeliveredmessage.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <mutex>

#include <cerrno>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// QLocalSocket offers no MSG_NOSIGNAL, so a write to an engine that died would kill the
// application with SIGPIPE. Ignore the signal once for the process, but only while it has its
// default action: an application that installed its own handler keeps it.
void ignoreSigpipe()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current = {};
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

// Tells one socket file from the next at the same path: inode and change time (a freed inode
// may be reused). Empty when there is no socket there.
QByteArray socketIdentity(const QString &path)
{
    struct stat status = {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &status) != 0
        || !S_ISSOCK(status.st_mode)) {
        return QByteArray();
    }
    return QByteArray::number(quint64(status.st_ino)) + ':' + QByteArray::number(qint64(status.st_ctim.tv_sec))
        + '.' + QByteArray::number(qint64(status.st_ctim.tv_nsec));
}

} // namespace

XmppIpcClient::XmppIpcClient(QObject *parent)
    : QObject(parent)
{
    // So that received() also works through queued connections and signal spies.
    qRegisterMetaType<const BaseMessage *>();
    ignoreSigpipe();
    // Frames sent outside a read pass, or inside one that spins an event loop, go out when the
    // thread is back in its event loop; a thread without an event dispatcher yet writes each at
    // once (see send()).
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &XmppIpcClient::writeOutput);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &XmppIpcClient::writeOutput);
    } else {
        m_writeAtOnce = true;
    }
}

XmppIpcClient::~XmppIpcClient()
{
    stopReconnecting();
    if (!m_socket)
        return;
    disconnect(m_socket, nullptr, this, nullptr);
    if (m_connected) {
        m_output.flush();
        const QDeadlineTimer deadline(FlushTimeout);
        while (m_socket->bytesToWrite() > 0 && !deadline.hasExpired()) {
            if (!m_socket->waitForBytesWritten(int(deadline.remainingTime())))
                break;
        }
    }
    m_output.setSocket(nullptr);
    m_socket->abort();
    // A slot that deletes the client from inside the socket's own readyRead emission must not
    // take the socket with it while that emission is still on the stack.
    if (m_inSocketSignal) {
        m_socket->setParent(nullptr);
        m_socket->deleteLater();
    } else {
        delete m_socket;
    }
}

bool XmppIpcClient::connectToServer(const QString &serverName, const QString &executableName)
{
    m_serverName = serverName;
    m_executableName = executableName;
    m_errorString.clear();
    stopReconnecting();
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_output.setSocket(nullptr);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_connected = false;
    m_peerClosed = false;
    m_linkConfirmed = false;
    m_paced = false;
    m_retryDelay = FirstRetryDelay;
    m_decoder.reset();

    const QString socketPath = EngineSocket::path(serverName);
    auto *socket = new QLocalSocket(this);
    socket->connectToServer(socketPath);
    bool up = socket->waitForConnected(ConnectTimeout);
    const bool noEngine = socket->error() == QLocalSocket::ServerNotFoundError
        || socket->error() == QLocalSocket::ConnectionRefusedError;
    if (!up && noEngine && EngineSocket::ownerProblem(socketPath).isEmpty() && startEngine(socketPath)) {
        // The engine makes its socket soon after it starts; until then every attempt fails at
        // once, so a short pause between them costs nothing.
        const QDeadlineTimer deadline(ConnectTimeout);
        while (!up && !deadline.hasExpired()) {
            QThread::msleep(20);
            socket->abort();
            socket->connectToServer(socketPath);
            up = socket->waitForConnected(int(qMax<qint64>(deadline.remainingTime(), 1)));
        }
    }
    if (!up) {
        // Another user's socket in a shared directory is not "is it running?".
        const QString owner = EngineSocket::ownerProblem(socketPath);
        m_errorString = !owner.isEmpty() ? owner
            : QStringLiteral("cannot connect to the engine server \"%1\": %2")
                  .arg(serverName, socket->errorString());
        delete socket;
        retryFirstConnect(socketPath);
        return false;
    }
    QString reason;
    if (!PeerCheck::check(socket->socketDescriptor(), ::geteuid(), &reason)) {
        const QString owner = EngineSocket::ownerProblem(socketPath);
        m_errorString = !owner.isEmpty() ? owner
            : QStringLiteral("refused the engine server \"%1\": %2").arg(serverName, reason);
        socket->abort();
        delete socket;
        retryFirstConnect(socketPath);
        return false;
    }
    adopt(socket);
    return true;
}

void XmppIpcClient::retryFirstConnect(const QString &socketPath)
{
    if (!m_reconnecting)
        return;
    // Tried again like a lost link (the engine may start later), without starting it again: an
    // attempt never blocks. The socket file there now, if any, is the one that failed.
    m_socketPath = socketPath;
    m_socketIdentity = socketIdentity(socketPath);
    scheduleReconnect();
}

void XmppIpcClient::adopt(QLocalSocket *socket)
{
    m_socket = socket;
    m_output.setSocket(socket);
    m_connected = true;
    m_peerClosed = false;
    m_decoder.reset();
    m_socketPath = socket->fullServerName();
    m_socketIdentity = socketIdentity(m_socketPath);
    // Direct: frames are decoded in the same turn of the event loop in which they arrived. A
    // slot of received() that deletes this client leaves the socket to be deleted later.
    connect(m_socket, &QLocalSocket::readyRead, this, &XmppIpcClient::readFrames);
    connect(m_socket, &QLocalSocket::disconnected, this, &XmppIpcClient::socketDisconnected,
            Qt::QueuedConnection);
    // When the engine writes and closes at once, the socket closes before the queued read runs
    // and drops what it buffered: take those bytes into the decoder first. Only bytes move here,
    // no signal is emitted, so the direct connection is safe.
    connect(m_socket, &QIODevice::aboutToClose, this, [this] { m_decoder.readFrom(m_socket); });
    // Bytes the engine wrote before we connected the signals would otherwise wait for more.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &XmppIpcClient::readFrames, Qt::QueuedConnection);
}

bool XmppIpcClient::isConnected() const
{
    return m_connected && m_socket && m_socket->state() == QLocalSocket::ConnectedState;
}

void XmppIpcClient::confirmLink()
{
    if (!m_connected)
        return;
    m_linkConfirmed = true;
    m_paced = false;
    m_retryDelay = FirstRetryDelay;
}

XmppIpcClient::SendFailure XmppIpcClient::lastSendFailure() const
{
    return m_sendFailure;
}

bool XmppIpcClient::send(const BaseMessage *message)
{
    if (!message) {
        m_sendFailure = Unencodable;
        m_errorString = QStringLiteral("no message to send");
        return false;
    }
    if (!isConnected()) {
        m_sendFailure = LinkDown;
        m_errorString = QStringLiteral("not connected to the engine");
        return false;
    }
    if (m_output.unsent() >= MaximumUnsentBytes) {
        writeOutput();
        if (m_output.unsent() >= MaximumUnsentBytes) {
            m_sendFailure = OutputFull;
            m_errorString = QStringLiteral("the engine does not take the output (%1 bytes unsent)")
                                .arg(m_output.unsent());
            return false;
        }
    }
    QString error;
    // Encoded straight into the output, behind the frames not written yet.
    if (!MessageCodec::appendFrame(*message, m_output.buffer(), &error)) {
        m_sendFailure = Unencodable;
        m_errorString = error;
        return false;
    }
    m_sendFailure = NoSendFailure;
    // The certificate's bytes are overwritten once they left.
    const auto &engineMessage = static_cast<const XmppBaseMessage &>(*message); // appendFrame checked it
    if (engineMessage.type() == XmppBaseMessage::TypeRegister
        || engineMessage.type() == XmppBaseMessage::TypeCertificateRequest)
        m_output.markSecret();
    // Written at the end of the read pass, or when the thread is back in its event loop: the
    // frames of one turn go out together.
    if (m_writeAtOnce || m_output.buffer()->size() >= FlushThreshold)
        writeOutput();
    return true;
}

void XmppIpcClient::writeOutput()
{
    if (m_output.buffer()->isEmpty() || !m_connected || m_socket->state() != QLocalSocket::ConnectedState)
        return;
    m_output.flush();
}

QString XmppIpcClient::errorString() const
{
    return m_errorString;
}

QString XmppIpcClient::serverName() const
{
    return m_serverName;
}

QString XmppIpcClient::executableName() const
{
    return m_executableName;
}

void XmppIpcClient::readFrames()
{
    const QPointer<XmppIpcClient> guard(this);
    ++m_inSocketSignal;
    processFrames();
    if (guard)
        --m_inSocketSignal;
}

bool XmppIpcClient::processFrames()
{
    // A slot that spins an event loop must not start a second pass over the same buffer; the
    // outer pass reads what the socket took meanwhile once its own frames are used up.
    if (m_reading || !m_connected)
        return true;
    m_reading = true;
    const QPointer<XmppIpcClient> guard(this);
    int handedOver = 0;
    for (;;) {
        std::unique_ptr<XmppBaseMessage> message = m_decoder.takeMessage();
        // The socket is read only when the buffered frames are used up: once per pass, not once
        // per frame.
        if (!message && !m_decoder.hasError() && m_socket->isOpen() && m_decoder.readFrom(m_socket) > 0)
            message = m_decoder.takeMessage();
        if (!message)
            break;
        Q_EMIT received(message.get());
        if (!guard)
            return false; // deleted by a slot: touch nothing of this object any more
        if (!m_connected)
            break; // a slot closed the link
        ++handedOver;
    }
    m_reading = false;
    acknowledge(handedOver);
    if (m_decoder.hasError()) {
        closeLink(QStringLiteral("the engine sent a malformed frame: %1").arg(m_decoder.errorString()));
    } else if (m_peerClosed) {
        const qint64 partial = m_decoder.bufferedBytes();
        if (partial > 0)
            closeLink(QStringLiteral("the engine closed the connection in the middle of a frame "
                                     "(%1 bytes discarded)").arg(partial));
        else
            closeLink(QStringLiteral("the engine closed the connection"));
    }
    return !guard.isNull();
}

void XmppIpcClient::acknowledge(int frameCount)
{
    if (!m_connected || m_socket->state() != QLocalSocket::ConnectedState)
        return;
    if (frameCount > 0) {
        // The same count as last time (one at a time: always 1) reuses the frame encoded then.
        if (frameCount != m_deliveredCount) {
            XmppDeliveredMessage delivered;
            delivered.setFrameCount(frameCount);
            m_deliveredFrame.resize(0);
            MessageCodec::appendFrame(delivered, &m_deliveredFrame);
            m_deliveredCount = frameCount;
        }
        m_output.buffer()->append(m_deliveredFrame);
    }
    // What the slots sent during the pass goes out now, not at a later turn of the event loop.
    writeOutput();
    if (m_output.socketHoldsBytes())
        m_socket->flush();
}

void XmppIpcClient::socketDisconnected()
{
    if (!m_connected)
        return;
    // Frames that arrived before the engine closed its end are still delivered, and the pass
    // closes the link after them: this one, or the outer one when a slot of received() spins an
    // event loop in which the close arrives.
    m_peerClosed = true;
    processFrames();
}

void XmppIpcClient::closeLink(const QString &reason)
{
    if (!m_connected)
        return;
    m_connected = false;
    m_errorString = reason;
    // A link that ended before it was confirmed (an engine that accepts and then closes, as one
    // at its client limit does) is a failed attempt: the backoff goes on growing.
    if (!m_linkConfirmed)
        m_paced = true;
    m_linkConfirmed = false;
    m_decoder.reset();
    m_output.clear();
    disconnect(m_socket, nullptr, this, nullptr);
    m_socket->abort();
    const QPointer<XmppIpcClient> guard(this);
    Q_EMIT disconnected();
    if (guard && m_reconnecting && !m_connected)
        scheduleReconnect();
}

QString XmppIpcClient::engineProgram() const
{
    QString name = m_executableName;
    if (name.endsWith(QLatin1String(".exe")))
        name.chop(4); // the name the library has always passed; programs here have no suffix
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return QString();
    // Beside this library's installed prefix first, then on PATH.
    Dl_info info = {};
    static const int anchor = 0;
    if (::dladdr(&anchor, &info) != 0 && info.dli_fname) {
        const QFileInfo library(QFile::decodeName(info.dli_fname));
        const QString beside = QDir(library.absolutePath() + QStringLiteral("/" KORVANE_LIB_TO_BIN))
                                   .absoluteFilePath(name);
        if (QFileInfo(beside).isExecutable() && QFileInfo(beside).isFile())
            return beside;
    }
    return QStandardPaths::findExecutable(name);
}

bool XmppIpcClient::startEngine(const QString &socketPath)
{
    if (qEnvironmentVariable("KORVANE_NO_AUTOSTART") == QLatin1String("1"))
        return false;
    const QString program = engineProgram();
    if (program.isEmpty())
        return false;

    // Detached in a session of its own, so that the application's terminal and its end do not
    // stop the engine; no descriptor of the application goes with it. Everything exec needs is
    // prepared before fork.
    const QByteArray file = QFile::encodeName(program);
    const QByteArray option("--server-name");
    const QByteArray where = QFile::encodeName(socketPath);
    char *const argv[] = {const_cast<char *>(file.constData()), const_cast<char *>(option.constData()),
                          const_cast<char *>(where.constData()), nullptr};
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        if (::fork() != 0)
            ::_exit(0);
        const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
        }
        ::close_range(3, ~0U, 0);
        if (::chdir("/") != 0)
            ::_exit(127);
        ::execv(file.constData(), argv);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return true;
}

void XmppIpcClient::setReconnecting(bool enabled)
{
    m_reconnecting = enabled;
    if (!enabled)
        stopReconnecting();
}

bool XmppIpcClient::isReconnecting() const
{
    return m_reconnecting;
}

void XmppIpcClient::scheduleReconnect()
{
    if (m_serverName.isEmpty())
        return;
    if (!m_retryTimer) {
        m_retryTimer = new QTimer(this);
        m_retryTimer->setSingleShot(true);
        connect(m_retryTimer, &QTimer::timeout, this, &XmppIpcClient::attemptReconnect);
    }
    if (!m_watcher && !m_socketPath.isEmpty()) {
        // The engine's directory, not the socket: a restarted engine makes a new file there.
        m_watcher = new QFileSystemWatcher(this);
        m_watcher->addPath(QFileInfo(m_socketPath).absolutePath());
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, this,
                &XmppIpcClient::socketPathChanged);
    }
    startRetryTimer();
}

void XmppIpcClient::startRetryTimer()
{
    m_retryTimer->start(m_retryDelay);
    m_retryDelay = qMin(2 * m_retryDelay, m_paced ? int(MaximumTurnedAwayDelay) : int(MaximumRetryDelay));
}

void XmppIpcClient::socketPathChanged()
{
    // While links end unconfirmed, a new socket waits for the backoff like any attempt: an
    // engine restarting in a loop must not see the certificate at each of its starts.
    if (m_connected || m_attempt || m_socketPath.isEmpty() || m_paced)
        return;
    // Any change in a shared directory lands here; only a socket that is not the dead one is
    // worth an attempt out of turn.
    const QByteArray identity = socketIdentity(m_socketPath);
    if (identity.isEmpty() || identity == m_socketIdentity)
        return;
    m_socketIdentity = identity;
    attemptReconnect();
}

void XmppIpcClient::attemptReconnect()
{
    if (m_connected || m_attempt || !m_reconnecting)
        return;
    QLocalSocket *attempt = new QLocalSocket(this);
    m_attempt = attempt;
    // Handled at the next turn of the event loop: the socket may report its outcome from inside
    // connectToServer(), and must not be deleted there.
    const auto later = [this, attempt](void (XmppIpcClient::*handler)()) {
        QTimer::singleShot(0, this, [this, attempt, handler] {
            if (m_attempt == attempt)
                (this->*handler)();
        });
    };
    connect(attempt, &QLocalSocket::connected, this,
            [later] { later(&XmppIpcClient::attemptConnected); });
    connect(attempt, &QLocalSocket::errorOccurred, this,
            [later] { later(&XmppIpcClient::attemptFailed); });
    attempt->connectToServer(EngineSocket::path(m_serverName));
}

void XmppIpcClient::attemptConnected()
{
    QLocalSocket *socket = m_attempt;
    if (!socket || socket->state() != QLocalSocket::ConnectedState) {
        attemptFailed();
        return;
    }
    QString reason;
    if (!PeerCheck::check(socket->socketDescriptor(), ::geteuid(), &reason)) {
        m_errorString = QStringLiteral("refused the engine server \"%1\": %2").arg(m_serverName, reason);
        attemptFailed();
        return;
    }
    disconnect(socket, nullptr, this, nullptr);
    m_attempt = nullptr;
    if (m_retryTimer)
        m_retryTimer->stop();
    delete m_watcher;
    m_watcher = nullptr;
    if (m_socket)
        m_socket->deleteLater(); // the dead link's socket
    m_socket = nullptr;
    adopt(socket);
    m_errorString.clear();
    Q_EMIT reconnected();
}

void XmppIpcClient::attemptFailed()
{
    if (!m_attempt)
        return;
    disconnect(m_attempt, nullptr, this, nullptr);
    m_attempt->abort();
    m_attempt->deleteLater();
    m_attempt = nullptr;
    if (!m_reconnecting || m_connected || !m_retryTimer)
        return;
    startRetryTimer();
}

void XmppIpcClient::stopReconnecting()
{
    if (m_retryTimer)
        m_retryTimer->stop();
    delete m_watcher;
    m_watcher = nullptr;
    if (m_attempt) {
        disconnect(m_attempt, nullptr, this, nullptr);
        m_attempt->abort();
        m_attempt->deleteLater();
        m_attempt = nullptr;
    }
}
