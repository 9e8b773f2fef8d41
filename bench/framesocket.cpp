#include "framesocket.h"

#include <xmppipcclient.h>

#include <QLocalSocket>
#include <QtEndian>

FrameSocket::FrameSocket(QLocalSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
    // Reserved, so that emptying them keeps their room for the next pass.
    m_buffer.reserve(64 * 1024);
    m_pending.reserve(64 * 1024);
    connect(m_socket, &QLocalSocket::readyRead, this, &FrameSocket::readAvailable);
    connect(m_socket, &QLocalSocket::disconnected, this, &FrameSocket::disconnected);
}

FrameSocket::~FrameSocket() = default;

QByteArray FrameSocket::frame(int payloadSize, Tag tag)
{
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
    // Inside a read pass the frames go out together at its end, or once the library's threshold
    // is queued, as the library's do.
    if (m_inPass) {
        m_pending.append(cached);
        if (m_pending.size() >= XmppIpcClient::FlushThreshold)
            writePending();
    } else {
        m_socket->write(cached);
    }
}

void FrameSocket::readAvailable()
{
    // What the socket holds, straight into the buffer: no temporary array per read.
    const qint64 available = m_socket->bytesAvailable();
    if (available <= 0)
        return;
    const int size = m_buffer.size();
    m_buffer.resize(size + int(available));
    const qint64 read = m_socket->read(m_buffer.data() + size, available);
    m_buffer.resize(size + int(qMax<qint64>(read, 0)));

    m_inPass = true;
    // Whole frames are handed out in place, without a copy each.
    while (m_buffer.size() - m_offset >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
        if (m_buffer.size() - m_offset - 4 < qint64(length))
            break;
        const QByteArray payload = QByteArray::fromRawData(m_buffer.constData() + m_offset + 4, int(length));
        m_offset += 4 + int(length);
        Q_EMIT frameReceived(payload);
    }
    m_inPass = false;
    if (m_offset == m_buffer.size()) {
        m_buffer.resize(0); // keeps the capacity
        m_offset = 0;
    } else if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    writePending();
}

void FrameSocket::writePending()
{
    if (m_pending.isEmpty())
        return;
    m_socket->write(m_pending);
    m_pending.resize(0);
    m_socket->flush();
}
