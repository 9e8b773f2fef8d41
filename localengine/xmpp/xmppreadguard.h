#ifndef KORVANE_XMPPREADGUARD_H
#define KORVANE_XMPPREADGUARD_H

#include <QByteArray>
#include <QMetaMethod>
#include <QObject>
#include <QPointer>

class QIODevice;

namespace Korvane {

/*!
    \class Korvane::XmppReadGuard
    \internal
    \brief Hands the bytes of the link to QXmpp's stream only when they end on a whole UTF-8
    sequence.

    QXmpp 1.4 decodes each read of its socket as UTF-8 on its own before it joins them into the
    document it parses, so a character whose bytes a read (a TLS record, most often) splits
    turns into replacement characters, and a text of 4-byte characters comes out longer or is
    refused. The guard takes the socket's readyRead() in place of the stream and leaves the
    bytes in the socket until the sequence is whole; the next read completes it.
*/
class XmppReadGuard : public QObject
{
    Q_OBJECT

public:
    /*!
        Puts a guard between \a socket and \a stream, the QXmpp stream reading it, as a child
        of \a stream. Returns false, and changes nothing, when \a stream has not the read slot
        the guard calls.
    */
    static bool install(QIODevice *socket, QObject *stream);

    /*!
        Returns the length of the start of \a data, \a size bytes, that ends on a whole UTF-8
        sequence: \a size less the bytes of a sequence cut at its end. Bytes that cannot
        start or continue a sequence count as whole (the decoder replaces them either way).
    */
    static qsizetype wholeSequencesLength(const char *data, qsizetype size);

private:
    XmppReadGuard(QIODevice *socket, QObject *stream, const QMetaMethod &read);
    void onReadyRead();

    QPointer<QIODevice> m_socket;
    QObject *m_stream;
    QMetaMethod m_read;
    QByteArray m_peeked; //!< the bytes of the last readyRead(), kept for its capacity
};

} // namespace Korvane

#endif // KORVANE_XMPPREADGUARD_H
