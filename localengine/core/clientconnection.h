#ifndef KORVANE_CLIENTCONNECTION_H
#define KORVANE_CLIENTCONNECTION_H

#include <korvane/localengineoptions.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class QLocalSocket;
class BaseMessage;
class XmppBaseMessage;
class FrameDecoder;
class SocketOutput;

namespace Korvane {

/*!
    \class Korvane::ClientConnection
    \internal
    \brief One client of the engine: its socket, its frame decoder and what it registered as.

    Incoming bytes, read from the socket's descriptor straight into the decoder (a buffer that is
    overwritten after a frame with a certificate), are decoded into whole engine message objects and
    handed one by one to the request handler (setRequestHandler()); a frame that the decoder refuses
    closes the connection. After each read pass aboutToWrite() lets the engine commit and write out
    what the pass produced.

    Flow control instead of disconnection: output is written when a pass ends, whenever
    FlushThreshold bytes are queued and when the thread is back in its event loop, straight to
    the socket's descriptor while the socket holds nothing unsent (SocketOutput); hasRoom() tells the router whether to write more pushed
    messages (the rest wait in its held queue); and the connection stops reading its client
    while more than ReadPauseBytes of output wait for it, so a client that floods without
    reading its replies is slowed down rather than dropped. Every frame written is numbered;
    the client's delivery acknowledgements move acknowledgedFrames() on and emit acknowledged().
    Only output past the bound given to the constructor, which flow control keeps far from,
    drops the connection.
*/
class ClientConnection : public QObject
{
    Q_OBJECT

public:
    /*! How far the client got with its registration. */
    enum class Registration {
        None,        //!< not registered, or refused; only registration is served
        Registered,  //!< registered as applicationId()
        Suspended    //!< asked for its certificate again after its registry entry changed
    };

    /*! Queued output of this many bytes is written at once, in the middle of a pass. */
    static constexpr qint64 FlushThreshold = 32 * 1024;
    /*! Pushed messages are written only while less than this much output is unwritten. */
    static constexpr qint64 PushWatermark = 64 * 1024;
    /*! The client is not read while more than this much output waits for it. */
    static constexpr qint64 ReadPauseBytes = 256 * 1024;

    /*!
        Takes over \a socket (reparented to this object), with the bounds of \a options: unread
        output, the registration deadline, and the partial frames of all clients, which
        \a partialBytesOfAll counts (it must outlive the connection).
    */
    ClientConnection(QLocalSocket *socket, const LocalEngineOptions &options, qint64 *partialBytesOfAll,
                     QObject *parent = nullptr);
    ~ClientConnection() override;

    /*! Returns the number of this connection, unique in the process. */
    quint64 serial() const { return m_serial; }

    /*! What a frame is to the frames held back behind a reply (see holdFrom()). */
    enum class Frame {
        Reply,  //!< stays behind the held frames
        Notice, //!< pushed, and acknowledged by the client: stays behind the held frames
        Message //!< pushed, and acknowledged by the client: goes ahead of held frames that are replies only
    };

    /*!
        Encodes \a message, a \a frame, and writes it; returns false when the connection is gone
        or dropped.
    */
    bool send(const BaseMessage &message, Frame frame = Frame::Reply);
    /*! Writes what the socket can take now. */
    void flush();
    /*! Returns whether output waits to be written (held output included). */
    bool hasUnwrittenOutput() const;
    /*!
        Holds the frames sent from now on, in order, until \a token is settled (see release()):
        a reply that must not leave before what it acknowledges is safe, and what follows it.
    */
    void holdFrom(quint64 token);
    /*!
        Queues for writing the held frames whose tokens, and those of every frame before them,
        \a isSettled accepts; flush() writes them.
    */
    void release(const std::function<bool(quint64)> &isSettled);
    /*! Returns whether frames are held; a closed connection holds none. */
    bool isHolding() const { return !m_held.empty(); }
    /*! Returns whether pushed messages may be written: little output is still unwritten. */
    bool hasRoom() const;
    /*! Returns the number of frames written so far. */
    qint64 framesWritten() const { return m_framesWritten; }
    /*! Returns the number of frames the client acknowledged as handed to its application. */
    qint64 acknowledgedFrames() const { return m_acknowledgedFrames; }
    /*!
        Writes what is pending, waiting at most until \a deadline (shared by every connection
        an engine closes at once), then closes.
    */
    void closeGracefully(const QDeadlineTimer &deadline);
    /*! Drops the connection at once, without flushing. */
    void abort();
    /*! Returns whether the socket is still connected. */
    bool isOpen() const;

    /*! Returns how far the registration got. */
    Registration registration() const { return m_registration; }
    /*!
        Sets the registration state to \a registration; a connection that is not registered has
        a bounded time to register, then it is closed.
    */
    void setRegistration(Registration registration);
    /*! Returns the application id this connection registered as; empty before. */
    const QString &applicationId() const { return m_applicationId; }
    /*! Sets the application id to \a applicationId. */
    void setApplicationId(const QString &applicationId) { m_applicationId = applicationId; }
    /*! Returns the IPC id of the last request received, which replies and pushes carry. */
    const QString &ipcId() const { return m_ipcId; }
    /*!
        Returns the IPC id the connection registered with: the session that everything it asks
        for belongs to (replies, receipts, time-outs and cancellations). Empty before a
        registration.
    */
    const QString &sessionId() const { return m_sessionId; }
    /*! Sets the session's IPC id to \a ipcId, at registration. */
    void setSessionId(const QString &ipcId) { m_sessionId = ipcId; }
    /*!
        Starts (or restarts) the wait for a certificate answer: certificateDeadlinePassed() follows
        after \a milliseconds unless stopCertificateDeadline() comes first.
    */
    void startCertificateDeadline(int milliseconds);
    /*! Ends the wait for a certificate answer. */
    void stopCertificateDeadline();
    /*! Counts one more wrong certificate tried on this connection; returns the count so far. */
    int countWrongCertificate();
    /*!
        Serves no request of this connection for \a milliseconds: the frames after the current
        one wait, and so does the client's socket. Other connections are not affected.
    */
    void delayRequests(int milliseconds);

    /*!
        \class Korvane::ClientConnection::OutputList
        \brief Connections with output queued and not yet written, each listed once, in the
        order they queued it: writing them out costs for the clients that have output, not for every client.

        A connection leaves the list when it is written, closed or deleted; a write may close
        it, or queue output on another connection, which is then written in the same walk.
    */
    class OutputList
    {
    public:
        OutputList() = default;
        Q_DISABLE_COPY(OutputList)

        /*! Writes the output of every connection listed; each leaves the list. */
        void writeAll();
        /*! Returns whether no connection is listed. */
        bool isEmpty() const { return m_connections.empty(); }

    private:
        friend class ClientConnection;
        // Which flag of a connection says that it is in this list.
        explicit OutputList(bool ClientConnection::*listed)
            : m_listed(listed)
        {
        }
        void add(ClientConnection *connection);
        void remove(ClientConnection *connection);

        bool ClientConnection::*m_listed = &ClientConnection::m_listedForOwner;
        std::vector<ClientConnection *> m_connections;
        int m_walks = 0; // writeAll() calls under way
    };
    /*!
        Lists the connection in \a list (which must outlive it) whenever output is queued on it;
        null lists it nowhere.
    */
    void setOutputList(OutputList *list);

    /*!
        What a whole request is handed to: \a message stays valid while the handler runs and is
        deleted afterwards; the handler may close or delete the connection.
    */
    using RequestHandler = std::function<void(ClientConnection *connection, XmppBaseMessage *message)>;
    /*!
        Sets the handler of every request from now on. A call, not a signal: one request is a
        few microseconds of work, of which a signal's emission would take a tenth.
    */
    void setRequestHandler(RequestHandler handler);

Q_SIGNALS:
    /*! A certificate demand was not answered in the time startCertificateDeadline() gave. */
    void certificateDeadlinePassed(Korvane::ClientConnection *connection);
    /*! A read pass ended, or output is about to be written in the middle of one. */
    void aboutToWrite(Korvane::ClientConnection *connection);
    /*! The client acknowledged more frames. */
    void acknowledged(Korvane::ClientConnection *connection);
    /*! Output that was above PushWatermark went out; more pushed messages may follow. */
    void drained(Korvane::ClientConnection *connection);
    /*! The connection ended (peer closed, bad frame, output bound, or abort()). */
    void closed(Korvane::ClientConnection *connection);

private:
    class WriteQueue;

    void readAvailable();
    bool readSlice();
    void handleDisconnect();
    void outputWritten();
    void writeOutput();
    void queueWrite();
    void leaveWriteQueue();
    qint64 unwrittenBytes() const;

    QLocalSocket *m_socket;
    RequestHandler m_requestHandler;
    std::unique_ptr<FrameDecoder> m_decoder;
    std::unique_ptr<SocketOutput> m_output; // frames not written yet, and how they are written
    QPointer<WriteQueue> m_writeQueue; // writes them when the thread is back in its event loop
    bool m_queuedForWrite = false;
    OutputList *m_outputList = nullptr; // the owner's, written at the end of its passes
    bool m_listedForOwner = false;
    qint64 m_maximumOutgoingBytes;
    int m_registrationTimeout;
    qint64 m_maximumPartialBytes;
    qint64 *m_partialBytesOfAll;
    quint64 m_serial;
    Registration m_registration = Registration::None;
    QString m_applicationId;
    QString m_ipcId;
    QString m_sessionId;
    QTimer m_certificateTimer;
    QTimer m_registrationTimer;
    QTimer m_readDelay; // while it runs, no request of this connection is served
    int m_wrongCertificates = 0;
    bool m_moreToRead = false; // the last read filled a slice: the kernel may hold more
    bool m_framesLeft = false; // whole frames wait in the decoder behind a delay
    bool m_peerClosed = false; // the last read found the end of the stream
    qint64 m_framesWritten = 0;
    qint64 m_acknowledgedFrames = 0;
    bool m_full = false;
    bool m_readPaused = false;
    bool m_reading = false;
    bool m_closed = false;
    struct Held {
        QByteArray bytes;
        quint64 token = 0;
    };
    std::deque<Held> m_held; // from the first held reply on, in order
    qint64 m_heldBytes = 0;
    // Whether a pushed frame is among the held ones: then no message goes ahead of them, so that
    // a frame's number stays the count of frames the client has once it has that frame.
    bool m_heldPushes = false;
};

} // namespace Korvane

#endif // KORVANE_CLIENTCONNECTION_H
