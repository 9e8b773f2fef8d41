#ifndef XMPPIPCCLIENT_H
#define XMPPIPCCLIENT_H

#include "basemessage.h"
#include "framedecoder.h"
#include "socketoutput.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QString>

class QFileSystemWatcher;
class QLocalSocket;
class QTimer;

/*!
    \class XmppIpcClient
    \brief The link to the engine: sends engine message objects and receives the engine's
    messages as frames over a local socket.

    connectToServer() connects with a short bounded wait and reports the link up only once the
    process behind the socket is known to run as this user or as root. Every whole frame that
    arrives is decoded and emitted through received(); a frame that cannot be decoded closes
    the link, as does the engine closing its end (a partial frame is then discarded). After
    either, isConnected() is false, send() fails and disconnected() has been emitted once.

    Output is written when a read pass ends (every frame a slot of received() sent goes out
    then, not at a later event-loop turn), whenever FlushThreshold bytes are queued, and when
    the thread is back in its event loop (frames sent outside a pass, or in an event loop that
    a slot spins); it goes straight to the socket's descriptor (SocketOutput). Unsent
    output is bounded: a send() while MaximumUnsentBytes are still waiting for the engine fails,
    so an engine that stopped reading cannot make the application grow. After each read pass
    the client acknowledges the frames whose received() emission returned with one
    XmppDeliveredMessage; the engine keeps what it sent in its care until then.

    With setReconnecting(true), a link that was up and went down, and a connectToServer() that
    failed, are tried again in the background: first after FirstRetryDelay, then after twice the
    previous delay up to MaximumRetryDelay, and at once when a new socket appears at the
    engine's socket path (an engine that started or restarted). reconnected() is emitted when
    the link is up. A link that ends before the caller confirmed it (confirmLink()) counts as a
    failed attempt: the delay keeps doubling, and a new socket no longer brings the next attempt
    forward, so a peer that accepts and closes at once is tried at most once per delay. Only
    confirmLink() brings the delay back to FirstRetryDelay. Background attempts only connect:
    they never start the engine program. Attempts never block the thread; until one succeeds,
    isConnected() is false and send() fails as before.

    The client never raises SIGPIPE in the application: it ignores the signal for the process
    when nobody installed a handler for it.
*/
class XmppIpcClient : public QObject
{
    Q_OBJECT

public:
    /*! How long connectToServer() waits for the engine, in milliseconds. */
    static constexpr int ConnectTimeout = 3000;
    /*!
        How long the destructor waits for accepted frames to be written, in milliseconds: short
        enough for a user interface thread when the engine has stopped reading.
    */
    static constexpr int FlushTimeout = 250;
    /*! The delay before the first reconnection attempt after a link loss, in milliseconds. */
    static constexpr int FirstRetryDelay = 100;
    /*!
        The longest delay between two reconnection attempts while the engine is not there, in
        milliseconds: a restarted engine is found soon.
    */
    static constexpr int MaximumRetryDelay = 5000;
    /*!
        The longest delay while the engine accepts links and ends them before a registration
        holds, in milliseconds: an engine that turns the session away (at its client limit, say)
        sees about one attempt a minute, not twelve.
    */
    static constexpr int MaximumTurnedAwayDelay = 60000;
    /*!
        Queued output of at least this many bytes is written at once, in the middle of a pass:
        with many requests in flight the engine then works on the first ones while the
        application makes the rest, instead of the two taking turns.
    */
    static constexpr qint64 FlushThreshold = 8 * 1024;
    /*!
        A send() fails while this many bytes or more are still unsent; one frame may go past
        it, so a single large message is never refused for its size alone.
    */
    static constexpr qint64 MaximumUnsentBytes = 8 * 1024 * 1024;

    /*! Why the last send() failed. */
    enum SendFailure {
        NoSendFailure, //!< the last send() succeeded, or none was made
        LinkDown,      //!< no link to the engine
        OutputFull,    //!< MaximumUnsentBytes were still waiting; the link is up
        Unencodable    //!< the message cannot be encoded (not an engine message, or too large)
    };

    /*! Constructs a client that is not connected, with the parent object \a parent. */
    explicit XmppIpcClient(QObject *parent = nullptr);
    /*! Writes out what send() accepted (waiting at most FlushTimeout), then closes the link. */
    ~XmppIpcClient() override;

    /*!
        Connects to the engine's local server \a serverName (its socket by EngineSocket's rule)
        and returns whether the link is up. When no engine answers there, the client starts the
        engine program \a executableName (without a ".exe" suffix), found in the bin directory
        beside this library's installed prefix, else on PATH, as a detached process serving
        that socket with its default registry and state, and waits for it within
        ConnectTimeout. KORVANE_NO_AUTOSTART=1 turns that off; a socket of another user is
        never replaced. With setReconnecting(true), a failure is tried again in the background.
    */
    bool connectToServer(const QString &serverName, const QString &executableName);

    /*! Returns true while the link to the engine is up. */
    bool isConnected() const;

    /*!
        Confirms that the peer accepted the current link (the library calls it when a
        registration held). The next loss is then tried again after FirstRetryDelay; a link that
        ends unconfirmed makes the reconnection delay grow instead.
    */
    void confirmLink();

    /*!
        Encodes \a message at once and queues its frame for the engine; the caller keeps
        ownership and may delete the message right after. Returns false when the link is down,
        the message cannot be encoded, or MaximumUnsentBytes are still waiting to be written.
    */
    bool send(const BaseMessage *message);

    /*!
        Sets whether a link that went down, or that connectToServer() could not open, is
        connected in the background (off by default). Set it before connectToServer() for the
        latter. Turning it off stops an attempt in progress.
    */
    void setReconnecting(bool enabled);
    /*! Returns whether a lost link is reconnected. */
    bool isReconnecting() const;

    /*! Returns why the last send() failed; NoSendFailure after one that succeeded. */
    SendFailure lastSendFailure() const;

    /*! Returns the reason of the last failure: of connecting, sending or the link closing. */
    QString errorString() const;

    /*! Returns the server name given to connectToServer(). */
    QString serverName() const;
    /*! Returns the executable name given to connectToServer(). */
    QString executableName() const;

Q_SIGNALS:
    /*!
        Emitted once for each message from the engine. \a message belongs to the client and is
        valid only while the signal is being emitted. A slot may delete the client.
    */
    void received(const BaseMessage *message);

    /*! Emitted once when a link that was up goes down; errorString() says why. */
    void disconnected();

    /*!
        Emitted when a background attempt brings the link up: after a loss, or after
        connectToServer() failed (see setReconnecting()). A slot may delete the client.
    */
    void reconnected();

private Q_SLOTS:
    void readFrames();
    void socketDisconnected();

private:
    bool processFrames();
    void acknowledge(int frameCount);
    void writeOutput();
    void closeLink(const QString &reason);
    void adopt(QLocalSocket *socket);
    void scheduleReconnect();
    void startRetryTimer();
    void retryFirstConnect(const QString &socketPath);
    void attemptReconnect();
    void attemptConnected();
    void attemptFailed();
    void socketPathChanged();
    void stopReconnecting();
    QString engineProgram() const;
    bool startEngine(const QString &socketPath);

    QLocalSocket *m_socket = nullptr;
    QLocalSocket *m_attempt = nullptr; // a reconnection attempt in progress
    QTimer *m_retryTimer = nullptr;
    QFileSystemWatcher *m_watcher = nullptr;
    QString m_socketPath;   // where the engine's socket was when the link was last up
    QByteArray m_socketIdentity; // that socket file's identity: a new engine makes a new one
    int m_retryDelay = FirstRetryDelay; // the wait before the next attempt
    bool m_reconnecting = false;
    bool m_linkConfirmed = false; // the current link was confirmed by the caller
    bool m_paced = false; // a link ended unconfirmed since the last confirmation
    SendFailure m_sendFailure = NoSendFailure;
    FrameDecoder m_decoder;
    SocketOutput m_output; // frames not written yet
    QByteArray m_deliveredFrame; // the last acknowledgement written, of m_deliveredCount frames
    int m_deliveredCount = 0;
    bool m_writeAtOnce = false; // no event dispatcher to say when the loop waits
    int m_inSocketSignal = 0; // inside readFrames(), called by the socket's readyRead
    QString m_serverName;
    QString m_executableName;
    QString m_errorString;
    bool m_connected = false;
    bool m_reading = false;
    bool m_peerClosed = false; // the engine closed its end; the link closes after the last frame
};

Q_DECLARE_METATYPE(const BaseMessage *)

#endif // XMPPIPCCLIENT_H
