#include "framedecoder.h"

#include "messagecodec.h"
#include "messageschema.h"

#include "reusedbuffer.h"

#include <QIODevice>
#include <QtEndian>

#include <cerrno>

#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

FrameDecoder::FrameDecoder()
    : m_recent(MessageSchema::fieldCount())
    , m_following(MessageSchema::fieldCount(), qint8(-1))
{
    ReusedBuffer::reset(m_buffer);
}

FrameDecoder::~FrameDecoder() = default;

void FrameDecoder::compact()
{
    // Drop the frames already taken before appending, so the buffer holds only unread bytes
    // and taking many frames from one feed does not move the rest once per frame.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}

void FrameDecoder::feed(const QByteArray &bytes)
{
    feed(bytes.constData(), bytes.size());
}

void FrameDecoder::feed(const char *data, qint64 size)
{
    if (hasError() || size <= 0)
        return;
    compact();
    m_buffer.append(data, int(size));
}

qint64 FrameDecoder::readFrom(QIODevice *device, qint64 maximum)
{
    if (hasError())
        return 0;
    qint64 available = device->bytesAvailable();
    if (maximum >= 0)
        available = qMin(available, maximum);
    if (available <= 0)
        return 0;
    compact();
    const int size = m_buffer.size();
    m_buffer.resize(size + int(available));
    const qint64 read = device->read(m_buffer.data() + size, available);
    m_buffer.resize(size + int(qMax<qint64>(read, 0)));
    return qMax<qint64>(read, 0);
}

qint64 FrameDecoder::receive(int descriptor, qint64 maximum)
{
    if (hasError() || descriptor < 0 || maximum <= 0)
        return 0;
    compact();
    // As much as the kernel holds, up to the maximum; with nothing held, a small read tells the
    // end of the stream from a wake-up without data.
    int pending = 0;
    if (::ioctl(descriptor, FIONREAD, &pending) < 0 || pending <= 0)
        pending = 4096;
    const int wanted = int(qMin<qint64>(pending, maximum));
    const int size = m_buffer.size();
    if (size + wanted > m_buffer.capacity()) {
        // Grown by hand, so that the room given back holds nothing of what it held.
        QByteArray grown;
        grown.reserve(size + wanted);
        grown.append(m_buffer.constData(), size);
        wipeRoom(0);
        m_buffer.swap(grown);
    }
    m_buffer.resize(size + wanted);
    ssize_t read = -1;
    do {
        read = ::recv(descriptor, m_buffer.data() + size, size_t(wanted), MSG_DONTWAIT);
    } while (read < 0 && errno == EINTR);
    m_buffer.resize(size + int(qMax<ssize_t>(read, 0)));
    if (read > 0)
        return read;
    if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    return -1;
}

void FrameDecoder::wipe()
{
    // A text still shared (with the message just taken) is its holder's to wipe.
    for (QString &text : m_recent) {
        if (!text.isEmpty() && text.isDetached())
            ::explicit_bzero(text.data(), size_t(text.size()) * sizeof(QChar));
        text = QString();
    }
    // The room past the unread bytes holds what was read before (taken frames, moved ones).
    compact();
    wipeRoom(m_buffer.size());
}

void FrameDecoder::wipeRoom(int from)
{
    if (m_buffer.isNull() || !m_buffer.isDetached())
        return;
    const int size = m_buffer.size();
    const int room = m_buffer.capacity();
    m_buffer.resize(room);
    ::explicit_bzero(m_buffer.data() + from, size_t(room - from));
    m_buffer.resize(size);
}

std::unique_ptr<XmppBaseMessage> FrameDecoder::takeMessage()
{
    if (hasError())
        return nullptr;
    const qint64 available = m_buffer.size() - m_offset;
    if (available < MessageCodec::HeaderLength)
        return nullptr;
    const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
    if (length == 0) {
        refuse(QStringLiteral("a frame declares an empty payload"));
        return nullptr;
    }
    if (length > MessageCodec::MaximumPayloadLength) {
        refuse(QStringLiteral("a frame declares %1 bytes, over the limit of %2")
                   .arg(length)
                   .arg(MessageCodec::MaximumPayloadLength));
        return nullptr;
    }
    if (available < MessageCodec::HeaderLength + qint64(length))
        return nullptr;
    const char *payload = m_buffer.constData() + m_offset + MessageCodec::HeaderLength;
    QString error;
    std::unique_ptr<XmppBaseMessage> message =
        MessageCodec::decodePayload(payload, qsizetype(length), &error, m_recent.data(), m_following.data());
    m_offset += MessageCodec::HeaderLength + int(length);
    if (m_offset == m_buffer.size()) {
        m_offset = 0;
        // A large buffer is given back: nothing it held stays in the heap.
        if (m_buffer.capacity() > ReusedBuffer::KeptCapacity)
            wipeRoom(0);
        ReusedBuffer::empty(m_buffer);
    }
    if (!message)
        refuse(error);
    return message;
}

bool FrameDecoder::hasError() const
{
    return !m_error.isEmpty();
}

QString FrameDecoder::errorString() const
{
    return m_error;
}

qint64 FrameDecoder::bufferedBytes() const
{
    return m_buffer.size() - m_offset;
}

void FrameDecoder::reset()
{
    wipeRoom(0);
    ReusedBuffer::reset(m_buffer);
    m_offset = 0;
    m_error.clear();
}

void FrameDecoder::refuse(const QString &reason)
{
    m_error = reason;
    wipeRoom(0);
    m_buffer.clear();
    m_offset = 0;
}
