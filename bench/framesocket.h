#ifndef KORVANE_BENCH_FRAMESOCKET_H
#define KORVANE_BENCH_FRAMESOCKET_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QSocketNotifier;

/*!
    \class FrameSocket
    \brief A local socket descriptor that carries frames framed like the library's: a 4-byte
    big-endian length, then the payload.

    The raw baselines use it on both ends, so that they pay for framing and buffering as the
    engine link does, and nothing for encoding. Like the library and the engine it reads and
    writes the descriptor itself (one read() per wake-up, one write() per read pass), not through
    QLocalSocket, whose buffering costs some three more system calls per round trip. It hands
    whole frames out in place, and writes the frames of one read pass together at its end, or
    earlier once the library's XmppIpcClient::FlushThreshold is queued.
*/
class FrameSocket : public QObject
{
    Q_OBJECT

public:
    /*! Takes over the connected descriptor \a descriptor (and closes it when destroyed). */
    explicit FrameSocket(int descriptor, QObject *parent = nullptr);
    ~FrameSocket() override;

    /*! What the first payload byte of a frame says, so that the far end can tell them apart. */
    enum Tag : char {
        Answer = 'm', //!< a message or a reply: the end of a round trip
        Push = 'p'    //!< an acknowledgement or notification that comes along
    };

    /*! Writes one frame with a payload of \a payloadSize bytes, the first of them \a tag. */
    void sendFrame(int payloadSize, Tag tag = Answer);

    /*! Writes \a bytes (whole frames) as they are. */
    void sendBytes(const QByteArray &bytes);

    /*! Returns a whole frame (prefix and payload) with a payload of \a payloadSize bytes. */
    static QByteArray frame(int payloadSize, Tag tag = Answer);

    /*! Returns whether \a payload is that of an Answer frame. */
    static bool isAnswer(const QByteArray &payload) { return payload.startsWith(char(Answer)); }

    /*! Connects to the local socket \a path; returns the descriptor, or -1. */
    static int connectTo(const QString &path);

    /*! Connects to \a path and returns a FrameSocket child of \a parent on it, or nullptr. */
    static FrameSocket *open(const QString &path, QObject *parent);

    /*!
        Listens on the local socket \a path for as long as \a owner lives, and hands every
        connection to \a accepted as a FrameSocket child of \a owner, which deletes itself when
        its peer goes away. Returns false when the socket cannot listen.
    */
    static bool serve(const QString &path, QObject *owner, const std::function<void(FrameSocket *)> &accepted);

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

    int m_descriptor;
    QSocketNotifier *m_reader;
    QSocketNotifier *m_writer;
    QByteArray m_buffer;
    int m_used = 0;   // bytes of m_buffer that hold data
    int m_offset = 0; // where the next frame starts
    QByteArray m_pending; // frames written during the current read pass, or not yet taken
    bool m_inPass = false;
    QByteArray m_cachedFrames[2];
};

#endif // KORVANE_BENCH_FRAMESOCKET_H
