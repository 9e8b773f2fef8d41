/*
 * Cuts a byte stream into length-prefixed frames and decodes each into a message. Bytes from
 * feed() collect in one buffer, and takeMessage() reads at an offset that it moves past each frame
 * it takes. A refused frame stores its reason, and that text is also the stop mark: while it is
 * non-empty, feeding and taking do nothing.
 */
#include "framedecoder.h"

#include "messagecodec.h"

#include <QtEndian>

FrameDecoder::FrameDecoder() = default;
FrameDecoder::~FrameDecoder() = default;

void FrameDecoder::feed(const QByteArray &bytes)
{
    if (hasError() || bytes.isEmpty())
        return;
    // Drop the frames already taken before appending, so the buffer holds only unread bytes
    // and taking many frames from one feed does not move the rest once per frame.
    if (m_offset > 0) {
        m_buffer.remove(0, m_offset);
        m_offset = 0;
    }
    m_buffer.append(bytes);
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
    // Checked before waiting for the payload, so that an oversized length is refused at once.
    if (length > MessageCodec::MaximumPayloadLength) {
        refuse(QStringLiteral("a frame declares %1 bytes, over the limit of %2")
                   .arg(length)
                   .arg(MessageCodec::MaximumPayloadLength));
        return nullptr;
    }
    // An incomplete frame leaves the offset alone, so the next call reads the same header again.
    if (available < MessageCodec::HeaderLength + qint64(length))
        return nullptr;
    const QByteArray payload = m_buffer.mid(m_offset + MessageCodec::HeaderLength, int(length));
    // Moved before decoding: the payload is already a copy of its own and no longer needs the
    // buffer.
    m_offset += MessageCodec::HeaderLength + int(length);
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    }
    QString error;
    std::unique_ptr<XmppBaseMessage> message = MessageCodec::decodePayload(payload, &error);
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
    m_buffer.clear();
    m_offset = 0;
    m_error.clear();
}

void FrameDecoder::refuse(const QString &reason)
{
    m_error = reason;
    m_buffer.clear();
    m_offset = 0;
}
