#include "framesocket.h"

#include <QLocalSocket>
#include <QtEndian>

FrameSocket::FrameSocket(QLocalSocket *socket, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    m_socket->setParent(this);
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
    m_socket->write(cached);
}

void FrameSocket::readAvailable()
{
    m_buffer.append(m_socket->readAll());
    // Cut whole frames out the way the library's decoder does: copy each payload out once.
    while (m_buffer.size() - m_offset >= 4) {
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_offset);
        if (m_buffer.size() - m_offset - 4 < qint64(length))
            break;
        const QByteArray payload = m_buffer.mid(m_offset + 4, int(length));
        m_offset += 4 + int(length);
        Q_EMIT frameReceived(payload);
    }
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > 64 * 1024) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
}
