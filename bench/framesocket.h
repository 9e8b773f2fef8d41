#ifndef KORVANE_BENCH_FRAMESOCKET_H
#define KORVANE_BENCH_FRAMESOCKET_H

#include <QByteArray>
#include <QObject>

class QLocalSocket;

/*!
    \class FrameSocket
    \brief A QLocalSocket that carries frames framed like the library's: a 4-byte big-endian
    length, then the payload.

    The raw baselines use it on both ends, so that they pay for framing and buffering as the
    engine link does, and nothing for encoding: it reads what the socket holds, hands whole
    frames out in place, and writes the frames of one read pass together at its end, or earlier
    once the library's XmppIpcClient::FlushThreshold is queued.
*/
class FrameSocket : public QObject
{
    Q_OBJECT

public:
    /*! Takes over \a socket, which must be connected or connecting. */
    explicit FrameSocket(QLocalSocket *socket, QObject *parent = nullptr);
    ~FrameSocket() override;

    /*! What the first payload byte of a frame says, so that the far end can tell them apart. */
    enum Tag : char {
        Answer = 'm', //!< a message or a reply: the end of a round trip
        Push = 'p'    //!< an acknowledgement or notification that comes along
    };

    /*! Writes one frame with a payload of \a payloadSize bytes, the first of them \a tag. */
    void sendFrame(int payloadSize, Tag tag = Answer);

    /*! Returns the socket. */
    QLocalSocket *socket() const { return m_socket; }

    /*! Returns a whole frame (prefix and payload) with a payload of \a payloadSize bytes. */
    static QByteArray frame(int payloadSize, Tag tag = Answer);

    /*! Returns whether \a payload is that of an Answer frame. */
    static bool isAnswer(const QByteArray &payload) { return payload.startsWith(char(Answer)); }

Q_SIGNALS:
    /*!
        A whole frame arrived; \a payload is its content without the prefix, valid only while
        the signal is being emitted.
    */
    void frameReceived(const QByteArray &payload);
    /*! The peer went away. */
    void disconnected();

private:
    void readAvailable();
    void writePending();

    QLocalSocket *m_socket;
    QByteArray m_buffer;
    int m_offset = 0;
    QByteArray m_pending; // frames written during the current read pass
    bool m_inPass = false;
    QByteArray m_cachedFrames[2];
};

#endif // KORVANE_BENCH_FRAMESOCKET_H
