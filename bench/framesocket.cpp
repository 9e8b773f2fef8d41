/*
 * Moves length-prefixed frames over a Unix stream socket, driven by two notifiers on one
 * non-blocking descriptor. A wake-up for reading appends to m_buffer, and each whole frame in it
 * is emitted from there. What receivers send meanwhile gathers in m_pending, which is written when
 * the pass ends; sends outside a pass are written at once. The write notifier runs only while
 * bytes are left over.
 */
#include "framesocket.h"

#include <xmppipcclient.h>

#include <QFile>
#include <QSocketNotifier>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int ReadRoom = 64 * 1024;

bool fillAddress(const QString &path, sockaddr_un *address)
{
    const QByteArray name = QFile::encodeName(path);
    // The path must leave room for the terminating zero, which the memset() below supplies: of
    // Linux's 108 bytes, a name may use 107.
    if (name.size() >= int(sizeof(address->sun_path)))
        return false;
    std::memset(address, 0, sizeof(*address));
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, name.constData(), size_t(name.size()));
    return true;
}

} // namespace

FrameSocket::FrameSocket(int descriptor, QObject *parent)
    : QObject(parent)
    , m_descriptor(descriptor)
    , m_reader(new QSocketNotifier(descriptor, QSocketNotifier::Read, this))
    , m_writer(new QSocketNotifier(descriptor, QSocketNotifier::Write, this))
{
    ::fcntl(m_descriptor, F_SETFL, ::fcntl(m_descriptor, F_GETFL) | O_NONBLOCK);
    m_buffer.resize(ReadRoom);
    m_pending.reserve(ReadRoom);
    // A socket with room counts as writable, so an enabled notifier with nothing queued would wake
    // the loop without end.
    m_writer->setEnabled(false);
    connect(m_reader, &QSocketNotifier::activated, this, &FrameSocket::readAvailable);
    connect(m_writer, &QSocketNotifier::activated, this, &FrameSocket::writePending);
}

FrameSocket::~FrameSocket()
{
    // As children they would outlive the close() below and watch a descriptor number that may
    // already be reused.
    delete m_reader;
    delete m_writer;
    ::close(m_descriptor);
}

int FrameSocket::connectTo(const QString &path)
{
    sockaddr_un address;
    // Still blocking, so connect() settles here; the constructor switches to non-blocking
    // afterwards.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return -1;
    if (!fillAddress(path, &address) || ::connect(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

FrameSocket *FrameSocket::open(const QString &path, QObject *parent)
{
    const int descriptor = connectTo(path);
    return descriptor < 0 ? nullptr : new FrameSocket(descriptor, parent);
}

bool FrameSocket::serve(const QString &path, QObject *owner, const std::function<void(FrameSocket *)> &accepted)
{
    sockaddr_un address;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return false;
    // A socket file left at this path would make bind() fail.
    QFile::remove(path);
    if (!fillAddress(path, &address) || ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0
        || ::listen(listener, 1024) != 0) {
        ::close(listener);
        return false;
    }
    auto *notifier = new QSocketNotifier(listener, QSocketNotifier::Read, owner);
    // destroyed() comes after the notifier has stopped watching, so the listener is closed only
    // then.
    QObject::connect(notifier, &QObject::destroyed, [listener] { ::close(listener); });
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [listener, owner, accepted] {
        // One wake-up takes all waiting connections; the non-blocking listener ends the loop with
        // -1.
        for (int descriptor; (descriptor = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            auto *peer = new FrameSocket(descriptor, owner);
            // The signal is emitted from inside readAvailable(), so deletion has to wait for the
            // event loop.
            QObject::connect(peer, &FrameSocket::disconnected, peer, &QObject::deleteLater);
            accepted(peer);
        }
    });
    return true;
}

QByteArray FrameSocket::frame(int payloadSize, Tag tag)
{
    // For size 3 and Push this gives 00 00 00 03 'p' 'x' 'x'. An empty payload has no room for a
    // tag, so isAnswer() is false for it.
    QByteArray bytes(4 + payloadSize, 'x');
    qToBigEndian<quint32>(quint32(payloadSize), bytes.data());
    if (payloadSize > 0)
        bytes[4] = char(tag);
    return bytes;
}

void FrameSocket::sendFrame(int payloadSize, Tag tag)
{
    // Frames of one size repeat for a whole run; building each anew would measure QByteArray.
    QByteArray &cached = m_cachedFrames[tag == Answer ? 0 : 1];
    if (cached.size() != 4 + payloadSize)
        cached = frame(payloadSize, tag);
    sendBytes(cached);
}

void FrameSocket::sendBytes(const QByteArray &bytes)
{
    // Queued behind earlier leftovers, so bytes keep their order.
    m_pending.append(bytes);
    // Inside a read pass the frames go out together at its end, or once the library's threshold
    // is queued, as the library's do.
    if (!m_inPass || m_pending.size() >= XmppIpcClient::FlushThreshold)
        writePending();
}

void FrameSocket::readAvailable()
{
    // With 40000 bytes held in 65536, the 25536 free are under half of ReadRoom, so the buffer
    // grows to 105536. No payload points into it at this moment.
    if (m_buffer.size() - m_used < ReadRoom / 2)
        m_buffer.resize(m_used + ReadRoom);
    // One read per wake-up, as the engine link does: what is left wakes the loop again.
    const ssize_t received = ::read(m_descriptor, m_buffer.data() + m_used, size_t(m_buffer.size() - m_used));
    if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) {
        // End of file keeps the descriptor readable; left enabled, the notifier would report the
        // disconnection repeatedly.
        m_reader->setEnabled(false);
        Q_EMIT disconnected();
        return;
    }
    if (received < 0)
        return;
    m_used += int(received);

    m_inPass = true;
    // Whole frames are handed out in place, without a copy each.
    while (m_used - m_offset >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
        // An incomplete frame stays for a later pass: 10 bytes held with a prefix of 20 leave 6 <
        // 20.
        if (m_used - m_offset - 4 < qint64(length))
            break;
        const QByteArray payload = QByteArray::fromRawData(m_buffer.constData() + m_offset + 4, int(length));
        m_offset += 4 + int(length);
        Q_EMIT frameReceived(payload);
    }
    m_inPass = false;
    if (m_offset == m_used) {
        m_used = 0;
        m_offset = 0;
    } else if (m_offset > 0) {
        // Once per pass, the unfinished tail moves to the front: with 100 used and offset 80, 20
        // bytes move. The ranges may overlap, hence memmove().
        std::memmove(m_buffer.data(), m_buffer.constData() + m_offset, size_t(m_used - m_offset));
        m_used -= m_offset;
        m_offset = 0;
    }
    writePending();
}

void FrameSocket::writePending()
{
    if (m_pending.isEmpty()) {
        m_writer->setEnabled(false);
        return;
    }
    const ssize_t written = ::write(m_descriptor, m_pending.constData(), size_t(m_pending.size()));
    // A partial write keeps the rest: 60 of 100 bytes taken leaves 40 queued and the notifier on.
    if (written > 0)
        m_pending.remove(0, int(written));
    // What the socket did not take waits for it to have room.
    m_writer->setEnabled(!m_pending.isEmpty());
}
