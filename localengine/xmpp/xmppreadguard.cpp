#include "xmppreadguard.h"

#include "xmpplogging.h"

#include <QIODevice>
#include <QMetaObject>

namespace Korvane {

namespace {

// The slot QXmppStream connects to its socket's readyRead(); it reads all there is.
constexpr char StreamReadSlot[] = "_q_socketReadyRead()";

} // namespace

XmppReadGuard::XmppReadGuard(QIODevice *socket, QObject *stream, const QMetaMethod &read)
    : QObject(stream)
    , m_socket(socket)
    , m_stream(stream)
    , m_read(read)
{
}

bool XmppReadGuard::install(QIODevice *socket, QObject *stream)
{
    if (!socket || !stream)
        return false;
    const int index = stream->metaObject()->indexOfMethod(StreamReadSlot);
    if (index < 0) {
        qCWarning(lcXmpp) << "XMPP: the library's stream has no" << StreamReadSlot
                          << "slot; text split between reads may arrive changed";
        return false;
    }
    auto *guard = new XmppReadGuard(socket, stream, stream->metaObject()->method(index));
    // Everything of the stream's on readyRead() goes (it connects only its read slot there).
    QObject::disconnect(socket, SIGNAL(readyRead()), stream, nullptr);
    connect(socket, &QIODevice::readyRead, guard, &XmppReadGuard::onReadyRead);
    return true;
}

qsizetype XmppReadGuard::wholeSequencesLength(const char *data, qsizetype size)
{
    // A sequence is at most 4 bytes: look back over at most 3 continuation bytes for its lead.
    const auto byte = [data](qsizetype i) { return uchar(data[i]); };
    qsizetype lead = size;
    while (lead > 0 && size - lead < 3 && (byte(lead - 1) & 0xc0) == 0x80)
        --lead;
    if (lead == 0)
        return size;
    const uchar first = byte(lead - 1);
    const qsizetype needed = first >= 0xf0 && first <= 0xf4 ? 4 : first >= 0xe0 && first < 0xf0 ? 3
                                                               : first >= 0xc2 && first < 0xe0 ? 2
                                                                                               : 0;
    const qsizetype present = size - (lead - 1);
    return needed > present ? lead - 1 : size;
}

void XmppReadGuard::onReadyRead()
{
    if (!m_socket)
        return;
    // Only the last bytes matter, but the socket shows its buffer from the front: the copy
    // goes into a buffer kept across reads (QXmpp copies and decodes the bytes next anyway).
    m_peeked.resize(int(m_socket->bytesAvailable()));
    const qint64 size = m_socket->peek(m_peeked.data(), m_peeked.size());
    if (size > 0 && wholeSequencesLength(m_peeked.constData(), size) != size)
        return; // the rest of the character comes with the next read
    m_read.invoke(m_stream, Qt::DirectConnection);
}

} // namespace Korvane
