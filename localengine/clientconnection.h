#ifndef KORVANE_CLIENTCONNECTION_H
#define KORVANE_CLIENTCONNECTION_H

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QLocalSocket;
class BaseMessage;
class XmppBaseMessage;
class FrameDecoder;

namespace Korvane {

/*!
    \class Korvane::ClientConnection
    \internal
    \brief One client of the engine: its socket, its frame decoder and what it registered as.

    Incoming bytes are decoded into whole engine message objects and handed out one by one
    through requestReceived(); a frame that the decoder refuses closes the connection. Output is
    encoded and written at once; when the bytes the client has not read yet pass the bound
    given to the constructor, the connection is dropped, so a client that stopped reading cannot
    make the engine grow.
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

    /*!
        Takes over \a socket (reparented to this object) and limits unread output to
        \a maximumOutgoingBytes.
    */
    ClientConnection(QLocalSocket *socket, qint64 maximumOutgoingBytes, QObject *parent = nullptr);
    ~ClientConnection() override;

    /*! Encodes \a message and writes it; returns false when the connection is gone or dropped. */
    bool send(const BaseMessage &message);
    /*! Writes what is pending, waiting a bounded time, then closes. */
    void closeGracefully();
    /*! Drops the connection at once, without flushing. */
    void abort();
    /*! Returns whether the socket is still connected. */
    bool isOpen() const;

    /*! Returns how far the registration got. */
    Registration registration() const { return m_registration; }
    /*! Sets the registration state to \a registration. */
    void setRegistration(Registration registration) { m_registration = registration; }
    /*! Returns the application id this connection registered as; empty before. */
    QString applicationId() const { return m_applicationId; }
    /*! Sets the application id to \a applicationId. */
    void setApplicationId(const QString &applicationId) { m_applicationId = applicationId; }
    /*! Returns the IPC id of the last request received, which replies and pushes carry. */
    QString ipcId() const { return m_ipcId; }
    /*!
        Starts (or restarts) the wait for a certificate answer: certificateDeadlinePassed() follows
        after \a milliseconds unless stopCertificateDeadline() comes first.
    */
    void startCertificateDeadline(int milliseconds);
    /*! Ends the wait for a certificate answer. */
    void stopCertificateDeadline();

Q_SIGNALS:
    /*!
        A whole request arrived; \a message stays valid while the connected slots run and is
        deleted afterwards.
    */
    void requestReceived(Korvane::ClientConnection *connection, XmppBaseMessage *message);
    /*! A certificate demand was not answered in the time startCertificateDeadline() gave. */
    void certificateDeadlinePassed(Korvane::ClientConnection *connection);
    /*! The connection ended (peer closed, bad frame, output bound, or abort()). */
    void closed(Korvane::ClientConnection *connection);

private:
    void readAvailable();
    bool readSlice();
    void handleDisconnect();

    QLocalSocket *m_socket;
    std::unique_ptr<FrameDecoder> m_decoder;
    qint64 m_maximumOutgoingBytes;
    Registration m_registration = Registration::None;
    QString m_applicationId;
    QString m_ipcId;
    QTimer m_certificateTimer;
    qint64 m_acknowledgedFrames = 0;
    bool m_closed = false;
    QByteArray m_frame; // the frame being sent, reused
};

} // namespace Korvane

#endif // KORVANE_CLIENTCONNECTION_H
